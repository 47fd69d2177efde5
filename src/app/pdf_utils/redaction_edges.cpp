// Areas kept off the lines above and below them, for the redaction's text
// test.

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "app/pdf_utils.h"

namespace xov::pdf {

namespace {

// The share of a glyph's box, at its top or its bottom edge, that an area
// may cover while the glyph still counts as one of another line: the boxes
// of lines set solid (and tighter) overlap by about a tenth of their height.
constexpr float kEdgeShare = 0.2f;
// How far a cut area stays from the box MuPDF tests.
constexpr float kClearance = 0.01f;
// The most bands the areas are sorted into, for the glyphs to find theirs.
constexpr float kBands = 1024;

// A glyph as MuPDF's redaction tests it: its box (advance by the font's
// ascender and descender) on the page, and that box shrunk by a tenth of its
// size on every side, which is what an area must meet to remove it.
struct Glyph {
  fz_rect box;
  fz_rect tested;
  bool upright;  // drawn without turn or slant, top up
};

// A device that keeps the glyphs whose tested box meets one of the areas.
struct GlyphCollector {
  fz_device super;
  const std::vector<fz_rect>* areas;
  fz_rect reach;  // the union of the areas
  // The areas by bands of the page's height, `step` high from reach.y0:
  // those whose extent meets each band.
  const std::vector<std::vector<std::size_t>>* bands;
  float step;
  std::vector<Glyph>* glyphs;
  int unknown;  // vertical text, or no room: the boxes are not known
};

fz_rect shrunk(fz_rect r) {
  const float w = (r.x1 - r.x0) / 10, h = (r.y1 - r.y0) / 10;
  return fz_rect{r.x0 + w, r.y0 + h, r.x1 - w, r.y1 - h};
}

bool meets(fz_rect a, fz_rect b) { return !fz_is_empty_rect(fz_intersect_rect(a, b)); }

// The band of the areas' height that `y` falls in, clamped to them (the
// first for a height that is not a number).
std::size_t band_of(const GlyphCollector& p, float y) {
  const float at = std::floor((y - p.reach.y0) / p.step);
  const std::size_t last = p.bands->size() - 1;
  if (!(at > 0)) return 0;
  return at >= static_cast<float>(last) ? last : static_cast<std::size_t>(at);
}

bool meets_band(const GlyphCollector& p, fz_rect box) {
  const std::vector<fz_rect>& areas = *p.areas;
  for (std::size_t b = band_of(p, box.y0), end = band_of(p, box.y1); b <= end; ++b) {
    for (std::size_t i : (*p.bands)[b]) {
      if (meets(box, areas[i])) return true;
    }
  }
  return false;
}

void collect_glyphs(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm, bool) {
  auto* p = reinterpret_cast<GlyphCollector*>(dev);
  for (const fz_text_span* span = text->head; span && !p->unknown; span = span->next) {
    if (span->wmode) {
      p->unknown = 1;
      return;
    }
    fz_font* font = span->font;
    const float ascender = fz_font_ascender(c, font);
    const float descender = fz_font_descender(c, font);
    for (int i = 0; i < span->len; ++i) {
      const fz_text_item& item = span->items[i];
      fz_matrix trm = span->trm;
      trm.e = item.x;
      trm.f = item.y;
      const fz_matrix m = fz_concat(trm, ctm);
      const float adv = item.gid >= 0 ? fz_advance_glyph(c, font, item.gid, 0) : 0.0f;
      Glyph g;
      g.box = fz_transform_rect(fz_rect{0, descender, adv, ascender}, m);
      g.tested = shrunk(g.box);
      g.upright = m.b == 0 && m.c == 0 && m.a > 0 && m.d < 0;
      if (!meets(g.tested, p->reach) || !meets_band(*p, g.tested)) continue;
      try {
        p->glyphs->push_back(g);
      } catch (const std::bad_alloc&) {
        p->unknown = 1;
        return;
      }
    }
  }
}

}  // namespace

std::vector<fz_rect> clear_of_other_lines(Page& page, const std::vector<fz_rect>& areas) {
  std::vector<fz_rect> cut = areas;
  pdf_page* pp = page.pdf();
  if (!pp || areas.empty()) return cut;
  std::vector<Glyph> glyphs;
  auto* dev = reinterpret_cast<GlyphCollector*>(call<fz_device*>(
      [](fz_context* c) { return fz_new_device_of_size(c, sizeof(GlyphCollector)); }));
  DeviceHandle owner(&dev->super);
  dev->areas = &areas;
  dev->reach = fz_empty_rect;
  for (const fz_rect& a : areas) dev->reach = fz_union_rect(dev->reach, a);
  // Bands of 4 points, at most kBands of them.
  const float height = std::max(dev->reach.y1 - dev->reach.y0, 1.0f);
  dev->step = std::max(4.0f, height / kBands);
  std::vector<std::vector<std::size_t>> bands(
      static_cast<std::size_t>(std::ceil(height / dev->step)) + 1);
  dev->bands = &bands;
  for (std::size_t i = 0; i < areas.size(); ++i) {
    for (std::size_t b = band_of(*dev, areas[i].y0), end = band_of(*dev, areas[i].y1); b <= end;
         ++b) {
      bands[b].push_back(i);
    }
  }
  dev->glyphs = &glyphs;
  dev->unknown = 0;
  route_text<collect_glyphs>(&dev->super);
  run_page_every_layer(pp, &dev->super, page.cookie());
  const bool unknown = dev->unknown != 0;
  owner.reset();
  page.check_deadline();
  if (unknown) return cut;

  for (fz_rect& area : cut) {
    // A glyph of the line above reaches into the area's top only by the edge
    // of its box, one of the line below into its bottom.
    auto above = [&](const Glyph& g) {
      const float h = g.box.y1 - g.box.y0;
      return g.upright && g.box.y0 < area.y0 && g.box.y1 < area.y1 &&
             g.box.y1 - area.y0 <= kEdgeShare * h;
    };
    auto below = [&](const Glyph& g) {
      const float h = g.box.y1 - g.box.y0;
      return g.upright && g.box.y1 > area.y1 && g.box.y0 > area.y0 &&
             area.y1 - g.box.y0 <= kEdgeShare * h;
    };
    fz_rect kept = area;
    for (const Glyph& g : glyphs) {
      if (!meets(g.tested, area)) continue;
      if (above(g)) kept.y0 = std::max(kept.y0, g.tested.y1 + kClearance);
      if (below(g)) kept.y1 = std::min(kept.y1, g.tested.y0 - kClearance);
    }
    if (kept.y0 == area.y0 && kept.y1 == area.y1) continue;
    // Every other glyph that the whole area removes must still be removed.
    const bool keeps_all =
        kept.y0 < kept.y1 && std::all_of(glyphs.begin(), glyphs.end(), [&](const Glyph& g) {
          return !meets(g.tested, area) || above(g) || below(g) || meets(g.tested, kept);
        });
    if (keeps_all) area = kept;
  }
  return cut;
}

}  // namespace xov::pdf
