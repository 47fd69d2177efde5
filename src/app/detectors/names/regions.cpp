// Names in OCR lines, a name wrapped onto the next line included.
#include <algorithm>

#include "app/detectors/names.h"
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

}  // namespace

std::vector<RegionName> region_names(const std::vector<OcrRegion>& regions, std::size_t i) {
  const OcrRegion& region = regions[i];
  const std::u32string text = text::to_u32(region.text);
  std::vector<RegionName> out;
  for (Name& n : find(text)) {
    const PdfRect rect = _match_rect(region.tokens, static_cast<long long>(n.start),
                                     static_cast<long long>(n.end), region.rect);
    out.push_back({std::move(n), {rect}});
  }
  if (i + 1 >= regions.size() || !runs_on(region, regions[i + 1])) return out;
  // The two lines read as one text, a line feed between them: what runs
  // over the feed is a wrapped name, boxed on each line.
  const OcrRegion& next = regions[i + 1];
  const std::size_t feed = text.size();
  const std::u32string both = text + U'\n' + text::to_u32(next.text);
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
