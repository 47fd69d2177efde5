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

  bool failed() const { return failed_; }
  std::vector<InvisibleText::Glyph> glyphs;
  std::vector<RawWord> words;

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
  return out;
}

fz_rect InvisibleText::widen(const fz_rect& area) const {
  if (words_.empty()) return area;
  std::vector<int> hit;
  bool any = false;
  for (const Glyph& g : glyphs_) {
    if (g.centre.x < area.x0 || g.centre.x > area.x1 || g.centre.y < area.y0 ||
        g.centre.y > area.y1) {
      continue;
    }
    if (g.visible) return area;
    any = true;
    if (g.word >= 0) hit.push_back(g.word);
  }
  if (!any) return area;
  fz_rect out = area;
  for (int w : hit) out = fz_union_rect(out, words_[static_cast<std::size_t>(w)]);
  return out;
}

}  // namespace xov::pdf
