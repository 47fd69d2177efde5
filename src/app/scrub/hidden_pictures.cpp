// The parts of pictures that never show. A picture cropped in a word
// processor is written whole, under a clip that shows the part the author
// kept: the rest (the number of an identity card cut off its copy, the
// corner of a screenshot) is still in the file for any picture extractor to
// read. So is the part under a box the author drew over it to hide a value,
// the way people black out a copy by hand. Those pixels are painted white
// before the redaction; what shows stays as it was.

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
  int first_cover;  // the covers drawn after it: those from this index on
};

bool axis_aligned(fz_matrix m) { return (m.b == 0 && m.c == 0) || (m.a == 0 && m.d == 0); }

// The pixels of a picture drawn as `d` that `cover` hides where the picture
// would show, a pixel in from each edge (for the resampling there); empty
// when the picture is turned by other than quarter turns or when fewer than
// kHiddenPixels a side are hidden.
fz_irect covered_pixels(const Draw& d, fz_rect cover) {
  const fz_irect none{0, 0, 0, 0};
  if (!axis_aligned(d.ctm) || std::fabs(d.ctm.a * d.ctm.d - d.ctm.b * d.ctm.c) < 1e-9f) return none;
  const fz_rect r = fz_intersect_rect(cover, d.visible);
  if (fz_is_empty_rect(r)) return none;
  const fz_rect unit = fz_transform_rect(r, fz_invert_matrix(d.ctm));
  const float w = static_cast<float>(d.w), h = static_cast<float>(d.h);
  // A pixel in from an edge that falls inside the picture, none from one
  // that reaches past it.
  auto from = [](float v) { return v <= 0 ? 0 : static_cast<int>(std::ceil(v + 1)); };
  auto to = [](float v, float size) {
    return v >= size ? static_cast<int>(size) : static_cast<int>(std::floor(v - 1));
  };
  const fz_irect px{from(unit.x0 * w), from(unit.y0 * h), to(unit.x1 * w, w), to(unit.y1 * h, h)};
  if (static_cast<float>(px.x1 - px.x0) < kHiddenPixels ||
      static_cast<float>(px.y1 - px.y0) < kHiddenPixels) {
    return none;
  }
  return px;
}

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
  Draw* draws;  // MuPDF's allocations, grown as pictures and covers come
  int count;
  int capacity;
  fz_rect* covers;  // opaque rectangles painted over what came before them,
                    // as far as their clip and the page box let them
  int cover_count;
  int cover_capacity;
  int see_covers;  // not where layers can be turned off: a cover may go
  int hides;
};

// Appends to a list held in MuPDF's allocation, growing it as needed.
template <typename T>
void append(fz_context* c, T*& items, int& count, int& capacity, const T& item) {
  if (count == capacity) {
    capacity = capacity ? capacity * 2 : 16;
    items = static_cast<T*>(fz_realloc(c, items, sizeof(T) * static_cast<std::size_t>(capacity)));
  }
  items[count++] = item;
}

// The clip of what is drawn now, within the page box; whether it is drawn
// only under clips (no transparency group, soft mask or tile).
fz_rect current_clip(fz_device* dev, fz_rect page, bool* plain) {
  return fz_intersect_rect(page, pdf::device_clip(dev, plain));
}

// Whether a path is one rectangle with edges along the page's axes once
// drawn with `ctm`, and which: one closed subpath whose every segment runs
// along the edge of its bounding box and that goes once around it (its area
// is the box's), however many points it takes (LibreOffice starts its
// rectangles in the middle of an edge).
constexpr int kRectPoints = 16;
struct RectWalk {
  fz_point pts[kRectPoints];
  int n;
  int moves;
  int bad;
};

void walk_point(RectWalk* w, float x, float y) {
  if (w->n == kRectPoints) {
    w->bad = 1;
    return;
  }
  w->pts[w->n++] = {x, y};
}

