#include "app/invisible_text.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace xov::pdf {

namespace {

// The rendering that fit_to_printed_ink looks at: 144 pixels per inch, half
// a point a pixel.
constexpr float kInkZoom = 2.0f;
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

// Another word on a line starts within this many ems of the line's baseline.
constexpr float kSameLine = 0.3f;
// A run of glyphs goes on in the next text span when that span starts
// within this many ems of where the run ended.
constexpr float kSameWord = 0.3f;

fz_point add(fz_point a, fz_point b) { return {a.x + b.x, a.y + b.y}; }
fz_point sub(fz_point a, fz_point b) { return {a.x - b.x, a.y - b.y}; }
fz_point scale(fz_point a, float k) { return {a.x * k, a.y * k}; }
float dot(fz_point a, fz_point b) { return a.x * b.x + a.y * b.y; }

// A word of invisible text as the layer laid it out: it starts at `start`
// and runs `end` ems along the glyph space's x axis (`vx`, one em long in
// page space); `vy` is one em up. All in page space.
struct RawWord {
  fz_point start;
  fz_point vx;
  fz_point vy;
  float ascender;
  float descender;
  float end;
};

// The position of `p` relative to a word's start, in ems along its x and y
// axes. False when the axes are degenerate.
bool em_coords(const RawWord& w, fz_point p, float& along, float& across) {
  const float det = w.vx.x * w.vy.y - w.vx.y * w.vy.x;
  if (!(std::fabs(det) > 1e-12f)) return false;
  const fz_point d = sub(p, w.start);
  along = (d.x * w.vy.y - d.y * w.vy.x) / det;
  across = (w.vx.x * d.y - w.vx.y * d.x) / det;
  return true;
}

bool same_direction(const RawWord& a, const RawWord& b) {
  const float la = std::sqrt(dot(a.vx, a.vx));
  const float lb = std::sqrt(dot(b.vx, b.vx));
  return la > 0 && lb > 0 && dot(a.vx, b.vx) / (la * lb) > 0.99f;
}

fz_rect word_box(const RawWord& w) {
  fz_rect box = fz_empty_rect;
  for (float t : {0.0f, w.end}) {
    for (float h : {w.descender, w.ascender}) {
      box = fz_include_point_in_rect(box, add(w.start, add(scale(w.vx, t), scale(w.vy, h))));
    }
  }
  return box;
}

}  // namespace

// Gathers glyphs from the device's text calls. Its methods are called from
// inside MuPDF's drawing, so they never throw: a failure (an allocation) is
// kept and reported after the run as std::bad_alloc.
class InvisibleTextRecorder {
 public:
  void text(fz_context* c, const fz_text* text, fz_matrix ctm, bool visible) noexcept {
    in_word_ = false;
    for (const fz_text_span* span = text->head; span; span = span->next) {
      fz_font* font = span->font;
      float asc = fz_font_ascender(c, font);
      float dsc = fz_font_descender(c, font);
      if (!(asc > dsc) || asc - dsc > 3) {
        asc = 0.8f;
        dsc = -0.2f;
      }
      for (int i = 0; i < span->len; ++i) {
        const fz_text_item& item = span->items[i];
        if (item.gid < 0) continue;  // more Unicode for the glyph before
        fz_matrix trm = span->trm;
        trm.e = item.x;
        trm.f = item.y;
        const fz_matrix m = fz_concat(trm, ctm);
        const fz_point origin{m.e, m.f};
        const fz_point vx{m.a, m.b};
        const fz_point vy{m.c, m.d};
        // Vertical writing is never widened: its glyphs count as visible.
        const bool shown = visible || span->wmode != 0;
        // Shown glyphs only veto a widening: their middle need not be exact,
        // and looking up every advance of a text page costs more than the
        // rest of the run.
        const float adv = shown ? 0.5f : fz_advance_glyph(c, font, item.gid, 0);
        const fz_point centre = add(origin, add(scale(vx, adv / 2), scale(vy, (asc + dsc) / 2)));
        add_glyph(origin, vx, vy, asc, dsc, adv, centre, shown,
                  item.ucs == ' ' || item.ucs == 0xA0);
      }
    }
    in_word_ = false;
  }

  // A clip: `area` bounds what shows inside it; `known` is false for a clip
  // of another shape than a path's (text, a mask, a group, a tile), inside
  // which no picture counts as covering anything.
  void push_clip(fz_rect area, bool known) noexcept {
    try {
      const fz_rect outer = clips_.empty() ? fz_infinite_rect : clips_.back();
      clips_.push_back(known && !fz_is_empty_rect(outer) ? fz_intersect_rect(outer, area)
                                                         : fz_empty_rect);
    } catch (...) {
      failed_ = true;
    }
  }
  void pop_clip() noexcept {
    if (!clips_.empty()) clips_.pop_back();
  }

