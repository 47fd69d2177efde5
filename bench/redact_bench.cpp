// Corpus generator for the redaction benchmark (bench/redact_bench.sh).
//
//   redact_bench text  OUT.pdf FINDINGS.json PAGES PER_PAGE
//     A report of PAGES Letter pages: 44 lines of text each, PER_PAGE of them
//     holding a RUT or an e-mail address, and one 480x320 picture per page.
//     FINDINGS.json approves every RUT and address, each placed by MuPDF's
//     search as the analysis places it.
//   redact_bench links OUT.pdf FINDINGS.json PAGES LINKS_PER_PAGE
//     A manual of PAGES pages with LINKS_PER_PAGE hyperlinks each (link
//     annotations with URI actions) and one approved RUT per page.
//
//   redact_bench validate REDACTED.pdf FINDINGS.json
//     Times the validation's search of every approved text in the document
//     text: one pass for all texts against one search per text, and checks
//     that both give the same result.
//   redact_bench links-naive MANUAL.pdf
//     Times the removal of every link of a document page by page: deleting
//     one link and reading the page's links again, against the engine's
//     one-pass removal (pdf::remove_page_extras).
//
// Output is deterministic for given arguments.

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/models.h"
#include "app/pdf_utils.h"
#include "app/unicode.h"
#include "app/validation.h"

namespace {

using xov::Json;
using xov::pdf::ctx;
using xov::pdf::guard;

// Generates a PDF with planted RUTs and addresses plus the JSON findings that locate them, and
// times two operations on such files. For generation, main fills Page records with content streams
// and planted values, add_pages turns them into a MuPDF document, and write_findings reopens the
// saved file to search for the values, so saving must come first. The validate and links-naive
// modes instead read existing files and compare a one-pass method with a repeated one. One
// generator with a fixed seed feeds both rut and picture, so changing the order of draws changes
// the output.
struct Rng {
  unsigned long long s;
  unsigned next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(s >> 33);
  }
};

// Bodies run from 5,000,000 to 24,999,999, so the millions group has one or two digits. For
// 5000000 the only nonzero digit gets weight 2, the sum is 10, and 11 - 10 gives the check digit
// 1: 5.000.000-1.
std::string rut(Rng& rng) {
  const unsigned body = 5000000 + rng.next() % 20000000;
  // Modulo-11 check character.
  unsigned sum = 0, factor = 2;
  for (unsigned v = body; v; v /= 10) {
    sum += (v % 10) * factor;
    factor = factor == 7 ? 2 : factor + 1;
  }
  const unsigned r = 11 - sum % 11;
  const std::string dv = r == 11 ? "0" : r == 10 ? "K" : std::to_string(r);
  char buf[32];
  // The lower groups are padded to three digits, without which 5000042 would lose its zeros; it
  // prints as 5.000.042. The longest result has 12 characters and fits the buffer.
  std::snprintf(buf, sizeof buf, "%u.%03u.%03u-%s", body / 1000000, body / 1000 % 1000, body % 1000,
                dv.c_str());
  return buf;
}

// Puts a backslash before the characters that delimit or escape a PDF literal string, so a(b)
// becomes a\(b\). An unbalanced parenthesis would otherwise shift the end of the string and spoil
// the rest of the stream.
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// main picks a line with (i + l) % 4, so the number of entries and that constant must agree.
const char* kFiller[] = {
    "Se deja constancia de la reunion celebrada en la oficina regional.",
    "El informe fue revisado por la unidad juridica y el comite de etica.",
    "Los antecedentes se adjuntan en el expediente administrativo correspondiente.",
    "Se solicita a la jefatura responder dentro del plazo legal de diez dias habiles.",
};

// One page as main plans it, before any PDF object exists.
struct Page {
  std::string content;
  // The strings planted in content, in line order; write_findings searches the saved page for
  // them.
  std::vector<std::string> values;
  // Null on pages without a picture. The reference belongs to main, which drops it once add_pages
  // has put the image into the document.
  fz_image* image = nullptr;
  int links = 0;
};

