#include "app/models.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace xov {

std::string format_double(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // sci: [-]d[.ddd]e(+|-)xx
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const std::size_t e = sci.find('e');
  std::string digits = sci.substr(0, e);
  const int exp = std::stoi(sci.substr(e + 1));
  if (digits.size() > 1) digits.erase(1, 1);  // drop the '.'
  if (exp < -4 || exp >= 16) {
    std::string m = digits.substr(0, 1);
    if (digits.size() > 1) m += "." + digits.substr(1);
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    return sign + m + eb;
  }
  std::string out;
  if (exp < 0) {
    out = "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
  } else {
    const auto int_len = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= int_len) {
      out = digits + std::string(int_len - digits.size(), '0') + ".0";
    } else {
      out = digits.substr(0, int_len) + "." + digits.substr(int_len);
    }
  }
  return sign + out;
}

namespace json_text {

std::string scalar(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return format_double(value.get<double>());
    default:
      throw std::invalid_argument("not a JSON scalar");
  }
}

std::string_view short_escape(char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return {};
  }
}

std::array<char, 6> unicode_escape(unsigned unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::array<char, 6> e{'\\', 'u'};
  for (int i = 0; i < 4; ++i) e[2 + i] = kHex[(unit >> (12 - 4 * i)) & 15];
  return e;
}

}  // namespace json_text

double round_half_even(double v) {
  if (!std::isfinite(v)) return v;
  const double f = std::floor(v);
  const double d = v - f;
  double r;
  if (d < 0.5) {
    r = f;
  } else if (d > 0.5) {
    r = f + 1;
  } else {
    r = std::fmod(f, 2.0) == 0 ? f : f + 1;
  }
  return r == 0 ? 0.0 : r;
}

Json PdfRect::to_dict() const {
  Json j = Json::object();
  j["x"] = x;
  j["y"] = y;
  j["width"] = width;
  j["height"] = height;
  return j;
}

Json Finding::to_dict() const {
  Json j = Json::object();
  j["id"] = id;
  j["type"] = type;
  j["text"] = text;
  j["masked"] = masked;
  j["page"] = page;
  j["rect"] = rect.to_dict();
  j["confidence"] = confidence;
  j["status"] = status;
  j["source"] = source;
  j["similarKey"] = similar_key;
  return j;
}

}  // namespace xov
