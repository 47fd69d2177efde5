/*
 * Reduces a written RUT to digits and K, then judges that compact form. Both predicates normalize
 * first, set the last character apart and require the rest to be digits; only validate_rut checks
 * that last character.
 */
#include "app/detectors/rut.h"

namespace xov {

constinit const Pattern RUT_PATTERN{R"(\b(?:\d{1,2}\.?\d{3}\.?\d{3})\s*[-\u2013\s]\s*[\dkK]\b)"};

namespace {

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string normalize_rut(std::string_view value) {
  // Byte-wise is exact: no byte of a multi-byte UTF-8 sequence is ASCII.
  std::string out;
  for (char c : value) {
    if (c >= '0' && c <= '9') {
      out += c;
    } else if (c == 'k' || c == 'K') {
      out += 'K';
    }
  }
  if (out.size() < 2) return "";
  return out;
}

bool validate_rut(std::string_view value) {
  const std::string compact = normalize_rut(value);
  if (compact.empty()) return false;
  const std::string_view body = std::string_view(compact).substr(0, compact.size() - 1);
  // A K before the last place survives normalize_rut and must stop here, since the sum below
  // assumes digits.
  if (!all_digits(body)) return false;
  unsigned sum = 0;  // at most 9 * 7 per digit, reduced modulo 11 as it goes
  unsigned weight = 2;
  for (auto it = body.rbegin(); it != body.rend(); ++it) {
    sum = (sum + static_cast<unsigned>(*it - '0') * weight) % 11;
    weight = weight == 7 ? 2 : weight + 1;
  }
  // sum is 0 to 10, so r is 1 to 11. For 12.345.678-5 the products total 138, sum ends at 6 and r
  // is 5.
  const unsigned r = 11 - sum;
  const char expected = r == 11 ? '0' : r == 10 ? 'K' : static_cast<char>('0' + r);
  return compact.back() == expected;
}

bool is_natural_person_rut(std::string_view value) {
  const std::string compact = normalize_rut(value);
  if (compact.empty()) return false;
  std::string_view body = std::string_view(compact).substr(0, compact.size() - 1);
  if (!all_digits(body)) return false;
  while (!body.empty() && body.front() == '0') body.remove_prefix(1);
  // Nine significant digits already exceed the limit, and stopping here keeps n within 32 bits.
  if (body.size() > 8) return false;
  unsigned long n = 0;
  for (char c : body) n = n * 10 + static_cast<unsigned long>(c - '0');
  return n < 50000000UL;
}

}  // namespace xov
