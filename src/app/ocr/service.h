#pragma once
// Local OCR: finding the Tesseract executable, running it on a rendered page
// and turning its TSV word table into line regions.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/models.h"
#include "app/pdf_utils.h"

namespace xov {

// Local OCR cannot run or gave nothing usable; the analysis turns it into a
// warning.
class OcrUnavailableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The first existing candidate: $XOV_QEL_TESSERACT, "tesseract" on PATH, the
// folders near the engine's executable, fixed system paths.
std::optional<std::string> tesseract_path();
bool ocr_available();

// OCR regions of one page: [{"page", "text", "rect", "tokens": [{"text",
// "start", "end", "rect"}]}], rectangles in page points.
Json extract_ocr_regions(pdf::Page& page, double zoom = 2.0);

// Tesseract's standard output for the first of three argument lists that
// succeeds.
std::string _run_tesseract(const std::string& binary, const std::string& image_path);

Json _tsv_to_regions(const std::string& tsv, int page_number, double zoom);

}  // namespace xov