// Adds the planned pages to the end of doc in vector order, which write_findings relies on when it
// pairs pages[i] with page i of the file. One font object is shared by them and is released after
// the last page.
void add_pages(pdf_document* doc, std::vector<Page>& pages) {
  pdf_obj* font = nullptr;
  guard([&] {
    fz_context* c = ctx();
    fz_font* f = fz_new_base14_font(c, "Helvetica");
    // The font is dropped whether or not the call fails, and the error is then passed on to guard.
    fz_try(c) { font = pdf_add_simple_font(c, doc, f, PDF_SIMPLE_ENCODING_LATIN); }
    fz_always(c) { fz_drop_font(c, f); }
    fz_catch(c) { fz_rethrow(c); }
  });
  for (Page& p : pages) {
    const std::string& content = p.content;
    fz_image* image = p.image;
    const int links = p.links;
    guard([&] {
      fz_context* c = ctx();
      pdf_obj* res = pdf_new_dict(c, doc, 2);
      pdf_dict_put_dict(c, res, PDF_NAME(Font), 1);
      pdf_dict_puts(c, pdf_dict_get(c, res, PDF_NAME(Font)), "F1", font);
      if (image) {
        pdf_obj* img = pdf_add_image(c, doc, image);
        pdf_dict_put_dict(c, res, PDF_NAME(XObject), 1);
        // Hands the image reference over to the dictionary, so img needs no drop of its own.
        pdf_dict_puts_drop(c, pdf_dict_get(c, res, PDF_NAME(XObject)), "Im0", img);
      }
      fz_buffer* buf = fz_new_buffer_from_copied_data(
          c, reinterpret_cast<const unsigned char*>(content.data()), content.size());
      pdf_obj* page = pdf_add_page(c, doc, fz_make_rect(0, 0, 612, 792), 0, res, buf);
      if (links > 0) {
        pdf_obj* annots = pdf_dict_put_array(c, page, PDF_NAME(Annots), links);
        for (int k = 0; k < links; ++k) {
          // Sixty rows 12 points apart, from y = 40 to y = 748, fit the page height; from the 61st
          // link on the rectangles repeat, so link 60 lies exactly over link 0.
          const float y = 40 + static_cast<float>(k % 60) * 12;
          pdf_obj* a = pdf_new_dict(c, doc, 5);
          pdf_dict_put(c, a, PDF_NAME(Type), PDF_NAME(Annot));
          pdf_dict_put(c, a, PDF_NAME(Subtype), PDF_NAME(Link));
          pdf_dict_put_rect(c, a, PDF_NAME(Rect), fz_make_rect(400, y, 560, y + 10));
          pdf_obj* act = pdf_dict_put_dict(c, a, PDF_NAME(A), 2);
          pdf_dict_put(c, act, PDF_NAME(S), PDF_NAME(URI));
          char uri[96];
          fz_snprintf(uri, sizeof uri, "https://manual.example.cl/seccion/%d", k);
          pdf_dict_put_string(c, act, PDF_NAME(URI), uri, strlen(uri));
          // The annotation becomes an indirect object and both references pass on, first to the
          // document and then to the array, so nothing is left to drop here.
          pdf_array_push_drop(c, annots, pdf_add_object_drop(c, doc, a));
        }
      }
      pdf_insert_page(c, doc, -1, page);
      pdf_drop_obj(c, page);
      fz_drop_buffer(c, buf);
      pdf_drop_obj(c, res);
    });
  }
  pdf_drop_obj(ctx(), font);
}

