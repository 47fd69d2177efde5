#include "app/detectors/rules.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <tuple>

#include "app/detectors/rut.h"
#include "app/security.h"
#include "app/unicode.h"

namespace xov {

const TypeSet DEFAULT_TYPES = {"RUT", "correo"};

// ---- The catalogue -------------------------------------------------------------

constinit const Pattern EMAIL_PATTERN{R"re(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b)re"};

constinit const Pattern PHONE_PATTERN{
    R"re((?<!\d)(?:\+?56\s*)?(?:0?9\s*\d{4}\s*\d{4}|0?4[1-5]\s*\d{3}\s*\d{4}|[2-9]\d\s*\d{3}\s*\d{4})(?!\d))re"};

constinit const Pattern BANK_CONTEXT{
    R"re((cuenta\s+(?:corriente|vista|rut|bancaria)|numero\s+de\s+cuenta|número\s+de\s+cuenta|banco|transferencia|deposito|depósito))re",
    Pattern::kCaseless};

constinit const Pattern BANK_NUMBER{R"re(\b\d{6,18}\b)re"};

constinit const Pattern ADDRESS_PATTERN{
    R"re(\b(calle|avenida|av\.?|pasaje|villa|poblacion|población|departamento|depto\.?|oficina|comuna|region|región|domicilio|direccion|dirección)\b.{0,90})re",
    Pattern::kCaseless};

constinit const Pattern SENSITIVE_PATTERN{
    R"re(\b(diagnostico|diagnóstico|enfermedad|licencia\s+m[eé]dica|discapacidad|tratamiento|embarazo|salud\s+mental|ficha\s+cl[ií]nica|afiliaci[oó]n|sindicato|denuncia|acoso|violencia|situaci[oó]n\s+socioecon[oó]mica)\b)re",
    Pattern::kCaseless};

constinit const Pattern QR_HINT{R"re(\b(qr|codigo\s+qr|código\s+qr)\b)re", Pattern::kCaseless};

namespace {

enum class Rule { kRut, kEmail, kPhone, kBank, kAddress, kSensitive, kQr };

struct TypeRule {
  const char* type;
  const char* confidence;
  const Pattern* pattern;
  Rule rule;
};

// The types in the order in which they run.
constexpr TypeRule kRules[] = {
    {types::kRut, confidence::kAlta, &RUT_PATTERN, Rule::kRut},
    {types::kCorreo, confidence::kAlta, &EMAIL_PATTERN, Rule::kEmail},
    {types::kTelefono, confidence::kAlta, &PHONE_PATTERN, Rule::kPhone},
    {types::kCuentaBancaria, confidence::kMedia, &BANK_CONTEXT, Rule::kBank},
    {types::kDireccion, confidence::kMedia, &ADDRESS_PATTERN, Rule::kAddress},
    {types::kDatoSensible, confidence::kMedia, &SENSITIVE_PATTERN, Rule::kSensitive},
    {types::kQr, confidence::kBaja, &QR_HINT, Rule::kQr},
};

constexpr std::string_view kEnDash = "\xE2\x80\x93";

// Applies a type's rule to one match; appends the detection unless the rule
// drops the match.
void apply_rule(const TypeRule& r, const Pattern::Subject& subject, const Pattern::Match& m,
                bool natural_person_rut_only, std::vector<Detection>& out) {
  const std::u32string_view text = subject.view();
  const std::u32string_view matched = text.substr(m.start, m.end - m.start);
  Detection d{r.type, r.confidence, m.start, m.end, {}, {}};
  switch (r.rule) {
    case Rule::kRut:
      d.value = text::to_utf8(matched);
      if (!validate_rut(d.value)) return;
      if (natural_person_rut_only && !is_natural_person_rut(d.value)) return;
      d.key = normalize_rut(d.value);
      break;
    case Rule::kEmail:
    case Rule::kSensitive:
      d.value = text::to_utf8(matched);
      d.key = text::lower(d.value);
      break;
    case Rule::kPhone: {
      d.value = text::to_utf8(matched);
      std::u32string digits;
      for (char32_t c : matched) {
        if (text::is_decimal(c)) digits += c;
      }
      d.key = text::to_utf8(digits);
      break;
    }
    case Rule::kBank: {
      // The window starts with the phrase; its ends are text ends for the
      // number's word boundaries.
      d.end = std::min(text.size(), m.end + kBankWindow);
      const Pattern::Subject window = subject.sub(m.start, d.end - m.start);
      Pattern::Match number{};
      d.value = BANK_NUMBER.first(window, number)
                    ? text::to_utf8(window.view().substr(number.start, number.end - number.start))
                    : text::to_utf8(matched);
      d.key = stable_hash(text::to_utf8(window.view()));
      break;
    }
    case Rule::kAddress:
      d.value = text::to_utf8(text::trim(matched));
      d.key = stable_hash(text::lower(d.value));
      break;
    case Rule::kQr:
      d.value = text::to_utf8(matched);
      d.key = "qr";
      break;
  }
  out.push_back(std::move(d));
}

std::string new_uuid() {
  uuid_t u;
  uuid_generate_random(u);
  char buf[37];
  uuid_unparse_lower(u, buf);
  return std::string(buf, 36);
}

PdfRect to_pdf_rect(const fz_rect& r) {
  const double left = r.x0;
  const double top = r.y0;
  return PdfRect{left, top, static_cast<double>(r.x1) - left, static_cast<double>(r.y1) - top};
}

// ---- Reading OCR regions -------------------------------------------------------

// A number, or text holding one (white space around it allowed).
double read_double(const Json& v, const char* what) {
  double out = 0;
  if (v.is_number()) {
    out = v.get<double>();
  } else if (v.is_string()) {
    const auto parsed = text::parse_decimal(v.get_ref<const std::string&>());
    if (!parsed) {
      throw std::invalid_argument(std::string("OCR ") + what + " is not a number: " + v.dump());
    }
    out = *parsed;
  } else {
    throw std::invalid_argument(std::string("OCR ") + what + " is not a number: " + v.dump());
  }
  if (!std::isfinite(out)) {
    throw std::invalid_argument(std::string("OCR ") + what + " is not finite: " + v.dump());
  }
  return out;
}

// An integer, a number (truncated toward zero) or text holding an integer.
long long read_int(const Json& v, const char* what) {
  const auto bad = [&] {
    return std::invalid_argument(std::string("OCR ") + what + " is not an integer: " + v.dump());
  };
  if (v.is_number_unsigned()) {
    const auto u = v.get<unsigned long long>();
    if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) throw bad();
    return static_cast<long long>(u);
  }
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    const double d = std::trunc(v.get<double>());
    if (!std::isfinite(d) || std::fabs(d) > 9.0e18) throw bad();
    return static_cast<long long>(d);
  }
  if (v.is_string()) {
    bool saturated = false;
    const auto parsed = text::parse_whole(v.get_ref<const std::string&>(), &saturated);
    if (!parsed || saturated) throw bad();
    return *parsed;
  }
  throw bad();
}

