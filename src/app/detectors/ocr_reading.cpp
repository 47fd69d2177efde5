#include "app/detectors/ocr_reading.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>

#include "app/invisible_text.h"
#include "app/security.h"
#include "app/unicode.h"

namespace xov::ocr_reading {

namespace {

// ---- Domains -------------------------------------------------------------------

constexpr std::array<std::string_view, 16> kProviders = {
    "gmail.com",      "hotmail.com", "hotmail.cl", "outlook.com", "outlook.cl", "yahoo.com",
    "yahoo.es",       "yahoo.cl",    "live.com",   "live.cl",     "icloud.com", "msn.com",
    "protonmail.com", "proton.me",   "vtr.net",    "gmail.cl"};

// Public-sector domains: the domain itself or any under it.
constexpr std::array<std::string_view, 3> kPublicSuffixes = {"gob.cl", "mil.cl", "gov.cl"};

// Top-level domains under which an address read through an unmistakable
// sign is taken without a confirmed domain.
constexpr std::array<std::string_view, 5> kCommonTlds = {"cl", "com", "net", "org", "es"};

bool ascii_alnum(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}
bool ascii_lower_or_digit(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9');
}
bool ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// Lower case, hyphens dropped (OCR loses a domain's hyphens).
std::string domain_key(std::string_view domain) {
  std::string out;
  for (char c : domain) {
    if (c == '-') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// ---- Digits ----------------------------------------------------------------------

// The digit a character stands for inside a group of digits, or 0.
char32_t confused_digit(char32_t c) {
  switch (c) {
    case U'O':
    case U'o':
    case U'D':
      return U'0';
    case U'l':
    case U'I':
    case U'|':
      return U'1';
    case U'S':
      return U'5';
    case U'B':
      return U'8';
    case U'Z':
      return U'2';
    default:
      return 0;
  }
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// `text` with the confusions of every word that reads as a number mended,
// character for character (offsets are kept); `changed` marks what was
// mended. A word reads as a number when, besides a border glued before it
// and punctuation after it, it holds digits, confusable letters (no more of
// them than digits), the separators of RUTs and phones, and a check K at
// its end. With `bar_is_border`, a "|", "l" or "I" glued before a digit is a
// cell border (blanked); otherwise it is a 1.
std::u32string mend_digits(std::u32string_view text, bool bar_is_border,
                           std::vector<bool>& changed) {
  std::u32string out(text);
  changed.assign(text.size(), false);
  std::size_t i = 0;
  while (i < text.size()) {
    if (text::is_space(text[i])) {
      ++i;
      continue;
    }
    std::size_t we = i;
    while (we < text.size() && !text::is_space(text[we])) ++we;
    std::size_t s = i;
    std::size_t e = we;
    i = we;
    const std::u32string_view word = text.substr(s, e - s);
    // A border glued before the value.
    bool border = false;
    if (e - s >= 2) {
      const char32_t c = text[s];
      const bool next_digitish = is_ascii_digit(text[s + 1]) || confused_digit(text[s + 1]);
      const bool bar = c == U'|' || ((c == U'l' || c == U'I') && is_ascii_digit(text[s + 1]));
      border = next_digitish &&
               (c == U'[' || (c == U'(' && word.find(U')') == std::u32string_view::npos) ||
                (bar && bar_is_border));
      if (border) ++s;
    }
    while (e > s && (text[e - 1] == U',' || text[e - 1] == U'.' || text[e - 1] == U';' ||
                     text[e - 1] == U':' || text[e - 1] == U']' || text[e - 1] == U'|')) {
      --e;
    }
    if (e <= s) continue;
    std::size_t digits = 0;
    std::size_t confused = 0;
    bool numeric = true;
    for (std::size_t k = s; k < e && numeric; ++k) {
      const char32_t c = text[k];
      if (is_ascii_digit(c)) {
        ++digits;
      } else if (confused_digit(c)) {
        ++confused;
      } else if (c == U'.' || c == U',' || c == U'-' || c == U'+' || c == U'(' || c == U')' ||
                 c == U'\u2013') {
      } else if ((c == U'k' || c == U'K') && k + 1 == e && k > s && text[k - 1] == U'-') {
      } else {
        numeric = false;
      }
    }
    if (!numeric || digits == 0 || confused > digits) continue;
    if (border) {
      out[s - 1] = U' ';
      changed[s - 1] = true;
    }
    for (std::size_t k = s; k < e; ++k) {
      const char32_t c = text[k];
      if (const char32_t d = confused_digit(c)) {
        // A letter confused inside a number is the digit it looks like.
        out[k] = d;
        changed[k] = true;
      } else if (c == U',') {
        // A thousands separator: three digits follow, then "." "-" or the end.
        std::size_t n = 0;
        std::size_t k2 = k + 1;
        while (k2 < e && (is_ascii_digit(text[k2]) || confused_digit(text[k2]))) ++k2, ++n;
        const bool before = k > s && (is_ascii_digit(text[k - 1]) || confused_digit(text[k - 1]));
        if (before && n == 3 && (k2 == e || text[k2] == U'.' || text[k2] == U'-')) {
          out[k] = U'.';
          changed[k] = true;
        }
      }
    }
  }
  return out;
}

bool overlaps(const Detection& a, std::size_t start, std::size_t end) {
  return a.start < end && start < a.end;
}

// ---- E-mail ----------------------------------------------------------------------

struct Sign {
  std::u32string_view text;
  bool plain;  // never stands inside a word: confirms the address by itself
};

// What OCR reads for "@", longest first.
constexpr std::array<Sign, 23> kAtSigns = {{
    {U"(@)", true},    {U"(D", true},     {U"(O", true}, {U"(W", true}, {U"(Q", true},
    {U"(G", true},     {U"(0", true},     {U"(@", true}, {U"C?", true}, {U"@", true},
    {U"\u00A9", true}, {U"\u00AE", true}, {U"&", true},  {U"(", true},  {U"GO", false},
    {U"QO", false},    {U"OO", false},    {U"Q", false}, {U"O", false}, {U"G", false},
    {U"W", false},     {U"D", false},     {U"0", false},
}};

bool local_char(char32_t c) {
  return ascii_alnum(c) || c == U'.' || c == U'_' || c == U'%' || c == U'+' || c == U'-';
}

bool plausible_local(std::u32string_view local, bool lower_only) {
  if (local.size() < 2 || local.size() > 64) return false;
  if (local.front() == U'.' || local.back() == U'.' || local.front() == U'-') return false;
  std::size_t letters = 0;
  for (std::size_t k = 0; k < local.size(); ++k) {
    const char32_t c = local[k];
    if (ascii_letter(c)) {
      ++letters;
      if (lower_only && !(c >= U'a' && c <= U'z')) return false;
    } else if (!(is_ascii_digit(c) || c == U'.' || c == U'_' || c == U'%' || c == U'+' ||
                 c == U'-')) {
      return false;
    }
    if (c == U'.' && k + 1 < local.size() && local[k + 1] == U'.') return false;
  }
  return letters >= 2;
}

// A domain's syntax: labels of letters, digits and hyphens, at least two,
// the last of two or more letters.
bool plausible_domain(std::u32string_view domain, bool lower_only) {
  if (domain.size() < 4) return false;
  std::size_t label = 0;
  std::size_t labels = 0;
  std::size_t last_start = 0;
  for (std::size_t k = 0; k <= domain.size(); ++k) {
    if (k == domain.size() || domain[k] == U'.') {
      if (label == 0) return false;
      ++labels;
      label = 0;
      if (k < domain.size()) last_start = k + 1;
      continue;
    }
    const char32_t c = domain[k];
    if (!(ascii_alnum(c) || c == U'-')) return false;
    if (lower_only && c >= U'A' && c <= U'Z') return false;
    ++label;
  }
  if (labels < 2) return false;
  const std::u32string_view tld = domain.substr(last_start);
  return tld.size() >= 2 && std::all_of(tld.begin(), tld.end(), ascii_letter);
}

std::string tld_of(const std::string& domain) {
  const std::size_t dot = domain.rfind('.');
  return dot == std::string::npos ? std::string() : domain.substr(dot + 1);
}

// Characters that may stand before an address and are not part of it
// (a border, an opening bracket or quote).
bool opener(char32_t c) {
  return c == U'[' || c == U'|' || c == U'(' || c == U'<' || c == U'"' || c == U'\'';
}
// And after it.
bool closer(char32_t c) {
  return c == U'.' || c == U',' || c == U';' || c == U':' || c == U')' || c == U'>' || c == U']' ||
         c == U'|' || c == U'"' || c == U'\'';
}

struct Word {
  std::size_t start, end;
};

std::vector<Word> words_of(std::u32string_view text) {
  std::vector<Word> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text::is_space(text[i])) {
      ++i;
      continue;
    }
    std::size_t e = i;
    while (e < text.size() && !text::is_space(text[e])) ++e;
    out.push_back({i, e});
    i = e;
  }
  return out;
}

// An address read through what OCR made of its "@", in up to three
// neighbouring words (spaces only beside the sign), starting at word `w`.
std::optional<Detection> email_at(std::u32string_view text, const std::vector<Word>& words,
                                  std::size_t w, const Domains& domains, bool& by_plain) {
  for (std::size_t count = 1; count <= 3 && w + count <= words.size(); ++count) {
    // The words glued, with where each space was.
    std::u32string glued;
    std::vector<std::size_t> origin;  // per glued code point: offset in text
    std::vector<std::size_t> gaps;    // glued offsets at which a space was removed
    for (std::size_t k = w; k < w + count; ++k) {
      if (k > w) gaps.push_back(glued.size());
      for (std::size_t p = words[k].start; p < words[k].end; ++p) {
        glued += text[p];
        origin.push_back(p);
      }
    }
    std::size_t s = 0;
    while (s < glued.size() && opener(glued[s])) ++s;
    std::size_t e = glued.size();
    while (e > s && closer(glued[e - 1])) --e;
    if (e - s < 8) continue;
    // A glued word must take its neighbours through the sign only.
    for (std::size_t p = s + 2; p + 4 <= e; ++p) {
      for (const Sign& sign : kAtSigns) {
        const std::size_t n = sign.text.size();
        if (p + n > e || glued.compare(p, n, sign.text) != 0) continue;
        const bool gaps_ok = std::all_of(gaps.begin(), gaps.end(),
                                         [&](std::size_t g) { return g == p || g == p + n; });
        if (!gaps_ok) continue;
        // The local part: what an address may hold before the sign, from
        // its first letter or digit (a letter outside ASCII ends it, as the
        // ordinary rule's word boundary does).
        std::size_t ls = p;
        while (ls > s && local_char(glued[ls - 1])) --ls;
        while (ls < p && !ascii_alnum(glued[ls])) ++ls;
        const std::u32string_view local = std::u32string_view(glued).substr(ls, p - ls);
        const std::u32string_view domain = std::u32string_view(glued).substr(p + n, e - p - n);
        // A "Q" not followed by "u" never stands inside a Spanish word.
        const bool plain =
            sign.plain || (sign.text == U"Q" && !domain.empty() && domain[0] != U'u');
        if (!plausible_domain(domain, false)) continue;
        const std::string dom = text::to_utf8(domain);
        bool ok = plausible_local(local, false) && domains.confirms(dom);
        if (!ok && plain) {
          const std::string tld = domain_key(tld_of(dom));
          ok = plausible_local(local, true) && plausible_domain(domain, true) &&
               std::find(kCommonTlds.begin(), kCommonTlds.end(), tld) != kCommonTlds.end();
        }
        if (!ok) continue;
        // A letter read for "@" must sit between lower-case letters or
        // digits, as an address's do; a capital inside a name is a name.
        if (!sign.plain && !(ascii_lower_or_digit(local.back()) && !domain.empty() &&
                             ascii_lower_or_digit(domain.front()))) {
          continue;
        }
        if (local.empty() || ls >= origin.size()) continue;
        Detection d{types::kCorreo, confidence::kAlta, origin[ls], origin[e - 1] + 1, {}, {}, {}};
        d.value = text::to_utf8(text.substr(d.start, d.end - d.start));
        d.reading = text::to_utf8(local);
        d.reading += '@';
        d.reading.append(dom);
        d.key = text::lower(d.reading);
        by_plain = plain;
        return d;
      }
    }
  }
  return std::nullopt;
}

bool enabled(const TypeSet* enabled_types, const char* type) {
  const TypeSet& set = enabled_types && !enabled_types->empty() ? *enabled_types : DEFAULT_TYPES;
  return set.count(type) != 0;
}

}  // namespace

void Domains::add_from(std::u32string_view text) {
  EMAIL_PATTERN.for_each(text, [&](const Pattern::Match& m) {
    add(text::to_utf8(text.substr(m.start, m.end - m.start)));
  });
}

void Domains::add(std::string_view address) {
  const std::size_t at = address.rfind('@');
  const std::string_view domain = at == std::string_view::npos ? address : address.substr(at + 1);
  if (!domain.empty()) seen_.insert(domain_key(domain));
}

bool Domains::confirms(std::string_view domain) const {
  const std::string d = domain_key(domain);
  for (std::string_view p : kProviders) {
    if (d == domain_key(p)) return true;
  }
  for (std::string_view p : kPublicSuffixes) {
    if (d == p || (d.size() > p.size() && ends_with(d, p) && d[d.size() - p.size() - 1] == '.')) {
      return true;
    }
  }
  return seen_.count(d) != 0;
}

std::vector<Detection> read_confusions(std::u32string_view text, const TypeSet* enabled_types,
                                       bool natural_person_rut_only, const Domains& domains) {
  std::vector<Detection> out;
  const bool rut = enabled(enabled_types, types::kRut);
  const bool mail = enabled(enabled_types, types::kCorreo);
  const bool phone = enabled(enabled_types, types::kTelefono);
  if (!rut && !mail && !phone) return out;
  TypeSet numbers;
  if (rut) numbers.insert(types::kRut);
  if (phone) numbers.insert(types::kTelefono);
  TypeSet all = numbers;
  if (mail) all.insert(types::kCorreo);
  const std::vector<Detection> ordinary = _detect_text(text, &all, natural_person_rut_only);
  const auto taken = [&](const char* type, std::size_t start, std::size_t end) {
    return std::any_of(ordinary.begin(), ordinary.end(),
                       [&](const Detection& o) {
                         return o.type == std::string_view(type) && overlaps(o, start, end);
                       }) ||
           std::any_of(out.begin(), out.end(), [&](const Detection& o) {
             return o.type == std::string_view(type) && overlaps(o, start, end);
           });
  };

  std::vector<Detection> numbers_found;
  if (!numbers.empty()) {
    for (const bool border : {true, false}) {
      std::vector<bool> changed;
      const std::u32string mended = mend_digits(text, border, changed);
      if (std::none_of(changed.begin(), changed.end(), [](bool b) { return b; })) continue;
      for (Detection d : _detect_text(mended, &numbers, natural_person_rut_only)) {
        // A border blanked just before the value counts as mended.
        const std::size_t from = d.start > 0 ? d.start - 1 : 0;
        if (!std::any_of(changed.begin() + static_cast<std::ptrdiff_t>(from),
                         changed.begin() + static_cast<std::ptrdiff_t>(d.end),
                         [](bool b) { return b; })) {
          continue;
        }
        // What was blanked as a border is not part of the value.
        while (d.start < d.end && text::is_space(mended[d.start])) ++d.start;
        if (taken(d.type, d.start, d.end)) continue;
        d.reading = d.value;
        d.value = text::to_utf8(text.substr(d.start, d.end - d.start));
        out.push_back(std::move(d));
      }
    }
  }
  if (mail) {
    const std::vector<Word> words = words_of(text);
    // A domain read through an unmistakable sign is read as well as one
    // read with its "@": it confirms the same domain behind a letter.
    Domains more = domains;
    for (std::size_t w = 0; w < words.size(); ++w) {
      bool plain = false;
      if (std::optional<Detection> d = email_at(text, words, w, domains, plain); d && plain) {
        more.add(d->reading);
      }
    }
    for (std::size_t w = 0; w < words.size(); ++w) {
      bool plain = false;
      std::optional<Detection> d = email_at(text, words, w, more, plain);
      if (!d || taken(types::kCorreo, d->start, d->end)) continue;
      // The address's own words are not read again.
      while (w + 1 < words.size() && words[w + 1].start < d->end) ++w;
      out.push_back(std::move(*d));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Detection& a, const Detection& b) {
    const auto rank = [](const Detection& d) {
      return d.type == std::string_view(types::kRut)      ? 0
             : d.type == std::string_view(types::kCorreo) ? 1
                                                          : 2;
    };
    return std::make_pair(rank(a), a.start) < std::make_pair(rank(b), b.start);
  });
  return out;
}

std::vector<OcrRegion> lines_of(const layout::Geometry& g) {
  std::vector<OcrRegion> out;
  const auto grow = [](fz_rect& into, const fz_rect& r, bool first) {
    into = first ? r : fz_union_rect(into, r);
  };
  for (const layout::Geometry::Line& l : g.lines) {
    OcrRegion region;
    fz_rect all{};
    bool any = false;
    std::size_t i = l.start;
    while (i < l.end) {
      if (text::is_space(g.text[i])) {
        ++i;
        continue;
      }
      std::size_t e = i;
      fz_rect box{};
      bool boxed = false;
      for (; e < l.end && !text::is_space(g.text[e]); ++e) {
        if (fz_is_empty_rect(g.boxes[e])) continue;
        grow(box, g.boxes[e], !boxed);
        boxed = true;
      }
      if (boxed) {
        if (!region.text.empty()) region.text += ' ';
        const auto start = static_cast<std::int64_t>(text::length(region.text));
        const std::string word = text::to_utf8(std::u32string_view(g.text).substr(i, e - i));
        region.text += word;
        region.tokens.push_back(
            OcrToken{word, start, static_cast<std::int64_t>(text::length(region.text)),
                     PdfRect{box.x0, box.y0, static_cast<double>(box.x1) - box.x0,
                             static_cast<double>(box.y1) - box.y0}});
        grow(all, box, !any);
        any = true;
      }
      i = e;
    }
    if (!any) continue;
    region.rect = PdfRect{all.x0, all.y0, static_cast<double>(all.x1) - all.x0,
                          static_cast<double>(all.y1) - all.y0};
    out.push_back(std::move(region));
  }
  return out;
}

std::vector<Finding> on_layer_words(pdf::Page& page, std::vector<Finding> findings) {
  if (findings.empty()) return findings;
  const std::u32string t = text::to_u32(page.text());
  if (text::trim(std::u32string_view(t)).empty()) return findings;
  const pdf::InvisibleText invisible = pdf::InvisibleText::of(page);
  if (invisible.empty()) return findings;
  std::map<std::string, std::vector<fz_rect>> places;  // by text: the layer's places
  std::vector<Finding> out;
  out.reserve(findings.size());
  for (Finding& f : findings) {
    if (f.page != page.number()) {
      out.push_back(std::move(f));
      continue;
    }
    auto it = places.find(f.text);
    if (it == places.end()) {
      std::vector<fz_rect> on;
      for (const fz_quad& q : page.search(f.text, f.type == types::kDatoSensible)) {
        if (const std::optional<fz_rect> r = invisible.on_layer(fz_rect_from_quad(q))) {
          on.push_back(*r);
        }
      }
      it = places.emplace(f.text, std::move(on)).first;
    }
    const fz_rect box{static_cast<float>(f.rect.x), static_cast<float>(f.rect.y),
                      static_cast<float>(f.rect.x + f.rect.width),
                      static_cast<float>(f.rect.y + f.rect.height)};
    std::vector<fz_rect> hits;
    for (const fz_rect& r : it->second) {
      if (!fz_is_empty_rect(fz_intersect_rect(r, box))) hits.push_back(r);
    }
    if (hits.empty()) {
      out.push_back(std::move(f));
      continue;
    }
    for (std::size_t k = 0; k < hits.size(); ++k) {
      Finding g = k + 1 < hits.size() ? f : std::move(f);
      if (k > 0) {
        const std::string key = g.similar_key.substr(g.similar_key.find(':') + 1);
        const std::string masked = g.masked;
        g = _make_region_finding(g.page, g.rect, g.type, g.text, g.confidence, key);
        g.masked = masked;
      }
      const fz_rect& r = hits[k];
      g.rect =
          PdfRect{r.x0, r.y0, static_cast<double>(r.x1) - r.x0, static_cast<double>(r.y1) - r.y0};
      out.push_back(std::move(g));
    }
  }
  return _dedupe(std::move(out));
}

Finding make_finding(int page_number, const PdfRect& rect, const Detection& d) {
  Finding f = _make_region_finding(page_number, rect, d.type, d.value, d.confidence, d.key);
  if (!d.reading.empty()) f.masked = mask_value(d.type, d.reading);
  return f;
}

// ---- Values wrapped in cells ------------------------------------------------------

namespace {

enum class Join { kNone, kGlued, kSpaced };

bool digit_group_end(std::u32string_view t) {
  return !t.empty() && (is_ascii_digit(t.back()) || confused_digit(t.back()));
}
bool digit_group_start(std::u32string_view t) {
  return !t.empty() && (is_ascii_digit(t.front()) || confused_digit(t.front()));
}

// Whether `t` ends where an address wraps: after "-", ".", "@" or a sign
// OCR reads for it, glued to the address's characters.
bool email_break(std::u32string_view t) {
  if (t.size() < 3) return false;
  const char32_t last = t.back();
  if (last == U'-' || last == U'.' || last == U'@') return ascii_alnum(t[t.size() - 2]);
  for (const Sign& s : kAtSigns) {
    if (t.size() > s.text.size() && t.substr(t.size() - s.text.size()) == s.text &&
        ascii_alnum(t[t.size() - s.text.size() - 1]) && s.text.size() > 1) {
      return true;
    }
  }
  return false;
}

}  // namespace

namespace {

bool border_only(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return c == '|' || c == '[' || c == ']' || c == '_' || c == '(' || c == ')';
  });
}

// The tokens [first, last] of a line as a line of their own.
OcrRegion sub_line(const OcrRegion& line, std::size_t first, std::size_t last) {
  OcrRegion out;
  out.page = line.page;
  const long long base = line.tokens[first].start;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (std::size_t k = first; k <= last; ++k) {
    OcrToken t = line.tokens[k];
    if (k > first) out.text += ' ';
    out.text += t.text;
    t.start -= base;
    t.end -= base;
    const PdfRect& r = t.rect;
    if (k == first) {
      x0 = r.x, y0 = r.y, x1 = r.x + r.width, y1 = r.y + r.height;
    } else {
      x0 = std::min(x0, r.x), y0 = std::min(y0, r.y);
      x1 = std::max(x1, r.x + r.width), y1 = std::max(y1, r.y + r.height);
    }
    out.tokens.push_back(std::move(t));
  }
  out.rect = PdfRect{x0, y0, x1 - x0, y1 - y0};
  return out;
}

// The cells a line crosses: its words split at the cell borders OCR read
// ("|", "[", ...) and at gaps wider than one and a half times their height,
// borders left out.
std::vector<OcrRegion> cells_of(const OcrRegion& line) {
  std::vector<OcrRegion> out;
  // Token offsets must be those of the line's text for sub_line.
  const std::size_t length = text::length(line.text);
  for (const OcrToken& t : line.tokens) {
    if (t.start < 0 || t.end < t.start || static_cast<std::size_t>(t.end) > length) return out;
  }
  // The first token of the cell being read; kNone between cells.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t first = kNone;
  for (std::size_t k = 0; k <= line.tokens.size(); ++k) {
    if (k == line.tokens.size() || border_only(line.tokens[k].text)) {
      if (first != kNone) out.push_back(sub_line(line, first, k - 1));
      first = kNone;
      continue;
    }
    if (first == kNone) {
      first = k;
      continue;
    }
    const PdfRect& a = line.tokens[k - 1].rect;
    const PdfRect& b = line.tokens[k].rect;
    if (b.x - (a.x + a.width) > 1.5 * std::max(a.height, b.height)) {
      out.push_back(sub_line(line, first, k - 1));
      first = k;
    }
  }
  return out;
}

// The words that open an address (a street, or its label); the others of
// the address rule (villa, depto, oficina, comuna, ...) go on one.
constinit const Pattern kStreetStart{
    R"re(\b(?:calle|avenida|av\.?|pasaje|domicilio|direccion|dirección)\b)re", Pattern::kCaseless};

// Whether an address on a cell's line `before` goes on to the line
// `after`: the line ends with a comma, a hyphen or an address word
// ("depto", "oficina"), or names a street still without its number and
// the next line starts with one; and the next line does not start an
// address of its own ("Calle ..." in the cell below).
bool address_goes_on(std::u32string_view before, std::u32string_view after) {
  if (before.empty() || after.empty()) return false;
  Pattern::Match m{};
  if (kStreetStart.first(Pattern::Subject(after), m) && m.start == 0) return false;
  const char32_t last = before.back();
  if (last == U',' || last == U'-') return true;
  std::size_t w = before.size();
  while (w > 0 && !text::is_space(before[w - 1])) --w;
  const std::u32string_view word = before.substr(w);
  if (ADDRESS_PATTERN.first(Pattern::Subject(word), m) && m.start == 0) return true;
  const bool numbered = std::any_of(before.begin(), before.end(), is_ascii_digit);
  return !numbered && is_ascii_digit(after.front());
}

struct Piece {
  OcrRegion line;
  Join join;       // with the piece before; kNone for the first
  int index = -1;  // the whole line it is, or -1 for a word of one
};

}  // namespace

