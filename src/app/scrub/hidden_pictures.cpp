// The parts of pictures that never show. A picture cropped in a word
// processor is written whole, under a clip that shows the part the author
// kept: the rest (the number of an identity card cut off its copy, the
// corner of a screenshot) is still in the file for any picture extractor to
// read. Those pixels are painted white before the redaction; what shows
// stays as it was.

#include <cmath>
#include <cstring>

#include "app/scrub.h"

namespace xov::scrub {

using pdf::ctx;
using pdf::guard;

namespace {

// A picture hiding no more than this many of its pixels on each side is
// left as it is: the edge of a picture that reaches a pixel past its frame
// or past the page shows nothing worth blanking, and rewriting it would cost
// the file's size.
constexpr float kHiddenPixels = 4;
// Room for the JPEG pictures a page blanks.
constexpr int kKeptBlanked = 64;

// One place a picture is drawn: its size, where, and the part of the page
// that its clip and the page box leave visible.
struct Draw {
  int w, h;
  fz_matrix ctm;
  fz_rect visible;
};

// The part of a w x h picture drawn with `ctm` that shows through
// `visible`, in pixels (grown by a pixel for the resampling at its edge),
// and whether more than kHiddenPixels of it are hidden on some side.
struct Shown {
  fz_irect pixels;
  bool hides;
};

Shown shown_part(int w, int h, fz_matrix ctm, fz_rect visible) {
  Shown s{{0, 0, w, h}, false};
  if (std::fabs(ctm.a * ctm.d - ctm.b * ctm.c) < 1e-9f) return s;
  if (fz_is_empty_rect(visible)) {
    s.pixels = {0, 0, 0, 0};
    s.hides = true;
    return s;
  }
  const fz_rect unit = fz_transform_rect(visible, fz_invert_matrix(ctm));
  const float x0 = unit.x0 * static_cast<float>(w) - 1, x1 = unit.x1 * static_cast<float>(w) + 1;
  const float y0 = unit.y0 * static_cast<float>(h) - 1, y1 = unit.y1 * static_cast<float>(h) + 1;
  s.hides = x0 > kHiddenPixels || y0 > kHiddenPixels ||
            static_cast<float>(w) - x1 > kHiddenPixels ||
            static_cast<float>(h) - y1 > kHiddenPixels;
  auto clamp = [](float v, int hi) {
    return static_cast<int>(std::fmin(std::fmax(std::floor(v), 0.0f), static_cast<float>(hi)));
  };
  s.pixels = {clamp(x0, w), clamp(y0, h), clamp(std::ceil(x1), w), clamp(std::ceil(y1), h)};
  if (s.pixels.x1 <= s.pixels.x0 || s.pixels.y1 <= s.pixels.y0) s.pixels = {0, 0, 0, 0};
  return s;
}

// The first pass watches where pictures land and what their clip leaves of
// them. Its callbacks are called from inside MuPDF's interpreter and hold
// no C++ object.
struct DrawProbe {
  fz_device super;
  fz_rect page;
  Draw* draws;  // MuPDF's allocation, grown as pictures come
  int count;
  int capacity;
  int hides;
};

void probe_image(fz_context* c, fz_device* dev, fz_image* image, fz_matrix ctm, float,
                 fz_color_params) {
  auto* p = reinterpret_cast<DrawProbe*>(dev);
  fz_rect visible = p->page;
  if (dev->container_len > 0) {
    visible = fz_intersect_rect(visible, dev->container[dev->container_len - 1].scissor);
  }
  if (shown_part(image->w, image->h, ctm, visible).hides) p->hides = 1;
  if (p->count == p->capacity) {
    const int capacity = p->capacity ? p->capacity * 2 : 16;
    p->draws = fz_realloc_array(c, p->draws, capacity, Draw);
    p->capacity = capacity;
  }
  p->draws[p->count++] = {image->w, image->h, ctm, visible};
}

void drop_probe(fz_context* c, fz_device* dev) {
  auto* p = reinterpret_cast<DrawProbe*>(dev);
  fz_free(c, p->draws);
  p->draws = nullptr;
}

bool same_matrix(fz_matrix a, fz_matrix b) {
  const float t = 0.01f;
  return std::fabs(a.a - b.a) < t && std::fabs(a.b - b.b) < t && std::fabs(a.c - b.c) < t &&
         std::fabs(a.d - b.d) < t && std::fabs(a.e - b.e) < t && std::fabs(a.f - b.f) < t;
}

// The second pass is MuPDF's content filter: it hands over every picture
// the page's content draws, with its matrix, and writes back the picture it
// is given. A picture drawn as the first pass saw it, hiding part of
// itself, comes back with that part white (and transparent in its soft
// mask, a stencil /Mask kept as it is); every other picture, image masks
// among them, stays.
struct Blanking {
  const Draw* draws;
  int count;
  // From the filter's space (the page's user space, picture rows upwards)
  // to the first pass's (the page's, rows downwards).
  fz_matrix page_ctm;
  fz_image* blanked[kKeptBlanked];  // kept: the sources of JPEG pictures
  int blanked_count;
  int changed;
};

// Paints the samples of `pix` outside `keep` white (or transparent, for a
// mask: `value` 0).
void blank_outside(fz_context* c, fz_pixmap* pix, fz_irect keep, bool mask) {
  const int w = fz_pixmap_width(c, pix), h = fz_pixmap_height(c, pix);
  const int n = fz_pixmap_components(c, pix);
  const std::ptrdiff_t stride = fz_pixmap_stride(c, pix);
  unsigned char* samples = fz_pixmap_samples(c, pix);
  fz_colorspace* cs = fz_pixmap_colorspace(c, pix);
  const unsigned char white = mask || (cs && fz_colorspace_is_subtractive(c, cs)) ? 0 : 255;
  const int alpha = fz_pixmap_alpha(c, pix);
  for (int y = 0; y < h; ++y) {
    unsigned char* row = samples + static_cast<std::ptrdiff_t>(y) * stride;
    const bool whole = y < keep.y0 || y >= keep.y1;
    for (int x = 0; x < w; ++x) {
      if (!whole && x >= keep.x0 && x < keep.x1) continue;
      unsigned char* px = row + static_cast<std::ptrdiff_t>(x) * n;
      std::memset(px, white, static_cast<std::size_t>(n - alpha));
      if (alpha) px[n - 1] = 255;
    }
  }
}

fz_image* keep_what_shows(fz_context* c, void* opaque, fz_matrix user_ctm, const char*,
                          fz_image* image) {
  auto* b = static_cast<Blanking*>(opaque);
  if (image->imagemask) return fz_keep_image(c, image);
  const fz_matrix ctm = fz_concat(fz_concat(fz_matrix{1, 0, 0, -1, 0, 1}, user_ctm), b->page_ctm);
  fz_rect visible = fz_empty_rect;
  int matched = 0;
  for (int i = 0; i < b->count; ++i) {
    const Draw& d = b->draws[i];
    if (d.w != image->w || d.h != image->h || !same_matrix(d.ctm, ctm)) continue;
    visible = matched ? fz_union_rect(visible, d.visible) : d.visible;
    matched = 1;
  }
  if (!matched) return fz_keep_image(c, image);
  const Shown s = shown_part(image->w, image->h, ctm, visible);
  if (!s.hides) return fz_keep_image(c, image);

  fz_pixmap* pix = nullptr;
  fz_pixmap* mask_pix = nullptr;
  fz_image* mask = nullptr;
  fz_image* out = nullptr;
  fz_var(pix);
  fz_var(mask_pix);
  fz_var(mask);
  fz_try(c) {
    pix = fz_get_pixmap_from_image(c, image, nullptr, nullptr, nullptr, nullptr);
    blank_outside(c, pix, s.pixels, false);
    if (image->mask && image->mask->imagemask) {
      mask = fz_keep_image(c, image->mask);  // a stencil: it only cuts the picture
    } else if (image->mask) {
      fz_image* m = image->mask;
      mask_pix = fz_get_pixmap_from_image(c, m, nullptr, nullptr, nullptr, nullptr);
      blank_outside(c, mask_pix, shown_part(m->w, m->h, ctm, visible).pixels, true);
      mask = fz_new_image_from_pixmap(c, mask_pix, nullptr);
    }
    out = fz_new_image_from_pixmap(c, pix, mask);
    if (b->blanked_count < kKeptBlanked) b->blanked[b->blanked_count++] = fz_keep_image(c, image);
    b->changed = 1;
  }
  fz_always(c) {
    fz_drop_pixmap(c, pix);
    fz_drop_pixmap(c, mask_pix);
    fz_drop_image(c, mask);
  }
  fz_catch(c) { fz_rethrow(c); }
  return out;
}

}  // namespace

std::vector<pdf::ImageHandle> blank_hidden_picture_parts(pdf::Page& page) {
  std::vector<pdf::ImageHandle> sources;
  pdf_page* pp = page.pdf();
  if (!pp || !pdf::may_draw_pictures(page)) return sources;

  auto* dev = reinterpret_cast<DrawProbe*>(pdf::call<fz_device*>(
      [](fz_context* c) { return fz_new_device_of_size(c, sizeof(DrawProbe)); }));
  pdf::DeviceHandle owner(&dev->super);
  dev->page = page.bounds();
  dev->draws = nullptr;
  dev->count = 0;
  dev->capacity = 0;
  dev->hides = 0;
  dev->super.fill_image = probe_image;
  dev->super.drop_device = drop_probe;  // the list lives until the filter is done
  pdf::run_page_every_layer(pp, &dev->super, page.cookie());
  page.check_deadline();
  if (!dev->hides) return sources;

  Blanking blanking{};
  blanking.draws = dev->draws;
  blanking.count = dev->count;
  // The pictures kept for the caller, whatever the filter does next.
  struct Kept {
    Blanking& b;
    ~Kept() {
      for (int i = 0; i < b.blanked_count; ++i) fz_drop_image(ctx(), b.blanked[i]);
    }
  } kept{blanking};
  guard([&] {
    fz_context* c = ctx();
    pdf_filter_options options;
    std::memset(&options, 0, sizeof options);
    pdf_page_transform(c, pp, nullptr, &blanking.page_ctm);
    options.opaque = &blanking;
    options.image_filter = keep_what_shows;
    options.instance_forms = 1;  // forms drawn elsewhere keep their pictures
    options.sanitize = 1;
    options.ascii = 1;
    pdf_filter_page_contents(c, pp->doc, pp, &options);
  });
  if (blanking.changed) page.forget_text();
  for (int i = 0; i < blanking.blanked_count; ++i) {
    sources.emplace_back(fz_keep_image(ctx(), blanking.blanked[i]));
  }
  return sources;
}

}  // namespace xov::scrub
