#include "app/models.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <stdexcept>

#include "app/unicode.h"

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

// ---- Reviewed findings -----------------------------------------------------

namespace {

std::string malformed(std::size_t position, const std::string& what) {
  return "El hallazgo " + std::to_string(position + 1) + " " + what;
}

// JSON truth as the findings file means it: null, false, 0, "" and empty
// containers are empty.
bool truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return v.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return v.get<double>() != 0;
    case Json::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    default:
      return !v.empty();
  }
}

void read_page(const Json& item, ReviewedFinding& f) {
  const auto it = item.find("page");
  if (it == item.end()) return;
  f.page = *it;
  if (it->is_number_integer()) {
    f.page_number = it->get<long long>();
  } else if (it->is_number_unsigned()) {
    const auto u = it->get<unsigned long long>();
    f.page_number = u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())
                        ? std::numeric_limits<long long>::max()
                        : static_cast<long long>(u);
  } else if (it->is_number_float()) {
    const double t = std::trunc(it->get<double>());
    f.page_number = t >= 9.2e18    ? std::numeric_limits<long long>::max()
                    : t <= -9.2e18 ? std::numeric_limits<long long>::min()
                                   : static_cast<long long>(t);
  } else if (const auto v = it->is_string() ? text::parse_whole(it->get_ref<const std::string&>())
                                            : std::nullopt) {
    f.page_number = *v;
  } else {
    f.page_error = malformed(f.position, "tiene un \"page\" que no es un numero de pagina.");
  }
}

// One member of the rectangle; empty, with `error` set, when it is missing
// or neither a number nor a decimal text.
std::optional<double> rect_value(const Json& rect, const char* key, std::size_t position,
                                 std::string& error) {
  const auto it = rect.find(key);
  if (it == rect.end()) {
    error = malformed(position, std::string("no tiene \"") + key + "\" en su \"rect\".");
    return std::nullopt;
  }
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) {
    if (const auto v = text::parse_decimal(it->get_ref<const std::string&>())) return v;
  }
  error = malformed(position,
                    std::string("tiene un \"") + key + "\" que no es un numero en su \"rect\".");
  return std::nullopt;
}

void read_rect(const Json& item, ReviewedFinding& f) {
  const auto it = item.find("rect");
  f.has_rect = it != item.end() && truthy(*it);
  if (!f.has_rect) return;
  if (!it->is_object()) {
    f.rect_error = malformed(f.position, "tiene un \"rect\" que no es un rectangulo.");
    return;
  }
  double* const members[] = {&f.rect.x, &f.rect.y, &f.rect.width, &f.rect.height};
  const char* const keys[] = {"x", "y", "width", "height"};
  for (std::size_t k = 0; k < 4; ++k) {
    const std::optional<double> v = rect_value(*it, keys[k], f.position, f.rect_error);
    if (!v) return;
    *members[k] = *v;
  }
}

void read_text(const Json& item, ReviewedFinding& f) {
  using Form = ReviewedFinding::TextForm;
  const auto it = item.find("text");
  if (it == item.end()) return;
  if (it->is_string()) {
    f.text = it->get<std::string>();
    f.text_form = Form::kString;
  } else if (it->is_null()) {
    f.text_form = Form::kNull;
  } else {
    const bool empty = (it->is_boolean() && !it->get<bool>()) ||
                       (it->is_number() && it->get<double>() == 0) ||
                       ((it->is_array() || it->is_object()) && it->empty());
    f.text_form = empty ? Form::kEmpty : Form::kOther;
  }
}

ReviewedFinding read_finding(const Json& item, std::size_t position) {
  ReviewedFinding f;
  f.position = position;
  if (const auto it = item.find("status"); it != item.end() && it->is_string()) {
    f.status = it->get<std::string>();
  }
  read_text(item, f);
  if (const auto it = item.find("masked"); it != item.end() && it->is_string()) {
    f.masked = it->get<std::string>();
  }
  if (const auto it = item.find("type"); it != item.end()) f.type = *it;
  if (const auto it = item.find("source"); it != item.end()) f.source = *it;
  if (const auto it = item.find("confidence"); it != item.end()) f.confidence = *it;
  read_page(item, f);
  read_rect(item, f);
  return f;
}

}  // namespace

bool ReviewedFinding::approved() const {
  return status == status::kAprobado || status == status::kModificado;
}

std::vector<ReviewedFinding> read_reviewed_findings(const Json& findings) {
  std::vector<ReviewedFinding> list;
  if ((findings.is_object() && findings.empty()) ||
      (findings.is_string() && findings.get_ref<const std::string&>().empty())) {
    return list;
  }
  if (!findings.is_array()) {
    throw std::runtime_error("El archivo de hallazgos no contiene una lista de hallazgos.");
  }
  list.reserve(findings.size());
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const Json& item = findings[i];
    if (!item.is_object()) throw std::runtime_error(malformed(i, "no es un objeto."));
    list.push_back(read_finding(item, i));
  }
  return list;
}

}  // namespace xov
