// The compiled-in lists and the folding that every lookup goes through.
#include <unicode/uchar.h>

#include <algorithm>

#include "app/detectors/names.h"
#include "app/detectors/names/internal.h"
#include "app/names_data.h"
#include "app/security.h"
#include "app/unicode.h"

namespace xov::names {

namespace detail {

const std::vector<ListFile>& list_files() {
  static const std::vector<ListFile> files = {
      {"nombres", kList_nombres},           {"apellidos", kList_apellidos},
      {"comunas", kList_comunas},           {"no_nombres", kList_no_nombres},
      {"lugares", kList_lugares},           {"titulos", kList_titulos},
      {"tratamientos", kList_tratamientos}, {"etiquetas", kList_etiquetas},
      {"sociedades", kList_sociedades},     {"cargos", kList_cargos},
  };
  return files;
}

// The returned views point into `list`, so its text must outlive them; an empty list gives no
// entries.
std::vector<std::string_view> entries(std::string_view list) {
  std::vector<std::string_view> out;
  while (!list.empty()) {
    const std::size_t nl = list.find('\n');
    // On a last line without a line feed `nl` is npos: substr takes all that remains, and the next
    // statement empties `list`, which ends the loop.
    std::string_view line = list.substr(0, nl);
    list = nl == std::string_view::npos ? std::string_view() : list.substr(nl + 1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // Tested after trimming, so an indented "#" is a comment too, and every entry kept has at
    // least one character, which build() needs for its e.back().
    if (line.empty() || line.front() == '#') continue;
    out.push_back(line);
  }
  return out;
}

bool is_letter(char32_t c) {
  // Setting bit 0x20 maps "A" (0x41) to "a" (0x61), so one range test covers both cases; "@"
  // becomes 0x60 and "[" 0x7B, just outside it.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return u_isalpha(static_cast<UChar32>(c));
}

bool is_upper(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_isupper(static_cast<UChar32>(c));
}

std::u32string fold32(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  bool space = false;
  for (char32_t c : text) {
    if (c >= 0x300 && c <= 0x36F) continue;  // a combining accent
    if (text::is_space(c)) {
      // A space is only noted here and written before the next kept character, so leading and
      // trailing white space vanish and a run gives one space: "  ANA \n RUIZ " becomes "ana
      // ruiz".
      space = !out.empty();
      continue;
    }
    if (space) out += U' ';
    space = false;
    out += text::fold_letter(c);
  }
  return out;
}

namespace {

Lexicon build() {
  Lexicon lx;
  const auto words = [&](std::string_view list, unsigned cls) {
    // The bits are or-ed in, so a word listed as both given name and surname ends up as 1 | 2 = 3.
    for (std::string_view e : entries(list)) lx.words[fold32(text::to_u32(e))] |= cls;
  };
  words(kList_nombres, kGiven);
  words(kList_apellidos, kSurname);
  words(kList_no_nombres, kNever);
  words(kList_lugares, kPlace);
  words(kList_titulos, kTitle);
  words(kList_tratamientos, kHonorific);
  for (std::string_view e : entries(kList_cargos)) {
    const bool cue = e.back() == '*';
    if (cue) e.remove_suffix(1);
    // A plain post gets 64 | 4 = 68, a starred one 196. The star must be cut off first, or it
    // would become part of the key.
    lx.words[fold32(text::to_u32(e))] |= kPost | kNever | (cue ? kPostCue : 0u);
  }
  for (std::string_view e : entries(kList_comunas)) lx.comunas.insert(fold32(text::to_u32(e)));
  const auto phrases = [](std::string_view list) {
    std::vector<std::u32string> out;
    for (std::string_view e : entries(list)) out.push_back(fold32(text::to_u32(e)));
    // Length counts folded code points; phrases of equal length keep their order in the list.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return out;
  };
  lx.labels = phrases(kList_etiquetas);
  lx.companies = phrases(kList_sociedades);
  return lx;
}

}  // namespace

const Lexicon& lexicon() {
  static const Lexicon lx = build();
  return lx;
}

}  // namespace detail

std::string fold(std::string_view utf8) {
  return text::to_utf8(detail::fold32(text::to_u32(utf8)));
}

// Spellings that differ only in case, accents or spacing fold alike and so share one key.
std::string similar_key(std::string_view value) { return stable_hash(fold(value)); }

const char* confidence_of(const Name& name) {
  return name.cue ? confidence::kMedia : confidence::kBaja;
}

}  // namespace xov::names