// Returns an image whose reference the caller must drop. The gradients shift with the page number,
// so neighbouring pages get different pictures.
fz_image* picture(Rng& rng, int page) {
  const int w = 480, h = 320;
  fz_image* img = nullptr;
  // One draw seeds the picture's own noise sequence, so the number of pixels has no effect on the
  // RUTs drawn later.
  const unsigned noise = rng.next();
  guard([&] {
    fz_context* c = ctx();
    // Three colorants and no alpha make three bytes per pixel with no padding between rows, which
    // lets the loop below write through a single advancing pointer.
    fz_pixmap* pix = fz_new_pixmap(c, fz_device_rgb(c), w, h, nullptr, 0);
    unsigned char* s = pix->samples;
    unsigned state = noise;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        state = state * 1103515245u + 12345u;
        // Takes two bits from higher up, a value from 0 to 3, because the lowest bits of such a
        // generator repeat after a few steps.
        const int n = static_cast<int>((state >> 16) & 3);
        *s++ = static_cast<unsigned char>((x + page * 7) % 256);
        *s++ = static_cast<unsigned char>((y * 2 + (x % 16 == 0 ? n : 0)) % 256);
        *s++ = static_cast<unsigned char>((x + y + page) % 256);
      }
    }
    fz_try(c) { img = fz_new_image_from_pixmap(c, pix, nullptr); }
    fz_always(c) { fz_drop_pixmap(c, pix); }
    fz_catch(c) { fz_rethrow(c); }
  });
  return img;
}

void write_findings(const std::string& pdf_path, const std::vector<Page>& pages,
                    const std::string& out) {
  xov::pdf::Document doc = xov::pdf::open_pdf(pdf_path);
  Json findings = Json::array();
  int id = 0;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    xov::pdf::Page page = doc.load_page(static_cast<int>(i));
    for (const std::string& v : pages[i].values) {
      // Each hit becomes a finding of its own, so a value found twice on a page gives two entries
      // with different ids.
      for (const fz_quad& q : page.search(v)) {
        // The upright box around the hit. It is stored as corner and size, so x from 100 to 160
        // becomes x 100 with width 60.
        const fz_rect r = fz_rect_from_quad(q);
        // A generated RUT holds digits, dots, a dash and perhaps K, so the at sign is enough to
        // tell the two types apart.
        const bool mail = v.find('@') != std::string::npos;
        // Appended rather than "f" + ...: GCC 12 at -O3 warns (-Wrestrict)
        // about the inlined insert of operator+(const char*, string&&).
        std::string fid = "f";
        fid += std::to_string(id++);
        findings.push_back({{"id", fid},
                            {"type", mail ? "correo" : "RUT"},
                            {"text", v},
                            {"masked", ""},
                            {"page", i + 1},
                            {"rect", xov::PdfRect{r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0}.to_dict()},
                            {"confidence", "alta"},
                            {"status", "aprobado"},
                            {"source", "deteccion_automatica"},
                            {"similarKey", ""}});
      }
    }
  }
  // The temporary stream closes at the end of this statement, so the file is complete when the
  // function returns.
  std::ofstream(out) << findings.dump();
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int time_validation(const std::string& pdf_path, const std::string& findings_path) {
  xov::pdf::Document doc = xov::pdf::open_pdf(pdf_path);
  std::string text;
  for (int i = 0; i < doc.page_count(); ++i) {
    // Keeps the end of one page from joining the start of the next and forming a match that
    // neither page holds.
    if (i) text += '\n';
    xov::pdf::Page page = doc.load_page(i);
    text += page.text();
  }
  std::ifstream in(findings_path);
  const Json findings = Json::parse(in);
  std::vector<std::string> needles;
  for (const Json& f : findings) {
    const std::string t = xov::text::trim(f.value("text", std::string()));
    // An empty string is found in every text, so it would count as a match without telling
    // anything.
    if (!t.empty()) needles.push_back(t);
  }
  // Building the MultiSearch counts towards the one-pass time, along with the search itself.
  auto t0 = std::chrono::steady_clock::now();
  const std::vector<bool> one_pass = xov::MultiSearch(needles).find_in(text);
  const double fast = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  std::vector<bool> each;
  // Results are added in the order of needles, because the comparison with one_pass goes position
  // by position.
  for (const std::string& n : needles) each.push_back(text.find(n) != std::string::npos);
  const double slow = seconds_since(t0);
  std::printf(
      "search of %zu texts in %zu bytes: one pass %.4f s, one search per text %.4f s, "
      "same result: %s\n",
      needles.size(), text.size(), fast, slow, one_pass == each ? "yes" : "NO");
  return one_pass == each ? 0 : 1;
}

