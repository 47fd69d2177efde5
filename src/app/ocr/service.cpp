#include "app/ocr/service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <tuple>
#include <utility>

#include "app/paths.h"
#include "app/unicode.h"
#include "app/worker_pool.h"

extern char** environ;

// posix_spawn must report a failed exec as its own return value (not only as
// a child exit status of 127), or a directory or a non-program would pass for
// a Tesseract that failed. glibc does so from 2.24 on, as do musl and macOS.
#if defined(__GLIBC__) && !(__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 24))
#error "posix_spawn of this C library does not report exec failures"
#endif

namespace xov {

namespace {

// ---- Paths ----

bool entry_exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> getenv_opt(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// The engine's own executable, absolute with links resolved.
std::optional<std::string> self_exe() {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

std::string machine_name() {
  struct utsname u {};
  if (::uname(&u) != 0) return "";
  return u.machine;
}

// ---- The child process ----

// A file descriptor closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

[[noreturn]] void throw_errno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

// A close-on-exec pipe whose ends lie above the standard streams, so that
// dup2 onto 1 and 2 in the child always makes a fresh, inheritable copy.
std::pair<Fd, Fd> make_pipe() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) throw_errno(errno, "pipe");
  std::array<Fd, 2> ends{Fd(p[0]), Fd(p[1])};
  for (Fd& end : ends) {
    if (end.get() > 2) continue;
    const int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) throw_errno(errno, "fcntl");
    end = Fd(moved);
  }
  return {std::move(ends[0]), std::move(ends[1])};
}

class SpawnActions {
 public:
  SpawnActions() {
    if (const int rc = ::posix_spawn_file_actions_init(&fa_)) throw_errno(rc, "posix_spawn");
  }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&fa_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  void dup2(int from, int to) {
    if (const int rc = ::posix_spawn_file_actions_adddup2(&fa_, from, to)) {
      throw_errno(rc, "posix_spawn");
    }
  }
  // Keeps the engine's other descriptors (the open document among them) out
  // of the child, where the C library can do so.
  void close_from(int lowest) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    if (const int rc = ::posix_spawn_file_actions_addclosefrom_np(&fa_, lowest)) {
      throw_errno(rc, "posix_spawn");
    }
#else
    (void)lowest;
#endif
  }
  const posix_spawn_file_actions_t* get() const { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (std::string& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct ChildResult {
  bool exited_zero = false;
  std::string out;
  std::string err;
};

// One child started from an executable path (no shell, no PATH search) with
// the given argument list and environment. It inherits the working directory
// and standard input; its standard output and error come back through two
// pipes. A child that is dropped before it was waited for is killed and
// reaped.
class ChildProcess {
 public:
  ChildProcess(std::vector<std::string> argv, std::vector<std::string> env) {
    auto [out_r, out_w] = make_pipe();
    auto [err_r, err_w] = make_pipe();
    SpawnActions actions;
    actions.dup2(out_w.get(), STDOUT_FILENO);
    actions.dup2(err_w.get(), STDERR_FILENO);
    actions.close_from(STDERR_FILENO + 1);
    std::vector<char*> args = c_strings(argv);
    std::vector<char*> envp = c_strings(env);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], actions.get(), nullptr, args.data(), envp.data());
    if (rc != 0) throw_errno(rc, argv[0]);
    pid_ = pid;
    out_ = std::move(out_r);
    err_ = std::move(err_r);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  // Reads both streams to their end, whichever has data, then waits for the
  // child. No time limit. When the worker pool abandons the pass this runs
  // in, throws pool::Cancelled; the destructor then kills and reaps the
  // child.
  ChildResult communicate() {
    ChildResult r;
    std::array<pollfd, 3> fds{pollfd{out_.get(), POLLIN, 0}, pollfd{err_.get(), POLLIN, 0},
                              pollfd{pool::cancel_fd(), POLLIN, 0}};
    std::array<std::string*, 2> sinks{&r.out, &r.err};
    std::array<Fd*, 2> owners{&out_, &err_};
    std::vector<char> buf(65536);
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        throw_errno(errno, "poll");
      }
      if (fds[2].revents != 0) throw pool::Cancelled();
      for (std::size_t k = 0; k < 2; ++k) {
        if (fds[k].fd < 0 || fds[k].revents == 0) continue;
        const ssize_t n = ::read(fds[k].fd, buf.data(), buf.size());
        if (n > 0) {
          sinks[k]->append(buf.data(), static_cast<std::size_t>(n));
        } else if (n == 0) {
          owners[k]->reset();
          fds[k].fd = -1;  // poll skips negative descriptors
        } else if (errno != EINTR && errno != EAGAIN) {
          throw_errno(errno, "read");
        }
      }
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) throw_errno(errno, "waitpid");
    }
    pid_ = -1;
    r.exited_zero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
  }

 private:
  pid_t pid_ = -1;
  Fd out_;
  Fd err_;
};

