/*
 * Builds small PDFs, runs programs and offers file, coordinate and PNG predictor helpers for
 * tests. PdfBuilder gathers content operators and images per page in memory, and the first call of
 * doc() or save() turns them into MuPDF pages; whatever is added to the builder after that does
 * not reach the document. run_engine puts the engine's path before the arguments and hands over to
 * run_process, which captures both output streams through files in a TempDir.
 */
#include "support/support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "app/pdf_utils.h"
#include "app/unicode.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace xov::testing {

using pdf::ctx;
using pdf::guard;

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "xov-qel-test-XXXXXX").string();
  // mkdtemp replaces the six X in place, so it needs a writable string, and the path is only known
  // afterwards.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have made the directory read-only; without owner rights its entries could not be
  // removed. Errors go to `ec` because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

PdfBuilder::PdfBuilder() {
  guard([&] {
    fz_context* c = ctx();
    doc_ = pdf_create_document(c);
  });
  fz_font* f = nullptr;
  fz_font* b = nullptr;
  pdf_document* d = doc_;
  guard([&] {
    fz_context* c = ctx();
    f = fz_new_base14_font(c, "Helvetica");
    b = fz_new_base14_font(c, "Helvetica-Bold");
    font_ = pdf_add_simple_font(c, d, f, PDF_SIMPLE_ENCODING_LATIN);
    bold_ = pdf_add_simple_font(c, d, b, PDF_SIMPLE_ENCODING_LATIN);
  });
  // The document's font objects stay in font_ and bold_; the loaded fonts were needed only to
  // create them.
  fz_drop_font(ctx(), f);
  fz_drop_font(ctx(), b);
}

// The builder owns the images handed to place and the font references, and releases them before
// the document.
PdfBuilder::~PdfBuilder() {
  for (auto& p : pages_) {
    for (auto& img : p.images) fz_drop_image(ctx(), img.second);
  }
  pdf_drop_obj(ctx(), font_);
  pdf_drop_obj(ctx(), bold_);
  pdf_drop_document(ctx(), doc_);
}

// The returned 0-based index is what the drawing methods expect; they throw std::out_of_range for
// an unknown page.
int PdfBuilder::add_page(double width, double height, int rotate) {
  pages_.push_back({width, height, rotate, "", {}});
  return static_cast<int>(pages_.size()) - 1;
}

void PdfBuilder::text(int page, double x, double y, const std::string& utf8, double size,
                      bool bold) {
  PageSpec& p = pages_.at(static_cast<std::size_t>(page));
  std::string s;
  for (char32_t c : text::to_u32(utf8)) {
    int b = fz_windows_1252_from_unicode(static_cast<int>(c));
    // A character outside Windows-1252 is drawn as a question mark.
    if (b <= 0) b = '?';
    // Unescaped parentheses or backslashes could end or alter the PDF string: "a(b" is written as
    // "a\(b".
    if (b == '(' || b == ')' || b == '\\') s += '\\';
    s += static_cast<char>(b);
  }
  std::ostringstream os;
  // `y` counts from the top and PDF from the bottom: on a page 800 high, y = 72 puts the baseline
  // at 728.
  os << "BT /" << (bold ? "FB" : "F1") << " " << size << " Tf " << x << " " << (p.height - y)
     << " Td (" << s << ") Tj ET\n";
  p.content += os.str();
}

// Operators go in unchanged, so their coordinates are PDF user space with y up. The newline keeps
// them apart from what follows.
void PdfBuilder::raw(int page, const std::string& operators) {
  pages_.at(static_cast<std::size_t>(page)).content += operators + "\n";
}

void PdfBuilder::image(int page, int w, int h, const std::vector<unsigned char>& rgb,
                       fz_rect area) {
  PageSpec& p = pages_.at(static_cast<std::size_t>(page));
  fz_image* img = nullptr;
  const unsigned char* data = rgb.data();
  const std::size_t len = rgb.size();
  guard([&] {
    fz_context* c = ctx();
    fz_pixmap* pix = fz_new_pixmap(c, fz_device_rgb(c), w, h, nullptr, 0);
    // `rgb` must hold exactly w * h * 3 bytes, as the pixmap has no alpha: 12 bytes for a 2 by 2
    // picture.
    memcpy(pix->samples, data, len);
    img = fz_new_image_from_pixmap(c, pix, nullptr);
    fz_drop_pixmap(c, pix);
  });
  place(p, img, area);
}

