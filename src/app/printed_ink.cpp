#include "app/printed_ink.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace xov::pdf {

namespace {

// The pictures are sampled at 144 pixels per inch, half a point a pixel, or
// coarser where that would take more than kInkPixels pixels (a
// poster-sized page).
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
// Print that crosses a top or bottom edge and stops within this many area
// heights inside it (a blank line across the area follows) is the tail of
// the line beyond, as descenders reach into the box of the line below.
constexpr float kTailDepth = 0.2f;

// The pictures' ink, addressed in device pixels (page space times the
// zoom); what lies outside it is blank. Rules and fills are not ink here:
// a run of dark pixels kRuleLength long, across or down, is a table's
// border, a form's line or a filled box, never a stroke of a printed
// character, and print that touches it must not lead an edge along it.
class InkMap {
 public:
  // `level` holds the grey level of every pixel of `box`, row by row.
  InkMap(std::vector<unsigned char> level, const fz_irect& box, float zoom) {
    x0_ = box.x0;
    y0_ = box.y0;
    w_ = std::max(0, box.x1 - box.x0);
    h_ = std::max(0, box.y1 - box.y0);
    std::vector<unsigned char> dark = std::move(level);
    for (unsigned char& v : dark) v = v < kInkLevel;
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

// The print that crosses an edge stops inside it: one of the `depth` lines
// from line -1 inwards is blank.
template <class Ink>
bool tail_only(Ink ink, int n, int depth) {
  for (int k = 1; k <= depth; ++k) {
    bool inked = false;
    for (int i = 0; i < n && !inked; ++i) inked = ink(-k, i);
    if (!inked) return true;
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

// Grows `page_area` over the ink of `map` that crosses its edges (see
// fit_to_printed_ink).
fz_rect fit_area(const InkMap& map, const fz_rect& page_area, float z, bool sideways) {
  // Sideways text is looked at with x and y swapped, its lines across.
  const auto swap = [](const fz_rect& r) { return fz_rect{r.y0, r.x0, r.y1, r.x1}; };
  const fz_rect area = sideways ? swap(page_area) : page_area;
  const auto ink = [&](int x, int y) { return sideways ? map.ink(y, x) : map.ink(x, y); };
  const float height = area.y1 - area.y0;
  if (!(height > 0) || !(area.x1 > area.x0) || !finite(area)) return page_area;
  // Columns [x0, x1) and rows [y0, y1) of pixels that the area reaches into.
  const int x0 = static_cast<int>(std::floor(area.x0 * z));
  const int y0 = static_cast<int>(std::floor(area.y0 * z));
  const int x1 = static_cast<int>(std::ceil(area.x1 * z));
  const int y1 = static_cast<int>(std::ceil(area.y1 * z));
  const int limit = static_cast<int>(std::ceil(kInkReach * height * z));
  const int gap = std::max(2, static_cast<int>(std::lround(kWordGap * height * z)));
  const int depth = std::max(1, static_cast<int>(std::lround(kTailDepth * height * z)));
  int up = 0, down = 0, left = 0, right = 0;  // pixels taken on each side
  const auto rows = [&] {
    const int a = x0 - left, n = x1 + right - a;
    const auto above = [&](int k, int i) { return ink(a + i, y0 - up - k); };
    const auto below = [&](int k, int i) { return ink(a + i, y1 - 1 + down + k); };
    if (up < limit && crosses(above, n) && (up > 0 || !tail_only(above, n, depth))) {
      up += lines_over_ink(above, n, limit - up, 1);
    }
    if (down < limit && crosses(below, n) && (down > 0 || !tail_only(below, n, depth))) {
      down += lines_over_ink(below, n, limit - down, 1);
    }
  };
  rows();
  const int b = y0 - up, n = y1 + down - b;
  const auto before = [&](int k, int i) { return ink(x0 - k, b + i); };
  const auto after = [&](int k, int i) { return ink(x1 - 1 + k, b + i); };
  if (within_word(before, n, gap)) left = lines_over_ink(before, n, limit, gap);
  if (within_word(after, n, gap)) right = lines_over_ink(after, n, limit, gap);
  if (left || right) rows();
  fz_rect out = area;
  if (up) out.y0 = static_cast<float>(y0 - up) / z;
  if (down) out.y1 = static_cast<float>(y1 + down) / z;
  if (left) out.x0 = static_cast<float>(x0 - left) / z;
  if (right) out.x1 = static_cast<float>(x1 + right) / z;
  return sideways ? swap(out) : out;
}

// The grey level (0 black, 255 white) of one pixel of a decoded picture, or
// -1 where it leaves what lies under it: an image mask paints (as ink)
// where it is set and nowhere else.
int level_at(const unsigned char* p, enum fz_colorspace_type type, bool mask) {
  switch (type) {
    case FZ_COLORSPACE_GRAY:
      return p[0];
    case FZ_COLORSPACE_RGB:
      return (77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8;
    case FZ_COLORSPACE_BGR:
      return (77 * p[2] + 150 * p[1] + 29 * p[0]) >> 8;
    case FZ_COLORSPACE_CMYK:
      return 255 - std::min(255, ((77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8) + p[3]);
    default:
      return mask ? (p[0] >= 128 ? 0 : -1) : -1;
  }
}

// Where each of `n` device pixels from `first` lands among `size` samples
// along the axis that `scale` and `offset` map from the unit interval into
// page space: the sample's index, or -1 off the picture.
std::vector<int> samples_along(int first, int n, float zoom, float scale, float offset, int size) {
  std::vector<int> out(static_cast<std::size_t>(n), -1);
  for (int i = 0; i < n; ++i) {
    const double t = ((first + i + 0.5) / zoom - offset) / scale;
    if (t >= 0 && t < 1) out[static_cast<std::size_t>(i)] = static_cast<int>(t * size);
  }
  return out;
}

// The grey levels of `box` (device pixels at `zoom`) as the page's pictures
// show them, each drawn over the ones before: the pixels the redaction
// blanks. Pictures are decoded as the redaction decodes them, so that it
// finds them decoded. Turned or slanted pictures, vector drawing and text
// are left out.
std::vector<unsigned char> picture_levels(Page& page, const fz_irect& box, float zoom) {
  const int w = box.x1 - box.x0, h = box.y1 - box.y0;
  std::vector<unsigned char> level(static_cast<std::size_t>(w) * h, 255);
  const PageDrawing drawing = page_drawing(page);
  fz_context* c = ctx();
  const fz_rect region = fz_transform_rect(fz_rect_from_irect(box), fz_scale(1 / zoom, 1 / zoom));
  for (const PageDrawing::Picture& picture : drawing.pictures) {
    const fz_matrix& m = picture.ctm;
    const bool straight = m.b == 0 && m.c == 0 && m.a != 0 && m.d != 0;
    const bool quarter = m.a == 0 && m.d == 0 && m.b != 0 && m.c != 0;
    if (!straight && !quarter) continue;
    if (fz_is_empty_rect(fz_intersect_rect(fz_transform_rect(fz_unit_rect, m), region))) continue;
    fz_image* image = picture.image.get();
    if (static_cast<double>(image->w) * image->h > kMaxPicturePixels) continue;
    // A picture that does not decode shows nothing here; what the redaction
    // makes of it is the redaction's to say.
    PixmapHandle pix;
    try {
      pix = PixmapHandle(call<fz_pixmap*>([&](fz_context* cc) {
        return fz_get_pixmap_from_image(cc, image, nullptr, nullptr, nullptr, nullptr);
      }));
    } catch (const PdfError&) {
      continue;
    }
    fz_pixmap* p = pix.get();
    const int pw = fz_pixmap_width(c, p), ph = fz_pixmap_height(c, p),
              n = fz_pixmap_components(c, p);
    const std::ptrdiff_t stride = fz_pixmap_stride(c, p);
    const unsigned char* samples = fz_pixmap_samples(c, p);
    fz_colorspace* cs = fz_pixmap_colorspace(c, p);
    const enum fz_colorspace_type type = cs ? fz_colorspace_type(c, cs) : FZ_COLORSPACE_NONE;
    const bool mask = image->imagemask || !cs;
    // The picture's columns follow the page's x axis (straight) or its y
    // axis (turned a quarter); its rows the other one.
    const std::vector<int> col = straight ? samples_along(box.x0, w, zoom, m.a, m.e, pw)
                                          : samples_along(box.y0, h, zoom, m.b, m.f, pw);
    const std::vector<int> row = straight ? samples_along(box.y0, h, zoom, m.d, m.f, ph)
                                          : samples_along(box.x0, w, zoom, m.c, m.e, ph);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int u =
            straight ? col[static_cast<std::size_t>(x)] : col[static_cast<std::size_t>(y)];
        const int v =
            straight ? row[static_cast<std::size_t>(y)] : row[static_cast<std::size_t>(x)];
        if (u < 0 || v < 0) continue;
        const int l =
            level_at(samples + static_cast<std::ptrdiff_t>(v) * stride + u * n, type, mask);
        if (l >= 0) level[static_cast<std::size_t>(y) * w + x] = static_cast<unsigned char>(l);
      }
    }
  }
  page.check_deadline();
  return level;
}

}  // namespace

void fit_to_printed_ink(Page& page, std::vector<fz_rect>& areas,
                        const std::vector<InkArea>& which) {
  // Around each area as far as it may grow, and a rule's length more, so
  // that a rule that passes by is seen whole.
  fz_rect region = fz_empty_rect;
  for (const InkArea& w : which) {
    const fz_rect& a = areas[w.index];
    if (!finite(a)) continue;
    const float reach = kInkReach * std::max(a.x1 - a.x0, a.y1 - a.y0) + kRuleLength + 1;
    region = fz_union_rect(region, fz_rect{a.x0 - reach, a.y0 - reach, a.x1 + reach, a.y1 + reach});
  }
  region = fz_intersect_rect(region, page.bounds());
  if (fz_is_empty_rect(region)) return;
  const double size = (static_cast<double>(region.x1) - region.x0) * (region.y1 - region.y0);
  const float zoom = std::min(kInkZoom, static_cast<float>(std::sqrt(kInkPixels / size)));
  const fz_irect box = fz_round_rect(fz_transform_rect(region, fz_scale(zoom, zoom)));
  const InkMap map(picture_levels(page, box, zoom), box, zoom);
  for (const InkArea& w : which) areas[w.index] = fit_area(map, areas[w.index], zoom, w.sideways);
}

}  // namespace xov::pdf