// Member `key` of an object, or null when it is missing.
const Json* member(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

PdfRect region_rect(const Json& region) {
  const Json* r = member(region, "rect");
  PdfRect out{0, 0, 1, 1};
  if (!r) return out;
  if (!r->is_object()) throw std::invalid_argument("OCR region rect is not an object");
  if (const Json* v = member(*r, "x")) out.x = read_double(*v, "x");
  if (const Json* v = member(*r, "y")) out.y = read_double(*v, "y");
  if (const Json* v = member(*r, "width")) out.width = read_double(*v, "width");
  if (const Json* v = member(*r, "height")) out.height = read_double(*v, "height");
  return out;
}

}  // namespace

// ---- Shared rules ----------------------------------------------------------------

std::vector<Detection> _detect_text(std::u32string_view text, const TypeSet* enabled_types,
                                    bool natural_person_rut_only) {
  const TypeSet& enabled =
      enabled_types && !enabled_types->empty() ? *enabled_types : DEFAULT_TYPES;
  // The catalogue's patterns share one filtering pass over the text.
  static const PatternSet catalogue([] {
    std::vector<const Pattern*> patterns;
    for (const TypeRule& r : kRules) patterns.push_back(r.pattern);
    return patterns;
  }());
  unsigned which = 0;
  for (std::size_t i = 0; i < std::size(kRules); ++i) {
    if (enabled.find(kRules[i].type) != enabled.end()) which |= 1u << i;
  }
  const Pattern::Subject subject(text);  // checked once for all patterns
  std::vector<Detection> out;
  catalogue.for_each(subject, which, [&](std::size_t i, const Pattern::Match& m) {
    apply_rule(kRules[i], subject, m, natural_person_rut_only, out);
  });
  return out;
}

Finding _make_region_finding(int page_number, const PdfRect& rect, const std::string& kind,
                             const std::string& value, const std::string& confidence,
                             const std::string& similar_key) {
  Finding f;
  f.id = new_uuid();
  f.type = kind;
  f.page = page_number;
  f.rect = rect;
  f.confidence = confidence;
  f.status = status::kPendiente;
  f.source = source::kDeteccionAutomatica;
  f.text = value;
  f.masked = mask_value(kind, value);
  f.similar_key = kind + ":" + similar_key;
  return f;
}

std::vector<Finding> _dedupe(std::vector<Finding> findings) {
  // A NaN coordinate (the search never gives one) would break the set's
  // ordering: it is keyed apart from every number.
  using Coord = std::pair<bool, double>;
  using Key = std::tuple<std::string, int, Coord, Coord, Coord, Coord>;
  const auto k = [](double v) {
    const double r = round_half_even(v);
    return std::isnan(r) ? Coord{true, 0.0} : Coord{false, r};
  };
  std::set<Key> seen;
  std::vector<Finding> out;
  out.reserve(findings.size());
  for (Finding& f : findings) {
    Key key{f.type, f.page, k(f.rect.x), k(f.rect.y), k(f.rect.width), k(f.rect.height)};
    if (seen.insert(std::move(key)).second) out.push_back(std::move(f));
  }
  return out;
}

