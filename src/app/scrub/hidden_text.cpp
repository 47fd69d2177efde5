// Text drawn but not shown: inside optional content switched off, outside
// the page box, or at no size.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "app/scrub.h"
#include "app/unicode.h"

namespace xov::scrub {

using pdf::ctx;
using pdf::guard;
using namespace pdf::obj;

namespace {

// A device that tells whether a glyph of the text it is shown may reach
// outside a rectangle. Each glyph is given a generous box around the one the
// text extraction gives it (its advance by the font's ascender and
// descender, at least one em square, grown by half an em sideways and a
// fifth of an em up and down), so "no" is certain; Type 3 glyphs, vertical
// text and unknown advances answer "maybe".
//
// It also keeps the characters of the glyphs drawn at no size: those whose
// em square on the page has no width or no height, as a horizontal scaling
// or a font size of zero gives, or a text matrix that flattens it onto a
// line. No reader sees them, and no area can remove
// them, since their box meets no area. And it tells whether the page draws
// thin glyphs: a box on the page (the one MuPDF's redaction tests against
// its areas, the advance by the ascender and descender) without width or
// height, but an em square with both. Such a glyph shows (a Type 3 font of
// zero widths draws its dots, a combining accent its mark), and an area over
// it does not remove it either.
constexpr int kZeroSizeKept = 4096;

struct GlyphProbe {
  fz_device super;
  fz_rect bounds;
  int maybe_outside;
  int thin;
  int zero_len;       // characters kept in zero_ucs
  int zero_overflow;  // more than kZeroSizeKept of them
  int zero_ucs[kZeroSizeKept];
};

// The glyph box MuPDF's redaction tests, in glyph space: advance by
// ascender and descender.
fz_rect redaction_box(fz_context* c, fz_font* font, float adv) {
  return {0, fz_font_descender(c, font), adv, fz_font_ascender(c, font)};
}

// Whether `box` drawn with `m` covers nothing on the page: the
// parallelogram it becomes is thinner than a thousandth of a point across
// (no width or no height, or a matrix that flattens it onto a line, which
// leaves it a box on the page that meets areas and still covers nothing).
bool no_size(fz_rect box, fz_matrix m) {
  const double w = box.x1 - box.x0;
  const double h = box.y1 - box.y0;
  const double ux = w * m.a, uy = w * m.b, vx = h * m.c, vy = h * m.d;
  const double longest = std::max(std::hypot(ux, uy), std::hypot(vx, vy));
  return longest < 1e-3 || std::fabs(ux * vy - uy * vx) / longest < 1e-3;
}

// The em square of a glyph, in glyph space.
constexpr fz_rect kEmSquare = {0, 0, 1, 1};

// Every text counts, drawn or not.
void probe_glyphs(fz_context* c, fz_device* dev, const fz_text* text, fz_matrix ctm, bool) {
  auto* p = reinterpret_cast<GlyphProbe*>(dev);
  for (const fz_text_span* span = text->head; span; span = span->next) {
    fz_font* font = span->font;
    if (span->wmode || fz_font_t3_procs(c, font)) p->maybe_outside = 1;
    const float top = fz_max(fz_font_ascender(c, font), 1.0f) + 0.2f;
    const float bottom = fz_min(fz_font_descender(c, font), -0.2f) - 0.2f;
    for (int i = 0; i < span->len; ++i) {
      const fz_text_item& item = span->items[i];
      fz_matrix trm = span->trm;
      trm.e = item.x;
      trm.f = item.y;
      const float adv = item.gid >= 0 ? fz_advance_glyph(c, font, item.gid, 0) : 0.0f;
      const fz_matrix on_page = fz_concat(trm, ctm);
      if (no_size(redaction_box(c, font, adv), on_page)) {
        if (!no_size(kEmSquare, on_page)) {
          p->thin = 1;
        } else if (item.ucs > 0 && p->zero_len < kZeroSizeKept) {
          p->zero_ucs[p->zero_len++] = item.ucs;
        } else if (item.ucs > 0) {
          p->zero_overflow = 1;
        }
      }
      if (p->maybe_outside) continue;
      const fz_rect box = {fz_min(adv, 0.0f) - 0.5f, bottom, fz_max(adv, 1.0f) + 0.5f, top};
      if (!fz_contains_rect(p->bounds, fz_transform_rect(box, fz_concat(trm, ctm)))) {
        p->maybe_outside = 1;
      }
    }
  }
}

// What one run of the page's content (every group shown) tells: whether it
// may draw text reaching outside the page box, and the characters it draws
// at no size.
struct Probe {
  bool maybe_outside = true;
  bool thin = false;
  std::string zero_size;  // UTF-8
  bool zero_size_overflow = false;
};

// Runs the probe over the page's content, every group shown; much cheaper
// than extracting the text. A failure, or a run stopped by the page's
// deadline, answers "maybe outside", leaving the decision to the extraction
// (which raises the deadline).
Probe probe_page(pdf_page* pp, fz_rect bounds, fz_cookie* cookie) {
  Probe out;
  int maybe = 1;
  int thin = 0;
  int zero_len = 0;
  int overflow = 0;
  std::vector<int> zero(kZeroSizeKept);
  int* zero_out = zero.data();
  try {
    guard([&] {
      fz_context* c = ctx();
      auto* dev = reinterpret_cast<GlyphProbe*>(fz_new_device_of_size(c, sizeof(GlyphProbe)));
      dev->bounds = bounds;
      dev->maybe_outside = 0;
      dev->thin = 0;
      dev->zero_len = 0;
      dev->zero_overflow = 0;
      pdf::route_text<probe_glyphs>(&dev->super);
      fz_try(c) {
        pdf_run_page_contents_with_usage(c, pp, &dev->super, fz_identity, nullptr, cookie);
        fz_close_device(c, &dev->super);
        maybe = dev->maybe_outside || cookie->abort;
        thin = dev->thin;
        zero_len = dev->zero_len;
        overflow = dev->zero_overflow;
        memcpy(zero_out, dev->zero_ucs, sizeof(int) * static_cast<size_t>(zero_len));
      }
      fz_always(c) { fz_drop_device(c, &dev->super); }
      fz_catch(c) { fz_rethrow(c); }
    });
  } catch (const pdf::PdfError&) {
    out.thin = true;  // not known: an area may meet such glyphs
    return out;
  }
  out.maybe_outside = maybe != 0;
  out.thin = thin != 0;
  for (int i = 0; i < zero_len; ++i) out.zero_size += text::to_utf8(static_cast<char32_t>(zero[i]));
  out.zero_size_overflow = overflow != 0;
  return out;
}

}  // namespace

std::vector<fz_rect> hidden_text_areas(pdf::Page& page, const std::vector<std::string>& texts,
                                       bool* zero_size, bool* thin) {
  std::vector<fz_rect> areas;
  if (zero_size) *zero_size = false;
  pdf_page* pp = page.pdf();
  if (!pp || (texts.empty() && !thin)) return areas;
  const Probe probe = probe_page(pp, page.bounds(), page.cookie());
  if (thin) *thin = probe.thin;
  if (texts.empty()) return areas;
  if (zero_size) {
    *zero_size = probe.zero_size_overflow ||
                 (!probe.zero_size.empty() && TextMatcher(texts).holds(probe.zero_size));
  }
  const bool layers = gets(catalog(pp->doc), "OCProperties") != nullptr;
  // Without optional content, only text outside the page box can be hidden;
  // where the glyphs stand settles most pages without extracting the text.
  if (!layers && !probe.maybe_outside) return areas;

  // The page's content (what the text layer and the search read) with every
  // group shown (MuPDF treats content as visible when no usage is given),
  // nothing clipped to the page box.
  static const fz_stext_options kAll = {FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE,
                                        0};
  const fz_rect bounds = page.bounds();
  fz_cookie* cookie = page.cookie();
  pdf::StextHandle all = pdf::collect_stext(bounds, kAll, [&](fz_context* c, fz_device* dev) {
    pdf_run_page_contents_with_usage(c, pp, dev, fz_identity, nullptr, cookie);
  });
  page.check_deadline();

  auto same = [](const fz_rect& a, const fz_rect& b) {
    return std::fabs(a.x0 - b.x0) < 1 && std::fabs(a.y0 - b.y0) < 1 && std::fabs(a.x1 - b.x1) < 1 &&
           std::fabs(a.y1 - b.y1) < 1;
  };

  // Without optional content, only text outside the page box can be hidden;
  // with none there, the text layer shows everything.
  if (!layers) {
    bool outside = false;
    for (fz_stext_block* b = all.get()->first_block; b && !outside; b = b->next) {
      if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
      for (fz_stext_line* l = b->u.t.first_line; l && !outside; l = l->next) {
        outside = !fz_contains_rect(bounds, l->bbox);
      }
    }
    if (!outside) return areas;
  }
  // Nothing drawn beyond what the text layer shows: nothing hidden.
  pdf::TextLayer all_layer(all.get());
  const std::string& all_text = all_layer.text();
  if (all_text == page.text()) return areas;
  const std::u32string all_key = TextMatcher::key(all_text);

  std::set<std::string> seen;
  for (const std::string& t : texts) {
    const std::string needle = text::trim(t);
    if (needle.empty() || !seen.insert(needle).second) continue;
    // MuPDF's search is at least as strict as the reading key.
    const std::u32string k = TextMatcher::key(needle);
    if (k.empty() || all_key.find(k) == std::u32string::npos) continue;
    const std::vector<fz_quad> shown = page.search(needle);
    for (const fz_quad& q : all_layer.search(needle)) {
      const fz_rect r = fz_rect_from_quad(q);
      const bool visible = std::any_of(shown.begin(), shown.end(), [&](const fz_quad& s) {
        return same(fz_rect_from_quad(s), r);
      });
      if (!visible) areas.push_back(r);
    }
  }
  return areas;
}

namespace {

// What the filter removes: glyphs at no size, and thin glyphs near an area.
struct ZeroSizeFilter {
  const std::vector<fz_rect>* areas;
  // From the filter's space (the page's user space) to the page's.
  fz_matrix page_ctm;
};

int drop_zero_size(fz_context*, void* opaque, int*, int, fz_matrix trm, fz_matrix ctm,
                   fz_rect bbox) {
  const fz_matrix m = fz_concat(trm, ctm);
  if (!no_size(bbox, m)) return 0;
  if (no_size(kEmSquare, m)) return 1;
  // A thin glyph shows as its glyph does: it goes where an area reaches
  // within half an em of its square, and stays everywhere else.
  const auto* f = static_cast<const ZeroSizeFilter*>(opaque);
  const fz_rect near =
      fz_transform_rect(fz_rect{-0.5f, -0.5f, 1.5f, 1.5f}, fz_concat(m, f->page_ctm));
  for (const fz_rect& a : *f->areas) {
    if (!fz_is_empty_rect(fz_intersect_rect(near, a))) return 1;
  }
  return 0;
}

}  // namespace

void remove_zero_size_text(pdf::Page& page, const std::vector<fz_rect>& areas) {
  pdf_page* pp = page.pdf();
  if (!pp) return;
  // The filter is the redaction's, with the same fault when it removes a
  // whole text object.
  pdf::pin_text_objects(page);
  ZeroSizeFilter filter{&areas, fz_identity};
  guard([&] {
    fz_context* c = ctx();
    pdf_filter_options options;
    memset(&options, 0, sizeof options);
    pdf_page_transform(c, pp, nullptr, &filter.page_ctm);
    options.opaque = &filter;
    options.text_filter = drop_zero_size;
    options.instance_forms = 1;  // forms drawn elsewhere keep their text
    options.sanitize = 1;
    options.ascii = 1;
    pdf_filter_page_contents(c, pp->doc, pp, &options);
  });
  page.forget_text();
}

}  // namespace xov::scrub