bool path_rect(fz_context* c, const fz_path* path, fz_matrix ctm, fz_rect* out) {
  static const fz_path_walker walker = {
      [](fz_context*, void* a, float x, float y) {
        auto* w = static_cast<RectWalk*>(a);
        ++w->moves;
        walk_point(w, x, y);
      },
      [](fz_context*, void* a, float x, float y) { walk_point(static_cast<RectWalk*>(a), x, y); },
      [](fz_context*, void* a, float, float, float, float, float, float) {
        static_cast<RectWalk*>(a)->bad = 1;
      },
      [](fz_context*, void*) {},
      [](fz_context*, void* a, float, float, float, float) { static_cast<RectWalk*>(a)->bad = 1; },
      [](fz_context*, void* a, float, float, float, float) { static_cast<RectWalk*>(a)->bad = 1; },
      [](fz_context*, void* a, float, float, float, float) { static_cast<RectWalk*>(a)->bad = 1; },
      [](fz_context*, void* a, float x0, float y0, float x1, float y1) {
        auto* w = static_cast<RectWalk*>(a);
        ++w->moves;
        walk_point(w, x0, y0);
        walk_point(w, x1, y0);
        walk_point(w, x1, y1);
        walk_point(w, x0, y1);
      },
  };
  RectWalk w{};
  fz_walk_path(c, path, &walker, &w);
  if (w.bad || w.moves != 1 || w.n < 4) return false;
  fz_rect box{};
  for (int i = 0; i < w.n; ++i) {
    w.pts[i] = fz_transform_point(w.pts[i], ctm);
    box = i ? fz_include_point_in_rect(box, w.pts[i])
            : fz_rect{w.pts[i].x, w.pts[i].y, w.pts[i].x, w.pts[i].y};
  }
  if (fz_is_empty_rect(box)) return false;
  const float t = 0.01f;
  auto near = [t](float a, float b) { return std::fabs(a - b) < t; };
  double area = 0;
  for (int i = 0; i < w.n; ++i) {
    const fz_point a = w.pts[i], b = w.pts[(i + 1) % w.n];
    const bool along = (near(a.x, b.x) && (near(a.x, box.x0) || near(a.x, box.x1))) ||
                       (near(a.y, b.y) && (near(a.y, box.y0) || near(a.y, box.y1)));
    if (!along) return false;
    area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
  }
  const double want = static_cast<double>(box.x1 - box.x0) * (box.y1 - box.y0);
  if (std::fabs(std::fabs(area) / 2 - want) > 1e-3 * want) return false;
  *out = box;
  return true;
}

void probe_fill_path(fz_context* c, fz_device* dev, const fz_path* path, int, fz_matrix ctm,
                     fz_colorspace*, const float*, float alpha, fz_color_params) {
  auto* p = reinterpret_cast<DrawProbe*>(dev);
  if (!p->see_covers || alpha < 1 || p->count == 0) return;
  bool plain = false;
  const fz_rect clip = current_clip(dev, p->page, &plain);
  fz_rect area;
  if (!plain || !path_rect(c, path, ctm, &area)) return;
  area = fz_intersect_rect(area, clip);
  if (fz_is_empty_rect(area)) return;
  append(c, p->covers, p->cover_count, p->cover_capacity, area);
  for (int i = 0; i < p->count && !p->hides; ++i) {
    if (!fz_is_empty_irect(covered_pixels(p->draws[i], area))) p->hides = 1;
  }
}

void probe_image(fz_context* c, fz_device* dev, fz_image* image, fz_matrix ctm, float,
                 fz_color_params) {
  auto* p = reinterpret_cast<DrawProbe*>(dev);
  bool plain = false;
  const fz_rect visible = current_clip(dev, p->page, &plain);
  if (shown_part(image->w, image->h, ctm, visible).hides) p->hides = 1;
  append(c, p->draws, p->count, p->capacity,
         Draw{image->w, image->h, ctm, visible, p->cover_count});
}

void drop_probe(fz_context* c, fz_device* dev) {
  auto* p = reinterpret_cast<DrawProbe*>(dev);
  fz_free(c, p->draws);
  fz_free(c, p->covers);
  p->draws = nullptr;
  p->covers = nullptr;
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
  const fz_rect* covers;
  int cover_count;
};

// Paints the samples of `pix` outside `keep`, and inside each of `holes`,
// white (or transparent, for a mask).
void blank(fz_context* c, fz_pixmap* pix, fz_irect keep, const fz_irect* holes, int hole_count,
           bool mask) {
  const int w = fz_pixmap_width(c, pix), h = fz_pixmap_height(c, pix);
  const int n = fz_pixmap_components(c, pix);
  const std::ptrdiff_t stride = fz_pixmap_stride(c, pix);
  unsigned char* samples = fz_pixmap_samples(c, pix);
  fz_colorspace* cs = fz_pixmap_colorspace(c, pix);
  const unsigned char white = mask || (cs && fz_colorspace_is_subtractive(c, cs)) ? 0 : 255;
  const int alpha = fz_pixmap_alpha(c, pix);
  auto paint = [&](int x, int y) {
    unsigned char* px =
        samples + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * n;
    std::memset(px, white, static_cast<std::size_t>(n - alpha));
    if (alpha) px[n - 1] = 255;
  };
  for (int y = 0; y < h; ++y) {
    const bool whole = y < keep.y0 || y >= keep.y1;
    for (int x = 0; x < w; ++x) {
      if (whole || x < keep.x0 || x >= keep.x1) paint(x, y);
    }
  }
  for (int i = 0; i < hole_count; ++i) {
    const fz_irect r = fz_intersect_irect(holes[i], fz_irect{0, 0, w, h});
    for (int y = r.y0; y < r.y1; ++y) {
      for (int x = r.x0; x < r.x1; ++x) paint(x, y);
    }
  }
}

