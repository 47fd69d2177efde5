#include "app/invisible_text.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace xov::pdf {

namespace {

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

  // An opaque picture drawn upright, inside clips only (`clip` the box they
  // leave): the glyphs drawn before it under it are covered.
  void picture(const fz_image* image, fz_matrix ctm, float alpha, fz_rect clip,
               bool plain) noexcept {
    if (!plain || alpha < 1 || image->mask || image->use_colorkey || image->imagemask) return;
    const bool upright = (ctm.b == 0 && ctm.c == 0) || (ctm.a == 0 && ctm.d == 0);
    if (!upright) return;
    const fz_rect area = fz_intersect_rect(fz_transform_rect(fz_unit_rect, ctm), clip);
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
      glyphs.push_back(
          InvisibleText::Glyph{centre, word, visible, std::fabs(vx.y) > std::fabs(vx.x)});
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

// Pictures, with the clip MuPDF keeps for the device.
void route_pictures(fz_device* dev) {
  dev->fill_image = [](fz_context*, fz_device* d, fz_image* image, fz_matrix ctm, float alpha,
                       fz_color_params) {
    bool plain = false;
    const fz_rect clip = device_clip(d, &plain);
    recorder_of(d).picture(image, ctm, alpha, clip, plain);
  };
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
  // before the end of its advances. Words laid along the page's x axis
  // (nearly every layer) find the words of their line among those sorted by
  // height; a word laid otherwise is compared with every word, within the
  // page's deadline.
  std::vector<RawWord>& words = recorder.words;
  const auto level = [](const RawWord& w) { return w.vx.y == 0 && w.vy.x == 0 && w.vy.y != 0; };
  std::vector<std::size_t> by_height, slanted;
  for (std::size_t i = 0; i < words.size(); ++i)
    (level(words[i]) ? by_height : slanted).push_back(i);
  std::sort(by_height.begin(), by_height.end(),
            [&](std::size_t a, std::size_t b) { return words[a].start.y < words[b].start.y; });
  std::vector<float> ends(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i % 256 == 0) page.check_deadline();
    const RawWord& w = words[i];
    float end = w.end;
    const auto stop_at = [&](std::size_t j) {
      if (j == i || !same_direction(w, words[j])) return;
      float along = 0, across = 0;
      if (!em_coords(w, words[j].start, along, across)) return;
      if (std::fabs(across) < kSameLine && along > 0 && along < end) end = along;
    };
    if (level(w)) {
      // On a level line a start lies kSameLine ems across it exactly when
      // its height is that far from the word's.
      const float reach = kSameLine * std::fabs(w.vy.y);
      auto it = std::lower_bound(by_height.begin(), by_height.end(), w.start.y - reach,
                                 [&](std::size_t a, float y) { return words[a].start.y < y; });
      for (; it != by_height.end() && words[*it].start.y <= w.start.y + reach; ++it) stop_at(*it);
      for (std::size_t j : slanted) stop_at(j);
    } else {
      for (std::size_t j = 0; j < words.size(); ++j) stop_at(j);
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
    if (i % 4096 == 0 && !recorder.covers.empty()) page.check_deadline();
    Glyph& g = out.glyphs_[i];
    for (const InvisibleTextRecorder::Cover& cover : recorder.covers) {
      if (!g.visible) break;
      if (cover.after > i && g.centre.x >= cover.area.x0 && g.centre.x <= cover.area.x1 &&
          g.centre.y >= cover.area.y0 && g.centre.y <= cover.area.y1) {
        g.visible = false;
      }
    }
    out.hidden_ = out.hidden_ || !g.visible;
  }
  return out;
}

std::optional<fz_rect> InvisibleText::on_layer(const fz_rect& area, bool* sideways) const {
  if (!hidden_) return std::nullopt;
  std::vector<int> hit;
  bool any = false;
  std::size_t in = 0, down = 0;
  for (const Glyph& g : glyphs_) {
    if (g.centre.x < area.x0 || g.centre.x > area.x1 || g.centre.y < area.y0 ||
        g.centre.y > area.y1) {
      continue;
    }
    if (g.visible) return std::nullopt;
    any = true;
    ++in;
    down += g.sideways;
    if (g.word >= 0) hit.push_back(g.word);
  }
  if (!any) return std::nullopt;
  if (sideways) *sideways = 2 * down > in;
  fz_rect out = area;
  for (int w : hit) out = fz_union_rect(out, words_[static_cast<std::size_t>(w)]);
  return out;
}

}  // namespace xov::pdf