// UTF-8 with U+FFFD for bad bytes; CR LF and lone CR become LF.
std::string decode_output(const std::string& bytes) {
  const std::u32string u = text::to_u32(bytes);
  std::u32string out;
  out.reserve(u.size());
  for (std::size_t i = 0; i < u.size(); ++i) {
    if (u[i] == U'\r') {
      out.push_back(U'\n');
      if (i + 1 < u.size() && u[i + 1] == U'\n') ++i;
    } else {
      out.push_back(u[i]);
    }
  }
  return text::to_utf8(out);
}

// Sets NAME=value in an environment list, in place of every earlier entry.
void set_env(std::vector<std::string>& env, const std::string& name, const std::string& value) {
  const std::string prefix = name + "=";
  bool placed = false;
  for (auto it = env.begin(); it != env.end();) {
    if (it->starts_with(prefix)) {
      if (!placed) {
        *it = prefix + value;
        placed = true;
        ++it;
      } else {
        it = env.erase(it);
      }
    } else {
      ++it;
    }
  }
  if (!placed) env.push_back(prefix + value);
}

// This process's environment, with the library and language-data folders of
// a packaged Tesseract beside `binary` and a single OpenMP thread unless the
// user chose a limit.
std::vector<std::string> child_environment(const std::string& binary) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);

  const std::string dir = paths::parent(binary);
  const std::string prefix = paths::parent(dir);
  const std::string lib = paths::join(prefix, "lib");
  if (entry_exists(lib)) {
    const std::optional<std::string> previous = getenv_opt("LD_LIBRARY_PATH");
    set_env(env, "LD_LIBRARY_PATH", previous && !previous->empty() ? lib + ":" + *previous : lib);
  }
  for (const std::string& data : {paths::join(dir, "tessdata"), paths::join(prefix, "tessdata")}) {
    if (entry_exists(data)) {
      set_env(env, "TESSDATA_PREFIX", data);
      break;
    }
  }
  if (std::getenv("OMP_THREAD_LIMIT") == nullptr) set_env(env, "OMP_THREAD_LIMIT", "1");
  return env;
}

// ---- The temporary page folder ----

// A private directory "xov-qel-ocr-XXXXXX" under the system's temporary
// folder. remove() deletes it and reports a failure; the destructor removes
// it quietly when an earlier failure is already on its way out.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "xov-qel-ocr-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw_errno(errno, tmpl);
    path_ = std::move(tmpl);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  void remove() {
    const std::string p = std::exchange(path_, std::string());
    std::filesystem::remove_all(p);
  }

 private:
  std::string path_;
};

// ---- The table ----

const std::string* field(const TsvRow& row, const std::string& key) {
  const auto it = row.find(key);
  return it == row.end() ? nullptr : &it->second;
}

bool is_line_boundary(char32_t c) {
  return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D ||
         c == 0x1E || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::vector<std::u32string_view> split_lines(std::u32string_view s) {
  std::vector<std::u32string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!is_line_boundary(s[i])) continue;
    lines.push_back(s.substr(start, i - start));
    if (s[i] == U'\r' && i + 1 < s.size() && s[i + 1] == U'\n') ++i;
    start = i + 1;
  }
  if (start < s.size()) lines.push_back(s.substr(start));
  return lines;
}

// Records of tab-separated lines, fields taken literally. Tesseract does not
// quote its fields, so a double quote is an ordinary character: read with
// the quoting rules of comma-separated files, a word that begins with one
// would swallow every row up to the next quote. Empty lines give no record.
std::vector<std::vector<std::string>> read_records(const std::vector<std::u32string_view>& lines) {
  std::vector<std::vector<std::string>> records;
  for (std::u32string_view line : lines) {
    if (line.empty()) continue;
    std::vector<std::string> record;
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = line.find(U'\t', start);
      record.push_back(text::to_utf8(line.substr(
          start, tab == std::u32string_view::npos ? std::u32string_view::npos : tab - start)));
      if (tab == std::u32string_view::npos) break;
      start = tab + 1;
    }
    records.push_back(std::move(record));
  }
  return records;
}

