#include "app/detectors/rules.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <set>
#include <tuple>

#include "app/detectors/layout.h"
#include "app/detectors/names.h"
#include "app/detectors/rut.h"
#include "app/invisible_text.h"
#include "app/ocr/service.h"
#include "app/security.h"
#include "app/unicode.h"

namespace xov {

const TypeSet DEFAULT_TYPES = {"RUT", "correo"};

// ---- The catalogue -------------------------------------------------------------

constinit const Pattern EMAIL_PATTERN{R"re(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b)re"};

// The first alternative is the older rule, tried first so that every number it
// matched is matched the same way. The second writes numbers of the national
// numbering plan as letterheads and forms do: Santiago's "2 2345 6789", area
// codes in parentheses, "(32) 231 6648", a hyphen between groups, a "+56"
// prefix in front of any of them.
constinit const Pattern PHONE_PATTERN{
    R"re((?<!\d)(?:(?:\+?56\s*)?(?:0?9\s*\d{4}\s*\d{4}|0?4[1-5]\s*\d{3}\s*\d{4}|[2-9]\d\s*\d{3}\s*\d{4})|(?:\(?\+?56\)?\s*-?\s*)?(?:(?:\(0?2\)|0?2)\s*-?\s*[2-9]\d{3}|(?:\(0?[3-7]\d\)|0?[3-7]\d)\s*-?\s*\d{3}|(?:\(0?9\)|0?9)\s*-?\s*\d{4})\s*-?\s*\d{4})(?!\d))re"};

constinit const Pattern BANK_CONTEXT{
    R"re((cuenta\s+(?:corriente|vista|rut|bancaria)|numero\s+de\s+cuenta|número\s+de\s+cuenta|banco|transferencia|deposito|depósito))re",
    Pattern::kCaseless};

constinit const Pattern BANK_NUMBER{R"re(\b\d{6,18}\b)re"};

// Column headings that name an account number without a banking phrase
// ("N° de cuenta", "Nro. cuenta"); only the table rule reads them.
constinit const Pattern BANK_HEADING{
    R"re(\b(?:n\s*[°º]|nro\.?|n[uú]m\.?|n[uú]mero)\s*(?:de\s+)?cuenta\b)re", Pattern::kCaseless};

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

std::vector<Finding> _make_text_findings(pdf::Page& page, int page_number, const std::string& kind,
                                         const std::string& value, const std::string& confidence,
                                         const std::string& similar_key,
                                         const pdf::InvisibleText* invisible) {
  // A keyword is a word: "denuncia" inside "denunciante" is not one.
  const bool whole_words = kind == types::kDatoSensible;
  std::vector<fz_quad> quads = page.search(value, whole_words);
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
    quads = page.search(needle, whole_words);
  }
  std::vector<Finding> out;
  if (quads.empty()) {
    out.push_back(_make_region_finding(page_number, to_pdf_rect(_fallback_rect(page)), kind, value,
                                       confidence, similar_key));
    return out;
  }
  out.reserve(quads.size());
  for (const fz_quad& q : quads) {
    fz_rect r = fz_rect_from_quad(q);
    if (invisible) r = invisible->widen(r);
    out.push_back(
        _make_region_finding(page_number, to_pdf_rect(r), kind, value, confidence, similar_key));
  }
  return out;
}