// ---- Text layer --------------------------------------------------------------------

fz_rect _fallback_rect(pdf::Page& page) {
  const fz_rect b = page.bounds();
  return fz_rect{b.x0 + 36, b.y0 + 36, std::min(b.x0 + 260, b.x1), b.y0 + 56};
}

std::vector<Finding> _make_text_findings(pdf::Page& page, int page_number,
                                         const std::string& kind, const std::string& value,
                                         const std::string& confidence,
                                         const std::string& similar_key) {
  std::vector<fz_quad> quads = page.search(value);
  if (quads.empty() && value.find(kEnDash) != std::string::npos) {
    std::string needle;
    needle.reserve(value.size());
    for (std::size_t i = 0; i < value.size();) {
      if (value.compare(i, kEnDash.size(), kEnDash) == 0) {
        needle += '-';
        i += kEnDash.size();
      } else {
        needle += value[i++];
      }
    }
    quads = page.search(needle);
  }
  std::vector<Finding> out;
  if (quads.empty()) {
    out.push_back(_make_region_finding(page_number, to_pdf_rect(_fallback_rect(page)), kind, value,
                                       confidence, similar_key));
    return out;
  }
  out.reserve(quads.size());
  for (const fz_quad& q : quads) {
    out.push_back(_make_region_finding(page_number, to_pdf_rect(fz_rect_from_quad(q)), kind, value,
                                       confidence, similar_key));
  }
  return out;
}

std::vector<Finding> detect_findings(pdf::Page& page, const std::string& page_text,
                                     const TypeSet* enabled_types, bool natural_person_rut_only) {
  const int page_number = page.number();
  const std::u32string text = text::to_u32(page_text);
  std::vector<Finding> out;
  for (const Detection& d : _detect_text(text, enabled_types, natural_person_rut_only)) {
    std::vector<Finding> placed =
        _make_text_findings(page, page_number, d.type, d.value, d.confidence, d.key);
    out.insert(out.end(), std::make_move_iterator(placed.begin()),
               std::make_move_iterator(placed.end()));
  }
  return _dedupe(std::move(out));
}

// ---- OCR regions -------------------------------------------------------------------

PdfRect _match_rect(const Json& tokens, long long start, long long end, const PdfRect& fallback) {
  if (!tokens.is_array()) throw std::invalid_argument("OCR tokens are not a list");
  bool any = false;
  double left = 0, top = 0, right = 0, bottom = 0;
  for (const Json& token : tokens) {
    if (!token.is_object()) throw std::invalid_argument("OCR token is not an object");
    const Json* s = member(token, "start");
    const Json* e = member(token, "end");
    const long long ts = s ? read_int(*s, "start") : 0;
    const long long te = e ? read_int(*e, "end") : 0;
    if (!(te > start && ts < end)) continue;
    const Json* r = member(token, "rect");
    if (!r || !r->is_object()) throw std::invalid_argument("OCR token without a rectangle");
    double v[4];
    const char* names[4] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
      const Json* m = member(*r, names[i]);
      if (!m) throw std::invalid_argument(std::string("OCR token rectangle without ") + names[i]);
      v[i] = read_double(*m, names[i]);
    }
    if (!any) {
      left = v[0], top = v[1], right = v[0] + v[2], bottom = v[1] + v[3];
      any = true;
    } else {
      left = std::min(left, v[0]);
      top = std::min(top, v[1]);
      right = std::max(right, v[0] + v[2]);
      bottom = std::max(bottom, v[1] + v[3]);
    }
  }
  if (!any) return fallback;
  return PdfRect{left, top, right - left, bottom - top};
}

std::vector<Finding> detect_region_findings(int page_number, const Json& regions,
                                            const TypeSet* enabled_types,
                                            bool natural_person_rut_only) {
  if (!regions.is_array()) throw std::invalid_argument("OCR regions are not a list");
  static const Json kNoTokens = Json::array();
  std::vector<Finding> out;
  for (const Json& region : regions) {
    if (!region.is_object()) throw std::invalid_argument("OCR region is not an object");
    std::u32string text;
    if (const Json* t = member(region, "text")) {
      if (!t->is_string()) throw std::invalid_argument("OCR region text is not text");
      text = text::to_u32(t->get_ref<const std::string&>());
    }
    const PdfRect fallback = region_rect(region);
    const Json* tokens = member(region, "tokens");
    if (!tokens) tokens = &kNoTokens;
    if (!tokens->is_array()) throw std::invalid_argument("OCR tokens are not a list");
    for (const Detection& d : _detect_text(text, enabled_types, natural_person_rut_only)) {
      const PdfRect rect = _match_rect(*tokens, static_cast<long long>(d.start),
                                       static_cast<long long>(d.end), fallback);
      out.push_back(_make_region_finding(page_number, rect, d.type, d.value, d.confidence, d.key));
    }
  }
  return _dedupe(std::move(out));
}

}  // namespace xov
