/*
 * Holds the rounding rule and the JSON form of rectangles and findings, and reads the reviewed
 * list back. read_reviewed_findings checks the shape of the list and passes each object to
 * read_finding, which fills one record through read_text, read_page and read_rect. A wrong shape
 * throws at once, whereas a bad page or rectangle only leaves a message in its record, so later
 * code must look at page_error and rect_error before it relies on those values.
 */
#include "app/models.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>

#include "app/unicode.h"

namespace xov {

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
    // On a tie the even neighbour wins, for negative values too: -2.5 has floor -3, which is odd,
    // so the result is -2.
    r = std::fmod(f, 2.0) == 0 ? f : f + 1;
  }
  // Zero compares equal to -0.0, so this replaces a negative zero by a positive one.
  return r == 0 ? 0.0 : r;
}

Json PdfRect::to_dict() const { return {{"x", x}, {"y", y}, {"width", width}, {"height", height}}; }

Json Finding::to_dict() const {
  // A list of pairs that each start with a string becomes a JSON object, and the order of the
  // lines here is the order in the output.
  return {{"id", id},
          {"type", type},
          {"text", text},
          {"masked", masked},
          {"page", page},
          {"rect", rect.to_dict()},
          {"confidence", confidence},
          {"status", status},
          {"source", source},
          {"similarKey", similar_key}};
}

// ---- Reviewed findings -----------------------------------------------------

namespace {

// Positions count from 0 in the code and from 1 in the message, so position 0 reads "El hallazgo
// 1".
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

// A missing page leaves the defaults, null and 0, and is no error.
void read_page(const Json& item, ReviewedFinding& f) {
  const auto it = item.find("page");
  if (it == item.end()) return;
  // Copied before any test, so the reports can show even a page that cannot be read.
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
    // The limits lie just inside the range of long long (about 9.22e18), because converting a
    // double beyond that range is undefined. Within them 2.9 gives 2 and -0.5 gives 0.
    f.page_number = t >= 9.2e18    ? std::numeric_limits<long long>::max()
                    : t <= -9.2e18 ? std::numeric_limits<long long>::min()
                                   : static_cast<long long>(t);
  } else if (const auto v = it->is_string() ? text::parse_whole(it->get_ref<const std::string&>())
                                            : std::nullopt) {
    f.page_number = *v;
  } else {
    // An explicit null ends here, unlike a missing page, as do booleans, containers and texts that
    // do not parse.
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
  // A text that does not parse falls through to the same message as a value of the wrong kind.
  if (it->is_string()) {
    if (const auto v = text::parse_decimal(it->get_ref<const std::string&>())) return v;
  }
  error = malformed(position,
                    std::string("tiene un \"") + key + "\" que no es un numero en su \"rect\".");
  return std::nullopt;
}

void read_rect(const Json& item, ReviewedFinding& f) {
  const auto it = item.find("rect");
  // Set before the rectangle is read, so it stays true for one that proves unreadable; applied()
  // can then hold while rect_error is filled.
  f.has_rect = it != item.end() && truthy(*it);
  if (!f.has_rect) return;
  if (!it->is_object()) {
    f.rect_error = malformed(f.position, "tiene un \"rect\" que no es un rectangulo.");
    return;
  }
  // The two arrays run in parallel: an entry moved in one must move in the other.
  double* const members[] = {&f.rect.x, &f.rect.y, &f.rect.width, &f.rect.height};
  const char* const keys[] = {"x", "y", "width", "height"};
  for (std::size_t k = 0; k < 4; ++k) {
    const std::optional<double> v = rect_value(*it, keys[k], f.position, f.rect_error);
    // Stops at the first bad member, whose message is already in rect_error. With "y" missing, x
    // has been stored and the other three stay 0.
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
    // An empty string never gets here, since it counts as kString. 0, 0.0, false, [] and {} give
    // kEmpty, while true or 5 give kOther; in both cases the text stays empty.
    const bool empty = (it->is_boolean() && !it->get<bool>()) ||
                       (it->is_number() && it->get<double>() == 0) ||
                       ((it->is_array() || it->is_object()) && it->empty());
    f.text_form = empty ? Form::kEmpty : Form::kOther;
  }
}

ReviewedFinding read_finding(const Json& item, std::size_t position) {
  ReviewedFinding f;
  f.position = position;
  // A status that is not a string is left empty, so the finding does not count as approved.
  if (const auto it = item.find("status"); it != item.end() && it->is_string()) {
    f.status = it->get<std::string>();
  }
  read_text(item, f);
  if (const auto it = item.find("masked"); it != item.end() && it->is_string()) {
    f.masked = it->get<std::string>();
  }
  // These three are copied whatever their kind, so an explicit null replaces the default.
  if (const auto it = item.find("type"); it != item.end()) f.type = *it;
  if (const auto it = item.find("source"); it != item.end()) f.source = *it;
  if (const auto it = item.find("confidence"); it != item.end()) f.confidence = *it;
  read_page(item, f);
  read_rect(item, f);
  return f;
}

}  // namespace

// Compares the exact spelling, so "Aprobado" does not count. Before "::" only namespaces and types
// are looked up, so the member status does not hide the namespace status.
bool ReviewedFinding::approved() const {
  return status == status::kAprobado || status == status::kModificado;
}

// Has the signature of json_text::MemberFilter. The list must name each member that read_finding
// looks up: one left out would be dropped by a parse filtered with this function and then read as
// missing.
bool is_reviewed_member(std::string_view key) {
  static constexpr std::string_view kRead[] = {"status", "text",       "masked", "type",
                                               "source", "confidence", "page",   "rect"};
  return std::find(std::begin(kRead), std::end(kRead), key) != std::end(kRead);
}

std::vector<ReviewedFinding> read_reviewed_findings(const Json& findings) {
  std::vector<ReviewedFinding> list;
  // Both empty forms must be accepted before the array test, which would reject them. Null is not
  // among them and throws.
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
    // One element of the wrong kind rejects the whole list, so a record's position always equals
    // its index in the result.
    if (!item.is_object()) throw std::runtime_error(malformed(i, "no es un objeto."));
    list.push_back(read_finding(item, i));
  }
  return list;
}

}  // namespace xov