  // An opaque picture drawn upright, outside any clip but a path's: the
  // glyphs drawn before it under it are covered.
  void picture(const fz_image* image, fz_matrix ctm, float alpha) noexcept {
    if (alpha < 1 || image->mask || image->use_colorkey || image->imagemask) return;
    const bool upright = (ctm.b == 0 && ctm.c == 0) || (ctm.a == 0 && ctm.d == 0);
    if (!upright) return;
    fz_rect area = fz_transform_rect(fz_unit_rect, ctm);
    if (!clips_.empty()) area = fz_intersect_rect(area, clips_.back());
    if (fz_is_empty_rect(area)) return;
    try {
      covers.push_back(Cover{area, glyphs.size()});
    } catch (...) {
      failed_ = true;
    }
  }

  bool failed() const { return failed_; }
  std::vector<InvisibleText::Glyph> glyphs;
  std::vector<RawWord> words;
  struct Cover {
    fz_rect area;
    std::size_t after;  // the glyphs drawn before it
  };
  std::vector<Cover> covers;

 private:
  void add_glyph(fz_point origin, fz_point vx, fz_point vy, float asc, float dsc, float adv,
                 fz_point centre, bool visible, bool space) noexcept {
    try {
      int word = -1;
      if (!visible) word = place(origin, vx, vy, asc, dsc, adv, space);
      if (visible) in_word_ = false;
      glyphs.push_back(InvisibleText::Glyph{centre, word, visible});
    } catch (...) {  // nothing may unwind through MuPDF's frames
      failed_ = true;
    }
  }

  // The word an invisible glyph belongs to: a space trails the open word; a
  // letter goes on with it until a space has been seen, or starts one.
  int place(fz_point origin, fz_point vx, fz_point vy, float asc, float dsc, float adv,
            bool space) {
    if (in_word_) {
      RawWord& w = words.back();
      float along = 0, across = 0;
      const bool near = em_coords(w, origin, along, across) && std::fabs(across) < kSameLine &&
                        std::fabs(along - w.end) < kSameWord;
      if (near && (space || !after_space_)) {
        w.end = std::max(w.end, along + adv);
        after_space_ = after_space_ || space;
        return static_cast<int>(words.size() - 1);
      }
    }
    if (space) {
      in_word_ = false;
      return -1;
    }
    words.push_back(RawWord{origin, vx, vy, asc, dsc, adv});
    in_word_ = true;
    after_space_ = false;
    return static_cast<int>(words.size() - 1);
  }

  std::vector<fz_rect> clips_;
  bool in_word_ = false;
  bool after_space_ = false;
  bool failed_ = false;
};

namespace {

struct RecordingDevice {
  fz_device super;
  InvisibleTextRecorder* recorder;
};

InvisibleTextRecorder& recorder_of(fz_device* dev) {
  return *reinterpret_cast<RecordingDevice*>(dev)->recorder;
}

// Every kind of text reaches the recorder; what reaches ignore_text is drawn
// invisibly. Text that only clips (render mode 7) counts as shown: it lets
// what is drawn after it show through its glyphs.
void on_text(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm, bool shown) {
  recorder_of(dev).text(c, text, ctm, shown);
}

// Pictures, and the clips, masks, groups and tiles around them.
void route_pictures(fz_device* dev) {
  dev->fill_image = [](fz_context*, fz_device* d, fz_image* image, fz_matrix ctm, float alpha,
                       fz_color_params) { recorder_of(d).picture(image, ctm, alpha); };
  dev->clip_path = [](fz_context* c, fz_device* d, const fz_path* path, int, fz_matrix ctm,
                      fz_rect) {
    recorder_of(d).push_clip(fz_bound_path(c, path, nullptr, ctm), true);
  };
  dev->clip_stroke_path = [](fz_context*, fz_device* d, const fz_path*, const fz_stroke_state*,
                             fz_matrix,
                             fz_rect) { recorder_of(d).push_clip(fz_empty_rect, false); };
  dev->clip_text = [](fz_context* c, fz_device* d, const fz_text* text, fz_matrix ctm, fz_rect) {
    on_text(c, d, text, ctm, true);
    recorder_of(d).push_clip(fz_empty_rect, false);
  };
  dev->clip_stroke_text = [](fz_context* c, fz_device* d, const fz_text* text,
                             const fz_stroke_state*, fz_matrix ctm, fz_rect) {
    on_text(c, d, text, ctm, true);
    recorder_of(d).push_clip(fz_empty_rect, false);
  };
  dev->clip_image_mask = [](fz_context*, fz_device* d, fz_image*, fz_matrix, fz_rect) {
    recorder_of(d).push_clip(fz_empty_rect, false);
  };
  dev->pop_clip = [](fz_context*, fz_device* d) { recorder_of(d).pop_clip(); };
  // A mask's contents are drawn between begin_mask and end_mask; it clips
  // until its pop_clip.
  dev->begin_mask = [](fz_context*, fz_device* d, fz_rect, int, fz_colorspace*, const float*,
                       fz_color_params) { recorder_of(d).push_clip(fz_empty_rect, false); };
  dev->begin_group = [](fz_context*, fz_device* d, fz_rect, fz_colorspace*, int, int, int, float) {
    recorder_of(d).push_clip(fz_empty_rect, false);
  };
  dev->end_group = [](fz_context*, fz_device* d) { recorder_of(d).pop_clip(); };
  dev->begin_tile = [](fz_context*, fz_device* d, fz_rect, fz_rect, float, float, fz_matrix, int) {
    recorder_of(d).push_clip(fz_empty_rect, false);
    return 0;
  };
  dev->end_tile = [](fz_context*, fz_device* d) { recorder_of(d).pop_clip(); };
}

}  // namespace

