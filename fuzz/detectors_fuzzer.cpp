// libFuzzer target: every detector over a page text (UTF-8 as the text layer
// gives it), with company RUTs included and without, the reading through
// OCR confusions of the same text, and the names detector with the later
// mentions of what it found.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/detectors/names.h"
#include "app/detectors/ocr_reading.h"
#include "app/detectors/rules.h"
#include "app/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace xov;
  const std::string raw(reinterpret_cast<const char*>(data), size);
  if (!text::is_valid_utf8(raw)) return 0;
  const std::u32string text = text::to_u32(raw);
  const TypeSet all = {"RUT",       "correo",        "telefono", "cuenta_bancaria",
                       "direccion", "dato_sensible", "qr"};
  for (const bool natural_only : {true, false}) {
    for (const Detection& d : _detect_text(text, &all, natural_only)) {
      if (d.start > d.end || d.end > text.size()) __builtin_trap();
    }
    ocr_reading::Domains domains;
    domains.add_from(text);
    for (const Detection& d : ocr_reading::read_confusions(text, &all, natural_only, domains)) {
      if (d.start >= d.end || d.end > text.size() || d.reading.empty()) __builtin_trap();
    }
  }
  names::Known known;
  for (const names::Name& n : names::find(text)) {
    if (n.start >= n.end || n.end > text.size()) __builtin_trap();
    known.add(n.value);
  }
  for (const names::Name& n : known.mentions(text)) {
    if (n.start >= n.end || n.end > text.size()) __builtin_trap();
  }
  return 0;
}