int time_link_removal(const std::string& pdf_path) {
  long long links = 0;
  // Each method opens the file in its own block. The deletions are not saved, so the second one
  // finds the same links again, and closing the document falls within both times.
  auto t0 = std::chrono::steady_clock::now();
  {
    xov::pdf::Document doc = xov::pdf::open_pdf(pdf_path);
    for (int i = 0; i < doc.page_count(); ++i) {
      xov::pdf::Page page = doc.load_page(i);
      fz_page* fp = page.get();
      pdf_page* pp = page.pdf();
      guard([&] {
        fz_context* c = ctx();
        for (;;) {
          // The list is read anew after each deletion, so a page with 3 links is read 4 times; the
          // last read returns null and ends the loop.
          fz_link* first = fz_load_links(c, fp);
          if (!first) break;
          fz_try(c) { pdf_delete_link(c, pp, first); }
          fz_always(c) { fz_drop_link(c, first); }
          fz_catch(c) { fz_rethrow(c); }
          ++links;
        }
      });
    }
  }
  const double naive = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  {
    xov::pdf::Document doc = xov::pdf::open_pdf(pdf_path);
    for (int i = 0; i < doc.page_count(); ++i) {
      xov::pdf::Page page = doc.load_page(i);
      xov::pdf::remove_page_extras(page);
    }
  }
  const double one_pass = seconds_since(t0);
  std::printf(
      "removal of %lld links: delete and re-read %.3f s, one pass %.3f s "
      "(both including opening and loading the pages)\n",
      links, naive, one_pass);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "validate") return time_validation(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "links-naive") return time_link_removal(argv[2]);
  if (argc != 6) {
    std::cerr << "usage: redact_bench text|links OUT.pdf FINDINGS.json PAGES PER_PAGE\n"
                 "       redact_bench validate PDF FINDINGS.json\n"
                 "       redact_bench links-naive PDF\n";
    return 2;
  }
  const std::string kind = argv[1];
  const int page_count = std::stoi(argv[4]);
  const int per_page = std::stoi(argv[5]);
  Rng rng{42};
  std::vector<Page> pages(static_cast<std::size_t>(page_count));
  for (int i = 0; i < page_count; ++i) {
    Page& p = pages[static_cast<std::size_t>(i)];
    std::ostringstream os;
    const int lines = 44;
    // Lines per page that get a planted value: PER_PAGE for a report, one for a manual, where the
    // last argument sets the number of links instead.
    const int marked = kind == "text" ? per_page : 1;
    for (int l = 0; l < lines; ++l) {
      std::string line = kFiller[(i + l) % 4];
      if (l * marked / lines != (l + 1) * marked / lines || (marked >= lines)) {
        const std::string v =
            l % 3 == 2 ? "persona" + std::to_string(i * 50 + l) + "@example.cl" : rut(rng);
        p.values.push_back(v);
        line = "Registro " + std::to_string(l) + ": " + v + " conforme a lo solicitado.";
      }
      // Baselines go down 16 points a line, from 760 to 72, so the 44 lines stay on the page.
      os << "BT /F1 10 Tf 56 " << (760 - l * 16) << " Td (" << escape(line) << ") Tj ET\n";
    }
    if (kind == "text") {
      p.image = picture(rng, i);
      // An image fills a unit square, so this matrix sets its size to 240 by 160 points and its
      // lower left corner to (340, 40); q and Q confine the change to the picture.
      os << "q 240 0 0 160 340 40 cm /Im0 Do Q\n";
    } else {
      p.links = per_page;
    }
    p.content = os.str();
  }
  pdf_document* doc = nullptr;
  guard([&] { doc = pdf_create_document(ctx()); });
  add_pages(doc, pages);
  // The document holds what it needs by now. Pages of a manual have a null image, which the drop
  // accepts.
  for (Page& p : pages) fz_drop_image(ctx(), p.image);
  pdf_write_options opts = pdf_default_write_options;
  opts.do_compress = 1;
  opts.do_compress_images = 1;
  const char* out = argv[2];
  guard([&] { pdf_save_document(ctx(), doc, out, &opts); });
  pdf_drop_document(ctx(), doc);
  // Searches the saved file rather than the planned lines, so the rectangles come from the text as
  // MuPDF lays it out.
  write_findings(argv[2], pages, argv[3]);
  return 0;
}