struct Word {
  std::string text;
  std::size_t length = 0;  // code points
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
};

// One OCR region: {"page", "text", "rect", "tokens"}, its rectangle the
// page-space box from (x0, y0) to (x1, y1).
Json make_region(int page, const std::string& text, double x0, double y0, double x1, double y1,
                 Json tokens) {
  Json region = Json::object();
  region["page"] = page;
  region["text"] = text;
  region["rect"] = PdfRect{x0, y0, x1 - x0, y1 - y0}.to_dict();
  region["tokens"] = std::move(tokens);
  return region;
}

}  // namespace

// ---- Finding the executable ----

std::string _arch_folder(std::string_view machine) {
  const std::string m = text::lower(machine);
  return m == "amd64" || m == "x86_64" ? "x64" : "arm64";
}

std::vector<std::string> _resource_roots(std::string_view exe_path) {
  const std::string dir = paths::parent(exe_path);
  const std::string up1 = paths::parent(dir);
  const std::string up2 = paths::parent(up1);
  std::vector<std::string> roots{up1};
  if (paths::name(up1) == "engine") roots.push_back(up2);
  if (paths::name(up2) == "engine") roots.push_back(paths::parent(up2));
  return roots;
}

std::optional<std::string> _which(std::string_view name,
                                  const std::optional<std::string>& path_var) {
  std::string search;
  if (path_var) {
    search = *path_var;
  } else {
    const std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
    if (n > 0) {
      search.assign(n, '\0');
      ::confstr(_CS_PATH, search.data(), n);
      search.resize(n - 1);
    }
  }
  if (search.empty()) return std::nullopt;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = search.find(':', start);
    std::string dir =
        search.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = paths::join(dir, name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string::npos) return std::nullopt;
    start = colon + 1;
  }
}

std::vector<std::string> _tesseract_candidates(const std::optional<std::string>& env_value,
                                               const std::optional<std::string>& path_hit,
                                               const std::optional<std::string>& exe_path,
                                               std::string_view machine) {
  std::vector<std::string> out;
  if (env_value && !env_value->empty()) out.push_back(*env_value);
  if (path_hit) out.push_back(*path_hit);
  const std::vector<std::string> roots =
      exe_path ? _resource_roots(*exe_path) : std::vector<std::string>{};
  const std::string arch = _arch_folder(machine);
  for (const std::string& r : roots) {
    out.push_back(paths::join(r, "tesseract/" + arch + "/bin/tesseract"));
    out.push_back(paths::join(r, "tesseract/bin/tesseract"));
    out.push_back(paths::join(r, "tesseract/tesseract"));
  }
  out.insert(out.end(), {"/opt/homebrew/bin/tesseract", "/usr/local/bin/tesseract",
                         "/usr/bin/tesseract", "C:/Program Files/Tesseract-OCR/tesseract.exe",
                         "C:/Program Files (x86)/Tesseract-OCR/tesseract.exe"});
  for (const std::string& r : roots) {
    out.push_back(paths::join(r, "tesseract/tesseract.exe"));
    out.push_back(paths::join(r, "tesseract/Tesseract-OCR/tesseract.exe"));
  }
  return out;
}

std::optional<std::string> tesseract_path() {
  const std::vector<std::string> candidates =
      _tesseract_candidates(getenv_opt("XOV_QEL_TESSERACT"),
                            _which("tesseract", getenv_opt("PATH")), self_exe(), machine_name());
  for (const std::string& c : candidates) {
    if (entry_exists(c)) return c;
  }
  return std::nullopt;
}

bool ocr_available() { return tesseract_path().has_value(); }

// ---- Running it ----

