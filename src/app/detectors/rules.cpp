#include "app/detectors/rules.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "app/detectors/address.h"
#include "app/detectors/layout.h"
#include "app/detectors/names.h"
#include "app/detectors/ocr_reading.h"
#include "app/detectors/rut.h"
#include "app/invisible_text.h"
#include "app/ocr/service.h"
#include "app/security.h"
#include "app/unicode.h"

namespace xov {

const TypeSet DEFAULT_TYPES = {"RUT", "correo"};

// ---- The catalogue -------------------------------------------------------------

constinit const Pattern EMAIL_PATTERN{R"re(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b)re"};

constinit const Pattern PHONE_PATTERN{
    R"re((?<!\d)(?:\+?56\s*)?(?:0?9\s*\d{4}\s*\d{4}|0?4[1-5]\s*\d{3}\s*\d{4}|[2-9]\d\s*\d{3}\s*\d{4})(?!\d))re"};

constinit const Pattern WRITTEN_PHONE_PATTERN{
    R"re((?<!\d)(?:\(?\+?56\)?\s*-?\s*)?(?:(?:\(0?2\)|0?2)\s*-?\s*[2-9]\d{3}|(?:\(0?[3-7]\d\)|0?[3-7]\d)\s*-?\s*\d{3}|(?:\(0?9\)|0?9)\s*-?\s*\d{4})\s*-?\s*\d{4}(?!\d))re"};

constinit const Pattern BANK_CONTEXT{
    R"re((cuenta\s+(?:corriente|vista|rut|bancaria)|numero\s+de\s+cuenta|número\s+de\s+cuenta|banco|transferencia|deposito|depósito))re",
    Pattern::kCaseless};

constinit const Pattern BANK_NUMBER{R"re(\b\d{6,18}\b)re"};

// Column headings that name an account number without a banking phrase
// ("N° de cuenta", "Nro. cuenta"); only the table rule reads them.
constinit const Pattern BANK_HEADING{
    R"re(\b(?:n\s*[°º]|nro\.?|n[uú]m\.?|n[uú]mero)\s*(?:de\s+)?cuenta\b)re", Pattern::kCaseless};

// Only the address word: where the address it starts ends, or that it
// starts none, is app/detectors/address's to say.
constinit const Pattern ADDRESS_PATTERN{
    R"re(\b(calle|avenida|av\.?|pasaje|villa|poblacion|población|departamento|depto\.?|oficina|comuna|region|región|domicilio|direccion|dirección)\b)re",
    Pattern::kCaseless};

// The older keywords, then the sensitive categories the law names besides
// health: beliefs, political opinions and affiliation, ethnic or racial
// origin, sexual life, orientation and gender identity, biometric and
// genetic data. "afiliación política" comes before "afiliación", which
// would otherwise take its first word.
constinit const Pattern SENSITIVE_PATTERN{
    R"re(\b(diagnostico|diagnóstico|enfermedad|licencia\s+m[eé]dica|discapacidad|tratamiento|embarazo|salud\s+mental|ficha\s+cl[ií]nica|afiliaci[oó]n\s+pol[ií]tica|afiliaci[oó]n|sindicato|denuncia|acoso|violencia|situaci[oó]n\s+socioecon[oó]mica|religi[oó]n|creencias\s+religiosas|convicciones\s+(?:religiosas|ideol[oó]gicas|filos[oó]ficas)|opiniones\s+pol[ií]ticas|ideolog[ií]a\s+pol[ií]tica|origen\s+(?:[eé]tnico|racial)|pueblo\s+originario|vida\s+sexual|orientaci[oó]n\s+sexual|identidad\s+de\s+g[eé]nero|datos\s+(?:biom[eé]tricos|gen[eé]ticos)|perfil\s+biol[oó]gico)\b)re",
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

// ---- Numbers as they are printed ----

bool is_line_break(char32_t c) {
  return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

bool is_cell_gap(const NumberBreaks* breaks, std::size_t i) {
  return breaks && std::binary_search(breaks->cells.begin(), breaks->cells.end(), i);
}

// Whether a number ends at `i`: a line break that does not only wrap, or a
// cell gap.
bool ends_number(std::u32string_view text, std::size_t i, const NumberBreaks* breaks) {
  if (is_cell_gap(breaks, i)) return true;
  if (!is_line_break(text[i])) return false;
  return !(breaks && breaks->wraps && i < breaks->wraps->size() && (*breaks->wraps)[i]);
}

bool broken(std::u32string_view text, std::size_t start, std::size_t end,
            const NumberBreaks* breaks) {
  for (std::size_t i = start; i < end; ++i) {
    if (ends_number(text, i, breaks)) return true;
  }
  return false;
}

// Words after which an unbroken run of digits numbers a document, not a
// telephone (lower case, without accents).
constexpr std::u32string_view kDocumentWords[] = {
    U"n\u00B0", U"n\u00BA",   U"no.",    U"numero",  U"folio",      U"rol",
    U"ingreso", U"operacion", U"boleta", U"factura", U"expediente",
};

// The word that ends right before `end` (white space, ":" and "#" skipped),
// lower-cased and without accents, with a final "." kept ("°" counts as a
// letter of "N°").
std::u32string word_before(std::u32string_view text, std::size_t end) {
  while (end > 0 && (text[end - 1] == U' ' || text[end - 1] == U'\t' || text[end - 1] == 0xA0 ||
                     text[end - 1] == U':' || text[end - 1] == U'#')) {
    --end;
  }
  std::size_t start = end;
  if (start > 0 && text[start - 1] == U'.') --start;
  while (start > 0 && (text::is_word(text[start - 1]) || text[start - 1] == 0xB0)) --start;
  std::u32string w;
  for (std::size_t i = start; i < end; ++i) w += text::fold_letter(text[i]);
  return w;
}

// Whether a telephone candidate is a number of something else: a
// document's number, or the digits after a decimal point or a slash (a
// fraction), unless the number before them is a telephone too
// ("2 2345 6789/9 8765 4321").
bool other_number(std::u32string_view text, const Pattern::Match& m,
                  const std::vector<Pattern::Match>& candidates) {
  const std::u32string_view digits = text.substr(m.start, m.end - m.start);
  const bool unbroken = std::all_of(digits.begin(), digits.end(), text::is_decimal);
  if (unbroken) {
    const std::u32string w = word_before(text, m.start);
    for (std::u32string_view d : kDocumentWords) {
      if (w != d) continue;
      // "al número 912345678": a mobile's digits stay a telephone.
      const bool mobile = (digits.size() == 9 && digits[0] == U'9') ||
                          (digits.size() == 10 && digits.substr(0, 2) == U"09") ||
                          (digits.size() == 11 && digits.substr(0, 3) == U"569");
      return !(d == U"numero" && mobile);
    }
  }
  if (m.start >= 2 &&
      (text[m.start - 1] == U'.' || text[m.start - 1] == U',' || text[m.start - 1] == U'/')) {
    if (!text::is_decimal(text[m.start - 2])) return false;
    return std::none_of(candidates.begin(), candidates.end(),
                        [&](const Pattern::Match& c) { return c.end == m.start - 1; });
  }
  return false;
}

// Whether a RUT candidate is some other number: a body with one dot only
// (the dots of a RUT group its thousands, both or none: "0.666667" is a
// decimal number), or part of a longer hyphenated code, as an ISBN is
// ("0-9613921-7-7").
bool not_a_rut(std::u32string_view text, const Pattern::Match& m) {
  const std::u32string_view matched = text.substr(m.start, m.end - m.start);
  if (std::count(matched.begin(), matched.end(), U'.') == 1) return true;
  const auto dash = [](char32_t c) { return c == U'-' || c == 0x2013; };
  if (m.start >= 2 && dash(text[m.start - 1]) && text::is_decimal(text[m.start - 2])) return true;
  return m.end + 1 < text.size() && dash(text[m.end]) && text::is_decimal(text[m.end + 1]);
}

// Whether digit groups read as an account number are rather a date
// ("12-03-2024", "2024-03-12").
bool date_shaped(const std::vector<std::size_t>& runs) {
  if (runs.size() != 3) return false;
  return (runs[0] <= 2 && runs[1] <= 2 && (runs[2] == 2 || runs[2] == 4)) ||
         (runs[0] == 4 && runs[1] <= 2 && runs[2] <= 2);
}

// Calls on_account(Match) for the account numbers of [from, to) of `text`,
// from left to right, until it returns false.
template <class OnAccount>
void for_each_account(std::u32string_view text, std::size_t from, std::size_t to,
                      const NumberBreaks* breaks, OnAccount&& on_account) {
  constexpr std::size_t kMin = 6, kMax = 18;
  const auto digit = [&](std::size_t i) { return i < to && text::is_decimal(text[i]); };
  // Offsets where the digits after a group separator start, or `npos`: one
  // hyphen or one space; or, over a line break that only wraps, spaces and
  // at most one hyphen around it.
  const auto next_group = [&](std::size_t i) -> std::size_t {
    if (i >= to || is_cell_gap(breaks, i)) return std::u32string_view::npos;
    const char32_t c = text[i];
    if ((c == U'-' || c == U' ' || c == 0xA0) && digit(i + 1)) return i + 1;
    bool wrapped = false;
    int hyphens = 0;
    for (std::size_t k = i; k < to; ++k) {
      const char32_t x = text[k];
      if (is_cell_gap(breaks, k)) return std::u32string_view::npos;
      if (is_line_break(x)) {
        if (ends_number(text, k, breaks)) return std::u32string_view::npos;
        wrapped = true;
      } else if (x == U'-') {
        if (++hyphens > 1) return std::u32string_view::npos;
      } else if (!(x == U' ' || x == U'\t' || x == 0xA0)) {
        return wrapped && text::is_decimal(x) ? k : std::u32string_view::npos;
      }
    }
    return std::u32string_view::npos;
  };
  std::size_t i = from;
  while (i < to) {
    if (!digit(i)) {
      ++i;
      continue;
    }
    const bool bounded = i == from || !text::is_word(text[i - 1]);
    // The chain of groups that starts here.
    std::vector<Pattern::Match> runs;
    std::size_t at = i;
    while (true) {
      std::size_t e = at;
      while (digit(e)) ++e;
      runs.push_back({at, e});
      const std::size_t n = next_group(e);
      if (n == std::u32string_view::npos) break;
      at = n;
    }
    const std::size_t end = runs.back().end;
    i = end;
    if (!bounded) continue;
    const bool closed = end == to || !text::is_word(text[end]);
    std::vector<std::size_t> sizes;
    std::size_t total = 0;
    for (const Pattern::Match& r : runs) {
      sizes.push_back(r.end - r.start);
      total += r.end - r.start;
    }
    const bool long_group = *std::max_element(sizes.begin(), sizes.end()) >= kMin;
    if (runs.size() == 1 || long_group) {
      // Unbroken runs, each read as BANK_NUMBER reads it.
      for (std::size_t k = 0; k < runs.size(); ++k) {
        const bool last_closed = k + 1 < runs.size() || closed;
        if (sizes[k] >= kMin && sizes[k] <= kMax && last_closed && !on_account(runs[k])) return;
      }
      continue;
    }
    if (!closed || total < kMin || total > kMax || date_shaped(sizes)) continue;
    // Groups that go on through other punctuation of numbers belong to
    // something else: a date and time ("15/03/2026 10:42"), a decimal.
    const auto glue = [](char32_t c) { return c == U'/' || c == U'.' || c == U',' || c == U':'; };
    const std::size_t first = runs.front().start;
    if (first >= from + 2 && glue(text[first - 1]) && text::is_decimal(text[first - 2])) continue;
    if (end + 1 < to && glue(text[end]) && text::is_decimal(text[end + 1])) continue;
    // Nor are groups with more digits beyond a wider gap in their cell:
    // which of them would make the number is not known.
    const auto blank = [&](std::size_t k) {
      return (text[k] == U' ' || text[k] == U'\t') && !is_cell_gap(breaks, k);
    };
    std::size_t out_before = first, out_after = end;
    while (out_before > from && blank(out_before - 1)) --out_before;
    while (out_after < to && blank(out_after)) ++out_after;
    if ((out_before < first && out_before > from && text::is_decimal(text[out_before - 1])) ||
        (out_after > end && out_after < to && text::is_decimal(text[out_after]))) {
      continue;
    }
    // An amount ("$ 150 000") or a telephone number is no account.
    std::size_t before = runs.front().start;
    while (before > from && (text[before - 1] == U' ' || text[before - 1] == 0xA0)) --before;
    if (before > from && text[before - 1] == U'$') continue;
    // (A telephone's groups with a few characters around them: "(2) 2345 6789"
    // holds the groups "2345 6789".)
    const Pattern::Match whole{runs.front().start, end};
    const std::size_t near = whole.start - std::min<std::size_t>(whole.start - from, 8);
    const std::size_t far = std::min(to, end + 8);
    bool phone = false;
    for (const Pattern::Match& p :
         _phone_candidates(Pattern::Subject(text.substr(near, far - near)))) {
      phone = phone || (near + p.start < end && near + p.end > whole.start);
    }
    if (!phone && !on_account(whole)) return;
  }
}

// Applies a type's rule to one match; appends the detection unless the rule
// drops the match. `address_end` is where the last address found ends: the
// address words inside it start none of their own.
void apply_rule(const TypeRule& r, const Pattern::Subject& subject, const Pattern::Match& m,
                bool natural_person_rut_only, const NumberBreaks* breaks, std::size_t& address_end,
                std::vector<Detection>& out) {
  const std::u32string_view text = subject.view();
  const std::u32string_view matched = text.substr(m.start, m.end - m.start);
  Detection d{r.type, r.confidence, m.start, m.end, {}, {}, {}};
  switch (r.rule) {
    case Rule::kRut:
      if (broken(text, m.start, m.end, breaks) || not_a_rut(text, m)) return;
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
      const std::u32string_view window = text.substr(m.start, d.end - m.start);
      Pattern::Match number{};
      d.value = _first_account(text, m.start, d.end, breaks, number)
                    ? text::to_utf8(text.substr(number.start, number.end - number.start))
                    : text::to_utf8(matched);
      d.key = stable_hash(text::to_utf8(window));
      break;
    }
    case Rule::kAddress: {
      if (m.start < address_end) return;
      const std::optional<address::Span> a = address::at_word(text, m.start, m.end);
      if (!a) return;
      address_end = a->end;
      d.start = a->start;
      d.end = a->end;
      d.value = text::to_utf8(text::trim(text.substr(a->start, a->end - a->start)));
      d.key = stable_hash(text::lower(d.value));
      break;
    }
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

fz_rect to_fz_rect(const PdfRect& r) {
  return fz_rect{static_cast<float>(r.x), static_cast<float>(r.y),
                 static_cast<float>(r.x + r.width), static_cast<float>(r.y + r.height)};
}

PdfRect to_pdf_rect(const fz_rect& r) {
  const double left = r.x0;
  const double top = r.y0;
  return PdfRect{left, top, static_cast<double>(r.x1) - left, static_cast<double>(r.y1) - top};
}

}  // namespace

// ---- Shared rules ----------------------------------------------------------------

namespace {

// `base` (PHONE_PATTERN's matches) with the matches of
// WRITTEN_PHONE_PATTERN (`written`) that overlap none of them, merged by
// start; both lists in order.
std::vector<Pattern::Match> merge_phones(const std::vector<Pattern::Match>& base,
                                         const std::vector<Pattern::Match>& written) {
  std::vector<Pattern::Match> out;
  out.reserve(base.size() + written.size());
  std::size_t next = 0;  // first base match not yet passed
  for (const Pattern::Match& m : written) {
    while (next < base.size() && base[next].end <= m.start) out.push_back(base[next++]);
    if (next == base.size() || base[next].start >= m.end) out.push_back(m);
  }
  while (next < base.size()) out.push_back(base[next++]);
  return out;
}

}  // namespace

bool _first_account(std::u32string_view text, std::size_t from, std::size_t to,
                    const NumberBreaks* breaks, Pattern::Match& out) {
  bool found = false;
  for_each_account(text, from, to, breaks, [&](const Pattern::Match& m) {
    out = m;
    found = true;
    return false;
  });
  return found;
}

std::vector<Pattern::Match> _phone_candidates(const Pattern::Subject& text) {
  std::vector<Pattern::Match> base, written;
  PHONE_PATTERN.for_each(text, [&](const Pattern::Match& m) { base.push_back(m); });
  WRITTEN_PHONE_PATTERN.for_each(text, [&](const Pattern::Match& m) { written.push_back(m); });
  return merge_phones(base, written);
}

namespace {

std::vector<Detection> detect_letters(std::u32string_view text, const TypeSet* enabled_types,
                                      bool natural_person_rut_only, const NumberBreaks* breaks) {
  const TypeSet& enabled =
      enabled_types && !enabled_types->empty() ? *enabled_types : DEFAULT_TYPES;
  // The catalogue's patterns, and the written telephone forms after them,
  // share one filtering pass over the text.
  constexpr std::size_t kPhone = 2;
  constexpr std::size_t kWritten = std::size(kRules);
  static_assert(kRules[kPhone].rule == Rule::kPhone);
  static const PatternSet catalogue([] {
    std::vector<const Pattern*> patterns;
    for (const TypeRule& r : kRules) patterns.push_back(r.pattern);
    patterns.push_back(&WRITTEN_PHONE_PATTERN);
    return patterns;
  }());
  unsigned which = 0;
  for (std::size_t i = 0; i < std::size(kRules); ++i) {
    if (enabled.find(kRules[i].type) != enabled.end()) which |= 1u << i;
  }
  if (which & (1u << kPhone)) which |= 1u << kWritten;
  const Pattern::Subject subject(text);  // checked once for all patterns
  // Detections by type; the telephone matches are completed with the
  // written forms before the rule sees them.
  std::vector<Detection> by_type[std::size(kRules)];
  std::vector<Pattern::Match> phones, written;
  std::size_t address_end = 0;
  catalogue.for_each(subject, which, [&](std::size_t i, const Pattern::Match& m) {
    if (i == kPhone) {
      phones.push_back(m);
    } else if (i == kWritten) {
      written.push_back(m);
    } else {
      apply_rule(kRules[i], subject, m, natural_person_rut_only, breaks, address_end, by_type[i]);
    }
  });
  const std::vector<Pattern::Match> all = merge_phones(phones, written);
  for (const Pattern::Match& m : all) {
    if (broken(text, m.start, m.end, breaks) || other_number(text, m, all)) continue;
    apply_rule(kRules[kPhone], subject, m, natural_person_rut_only, breaks, address_end,
               by_type[kPhone]);
  }
  std::vector<Detection> out;
  for (std::vector<Detection>& v : by_type) {
    out.insert(out.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
  }
  return out;
}

}  // namespace

std::vector<Detection> _detect_text(std::u32string_view text, const TypeSet* enabled_types,
                                    bool natural_person_rut_only, const NumberBreaks* breaks) {
  if (!text::has_ligatures(text)) {
    return detect_letters(text, enabled_types, natural_person_rut_only, breaks);
  }
  // Typeset text ("ﬁcha", "oﬁcina") is read with its ligatures as letters.
  // Each detection's span goes back to the text given, and its value is
  // that text's own, as the page's search finds it; its key stays the one
  // of the letters, the key the same value gets without ligatures.
  std::vector<std::size_t> origin;
  const std::u32string letters = text::expand_ligatures(text, origin);
  // The line breaks and cell gaps move with the letters.
  std::optional<NumberBreaks> moved;
  std::vector<bool> moved_wraps;
  if (breaks) {
    moved.emplace();
    if (breaks->wraps) {
      moved_wraps.resize(letters.size());
      for (std::size_t i = 0; i < letters.size(); ++i) {
        moved_wraps[i] = origin[i] < breaks->wraps->size() && (*breaks->wraps)[origin[i]];
      }
      moved->wraps = &moved_wraps;
    }
    for (const std::size_t c : breaks->cells) {
      moved->cells.push_back(static_cast<std::size_t>(
          std::lower_bound(origin.begin(), origin.end(), c) - origin.begin()));
    }
  }
  std::vector<Detection> out =
      detect_letters(letters, enabled_types, natural_person_rut_only, moved ? &*moved : nullptr);
  const std::u32string_view lv(letters);
  for (Detection& d : out) {
    const std::u32string value = text::to_u32(d.value);
    const std::size_t at = value.empty() ? std::u32string::npos : lv.find(value, d.start);
    if (at != std::u32string::npos && at + value.size() <= d.end) {
      const std::size_t from = origin[at];
      d.value = text::to_utf8(text.substr(from, origin[at + value.size() - 1] + 1 - from));
    }
    const std::size_t start = origin[std::min(d.start, origin.size() - 1)];
    d.end = d.end > d.start ? origin[d.end - 1] + 1 : start;
    d.start = start;
  }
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

// Addresses that run over lines: those of the joined text read with the
// breaks that wrap a paragraph or a cell as spaces, that cross a join or
// such a break, each part boxed where it stands. Those within one line are
// the line-by-line reading's. A break wraps when the next line's first word
// would not have fitted on the line: a shorter line ends its paragraph (a
// form's "Dirección: ..." line followed by "Región: ...").
void address_findings(int page_number, const layout::Geometry& g, const layout::Joined& j,
                      std::vector<Finding>& out) {
  std::vector<float> right;  // per block: the right edge of its widest line
  for (const layout::Geometry::Line& line : g.lines) {
    const std::size_t b = static_cast<std::size_t>(line.block);
    if (right.size() <= b) right.resize(b + 1, -1e30f);
    if (!fz_is_empty_rect(line.box)) right[b] = std::max(right[b], line.box.x1);
  }
  const auto wraps = [&](std::size_t l) {
    const layout::Geometry::Line& line = g.lines[l];
    const layout::Geometry::Line& next = g.lines[l + 1];
    if (next.block != line.block || next.start >= next.end) return false;
    if (fz_is_empty_rect(line.box) || fz_is_empty_rect(next.box)) return false;
    fz_rect word = fz_empty_rect;
    for (std::size_t i = next.start; i < next.end && !text::is_space(g.text[i]); ++i) {
      if (!fz_is_empty_rect(g.boxes[i])) {
        word = fz_is_empty_rect(word) ? g.boxes[i] : fz_union_rect(word, g.boxes[i]);
      }
    }
    if (fz_is_empty_rect(word)) return false;
    const float space = 0.25f * (line.box.y1 - line.box.y0);
    return line.box.x1 + space + (word.x1 - word.x0) > right[static_cast<std::size_t>(line.block)];
  };
  std::u32string t = j.text;
  std::vector<bool> soft(t.size(), false);
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (t[k] != U'\n') continue;
    const std::size_t o = j.origin[k];
    const int li = g.line[o];
    if (li < 0) continue;
    const std::size_t l = static_cast<std::size_t>(li);
    if (g.lines[l].end != o || l + 1 >= g.lines.size() || !wraps(l)) continue;
    t[k] = U' ';
    soft[k] = true;
  }
  // Read with ligatures as letters, as the line-by-line reading does.
  std::vector<std::size_t> letter_origin;
  const bool ligatures = text::has_ligatures(t);
  const std::u32string letters = ligatures ? text::expand_ligatures(t, letter_origin) : t;
  const std::u32string_view lv(letters);
  const auto back = [&](std::size_t i) { return ligatures ? letter_origin[i] : i; };
  std::size_t address_end = 0;
  ADDRESS_PATTERN.for_each(lv, [&](const Pattern::Match& m) {
    if (m.start < address_end) return;
    const std::optional<address::Span> a = address::at_word(lv, m.start, m.end);
    if (!a) return;
    address_end = a->end;
    const std::size_t start = back(a->start);
    const std::size_t end = back(a->end - 1) + 1;
    const bool soft_break =
        std::any_of(soft.begin() + static_cast<std::ptrdiff_t>(start),
                    soft.begin() + static_cast<std::ptrdiff_t>(end), [](bool b) { return b; });
    if (!soft_break && !j.crosses(start, end)) return;
    // The value on one line: a break with the white space around it becomes
    // one space. The key is made of the letters, as the line-by-line one.
    const auto one_line = [&](std::u32string_view v, std::size_t from, std::size_t to,
                              auto&& to_t) {
      std::u32string u;
      for (std::size_t i = from; i < to;) {
        if (!text::is_space(v[i])) {
          u += v[i++];
          continue;
        }
        std::size_t k = i;
        bool breaks = false;
        while (k < to && text::is_space(v[k])) breaks = breaks || soft[to_t(k++)];
        if (breaks) {
          u += U' ';
        } else {
          u.append(v.substr(i, k - i));
        }
        i = k;
      }
      return text::to_utf8(text::trim(u));
    };
    const std::string value = one_line(t, start, end, [](std::size_t i) { return i; });
    const std::string key = stable_hash(text::lower(one_line(lv, a->start, a->end, back)));
    add_parts(out, page_number, layout::line_boxes(g, j.origin_start(start), j.origin_end(end)),
              types::kDireccion, value, confidence::kMedia, key);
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
      if (_first_account(j.text, d.start, d.end, nullptr, number)) {
        start = number.start;
        end = number.end;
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
  for_each_account(j.text, 0, j.text.size(), nullptr, [&](const Pattern::Match& m) {
    const std::vector<fz_rect> parts =
        layout::line_boxes(g, j.origin_start(m.start), j.origin_end(m.end));
    if (parts.empty()) return true;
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
    return true;
  });
}

// Values that OCR confusions hide from the rules, on a scanner's invisible
// text layer: each placed by the search for what the page shows, and kept
// only at places on the layer (text that shows is born-digital and says
// what it means).
std::vector<Finding> layer_confusion_findings(pdf::Page& page, const std::u32string& text,
                                              const TypeSet* enabled_types,
                                              bool natural_person_rut_only,
                                              const pdf::InvisibleText& invisible,
                                              const ocr_reading::Domains& domains) {
  std::vector<Finding> out;
  const std::vector<Detection> found =
      ocr_reading::read_confusions(text, enabled_types, natural_person_rut_only, domains);
  std::set<std::pair<std::string, std::string>> placed;
  for (const Detection& d : found) {
    if (!placed.emplace(d.type, d.value).second) continue;
    for (const fz_quad& q : page.search(d.value, false)) {
      if (const std::optional<fz_rect> r = invisible.on_layer(fz_rect_from_quad(q))) {
        out.push_back(ocr_reading::make_finding(page.number(), to_pdf_rect(*r), d));
      }
    }
  }
  return _dedupe(std::move(out));
}

// Values that the cells of a scanner's text layer wrap over their lines,
// read as the engine's own OCR lines are (ocr_reading::wrapped_findings),
// each part widened over the layer's words; parts off the layer are
// dropped, and so are values the layout already joined at that place.
void layer_wrapped_findings(pdf::Page& page, const layout::Geometry& g,
                            const TypeSet* enabled_types, bool natural_person_rut_only,
                            const pdf::InvisibleText& invisible,
                            const ocr_reading::Domains& domains, std::vector<Finding>& more) {
  std::vector<Finding> wrapped = ocr_reading::wrapped_findings(
      page.number(), ocr_reading::lines_of(g), enabled_types, natural_person_rut_only, domains);
  std::vector<Finding> kept;
  for (Finding& f : wrapped) {
    if (const std::optional<fz_rect> w = invisible.on_layer(to_fz_rect(f.rect))) {
      f.rect = to_pdf_rect(*w);
      kept.push_back(std::move(f));
    }
  }
  more = _join_findings(std::move(more), kept);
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
  // The page's layout, when the text is the page's own: it tells the line
  // breaks that only wrap a value from those that end one, and adds what a
  // line-by-line reading misses.
  std::optional<layout::Geometry> read;
  const layout::Geometry* g = nullptr;
  std::optional<layout::Joined> j;
  if (&page_text == &page.text() || page_text == page.text()) {
    g = shared ? shared : &read.emplace(layout::read_geometry(page.stext()));
    if (g->text == text) j = layout::join_breaks(*g);
  }
  NumberBreaks breaks;
  if (j) breaks.wraps = &j->joined;
  std::vector<Finding> out;
  // A value is placed by searching the whole page for it, which finds every
  // occurrence at once; a later detection of the same type and value would
  // place the same rectangles, which the dedupe drops. So each is searched
  // once (a page holding one address 2,000 times searched it 2,000 times).
  std::set<std::pair<std::string, std::string>> placed_values;
  const std::vector<Detection> detections =
      _detect_text(text, enabled_types, natural_person_rut_only, &breaks);
  // Looked at once, and only on a page where something was detected.
  for (const Detection& d : detections) {
    if (!placed_values.emplace(d.type, d.value).second) continue;
    if (!invisible) invisible = pdf::InvisibleText::of(page);
    append(out, _make_text_findings(page, page_number, d.type, d.value, d.confidence, d.key,
                                    &*invisible));
  }
  out = _dedupe(std::move(out));
  // On a scanner's invisible text layer, the values that OCR confusions or
  // the layer's cells hide from the rules; the layer's domains are read
  // once for both readings. Cheap on a page that draws no picture.
  if (!invisible) invisible = pdf::InvisibleText::of(page);
  std::optional<ocr_reading::Domains> layer;
  if (!invisible->empty()) {
    layer.emplace();
    layer->add_from(text);
    append(out, layer_confusion_findings(page, text, enabled_types, natural_person_rut_only,
                                         *invisible, *layer));
  }

  if (!j) return out;
  std::vector<Finding> more;
  const TypeSet& enabled =
      enabled_types && !enabled_types->empty() ? *enabled_types : DEFAULT_TYPES;
  if (j->any) {
    joined_findings(page, *g, *j, detections, enabled_types, natural_person_rut_only, more);
  }
  if (enabled.count(types::kDireccion)) address_findings(page_number, *g, *j, more);
  if (enabled.count(types::kCuentaBancaria)) table_bank_findings(page, *g, *j, more);
  if (layer) {
    layer_wrapped_findings(page, *g, enabled_types, natural_person_rut_only, *invisible, *layer,
                           more);
  }
  if (more.empty()) return out;
  // Parts over an OCR text layer cover the printed words, as placed values do.
  if (layer) {
    for (Finding& f : more) {
      const fz_rect r = to_fz_rect(f.rect);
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

namespace {

// The findings of regions, each read with its own number breaks (none when
// `breaks` is null).
std::vector<Finding> region_findings(int page_number, const std::vector<OcrRegion>& regions,
                                     const TypeSet* enabled_types, bool natural_person_rut_only,
                                     const std::vector<NumberBreaks>* breaks) {
  std::vector<Finding> out;
  for (std::size_t r = 0; r < regions.size(); ++r) {
    const OcrRegion& region = regions[r];
    const std::u32string text = text::to_u32(region.text);
    for (const Detection& d : _detect_text(text, enabled_types, natural_person_rut_only,
                                           breaks ? &(*breaks)[r] : nullptr)) {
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

// The cell gaps of rows read across `lines`: the space between two
// neighbouring words of a row that come from different lines (each cell is a
// line of its own). A row's words carry the boxes of the lines' words.
std::vector<NumberBreaks> cell_gaps(const std::vector<OcrRegion>& lines,
                                    const std::vector<OcrRegion>& rows) {
  using Box = std::tuple<double, double, double, double>;
  std::map<Box, std::size_t> line_of;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    for (const OcrToken& t : lines[l].tokens) {
      line_of.emplace(Box{t.rect.x, t.rect.y, t.rect.width, t.rect.height}, l);
    }
  }
  const auto line = [&](const OcrToken& t) {
    const auto it = line_of.find(Box{t.rect.x, t.rect.y, t.rect.width, t.rect.height});
    return it == line_of.end() ? lines.size() : it->second;
  };
  std::vector<NumberBreaks> out(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::vector<OcrToken>& tokens = rows[r].tokens;
    for (std::size_t k = 1; k < tokens.size(); ++k) {
      if (tokens[k].start > 0 && line(tokens[k]) != line(tokens[k - 1])) {
        out[r].cells.push_back(static_cast<std::size_t>(tokens[k].start - 1));
      }
    }
  }
  return out;
}

}  // namespace

std::vector<Finding> detect_region_findings(int page_number, const std::vector<OcrRegion>& regions,
                                            const TypeSet* enabled_types,
                                            bool natural_person_rut_only) {
  return region_findings(page_number, regions, enabled_types, natural_person_rut_only, nullptr);
}

namespace {

bool shares_area(const PdfRect& a, const PdfRect& b) {
  return std::max(a.x, b.x) < std::min(a.x + a.width, b.x + b.width) &&
         std::max(a.y, b.y) < std::min(a.y + a.height, b.y + b.height);
}

// The findings that the words OCR read with low confidence add, read in
// their lines with the page's other words: RUTs (their check character
// validates), e-mail addresses whose domain `domains` confirms (the
// domains read among the regions, not those of faint words) and phones,
// each where one of its parts lies on a faint word's box (every part of a
// value that a cell wraps, the faint one or not) and new: no finding of
// `found` of its type and key shares area with it.
std::vector<Finding> faint_findings(int page_number, const OcrFaintWords& faint,
                                    const std::vector<Finding>& found, const TypeSet* enabled_types,
                                    bool natural_person_rut_only,
                                    const ocr_reading::Domains& domains) {
  const TypeSet& wanted = enabled_types && !enabled_types->empty() ? *enabled_types : DEFAULT_TYPES;
  TypeSet sure;
  for (const char* type : {types::kRut, types::kCorreo, types::kTelefono}) {
    if (wanted.count(type) != 0) sure.insert(type);
  }
  std::vector<Finding> out;
  if (sure.empty() || faint.boxes.empty()) return out;
  std::vector<Finding> read =
      detect_ocr_findings(page_number, faint.lines, &sure, natural_person_rut_only, &domains);
  // The values (type and key) that a faint word holds.
  std::set<std::pair<std::string, std::string>> faint_values;
  for (const Finding& f : read) {
    if (std::any_of(faint.boxes.begin(), faint.boxes.end(),
                    [&](const PdfRect& b) { return shares_area(b, f.rect); })) {
      faint_values.emplace(f.type, f.similar_key);
    }
  }
  for (Finding& f : read) {
    if (faint_values.count({f.type, f.similar_key}) == 0) continue;
    if (f.type == types::kCorreo) {
      const std::size_t at = f.similar_key.rfind('@');
      if (at == std::string::npos || !domains.confirms(f.similar_key.substr(at + 1))) continue;
    }
    const bool known = std::any_of(found.begin(), found.end(), [&](const Finding& g) {
      return g.type == f.type && g.similar_key == f.similar_key && shares_area(g.rect, f.rect);
    });
    if (!known) out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

std::vector<Finding> detect_ocr_findings(int page_number, const std::vector<OcrRegion>& regions,
                                         const TypeSet* enabled_types, bool natural_person_rut_only,
                                         const ocr_reading::Domains* known,
                                         const OcrFaintWords* faint) {
  // A number never reads on from one cell of a row into the next.
  const std::vector<OcrRegion> rows = _row_regions(regions);
  const std::vector<NumberBreaks> gaps = cell_gaps(regions, rows);
  std::vector<Finding> out = _join_findings(
      detect_region_findings(page_number, regions, enabled_types, natural_person_rut_only),
      region_findings(page_number, rows, enabled_types, natural_person_rut_only, &gaps));
  // The values OCR confusions hide, read in the lines (a value stands in
  // one cell: the rows add nothing there), then those the cells wrap.
  ocr_reading::Domains domains = known ? *known : ocr_reading::Domains{};
  for (const OcrRegion& region : regions) domains.add_from(text::to_u32(region.text));
  std::vector<Finding> confused;
  for (const OcrRegion& region : regions) {
    for (const Detection& d : ocr_reading::read_confusions(text::to_u32(region.text), enabled_types,
                                                           natural_person_rut_only, domains)) {
      confused.push_back(
          ocr_reading::make_finding(page_number,
                                    _match_rect(region.tokens, static_cast<long long>(d.start),
                                                static_cast<long long>(d.end), region.rect),
                                    d));
    }
  }
  out = _join_findings(std::move(out), _dedupe(std::move(confused)));
  out = _join_findings(std::move(out),
                       _dedupe(ocr_reading::wrapped_findings(page_number, regions, enabled_types,
                                                             natural_person_rut_only, domains)));
  if (faint == nullptr) return out;
  return _join_findings(std::move(out), faint_findings(page_number, *faint, out, enabled_types,
                                                       natural_person_rut_only, domains));
}

}  // namespace xov
