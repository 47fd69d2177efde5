// Names in OCR lines, a name wrapped onto the next line included.
#include <algorithm>

#include "app/detectors/names.h"
#include "app/detectors/names/internal.h"
#include "app/detectors/rules.h"
#include "app/unicode.h"

namespace xov::names {

namespace {

// Whether `next` is the line right below `line` in one column: it starts
// under `line`, no more than a line's height below it.
bool runs_on(const OcrRegion& line, const OcrRegion& next) {
  const PdfRect& a = line.rect;
  const PdfRect& b = next.rect;
  const double gap = b.y - (a.y + a.height);
  const double height = std::max(a.height, b.height);
  return gap >= -0.5 * height && gap <= height && b.x < a.x + a.width && a.x < b.x + b.width;
}

// The line above `regions[i]` and a line feed, when that line runs on into
// it (a paragraph's previous line), else nothing: what ends it is the
// context of the line's first words, as a page's text gives it ("la Sra." /
// "Catrileo", "frente a la Plaza" / "Aníbal Pinto").
std::u32string line_above(const std::vector<OcrRegion>& regions, std::size_t i) {
  if (i == 0 || !runs_on(regions[i - 1], regions[i])) return {};
  return text::to_u32(regions[i - 1].text) + U'\n';
}

// The names of `text` read after `above`: those wholly on this line, and
// those that the line read alone gives where a name runs over from the line
// above (boxed by that line's reading too).
std::vector<Name> names_in(const std::u32string& above, const std::u32string& text) {
  std::vector<Name> own = find(text);
  if (above.empty()) return own;
  const std::size_t off = above.size();
  std::vector<Name> out;
  std::size_t over = 0;  // where a name from the line above ends on this one
  for (Name& n : find(above + text)) {
    if (n.start < off) {
      over = std::max(over, n.end > off ? n.end - off : 0);
      continue;
    }
    n.start -= off;
    n.end -= off;
    out.push_back(std::move(n));
  }
  for (Name& n : own) {
    if (n.start < over) out.push_back(std::move(n));
  }
  std::sort(out.begin(), out.end(), [](const Name& x, const Name& y) { return x.start < y.start; });
  return out;
}

// A name that ends its line where the words of a comuna run on into the
// next (a cell's "PEDRO AGUIRRE" / "CERDA"): the comuna's words are taken
// off it, and a name left with fewer than two words goes.
void drop_wrapped_comunas(std::vector<Name>& out, const std::u32string& text,
                          const std::u32string& both) {
  const detail::Lexicon& lx = detail::lexicon();
  std::size_t line_end = text.size();
  while (line_end > 0 && text::is_space(text[line_end - 1])) --line_end;
  // The next line's first three words at most.
  std::size_t next_end = text.size() + 1;
  for (int words = 0; words < 3 && next_end < both.size(); ++words) {
    while (next_end < both.size() && text::is_space(both[next_end])) ++next_end;
    while (next_end < both.size() && !text::is_space(both[next_end])) ++next_end;
  }
  for (auto it = out.begin(); it != out.end();) {
    Name& n = *it;
    bool cut = false;
    if (n.end == line_end) {
      for (std::size_t w = n.start; w < n.end && !cut; ++w) {
        if (w != n.start && !text::is_space(text[w - 1])) continue;
        if (text::is_space(text[w])) continue;
        for (std::size_t e = text.size() + 2; e <= next_end && !cut; ++e) {
          if (e < both.size() && !text::is_space(both[e])) continue;
          if (!lx.comunas.count(detail::fold32(std::u32string_view(both).substr(w, e - w)))) {
            continue;
          }
          cut = true;
          const std::u32string kept =
              detail::fold32(std::u32string_view(text).substr(n.start, w - n.start));
          if (std::count(kept.begin(), kept.end(), U' ') == 0) {
            it = out.erase(it);
          } else {
            n.end = w;
            while (n.end > n.start && text::is_space(text[n.end - 1])) --n.end;
            std::u32string value;
            for (std::size_t k = n.start; k < n.end; ++k) {
              const bool space = text::is_space(text[k]);
              if (!space || (!value.empty() && value.back() != U' '))
                value += space ? U' ' : text[k];
            }
            n.value = text::to_utf8(value);
            ++it;
          }
        }
      }
    }
    if (!cut) ++it;
  }
}

}  // namespace

std::vector<RegionName> region_names(const std::vector<OcrRegion>& regions, std::size_t i) {
  const OcrRegion& region = regions[i];
  const std::u32string text = text::to_u32(region.text);
  const bool runs = i + 1 < regions.size() && runs_on(region, regions[i + 1]);
  const std::u32string both = runs ? text + U'\n' + text::to_u32(regions[i + 1].text) : U"";
  std::vector<Name> names = names_in(line_above(regions, i), text);
  if (runs) drop_wrapped_comunas(names, text, both);
  std::vector<RegionName> out;
  for (Name& n : names) {
    const PdfRect rect = _match_rect(region.tokens, static_cast<long long>(n.start),
                                     static_cast<long long>(n.end), region.rect);
    out.push_back({std::move(n), {rect}});
  }
  if (!runs) return out;
  // The two lines read as one text, a line feed between them: what runs
  // over the feed is a wrapped name, boxed on each line.
  const OcrRegion& next = regions[i + 1];
  const std::size_t feed = text.size();
  for (Name& n : find(both)) {
    if (n.start >= feed || n.end <= feed + 1) continue;
    out.erase(std::remove_if(out.begin(), out.end(),
                             [&](const RegionName& r) { return r.name.end > n.start; }),
              out.end());
    const long long end = static_cast<long long>(n.end - feed - 1);
    std::vector<PdfRect> parts = {_match_rect(region.tokens, static_cast<long long>(n.start),
                                              static_cast<long long>(feed), region.rect),
                                  _match_rect(next.tokens, 0, end, next.rect)};
    out.push_back({std::move(n), std::move(parts)});
  }
  return out;
}

std::vector<Finding> region_mentions(const Known& known, int page_number,
                                     const std::vector<OcrRegion>& regions) {
  std::vector<Finding> out;
  for (const OcrRegion& region : regions) {
    for (const Name& n : known.mentions(text::to_u32(region.text))) {
      const PdfRect rect = _match_rect(region.tokens, static_cast<long long>(n.start),
                                       static_cast<long long>(n.end), region.rect);
      out.push_back(_make_region_finding(page_number, rect, types::kNombre, n.value,
                                         confidence_of(n), similar_key(n.value)));
    }
  }
  return _dedupe(std::move(out));
}

}  // namespace xov::names