std::vector<Finding> wrapped_findings(int page_number, const std::vector<OcrRegion>& regions,
                                      const TypeSet* enabled_types, bool natural_person_rut_only,
                                      const Domains& domains) {
  std::vector<Finding> out;
  std::vector<OcrRegion> lines;
  for (const OcrRegion& r : regions) {
    for (OcrRegion& c : cells_of(r)) lines.push_back(std::move(c));
  }
  if (lines.size() < 2) return out;
  double left = lines.front().rect.x;
  double right = lines.front().rect.x + lines.front().rect.width;
  for (const OcrRegion& r : lines) {
    left = std::min(left, r.rect.x);
    right = std::max(right, r.rect.x + r.rect.width);
  }
  // A line of a cell, not of running text.
  const double narrow = 0.45 * (right - left);
  // Whether `b` is the next line below `a` (its gap at most `gap` heights).
  const auto next_below = [](const PdfRect& ra, const PdfRect& rb, double gap) {
    const double h = std::max(ra.height, rb.height);
    return rb.y > ra.y + 0.5 * ra.height && rb.y - (ra.y + ra.height) <= gap * h;
  };
  // What goes on below `a` in its cell.
  const auto below = [&](const OcrRegion& a) -> std::optional<Piece> {
    const std::u32string ta = text::to_u32(a.text);
    std::optional<Piece> best;
    const auto take = [&](Piece p) {
      if (!best || p.line.rect.y < best->line.rect.y) best = std::move(p);
    };
    if (email_break(ta)) {
      // An address wrapped after its "-", "." or "@": the word below where
      // the address starts.
      const std::size_t n = a.tokens.size();
      for (const OcrRegion& b : lines) {
        if (!next_below(a.rect, b.rect, 0.9)) continue;
        for (std::size_t k = 0; k < b.tokens.size(); ++k) {
          const OcrToken& u = b.tokens[k];
          const std::u32string tu = text::to_u32(u.text);
          if (tu.empty() || !ascii_lower_or_digit(tu.front())) continue;
          const double h = std::max(a.rect.height, u.rect.height);
          const bool under = std::any_of(
              a.tokens.begin() + static_cast<std::ptrdiff_t>(n - std::min<std::size_t>(n, 2)),
              a.tokens.end(),
              [&](const OcrToken& t) { return std::abs(t.rect.x - u.rect.x) <= 1.2 * h; });
          if (under) take({sub_line(b, k, k), Join::kGlued, -1});
        }
      }
      if (best) return best;
    }
    if (a.rect.width > narrow) return std::nullopt;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const OcrRegion& b = lines[k];
      if (&b == &a || b.rect.width > narrow || !next_below(a.rect, b.rect, 0.6)) continue;
      const double h = std::max(a.rect.height, b.rect.height);
      if (std::abs(b.rect.x - a.rect.x) > 1.2 * h) continue;
      // A line that starts a value of its own starts the next cell.
      const std::u32string tb = text::to_u32(b.text);
      Pattern::Match m{};
      if (tb.front() == U'+' || (kStreetStart.first(Pattern::Subject(tb), m) && m.start == 0)) {
        continue;
      }
      take({b, Join::kSpaced, static_cast<int>(k)});
    }
    return best;
  };

  // What the chains before have placed on each line: a value found again
  // from a later line of its cell is not placed twice.
  struct Covered {
    std::string type;
    std::size_t start, end;
  };
  std::vector<std::vector<Covered>> covered(lines.size());
  for (std::size_t first = 0; first < lines.size(); ++first) {
    // The cell's lines from `first` on, up to three.
    std::vector<Piece> chain{{lines[first], Join::kNone, static_cast<int>(first)}};
    while (chain.size() < 3) {
      std::optional<Piece> next = below(chain.back().line);
      if (!next) break;
      chain.push_back(std::move(*next));
    }
    if (chain.size() < 2) continue;
    // The joined text and where each piece starts in it.
    std::u32string joined;
    std::vector<std::size_t> offsets;
    for (const Piece& p : chain) {
      if (p.join == Join::kSpaced) joined += U' ';
      offsets.push_back(joined.size());
      joined += text::to_u32(p.line.text);
    }
    offsets.push_back(joined.size());
    std::vector<Detection> found = _detect_text(joined, enabled_types, natural_person_rut_only);
    for (Detection& d : read_confusions(joined, enabled_types, natural_person_rut_only, domains)) {
      found.push_back(std::move(d));
    }
    for (const Detection& d : found) {
      // Only values that start in the first piece: the later ones start
      // chains of their own.
      if (d.start >= offsets[1]) continue;
      std::size_t last = 0;
      for (std::size_t k = 0; k < chain.size(); ++k) {
        if (d.end > offsets[k]) last = k;
      }
      if (last == 0) continue;
      // A glued break is one only an address crosses; a spaced one joins a
      // phone's digit groups or an address's lines.
      bool fits = true;
      for (std::size_t k = 1; k <= last && fits; ++k) {
        const std::u32string_view before(joined.data() + offsets[k - 1],
                                         offsets[k] - offsets[k - 1]);
        const std::u32string_view after(joined.data() + offsets[k], offsets[k + 1] - offsets[k]);
        if (chain[k].join == Join::kGlued) {
          fits = d.type == std::string_view(types::kCorreo);
        } else if (d.type == std::string_view(types::kTelefono)) {
          fits = digit_group_end(text::trim(before)) && digit_group_start(text::trim(after));
        } else {
          fits = d.type == std::string_view(types::kDireccion) &&
                 address_goes_on(text::trim(before), text::trim(after));
        }
      }
      if (!fits) continue;
      const bool again =
          std::any_of(covered[first].begin(), covered[first].end(), [&](const Covered& c) {
            return c.type == d.type && c.start <= d.start && d.start < c.end;
          });
      if (again) continue;
      Detection whole = d;
      if (whole.type == std::string_view(types::kDireccion)) {
        whole.value =
            text::to_utf8(text::trim(std::u32string_view(joined).substr(d.start, d.end - d.start)));
      }
      for (std::size_t k = 0; k <= last; ++k) {
        const OcrRegion& line = chain[k].line;
        const std::size_t s = std::max(d.start, offsets[k]) - offsets[k];
        const std::size_t e = std::min(d.end, offsets[k + 1]) - offsets[k];
        if (s >= e) continue;
        if (k > 0 && chain[k].index >= 0) {
          covered[static_cast<std::size_t>(chain[k].index)].push_back({d.type, s, e});
        }
        const PdfRect rect = _match_rect(line.tokens, static_cast<long long>(s),
                                         static_cast<long long>(e), line.rect);
        out.push_back(make_finding(page_number, rect, whole));
      }
    }
  }
  return out;
}

}  // namespace xov::ocr_reading
