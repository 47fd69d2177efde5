#include "app/printed_ink.h"

#include <algorithm>
#include <cmath>

namespace xov::pdf {

namespace {

// The rendering that fit_to_printed_ink looks at: 144 pixels per inch, half
// a point a pixel, or coarser where that would take more than kInkPixels
// pixels (a poster-sized page).
constexpr float kInkZoom = 2.0f;
constexpr double kInkPixels = 8e6;
// A pixel darker than this (of 255) is ink: print and the antialiased
// edges of its strokes, not the paper's grain or a light cell shading.
constexpr int kInkLevel = 160;
// A straight run of ink this many points long is a rule or a fill.
constexpr float kRuleLength = 20.0f;
// How far an edge may move, in area heights.
constexpr float kInkReach = 0.5f;
// At an area's ends, a blank gap of this many area heights ends a word: an
// area is about 1.1 ems high, a word space a quarter of an em, the gap
// between two stems of a word (as in "li") a sixth at most.
constexpr float kWordGap = 0.2f;
// Pixels of ink a column needs to count as print at an area's end.
constexpr int kEndRows = 3;

// A grey rendering's ink, addressed in device pixels (page space times the
// zoom); what lies outside it is blank. Rules and fills are not ink here:
// a run of dark pixels kRuleLength long, across or down, is a table's
// border, a form's line or a filled box, never a stroke of a printed
// character, and print that touches it must not lead an edge along it.
class InkMap {
 public:
  InkMap(fz_pixmap* pix, float zoom) {
    fz_context* c = ctx();
    const fz_irect box = fz_pixmap_bbox(c, pix);
    x0_ = box.x0;
    y0_ = box.y0;
    w_ = std::max(0, box.x1 - box.x0);
    h_ = std::max(0, box.y1 - box.y0);
    const std::ptrdiff_t stride = fz_pixmap_stride(c, pix);
    const unsigned char* samples = fz_pixmap_samples(c, pix);
    std::vector<unsigned char> dark(static_cast<std::size_t>(w_) * h_);
    for (int y = 0; y < h_; ++y) {
      const unsigned char* row = samples + static_cast<std::ptrdiff_t>(y) * stride;
      for (int x = 0; x < w_; ++x) dark[at(x, y)] = row[x] < kInkLevel;
    }
    ink_ = dark;
    const int rule = std::max(2, static_cast<int>(kRuleLength * zoom));
    // A scan's rules lean: a run may step to the line beside it on its way.
    const auto clear_runs = [&](int lines, int length, auto index) {
      const auto band = [&](int l, int k) {
        return dark[index(l, k)] || (l > 0 && dark[index(l - 1, k)]) ||
               (l + 1 < lines && dark[index(l + 1, k)]);
      };
      for (int l = 0; l < lines; ++l) {
        for (int i = 0; i < length;) {
          int j = i;
          while (j < length && band(l, j)) ++j;
          if (j - i >= rule) {
            for (int k = i; k < j; ++k) ink_[index(l, k)] = 0;
          }
          i = j + 1;
        }
      }
    };
    clear_runs(h_, w_, [&](int y, int x) { return at(x, y); });
    clear_runs(w_, h_, [&](int x, int y) { return at(x, y); });
  }

  bool ink(int x, int y) const {
    x -= x0_;
    y -= y0_;
    return x >= 0 && y >= 0 && x < w_ && y < h_ && ink_[at(x, y)];
  }

 private:
  std::size_t at(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(w_) + static_cast<std::size_t>(x);
  }

