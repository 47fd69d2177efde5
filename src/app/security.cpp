#include "app/security.h"

#include <mupdf/fitz.h>

#include <stdexcept>

#include "app/unicode.h"

namespace xov {

std::string stable_hash(std::string_view value) {
  // Rejects lone surrogates, which cannot be encoded as UTF-8.
  if (!text::is_valid_utf8(value)) throw std::runtime_error("the text cannot be encoded as UTF-8");
  fz_sha256 state;
  unsigned char digest[32];
  fz_sha256_init(&state);
  fz_sha256_update(&state, reinterpret_cast<const unsigned char*>(value.data()), value.size());
  fz_sha256_final(&state, digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string mask_value(std::string_view kind, std::string_view value) {
  const std::u32string all = text::to_u32(value);
  const std::u32string v(text::trim(std::u32string_view(all)));
  if (v.empty()) return "";

  if (kind == "RUT") {
    std::u32string kept;
    for (char32_t c : v) {
      if ((c >= '0' && c <= '9') || c == 'k' || c == 'K') kept += c;
    }
    if (kept.size() >= 2) {
      const std::u32string body = kept.substr(0, kept.size() - 1);
      char32_t dv = kept.back();
      if (dv == 'k') dv = 'K';
      const std::u32string prefix = body.size() > 2 ? body.substr(0, 2) : body.substr(0, 1);
      return text::to_utf8(prefix) + ".***.***-" + text::to_utf8(dv);
    }
  } else if (kind == "correo" && v.find(U'@') != std::u32string::npos) {
    const std::size_t at = v.find(U'@');
    const std::u32string local = v.substr(0, at);
    return text::to_utf8(local.substr(0, 2)) + "***@" + text::to_utf8(v.substr(at + 1));
  } else if (kind == "telefono") {
    std::u32string digits;
    for (char32_t c : v) {
      if (text::is_decimal(c)) digits += c;
    }
    if (digits.size() >= 4) return "***" + text::to_utf8(digits.substr(digits.size() - 4));
    return "***";
  }
  if (v.size() > 3) return text::to_utf8(v.substr(0, 3)) + "***";
  return "***";
}

}  // namespace xov