void PdfBuilder::jpeg(int page, const std::string& bytes, fz_rect area) {
  PageSpec& p = pages_.at(static_cast<std::size_t>(page));
  fz_image* img = nullptr;
  const char* data = bytes.data();
  const std::size_t len = bytes.size();
  guard([&] {
    fz_context* c = ctx();
    fz_buffer* buf =
        fz_new_buffer_from_copied_data(c, reinterpret_cast<const unsigned char*>(data), len);
    // The format is recognised from the bytes, and the image keeps the compressed data instead of
    // decoded pixels.
    fz_try(c) { img = fz_new_image_from_buffer(c, buf); }
    fz_always(c) { fz_drop_buffer(c, buf); }
    fz_catch(c) { fz_rethrow(c); }
  });
  place(p, img, area);
}

// Takes over the caller's reference to `img`. The name (Im0, Im1 and so on, counted per page) is
// used again by materialize as the resource key, so the two must agree.
void PdfBuilder::place(PageSpec& p, fz_image* img, fz_rect area) {
  const std::string name = "Im" + std::to_string(p.images.size());
  p.images.emplace_back(name, img);
  const double x = area.x0;
  const double y = area.y0;
  const double width = static_cast<double>(area.x1) - area.x0;
  const double height = static_cast<double>(area.y1) - area.y0;
  std::ostringstream os;
  // The matrix stretches the unit square an image is drawn in. Area (100, 50)-(300, 150) on a page
  // 800 high gives "200 0 0 100 100 650 cm", as 800 - 50 - 100 = 650.
  os << "q " << width << " 0 0 " << height << " " << x << " " << (p.height - y - height) << " cm /"
     << name << " Do Q\n";
  p.content += os.str();
}

void PdfBuilder::materialize() {
  if (materialized_) return;
  // Set before the work starts, so a later call never adds the pages a second time, even after a
  // failure.
  materialized_ = true;
  for (PageSpec& p : pages_) {
    pdf_document* d = doc_;
    pdf_obj* f = font_;
    pdf_obj* b = bold_;
    const std::string& content = p.content;
    const auto& images = p.images;
    const fz_rect box = {0, 0, static_cast<float>(p.width), static_cast<float>(p.height)};
    const int rotate = p.rotate;
    // Sized in advance, so the slot addresses taken below stay valid.
    std::vector<pdf_obj*> img_objs(images.size(), nullptr);
    for (std::size_t k = 0; k < images.size(); ++k) {
      fz_image* im = images[k].second;
      pdf_obj** slot = &img_objs[k];
      guard([&] { *slot = pdf_add_image(ctx(), d, im); });
    }
    guard([&] {
      fz_context* c = ctx();
      pdf_obj* res = pdf_new_dict(c, d, 2);
      pdf_obj* fonts = pdf_dict_put_dict(c, res, PDF_NAME(Font), 2);
      pdf_dict_puts(c, fonts, "F1", f);
      pdf_dict_puts(c, fonts, "FB", b);
      if (!img_objs.empty()) {
        pdf_obj* xo = pdf_dict_put_dict(c, res, PDF_NAME(XObject), 2);
        for (std::size_t k = 0; k < img_objs.size(); ++k) {
          pdf_dict_puts(c, xo, images[k].first.c_str(), img_objs[k]);
        }
      }
      fz_buffer* buf = fz_new_buffer_from_copied_data(
          c, reinterpret_cast<const unsigned char*>(content.data()), content.size());
      pdf_obj* page = pdf_add_page(c, d, box, rotate, res, buf);
      // -1 appends at the end, keeping the order of add_page. The page tree then holds its own
      // reference, and the local ones can be dropped.
      pdf_insert_page(c, d, -1, page);
      pdf_drop_obj(c, page);
      fz_drop_buffer(c, buf);
      pdf_drop_obj(c, res);
    });
    for (pdf_obj* o : img_objs) pdf_drop_obj(ctx(), o);
  }
}

// The pointer is borrowed: it is valid only while the builder lives.
pdf_document* PdfBuilder::doc() {
  materialize();
  return doc_;
}

void PdfBuilder::save(const std::string& path, const std::string& user_password,
                      const std::string& owner_password) {
  materialize();
  pdf_write_options opts = pdf_default_write_options;
  // Either password alone turns encryption on, leaving the other empty. All permission bits are
  // set, so the passwords are the only restriction.
  if (!user_password.empty() || !owner_password.empty()) {
    opts.do_encrypt = PDF_ENCRYPT_AES_256;
    fz_strlcpy(opts.upwd_utf8, user_password.c_str(), sizeof opts.upwd_utf8);
    fz_strlcpy(opts.opwd_utf8, owner_password.c_str(), sizeof opts.opwd_utf8);
    opts.permissions = ~0;
  }
  pdf_document* d = doc_;
  const char* p = path.c_str();
  guard([&] { pdf_save_document(ctx(), d, p, &opts); });
}

// Each inner list is one page whatever its length, without wrapping. Baselines start 72 from the
// top and step by 22, so the third line is at 116.
void write_lines_pdf(const std::string& path, const std::vector<std::vector<std::string>>& pages) {
  PdfBuilder b;
  for (const auto& lines : pages) {
    const int p = b.add_page();
    double y = 72;
    for (const std::string& line : lines) {
      b.text(p, 72, y, line);
      y += 22;
    }
  }
  b.save(path);
}