  int x0_ = 0, y0_ = 0, w_ = 0, h_ = 0;
  std::vector<unsigned char> ink_;
};

// Beyond an edge, line k (k >= 1) is the k-th line of pixels (row or
// column) outside, line 0 the last one inside; `ink(k, i)` tells whether
// the i-th pixel along line k is ink, for i in [0, n) and one pixel either
// side.

// Print crosses a top or bottom edge: ink on line 0 touches ink on line 1.
template <class Ink>
bool crosses(Ink ink, int n) {
  for (int i = 0; i < n; ++i) {
    if (ink(0, i) && (ink(1, i - 1) || ink(1, i) || ink(1, i + 1))) return true;
  }
  return false;
}

// An end falls inside a word: print stands on both sides of it with less
// than `gap` blank lines between, a line counting as print when kEndRows of
// its pixels or more are ink. A round character cut near its side crosses
// the edge only at its top and bottom, and a narrow one may lie whole
// beside the edge; a serif or a rule's run across an area's top takes a row
// or two.
template <class Ink>
bool within_word(Ink ink, int n, int gap) {
  const auto print = [&](int k) {
    int rows = 0;
    for (int i = 0; i < n && rows < kEndRows; ++i) rows += ink(k, i);
    return rows >= kEndRows;
  };
  int in = 0;  // blank lines inside the edge
  while (in < gap && !print(-in)) ++in;
  int out = 0;  // blank lines outside it
  while (in + out < gap && !print(out + 1)) ++out;
  return in + out < gap;
}

// How many lines beyond an edge it takes, once print was seen to reach
// past it: up to the last inked line before `gap` blank ones in a row,
// and one more, at most `limit`.
template <class Ink>
int lines_over_ink(Ink ink, int n, int limit, int gap) {
  int last = 0;
  for (int k = 1, blank = 0; k <= limit && blank < gap; ++k) {
    bool inked = false;
    for (int i = 0; i < n && !inked; ++i) inked = ink(k, i);
    if (inked) {
      last = k;
      blank = 0;
    } else {
      ++blank;
    }
  }
  return last ? std::min(last + 1, limit) : 0;
}

bool finite(const fz_rect& r) {
  return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}

// Grows `area` over the ink of `map` that crosses its edges (see
// fit_to_printed_ink).
fz_rect fit_area(const InkMap& map, const fz_rect& area, float z) {
  const float height = area.y1 - area.y0;
  if (!(height > 0) || !(area.x1 > area.x0) || !finite(area)) return area;
  // Columns [x0, x1) and rows [y0, y1) of pixels that the area reaches into.
  const int x0 = static_cast<int>(std::floor(area.x0 * z));
  const int y0 = static_cast<int>(std::floor(area.y0 * z));
  const int x1 = static_cast<int>(std::ceil(area.x1 * z));
  const int y1 = static_cast<int>(std::ceil(area.y1 * z));
  const int limit = static_cast<int>(std::ceil(kInkReach * height * z));
  const int gap = std::max(2, static_cast<int>(std::lround(kWordGap * height * z)));
  int up = 0, down = 0, left = 0, right = 0;  // pixels taken on each side
  const auto rows = [&] {
    const int a = x0 - left, n = x1 + right - a;
    const auto above = [&](int k, int i) { return map.ink(a + i, y0 - up - k); };
    const auto below = [&](int k, int i) { return map.ink(a + i, y1 - 1 + down + k); };
    if (up < limit && crosses(above, n)) up += lines_over_ink(above, n, limit - up, 1);
    if (down < limit && crosses(below, n)) down += lines_over_ink(below, n, limit - down, 1);
  };
  rows();
  const int b = y0 - up, n = y1 + down - b;
  const auto before = [&](int k, int i) { return map.ink(x0 - k, b + i); };
  const auto after = [&](int k, int i) { return map.ink(x1 - 1 + k, b + i); };
  if (within_word(before, n, gap)) left = lines_over_ink(before, n, limit, gap);
  if (within_word(after, n, gap)) right = lines_over_ink(after, n, limit, gap);
  if (left || right) rows();
  fz_rect out = area;
  if (up) out.y0 = static_cast<float>(y0 - up) / z;
  if (down) out.y1 = static_cast<float>(y1 + down) / z;
  if (left) out.x0 = static_cast<float>(x0 - left) / z;
  if (right) out.x1 = static_cast<float>(x1 + right) / z;
  return out;
}

}  // namespace

void fit_to_printed_ink(Page& page, std::vector<fz_rect>& areas,
                        const std::vector<std::size_t>& which) {
  // Around each area as far as it may grow, and a rule's length more, so
  // that a rule that passes by is seen whole.
  fz_rect region = fz_empty_rect;
  for (std::size_t i : which) {
    const fz_rect& a = areas[i];
    if (!finite(a)) continue;
    const float reach = kInkReach * (a.y1 - a.y0) + kRuleLength + 1;
    region = fz_union_rect(region, fz_rect{a.x0 - reach, a.y0 - reach, a.x1 + reach, a.y1 + reach});
  }
  region = fz_intersect_rect(region, page.bounds());
  if (fz_is_empty_rect(region)) return;
  const double size = (static_cast<double>(region.x1) - region.x0) * (region.y1 - region.y0);
  const float zoom = std::min(kInkZoom, static_cast<float>(std::sqrt(kInkPixels / size)));
  const PixmapHandle pix = render_gray(page, region, zoom);
  const InkMap map(pix.get(), zoom);
  for (std::size_t i : which) areas[i] = fit_area(map, areas[i], zoom);
}

}  // namespace xov::pdf