std::string _run_tesseract(const std::string& binary, const std::string& image_path) {
  // Automatic page segmentation (3) rather than one uniform block (6): on
  // scanned forms and tables a block reads almost nothing inside bordered
  // cells, and costs as much. The rows that a block used to give (a label
  // beside its value) come back from _row_regions.
  static const std::array<std::vector<std::string>, 3> kAttempts{{
      {"stdout", "--psm", "3", "-l", "spa+eng", "tsv"},
      {"stdout", "--psm", "3", "-l", "eng", "tsv"},
      {"stdout", "--psm", "3", "tsv"},
  }};
  const std::vector<std::string> env = child_environment(binary);
  std::string detail;
  for (const auto& extra : kAttempts) {
    std::vector<std::string> argv{binary, image_path};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ChildProcess child(std::move(argv), env);
    const ChildResult r = child.communicate();
    std::string out = decode_output(r.out);
    const std::string trimmed_out = text::trim(out);
    if (r.exited_zero && !trimmed_out.empty()) return out;
    detail = text::trim(decode_output(r.err));
    if (detail.empty()) detail = trimmed_out;
  }
  throw OcrUnavailableError(ocr::kRunFailedPrefix + detail);
}

Json extract_ocr_regions(pdf::Page& page, double zoom) {
  const std::optional<std::string> binary = tesseract_path();
  if (!binary) throw OcrUnavailableError(ocr::kNotAvailable);
  std::string output;
  {
    ScratchDir dir;
    const std::string image =
        paths::join(dir.path(), "page-" + std::to_string(page.number()) + ".png");
    {
      pdf::PixmapHandle pix = pdf::render_rgb(page, zoom);
      fz_pixmap* pm = pix.get();
      const char* path = image.c_str();
      pdf::guard([&] { fz_save_pixmap_as_png(pdf::ctx(), pm, path); });
    }
    output = _run_tesseract(*binary, image);
    dir.remove();
  }
  return _tsv_to_regions(output, page.number(), zoom);
}

// ---- Reading its word table ----

double _num(const TsvRow& row, const std::string& key) {
  const std::string* v = field(row, key);
  if (v == nullptr) return 0;
  return text::parse_decimal(*v).value_or(0);
}

std::string _clean_text(const std::optional<std::string>& value) {
  return value ? text::trim(*value) : std::string();
}

Json _tsv_to_regions(const std::string& tsv, int page_number, double zoom) {
  if (!(zoom > 0) || !std::isfinite(zoom)) throw std::invalid_argument("zoom must be positive");
  const std::u32string u = text::to_u32(tsv);
  const std::u32string_view body(u);
  {
    std::size_t i = 0;
    while (i < body.size() && text::is_space(body[i])) ++i;
    if (body.substr(i, 6) != U"level\t") throw OcrUnavailableError(ocr::kNoTsv);
  }

  // The header is the first line that holds more than white space.
  std::vector<std::u32string_view> lines = split_lines(body);
  std::size_t first = 0;
  while (first < lines.size() && text::trim(lines[first]).empty()) ++first;
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(first));
  const std::vector<std::vector<std::string>> records = read_records(lines);
  if (records.empty()) return Json::array();
  const std::vector<std::string>& header = records.front();

  // First pass: words with text and a usable confidence, grouped by line.
  std::vector<std::vector<Word>> groups;
  std::map<std::tuple<std::string, std::string, std::string>, std::size_t> group_index;
  for (std::size_t r = 1; r < records.size(); ++r) {
    TsvRow row;
    const std::size_t n = std::min(header.size(), records[r].size());
    for (std::size_t k = 0; k < n; ++k) row[header[k]] = records[r][k];

    const std::string* raw_text = field(row, "text");
    std::string word = _clean_text(raw_text ? std::optional<std::string>(*raw_text) : std::nullopt);
    if (word.empty()) continue;
    const std::string* conf_field = field(row, "conf");
    const double conf = conf_field ? text::parse_decimal(*conf_field).value_or(-1) : -1;
    if (conf >= 0 && conf < 25) continue;

    auto text_of = [&](const char* key) {
      const std::string* v = field(row, key);
      return v ? *v : std::string();
    };
    auto key = std::make_tuple(text_of("block_num"), text_of("par_num"), text_of("line_num"));
    auto [it, fresh] = group_index.try_emplace(std::move(key), groups.size());
    if (fresh) groups.emplace_back();
    Word w;
    w.length = text::length(word);
    w.text = std::move(word);
    w.left = _num(row, "left");
    w.top = _num(row, "top");
    w.width = _num(row, "width");
    w.height = _num(row, "height");
    groups[it->second].push_back(std::move(w));
  }

  // Second pass: one region per line.
  Json regions = Json::array();
  for (const std::vector<Word>& words : groups) {
    Json tokens = Json::array();
    std::string line;
    std::int64_t cursor = 0;
    double min_left = words.front().left;
    double min_top = words.front().top;
    double max_right = words.front().left + words.front().width;
    double max_bottom = words.front().top + words.front().height;
    for (std::size_t k = 0; k < words.size(); ++k) {
      const Word& w = words[k];
      if (k > 0) {
        line += ' ';
        ++cursor;
      }
      line += w.text;
      const std::int64_t start = cursor;
      cursor += static_cast<std::int64_t>(w.length);
      Json token = Json::object();
      token["text"] = w.text;
      token["start"] = start;
      token["end"] = cursor;
      token["rect"] =
          PdfRect{w.left / zoom, w.top / zoom, w.width / zoom, w.height / zoom}.to_dict();
      tokens.push_back(std::move(token));
      min_left = std::min(min_left, w.left);
      min_top = std::min(min_top, w.top);
      max_right = std::max(max_right, w.left + w.width);
      max_bottom = std::max(max_bottom, w.top + w.height);
    }
    const double x0 = min_left / zoom;
    const double y0 = min_top / zoom;
    const double x1 = max_right / zoom;
    const double y1 = max_bottom / zoom;
    regions.push_back(make_region(page_number, line, x0, y0, x1, y1, std::move(tokens)));
  }
  return regions;
}

