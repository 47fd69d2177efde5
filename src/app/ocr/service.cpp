#include "app/ocr/service.h"

namespace xov {

std::optional<std::string> tesseract_path() { return std::nullopt; }
bool ocr_available() { return tesseract_path().has_value(); }

Json extract_ocr_regions(pdf::Page&, double) {
  throw OcrUnavailableError(
      "OCR local no disponible: instale Tesseract o use el instalador que lo incluye.");
}

}  // namespace xov
