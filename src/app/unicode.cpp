/*
 * Converts text between UTF-8 and code points, and builds character tests, trimming, number
 * reading, ligature expansion and case mapping around that. One strict decoder serves both to_u32,
 * which turns a bad byte into U+FFFD, and is_valid_utf8, which stops at it. The number readers
 * trim through code points first and then parse the ASCII that is left. ICU supplies character
 * categories and lower-casing; `lower` uses ICU's own converters, by way of UTF-16. No function
 * keeps state between calls.
 */
#include "app/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace xov::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Expects a code point up to 0x10FFFF that is no surrogate; to_utf8 replaces the others before
// calling. U+00E9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes one code point at `i`; returns the number of bytes consumed, or 0
// for an invalid sequence (the caller then consumes one byte as U+FFFD).
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t n;
  char32_t c;
  char32_t min;
  // C0 and C1 could only begin an overlong form, and F5 upwards would pass U+10FFFF, so neither is
  // a lead byte. `min` is the smallest value that needs this many bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  // Refuses overlong forms (E0 80 80 gives 0, below 0x800) and encoded surrogates (ED A0 80 gives
  // U+D800). `out` is written only on success.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  out = c;
  return n;
}

}  // namespace

std::u32string to_u32(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t c;
    const std::size_t n = decode_one(utf8, i, c);
    // Resuming at the very next byte means a cut sequence can give several marks: E2 82 at the end
    // becomes two U+FFFD.
    if (n == 0) {
      out.push_back(kReplacement);
      ++i;
    } else {
      out.push_back(c);
      i += n;
    }
  }
  return out;
}

std::string to_utf8(std::u32string_view text, bool strict) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      if (strict) throw std::runtime_error("surrogates not allowed");
      c = kReplacement;
    }
    append_utf8(out, c);
  }
  return out;
}

std::string to_utf8(char32_t c) { return to_utf8(std::u32string_view(&c, 1)); }