RunResult run_engine(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env,
                     const std::vector<std::string>& unset, const std::string& cwd) {
  std::vector<std::string> argv = {XOV_ENGINE_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, env, unset, cwd);
}

RunResult run_process(const std::vector<std::string>& argv_in,
                      const std::map<std::string, std::string>& env,
                      const std::vector<std::string>& unset, const std::string& cwd) {
  // Output goes to files, not pipes, so a child that writes a lot cannot block while the parent
  // waits. The directory goes at return, after both files are read.
  TempDir tmp;
  const std::string out_path = tmp.file("stdout");
  const std::string err_path = tmp.file("stderr");

  // posix_spawn wants non-const pointers, so they point into this copy, which must not change
  // afterwards.
  std::vector<std::string> argv_s = argv_in;
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    const auto eq = kv.find('=');
    // Only the first "=" separates: "A=b=c" is the variable A with value "b=c".
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Removal comes before the additions, so a name in both `unset` and `env` ends up set.
  for (const auto& name : unset) vars.erase(name);
  for (const auto& [k, v] : env) vars[k] = v;
  std::vector<std::string> env_s;
  for (const auto& [k, v] : vars) env_s.push_back(k + "=" + v);
  // Pointers are taken once env_s is complete, since growth would move its strings.
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // A program that reads standard input meets end of file at once and cannot hang.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The change happens in the child alone, after the files above are opened.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  pid_t pid = 0;
  // The path is used as it stands, without a PATH search. Errors come back as the return value,
  // not in errno.
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + argv_s[0]);
  int status = 0;
  // A signal may interrupt the wait, which is then simply repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  RunResult r;
  // As in a shell, death by signal is 128 plus its number: 137 for signal 9.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

fz_rect to_user_space(fz_context* c, pdf_obj* page, fz_rect r) {
  const fz_rect box = pdf_dict_get_rect(c, page, PDF_NAME(MediaBox));
  const float h = box.y1 - box.y0;
  // The y values swap roles so that y0 stays the smaller: with a height of 800, 100 to 140 becomes
  // 660 to 700. Only the height of the box is used, so this fits an unrotated page whose box
  // starts at 0, 0.
  return fz_make_rect(r.x0, h - r.y1, r.x1, h - r.y0);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Cycles through the five PNG filters by row, so a decoder meets all of them from five rows on.
// Each row grows by its leading type byte. `row_bytes` must not be 0, and an incomplete last row
// is left out.
std::string png_predict(const std::string& pixels, std::size_t row_bytes, std::size_t pixel_bytes) {
  std::string out;
  // PNG counts the row above the first as zeros, and likewise the bytes left of the first pixel.
  const std::string zero(row_bytes, '\0');
  const std::size_t rows = pixels.size() / row_bytes;
  for (std::size_t r = 0; r < rows; ++r) {
    const auto* cur = reinterpret_cast<const unsigned char*>(pixels.data() + r * row_bytes);
    const auto* up = reinterpret_cast<const unsigned char*>(r ? pixels.data() + (r - 1) * row_bytes
                                                              : zero.data());
    const int type = static_cast<int>(r % 5);
    out += static_cast<char>(type);
    for (std::size_t i = 0; i < row_bytes; ++i) {
      const int a = i >= pixel_bytes ? cur[i - pixel_bytes] : 0;
      const int b = up[i];
      const int c = i >= pixel_bytes ? up[i - pixel_bytes] : 0;
      const int p = a + b - c;
      const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      // Paeth takes the neighbour nearest to a + b - c, ties going to left, then up. With a = 10,
      // b = 20, c = 15 the estimate is 15, so c wins.
      const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      const int predicted[] = {0, a, b, (a + b) / 2, paeth};
      // Differences wrap modulo 256: 5 with prediction 10 is stored as 251, and 251 + 10 gives 5
      // again.
      out += static_cast<char>(static_cast<unsigned char>(cur[i] - predicted[type]));
    }
  }
  return out;
}

bool exists(const std::string& path) {
  struct stat st {};
  // stat follows links, so a dangling link counts as absent, as does a path that cannot be
  // reached.
  return ::stat(path.c_str(), &st) == 0;
}

std::string pdf_text(const std::string& path) {
  pdf::Document doc = pdf::open_pdf(path);
  std::string all;
  for (int i = 0; i < doc.page_count(); ++i) {
    // The newline stands between pages only, so a single page's text is returned unchanged.
    if (i) all += "\n";
    pdf::Page page = doc.load_page(i);
    all += page.text();
  }
  return all;
}

}  // namespace xov::testing