// The pixels of a w x h picture drawn as `d` that the covers drawn after it
// hide (up to kMaxHoles of them); how many.
constexpr int kMaxHoles = 64;
int holes_of(const Blanking* b, const Draw& d, int w, int h, fz_irect* out) {
  int n = 0;
  const Draw sized{w, h, d.ctm, d.visible, d.first_cover};
  for (int i = d.first_cover; i < b->cover_count && n < kMaxHoles; ++i) {
    const fz_irect r = covered_pixels(sized, b->covers[i]);
    if (!fz_is_empty_irect(r)) out[n++] = r;
  }
  return n;
}

// The picture the filter is to draw unchanged. MuPDF 1.21's filter drops
// the picture it gets back for an inline image, but not one it gets back
// unchanged for an XObject: that one is returned without a reference.
fz_image* unchanged(fz_context* c, const char* name, fz_image* image) {
  return std::strcmp(name, "<inline>") == 0 ? fz_keep_image(c, image) : image;
}

fz_image* keep_what_shows(fz_context* c, void* opaque, fz_matrix user_ctm, const char* name,
                          fz_image* image) {
  auto* b = static_cast<Blanking*>(opaque);
  if (image->imagemask) return unchanged(c, name, image);
  const fz_matrix ctm = fz_concat(fz_concat(fz_matrix{1, 0, 0, -1, 0, 1}, user_ctm), b->page_ctm);
  fz_rect visible = fz_empty_rect;
  int matched = 0;
  const Draw* only = nullptr;
  for (int i = 0; i < b->count; ++i) {
    const Draw& d = b->draws[i];
    if (d.w != image->w || d.h != image->h || !same_matrix(d.ctm, ctm)) continue;
    visible = matched ? fz_union_rect(visible, d.visible) : d.visible;
    only = matched ? nullptr : &d;
    ++matched;
  }
  if (!matched) return unchanged(c, name, image);
  const Shown s = shown_part(image->w, image->h, ctm, visible);
  // Covers count only for a picture drawn once: another place may show
  // what one covers.
  fz_irect holes[kMaxHoles];
  const int hole_count = only ? holes_of(b, *only, image->w, image->h, holes) : 0;
  if (!s.hides && hole_count == 0) return unchanged(c, name, image);

  fz_pixmap* pix = nullptr;
  fz_pixmap* mask_pix = nullptr;
  fz_image* mask = nullptr;
  fz_image* out = nullptr;
  fz_var(pix);
  fz_var(mask_pix);
  fz_var(mask);
  fz_try(c) {
    pix = fz_get_pixmap_from_image(c, image, nullptr, nullptr, nullptr, nullptr);
    blank(c, pix, s.pixels, holes, hole_count, false);
    if (image->mask && image->mask->imagemask) {
      mask = fz_keep_image(c, image->mask);  // a stencil: it only cuts the picture
    } else if (image->mask) {
      fz_image* m = image->mask;
      mask_pix = fz_get_pixmap_from_image(c, m, nullptr, nullptr, nullptr, nullptr);
      fz_irect mask_holes[kMaxHoles];
      const int mask_hole_count = only ? holes_of(b, *only, m->w, m->h, mask_holes) : 0;
      blank(c, mask_pix, shown_part(m->w, m->h, ctm, visible).pixels, mask_holes, mask_hole_count,
            true);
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
  dev->covers = nullptr;
  dev->cover_count = 0;
  dev->cover_capacity = 0;
  dev->see_covers = pdf::obj::get(pdf::obj::catalog(pp->doc), PDF_NAME(OCProperties)) == nullptr;
  dev->hides = 0;
  dev->super.fill_image = probe_image;
  dev->super.fill_path = probe_fill_path;
  dev->super.drop_device = drop_probe;  // the list lives until the filter is done
  pdf::run_page_every_layer(pp, &dev->super, page.cookie());
  page.check_deadline();
  if (!dev->hides) return sources;

  Blanking blanking{};
  blanking.draws = dev->draws;
  blanking.count = dev->count;
  blanking.covers = dev->covers;
  blanking.cover_count = dev->cover_count;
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