bool is_valid_utf8(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t c;
    const std::size_t n = decode_one(utf8, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::size_t length(std::string_view utf8) {
  std::size_t n = 0;
  // Counts the bytes that are not continuation bytes: C3 B1 75 has length 2. On invalid UTF-8 this
  // can differ from the size of to_u32, where a stray continuation byte becomes a character of its
  // own.
  for (unsigned char b : utf8) n += (b & 0xC0) != 0x80;
  return n;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_decimal(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

// Combining marks are not word characters, so a letter followed by a separate accent ends a word
// there; numbers such as U+00BD (one half) are.
bool is_word(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// The result is a view into the caller's text, which must outlive it. Text of white space only
// gives an empty view, since the second loop stops at `b`.
std::u32string_view trim(std::u32string_view text) {
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  return text.substr(b, e - b);
}

namespace {

// Indexed by the distance from U+FB00, so the order must follow the code points; the last two
// ligatures are both spelled "st".
constexpr std::u32string_view kLigatureLetters[] = {U"ff",  U"fi", U"fl", U"ffi",
                                                    U"ffl", U"st", U"st"};

bool is_ligature(char32_t c) { return c >= 0xFB00 && c <= 0xFB06; }

}  // namespace

bool has_ligatures(std::u32string_view text) {
  // Without an early exit the loop runs on vectors: every page is checked.
  bool any = false;
  // The subtraction is unsigned: a character below U+FB00 wraps to a huge number, so one
  // comparison checks both ends of the range.
  for (char32_t c : text) any |= c - 0xFB00u <= 6u;
  return any;
}

// Keeps `origin` as long as the result, with origin[j] the index in `text` that out[j] came from.
// "o", U+FB03, "c", "e" gives "office" with origins 0, 1, 1, 1, 2, 3.
std::u32string expand_ligatures(std::u32string_view text, std::vector<std::size_t>& origin) {
  std::u32string out;
  out.reserve(text.size() + 8);
  origin.clear();
  origin.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_ligature(text[i])) {
      for (char32_t c : kLigatureLetters[text[i] - 0xFB00]) {
        out += c;
        origin.push_back(i);
      }
    } else {
      out += text[i];
      origin.push_back(i);
    }
  }
  return out;
}

std::string trim(std::string_view utf8) {
  const std::u32string u = to_u32(utf8);
  return to_utf8(trim(std::u32string_view(u)));
}

std::optional<double> parse_decimal(std::string_view text) {
  const std::string t = trim(text);
  const char* b = t.data();
  const char* e = b + t.size();
  // std::from_chars takes a minus but no plus, so one plus is skipped here; without the second
  // check "+-5" would read as -5.
  if (b != e && *b == '+') {
    ++b;
    if (b != e && (*b == '+' || *b == '-')) return std::nullopt;
  }
  double v = 0;
  const auto [end, ec] = std::from_chars(b, e, v);
  // `end != e` refuses trailing text such as the ",5" of "12,5"; the finite test refuses "inf" and
  // "nan", which from_chars accepts.
  if (ec != std::errc() || end != e || b == e || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<std::int64_t> parse_whole(std::string_view text, bool* saturated) {
  const std::string t = trim(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i == t.size()) return std::nullopt;
  // The magnitude, held at 2^63 once it passes it.
  constexpr std::uint64_t kCap = std::uint64_t{1} << 63;
  std::uint64_t v = 0;
  bool beyond = false;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(t[i] - '0');
    // Tests before multiplying, so `v` cannot overflow. From 922337203685477580, a digit 8 lands
    // exactly on 2^63 and is stored; a 9 sets `beyond`. The loop still runs on, so that a later
    // non-digit refuses the text.
    if (v > (kCap - d) / 10) {
      v = kCap;
      beyond = true;
    } else {
      v = v * 10 + d;
    }
  }
  // -2^63 fits in the result type, so it counts as saturated only when the digits went past it;
  // +2^63 does not fit and always does.
  if (negative) {
    if (saturated) *saturated = beyond;
    return v >= kCap ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v);
  }
  if (saturated) *saturated = v >= kCap;
  return v >= kCap ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(v);
}

// Gives one code point for one, so folded text keeps its positions. Capitals are lowered before
// the table is consulted; letters not listed come back lower-cased with their accents.
char32_t fold_letter(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  if (c == 0x2019 || c == 0x2018 || c == 0x00B4) return U'\'';
  const char32_t l = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
  switch (l) {
    case U'à':
    case U'á':
    case U'â':
    case U'ä':
    case U'ã':
    case U'å':
      return U'a';
    case U'è':
    case U'é':
    case U'ê':
    case U'ë':
      return U'e';
    case U'ì':
    case U'í':
    case U'î':
    case U'ï':
      return U'i';
    case U'ò':
    case U'ó':
    case U'ô':
    case U'ö':
    case U'õ':
      return U'o';
    case U'ù':
    case U'ú':
    case U'û':
    case U'ü':
      return U'u';
    case U'ñ':
      return U'n';
    case U'ç':
      return U'c';
    case U'ý':
    case U'ÿ':
      return U'y';
    default:
      return l;
  }
}

std::string lower(std::string_view utf8) {
  // UTF-8 -> UTF-16 -> u_strToLower (root locale: full mappings, final
  // sigma) -> UTF-8.
  UErrorCode err = U_ZERO_ERROR;
  int32_t len16 = 0;
  u_strFromUTF8WithSub(nullptr, 0, &len16, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD,
                       nullptr, &err);
  // The first call only measures the length and reports a buffer overflow; ICU functions do
  // nothing when handed a failed status, so it is reset.
  err = U_ZERO_ERROR;
  std::vector<UChar> src(static_cast<std::size_t>(len16) + 1);
  u_strFromUTF8WithSub(src.data(), len16 + 1, &len16, utf8.data(),
                       static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) throw std::runtime_error("lower-casing failed");
  // Full mappings can lengthen the text (U+0130 becomes "i" and U+0307), hence the spare room. The
  // "" passed below selects the root locale, so the host's language has no effect.
  std::vector<UChar> dst(static_cast<std::size_t>(len16) * 3 + 4);
  err = U_ZERO_ERROR;
  int32_t dlen =
      u_strToLower(dst.data(), static_cast<int32_t>(dst.size()), src.data(), len16, "", &err);
  if (U_FAILURE(err)) throw std::runtime_error("lower-casing failed");
  // A UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
  // units, so the result fits.
  std::string out(static_cast<std::size_t>(dlen) * 3 + 4, '\0');
  int32_t olen = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &olen, dst.data(), dlen, &err);
  if (U_FAILURE(err)) throw std::runtime_error("lower-casing failed");
  out.resize(static_cast<std::size_t>(olen));
  return out;
}

}  // namespace xov::text