namespace {

// Position of a type in the fixed order.
std::size_t type_rank(const std::string& type) {
  for (std::size_t i = 0; i < std::size(kRules); ++i) {
    if (type == kRules[i].type) return i;
  }
  return std::size(kRules);
}

void append(std::vector<Finding>& out, std::vector<Finding>&& more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// One finding per rectangle, each the same value.
void add_parts(std::vector<Finding>& out, int page_number, const std::vector<fz_rect>& parts,
               const char* kind, const std::string& value, const char* confidence,
               const std::string& key) {
  for (const fz_rect& r : parts) {
    out.push_back(_make_region_finding(page_number, to_pdf_rect(r), kind, value, confidence, key));
  }
}

// Address phrases that the layout carries on to the next line. An address
// phrase is its word and the rest of its line; when that line ends with a
// join, the phrase goes on: after a street word that ends its line, through
// the next line (the street's name and number, at most the 90 code points an
// address takes); after a hyphenated or wrapped word, through the rest of
// that word and a house number right after it. Joins are not followed
// further.
void address_findings(int page_number, const layout::Geometry& g, const layout::Joined& j,
                      std::vector<Finding>& out) {
  const std::u32string& t = g.text;
  const std::u32string_view ju(j.text);
  ADDRESS_PATTERN.for_each(t, [&](const Pattern::Match& m) {
    if (g.line[m.start] < 0) return;
    const layout::Geometry::Line& line = g.lines[static_cast<std::size_t>(g.line[m.start])];
    std::size_t e = m.end;
    while (e < line.end && text::is_space(t[e])) ++e;
    if (e != line.end || !j.joined[line.end]) return;
    std::size_t next = line.end;
    while (next < t.size() && j.joined[next]) ++next;
    if (next >= t.size() || g.line[next] < 0) return;
    const std::size_t next_end = g.lines[static_cast<std::size_t>(g.line[next])].end;
    // The join left a space for the line feed after a street word.
    const std::size_t feed = static_cast<std::size_t>(
        std::lower_bound(j.origin.begin(), j.origin.end(), line.end) - j.origin.begin());
    const bool spaced = feed < j.origin.size() && j.origin[feed] == line.end;
    std::size_t stop;
    if (spaced) {
      stop = std::min(next_end, next + kAddressTail);
    } else {
      const auto word_end = [&](std::size_t i) {
        while (i < next_end && !text::is_space(t[i])) ++i;
        return i;
      };
      stop = word_end(next);
      std::size_t number = stop;
      while (number < next_end && text::is_space(t[number])) ++number;
      if (number < next_end && text::is_decimal(t[number])) {
        stop = word_end(number);
        while (stop > number && !text::is_word(t[stop - 1])) --stop;
      }
    }
    // The joined text of [m.start, stop).
    const auto at = [&](std::size_t pos) {
      return static_cast<std::size_t>(std::lower_bound(j.origin.begin(), j.origin.end(), pos) -
                                      j.origin.begin());
    };
    const std::size_t js = at(m.start);
    const std::size_t je = at(stop);
    const std::string value = text::to_utf8(text::trim(ju.substr(js, je - js)));
    add_parts(out, page_number, layout::line_boxes(g, m.start, stop), types::kDireccion, value,
              confidence::kMedia, stable_hash(text::lower(value)));
  });
}

// Values that the layout breaks over lines: the detections of the joined
// text that span a join, each part boxed where it stands on its line.
void joined_findings(pdf::Page& page, const layout::Geometry& g, const layout::Joined& j,
                     const std::vector<Detection>& line_by_line, const TypeSet* enabled_types,
                     bool natural_person_rut_only, std::vector<Finding>& out) {
  const int page_number = page.number();
  const Pattern::Subject subject(j.text);
  for (Detection d : _detect_text(j.text, enabled_types, natural_person_rut_only)) {
    // The same stretch of the page, matched line by line too (a RUT whose
    // check character follows a hyphen on the next line).
    const bool seen =
        std::any_of(line_by_line.begin(), line_by_line.end(), [&](const Detection& t) {
          return t.type == d.type && t.start == j.origin_start(d.start) &&
                 t.end == j.origin_end(d.end);
        });
    if (seen) continue;
    std::size_t start = d.start;
    std::size_t end = d.end;
    if (d.type == std::string_view(types::kCuentaBancaria)) {
      // What is placed is the number, or the phrase when the window has none.
      Pattern::Match number{};
      if (BANK_NUMBER.first(subject.sub(d.start, d.end - d.start), number)) {
        start = d.start + number.start;
        end = d.start + number.end;
      } else {
        end = d.start + text::to_u32(d.value).size();
      }
    } else if (d.type == std::string_view(types::kDireccion)) {
      continue;  // address_findings
    }
    if (!j.crosses(start, end)) continue;
    add_parts(out, page_number, layout::line_boxes(g, j.origin_start(start), j.origin_end(end)),
              d.type, d.value, d.confidence, d.key);
  }
}

// Numbers that share a table row or column with a banking word, whatever
// the order in which the text reads them.
void table_bank_findings(pdf::Page& page, const layout::Geometry& g, const layout::Joined& j,
                         std::vector<Finding>& out) {
  const Pattern::Subject subject(j.text);
  struct Word {
    std::size_t start, end;
    std::vector<fz_rect> boxes;
  };
  std::vector<Word> words;
  const auto collect = [&](const Pattern& p) {
    p.for_each(subject, [&](const Pattern::Match& m) {
      words.push_back(
          {m.start, m.end, layout::line_boxes(g, j.origin_start(m.start), j.origin_end(m.end))});
    });
  };
  collect(BANK_CONTEXT);
  collect(BANK_HEADING);
  if (words.empty()) return;
  const int page_number = page.number();
  BANK_NUMBER.for_each(subject, [&](const Pattern::Match& m) {
    const std::vector<fz_rect> parts =
        layout::line_boxes(g, j.origin_start(m.start), j.origin_end(m.end));
    if (parts.empty()) return;
    for (const Word& w : words) {
      const bool near = std::any_of(w.boxes.begin(), w.boxes.end(), [&](const fz_rect& b) {
        return layout::same_row_or_column(g, b, parts.front());
      });
      if (!near) continue;
      const std::u32string_view u(j.text);
      const std::string value = text::to_utf8(u.substr(m.start, m.end - m.start));
      const std::string key =
          stable_hash(text::to_utf8(u.substr(w.start, w.end - w.start)) + "\n" + value);
      if (j.crosses(m.start, m.end)) {
        add_parts(out, page_number, parts, types::kCuentaBancaria, value, confidence::kMedia, key);
      } else {
        append(out, _make_text_findings(page, page_number, types::kCuentaBancaria, value,
                                        confidence::kMedia, key));
      }
      break;
    }
  });
}

// The findings of the seven types of the catalogue.
// `shared`, when given, is the page's layout, already read; `invisible` is
// the page's invisible text, read here when needed and left for the names.
std::vector<Finding> pattern_findings(pdf::Page& page, const std::string& page_text,
                                      const TypeSet* enabled_types, bool natural_person_rut_only,
                                      const layout::Geometry* shared,
                                      std::optional<pdf::InvisibleText>& invisible) {
  const int page_number = page.number();
  const std::u32string text = text::to_u32(page_text);
  std::vector<Finding> out;
  // A value is placed by searching the whole page for it, which finds every
  // occurrence at once; a later detection of the same type and value would
  // place the same rectangles, which the dedupe drops. So each is searched
  // once (a page holding one address 2,000 times searched it 2,000 times).
  std::set<std::pair<std::string, std::string>> placed_values;
  const std::vector<Detection> detections =
      _detect_text(text, enabled_types, natural_person_rut_only);
  // Looked at once, and only on a page where something was detected.
  for (const Detection& d : detections) {
    if (!placed_values.emplace(d.type, d.value).second) continue;
    if (!invisible) invisible = pdf::InvisibleText::of(page);
    append(out, _make_text_findings(page, page_number, d.type, d.value, d.confidence, d.key,
                                    &*invisible));
  }
  out = _dedupe(std::move(out));

  // The page's layout adds what the text read line by line misses; it needs
  // the text to be the page's own.
  if (&page_text != &page.text() && page_text != page.text()) return out;
  std::optional<layout::Geometry> read;
  const layout::Geometry& g = shared ? *shared : read.emplace(layout::read_geometry(page.stext()));
  if (g.text != text) return out;
  std::vector<Finding> more;
  const layout::Joined j = layout::join_breaks(g);
  const TypeSet& enabled =
      enabled_types && !enabled_types->empty() ? *enabled_types : DEFAULT_TYPES;
  if (j.any) {
    joined_findings(page, g, j, detections, enabled_types, natural_person_rut_only, more);
    if (enabled.count(types::kDireccion)) address_findings(page_number, g, j, more);
  }
  if (enabled.count(types::kCuentaBancaria)) table_bank_findings(page, g, j, more);
  if (more.empty()) return out;
  // Parts over an OCR text layer cover the printed words, as placed values do.
  if (!invisible) invisible = pdf::InvisibleText::of(page);
  if (!invisible->empty()) {
    for (Finding& f : more) {
      const fz_rect r{static_cast<float>(f.rect.x), static_cast<float>(f.rect.y),
                      static_cast<float>(f.rect.x + f.rect.width),
                      static_cast<float>(f.rect.y + f.rect.height)};
      const fz_rect w = invisible->widen(r);
      if (w.x0 != r.x0 || w.y0 != r.y0 || w.x1 != r.x1 || w.y1 != r.y1) f.rect = to_pdf_rect(w);
    }
  }

  // A part of a longer value can stand where a finding of the line-by-line
  // reading stands ("calle" ending its line): both stay, each with its
  // value; one value is not boxed twice at one place.
  const auto same = [](const Finding& a, const Finding& b) {
    const auto r = [](double v) { return round_half_even(v); };
    return a.type == b.type && a.text == b.text && r(a.rect.x) == r(b.rect.x) &&
           r(a.rect.y) == r(b.rect.y) && r(a.rect.width) == r(b.rect.width) &&
           r(a.rect.height) == r(b.rect.height);
  };
  for (Finding& f : more) {
    if (std::none_of(out.begin(), out.end(), [&](const Finding& o) { return same(o, f); })) {
      out.push_back(std::move(f));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Finding& a, const Finding& b) {
    return type_rank(a.type) < type_rank(b.type);
  });
  return out;
}

}  // namespace

std::vector<Finding> detect_findings(pdf::Page& page, const std::string& page_text,
                                     const TypeSet* enabled_types, bool natural_person_rut_only,
                                     names::PageWords* names_words) {
  std::optional<pdf::InvisibleText> invisible;
  if (!enabled_types || !enabled_types->count(types::kNombre)) {
    return pattern_findings(page, page_text, enabled_types, natural_person_rut_only, nullptr,
                            invisible);
  }
  // Names come last, after the seven types, and only when asked for; both
  // read the page's layout once.
  std::optional<layout::Geometry> g;
  if (&page_text == &page.text() || page_text == page.text()) {
    g = layout::read_geometry(page.stext());
  }
  const layout::Geometry* shared = g ? &*g : nullptr;
  std::vector<Finding> out =
      pattern_findings(page, page_text, enabled_types, natural_person_rut_only, shared, invisible);
  append(out, names::page_findings(page, text::to_u32(page_text), shared, &invisible, names_words));
  return out;
}

// ---- OCR regions -------------------------------------------------------------------

std::vector<Finding> _join_findings(std::vector<Finding> first,
                                    const std::vector<Finding>& second) {
  const std::size_t own = first.size();
  for (const Finding& f : second) {
    bool repeats = false;
    for (std::size_t i = 0; i < own && !repeats; ++i) {
      const Finding& g = first[i];
      repeats = g.type == f.type && g.text == f.text &&
                std::max(g.rect.x, f.rect.x) <
                    std::min(g.rect.x + g.rect.width, f.rect.x + f.rect.width) &&
                std::max(g.rect.y, f.rect.y) <
                    std::min(g.rect.y + g.rect.height, f.rect.y + f.rect.height);
    }
    if (!repeats) first.push_back(f);
  }
  return first;
}

PdfRect _match_rect(const std::vector<OcrToken>& tokens, long long start, long long end,
                    const PdfRect& fallback) {
  bool any = false;
  double left = 0, top = 0, right = 0, bottom = 0;
  for (const OcrToken& token : tokens) {
    if (!(token.end > start && token.start < end)) continue;
    const PdfRect& r = token.rect;
    if (!any) {
      left = r.x, top = r.y, right = r.x + r.width, bottom = r.y + r.height;
      any = true;
    } else {
      left = std::min(left, r.x);
      top = std::min(top, r.y);
      right = std::max(right, r.x + r.width);
      bottom = std::max(bottom, r.y + r.height);
    }
  }
  if (!any) return fallback;
  return PdfRect{left, top, right - left, bottom - top};
}

std::vector<Finding> detect_region_findings(int page_number, const std::vector<OcrRegion>& regions,
                                            const TypeSet* enabled_types,
                                            bool natural_person_rut_only) {
  std::vector<Finding> out;
  for (const OcrRegion& region : regions) {
    const std::u32string text = text::to_u32(region.text);
    for (const Detection& d : _detect_text(text, enabled_types, natural_person_rut_only)) {
      const PdfRect rect = _match_rect(region.tokens, static_cast<long long>(d.start),
                                       static_cast<long long>(d.end), region.rect);
      out.push_back(_make_region_finding(page_number, rect, d.type, d.value, d.confidence, d.key));
    }
    if (enabled_types && enabled_types->count(types::kNombre)) {
      for (const names::RegionName& n : names::region_names(regions, &region - regions.data())) {
        for (const PdfRect& rect : n.boxes) {
          out.push_back(_make_region_finding(page_number, rect, types::kNombre, n.name.value,
                                             names::confidence_of(n.name),
                                             names::similar_key(n.name.value)));
        }
      }
    }
  }
  return _dedupe(std::move(out));
}

std::vector<Finding> detect_ocr_findings(int page_number, const std::vector<OcrRegion>& regions,
                                         const TypeSet* enabled_types,
                                         bool natural_person_rut_only) {
  return _join_findings(
      detect_region_findings(page_number, regions, enabled_types, natural_person_rut_only),
      detect_region_findings(page_number, _row_regions(regions), enabled_types,
                             natural_person_rut_only));
}

}  // namespace xov
