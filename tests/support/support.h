#pragma once
// Test helpers: PDFs built in the test with MuPDF, temporary directories and
// running the engine's binary.
//
// Every rectangle a test helper takes is an fz_rect {x0, y0, x1, y1} in page
// space (origin at the page's top-left corner, y down), as findings are.

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/models.h"

namespace xov::testing {

// A directory under the system's temporary folder, removed with everything
// in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Builds a PDF with MuPDF. Text is Helvetica (or Helvetica-Bold) in
// WinAnsiEncoding, so accented Latin letters extract exactly.
class PdfBuilder {
 public:
  PdfBuilder();
  ~PdfBuilder();
  PdfBuilder(const PdfBuilder&) = delete;
  PdfBuilder& operator=(const PdfBuilder&) = delete;

  // Adds a page of the given size in points; returns its 0-based index.
  int add_page(double width = 612, double height = 792, int rotate = 0);
  // Draws a line of text whose baseline starts at (x, y), y measured from the
  // page's top edge downwards.
  void text(int page, double x, double y, const std::string& utf8, double size = 11,
            bool bold = false);
  // Appends raw content operators (PDF user space, origin bottom-left).
  void raw(int page, const std::string& operators);
  // Places an RGB image (w x h pixels, row-major) over `area`.
  void image(int page, int w, int h, const std::vector<unsigned char>& rgb, fz_rect area);
  // Places a JPEG file's bytes, kept as they are (a DCTDecode picture), over
  // `area`.
  void jpeg(int page, const std::string& bytes, fz_rect area);

  // Writes the pages into the document; afterwards doc() can add annotations,
  // links and form fields to the pages through MuPDF.
  pdf_document* doc();
  void save(const std::string& path, const std::string& user_password = "",
            const std::string& owner_password = "");

 private:
  struct PageSpec {
    double width, height;
    int rotate;
    std::string content;
    std::vector<std::pair<std::string, fz_image*>> images;
  };
  void materialize();
  // Draws `img` over `area` of the page, under a resource name of its own.
  void place(PageSpec& p, fz_image* img, fz_rect area);
  pdf_document* doc_ = nullptr;
  pdf_obj* font_ = nullptr;
  pdf_obj* bold_ = nullptr;
  std::vector<PageSpec> pages_;
  bool materialized_ = false;
};

// A page-space rectangle in the PDF user space of `page` (a page object
// whose media box starts at the origin, not rotated), for the /Rect of an
// annotation. Call inside a guarded body.
fz_rect to_user_space(fz_context* c, pdf_obj* page, fz_rect r);

// Writes a text PDF: one page per element, each line at x 72, from y 72
// down in steps of 22 points.
void write_lines_pdf(const std::string& path, const std::vector<std::vector<std::string>>& pages);

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the engine binary with `args`; `env` entries are set ("" value set
// as empty), entries in `unset` removed; `cwd`, when not empty, is the
// working directory of the run.
RunResult run_engine(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {},
                     const std::vector<std::string>& unset = {}, const std::string& cwd = "");
// The same for any program: argv[0] is its path.
RunResult run_process(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env = {},
                      const std::vector<std::string>& unset = {}, const std::string& cwd = "");

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);
bool exists(const std::string& path);
// `pixels` (rows of `row_bytes` bytes, `pixel_bytes` a pixel) in PNG
// predictor form, each row after its filter-type byte; row r uses type r % 5,
// so every PNG filter appears.
std::string png_predict(const std::string& pixels, std::size_t row_bytes, std::size_t pixel_bytes);

// Plain text of every page of a PDF, as the engine extracts it, joined by
// "\n".
std::string pdf_text(const std::string& path);

}  // namespace xov::testing
