// libFuzzer target: Tesseract's TSV word table turned into OCR regions, and
// the detectors run over the regions found (the OCR pass's own reading too:
// rows, confusions, values wrapped in cells, words of low confidence).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "app/detectors/rules.h"
#include "app/ocr/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace xov;
  const std::string tsv(reinterpret_cast<const char*>(data), size);
  try {
    const std::vector<OcrRegion> regions = _tsv_to_regions(tsv, 1, 300.0 / 72.0);
    const TypeSet all = {"RUT",       "correo",        "telefono", "cuenta_bancaria",
                         "direccion", "dato_sensible", "qr"};
    (void)detect_region_findings(1, regions, &all, false);
    (void)detect_ocr_findings(1, regions, &all, false);
    const OcrFaintWords faint = _tsv_faint_words(tsv, 1, 300.0 / 72.0);
    (void)detect_ocr_findings(1, regions, &all, false, nullptr, &faint);
  } catch (const std::exception&) {
  }
  return 0;
}