// ---- Rows across blocks ----

Json _row_regions(const Json& regions) {
  struct Tok {
    std::string text;
    std::int64_t length;
    double x, y, w, h;
    std::size_t line;
    double centre() const { return y + h / 2; }
  };
  std::vector<Tok> toks;
  int page = 0;
  for (std::size_t r = 0; r < regions.size(); ++r) {
    const Json& region = regions[r];
    if (r == 0) page = region.value("page", 0);
    for (const Json& t : region.at("tokens")) {
      const Json& rect = t.at("rect");
      const std::string word = t.at("text").get<std::string>();
      toks.push_back(Tok{word, static_cast<std::int64_t>(text::length(word)),
                         rect.at("x").get<double>(), rect.at("y").get<double>(),
                         rect.at("width").get<double>(), rect.at("height").get<double>(), r});
    }
  }
  std::vector<std::size_t> order(toks.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return toks[a].centre() < toks[b].centre();
  });

  // A word joins the row whose first word it faces: each one's middle lies
  // within the other's height.
  std::vector<std::vector<std::size_t>> rows;
  for (std::size_t i : order) {
    const Tok& t = toks[i];
    std::vector<std::size_t>* home = nullptr;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      const Tok& seed = toks[it->front()];
      if (seed.y + seed.h < t.centre()) break;  // rows further up end higher still
      if (t.y <= seed.centre() && seed.centre() <= t.y + t.h && seed.y <= t.centre()) {
        home = &*it;
        break;
      }
    }
    if (home) {
      home->push_back(i);
    } else {
      rows.push_back({i});
    }
  }

  Json out = Json::array();
  for (std::vector<std::size_t>& row : rows) {
    bool joins = false;
    for (std::size_t i : row) joins = joins || toks[i].line != toks[row.front()].line;
    if (!joins) continue;  // a line of its own: the line's region says it all
    std::stable_sort(row.begin(), row.end(),
                     [&](std::size_t a, std::size_t b) { return toks[a].x < toks[b].x; });
    Json tokens = Json::array();
    std::string line;
    std::int64_t cursor = 0;
    double x0 = toks[row.front()].x, y0 = toks[row.front()].y;
    double x1 = x0 + toks[row.front()].w, y1 = y0 + toks[row.front()].h;
    for (std::size_t k = 0; k < row.size(); ++k) {
      const Tok& t = toks[row[k]];
      if (k > 0) {
        line += ' ';
        ++cursor;
      }
      line += t.text;
      Json token = Json::object();
      token["text"] = t.text;
      token["start"] = cursor;
      cursor += t.length;
      token["end"] = cursor;
      token["rect"] = PdfRect{t.x, t.y, t.w, t.h}.to_dict();
      tokens.push_back(std::move(token));
      x0 = std::min(x0, t.x);
      y0 = std::min(y0, t.y);
      x1 = std::max(x1, t.x + t.w);
      y1 = std::max(y1, t.y + t.h);
    }
    out.push_back(make_region(page, line, x0, y0, x1, y1, std::move(tokens)));
  }
  return out;
}

}  // namespace xov