InvisibleText InvisibleText::of(Page& page) {
  // Widening is there to cover a picture; without one nothing shows under
  // the text, and a text page is spared a second run of its contents.
  if (!may_draw_pictures(page)) return InvisibleText();
  InvisibleTextRecorder recorder;
  auto* dev = reinterpret_cast<RecordingDevice*>(call<fz_device*>(
      [](fz_context* c) { return fz_new_device_of_size(c, sizeof(RecordingDevice)); }));
  DeviceHandle owner(&dev->super);
  dev->recorder = &recorder;
  route_text<on_text>(&dev->super);
  route_pictures(&dev->super);
  run_page(page.get(), &dev->super, page.cookie());
  owner.reset();
  page.check_deadline();
  if (recorder.failed()) throw std::bad_alloc();

  // A word stops where the next word on its line starts, if that comes
  // before the end of its advances.
  std::vector<RawWord>& words = recorder.words;
  std::vector<float> ends(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    float end = words[i].end;
    for (std::size_t j = 0; j < words.size(); ++j) {
      if (j == i || !same_direction(words[i], words[j])) continue;
      float along = 0, across = 0;
      if (!em_coords(words[i], words[j].start, along, across)) continue;
      if (std::fabs(across) < kSameLine && along > 0 && along < end) end = along;
    }
    ends[i] = end;
  }
  InvisibleText out;
  out.words_.reserve(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    words[i].end = ends[i];
    out.words_.push_back(word_box(words[i]));
  }
  out.glyphs_ = std::move(recorder.glyphs);
  // Text that an opaque picture drawn after it covers does not show either.
  for (std::size_t i = 0; i < out.glyphs_.size(); ++i) {
    Glyph& g = out.glyphs_[i];
    for (const InvisibleTextRecorder::Cover& cover : recorder.covers) {
      if (g.visible && cover.after > i && g.centre.x >= cover.area.x0 &&
          g.centre.x <= cover.area.x1 && g.centre.y >= cover.area.y0 &&
          g.centre.y <= cover.area.y1) {
        g.visible = false;
      }
    }
    out.hidden_ = out.hidden_ || !g.visible;
  }
  return out;
}

namespace {

// A grey rendering's ink, addressed in device pixels (page space times the
// zoom); what lies outside it is blank. Rules and fills are not ink here:
// a run of dark pixels kRuleLength long, across or down, is a table's
// border, a form's line or a filled box, never a stroke of a printed
// character, and print that touches it must not lead an edge along it.
class InkMap {
 public:
  explicit InkMap(fz_pixmap* pix) {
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
    const int rule = static_cast<int>(kRuleLength * kInkZoom);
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
fz_rect fit_area(const InkMap& map, const fz_rect& area) {
  const float z = kInkZoom;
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
  const PixmapHandle pix = render_gray(page, region, kInkZoom);
  const InkMap map(pix.get());
  for (std::size_t i : which) areas[i] = fit_area(map, areas[i]);
}

std::optional<fz_rect> InvisibleText::on_layer(const fz_rect& area) const {
  if (!hidden_) return std::nullopt;
  std::vector<int> hit;
  bool any = false;
  for (const Glyph& g : glyphs_) {
    if (g.centre.x < area.x0 || g.centre.x > area.x1 || g.centre.y < area.y0 ||
        g.centre.y > area.y1) {
      continue;
    }
    if (g.visible) return std::nullopt;
    any = true;
    if (g.word >= 0) hit.push_back(g.word);
  }
  if (!any) return std::nullopt;
  fz_rect out = area;
  for (int w : hit) out = fz_union_rect(out, words_[static_cast<std::size_t>(w)]);
  return out;
}

}  // namespace xov::pdf
