#include <algorithm>
#include <cmath>
#include <vector>

#include "app/pdf_utils.h"
#include "app/unicode.h"

namespace xov::pdf {

namespace {

// A page that shows fewer characters than this (the share of one page in
// the document's length test) holds no text of its own worth the name ...
constexpr long long kScannedShownLimit = 40;
// ... nor does one whose shown text takes less than this share of its area:
// a few lines, such as the signature stamp a court or a registry prints over
// every page of a scanned filing (a page of body text takes half of it).
constexpr double kScannedTextCover = 0.1;
// A page with little text is a scan when pictures cover at least this share
// of it ...
constexpr double kScannedCover = 0.5;
// ... and one with no text of its own is a page of pictures when they cover
// this much: one side of an identity card pasted at its size into a letter
// takes 7% of the page; a logo or a signature takes less.
constexpr double kPicturePageCover = 0.05;

// ---- Whether the page draws pictures at all ---------------------------------

// True when a content stream may hold an inline image: a "BI" token.
bool has_inline_image(pdf_obj* stream) {
  fz_buffer* raw = nullptr;
  guard([&] { raw = pdf_load_stream(ctx(), stream); });
  const BufferHandle buf(raw);
  unsigned char* data = nullptr;
  const std::size_t n = fz_buffer_storage(ctx(), raw, &data);
  auto delimiter = [&](std::size_t i) {
    if (i >= n) return true;
    const unsigned char b = data[i];
    return b <= ' ' || b == '/' || b == '[' || b == '<' || b == '(' || b == '%';
  };
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (data[i] == 'B' && data[i + 1] == 'I' && (i == 0 || delimiter(i - 1)) && delimiter(i + 2)) {
      return true;
    }
  }
  return false;
}

// True when the resources hold an image, a pattern or a Type 3 font (both
// can draw images), or a form that holds or draws one. Past `budget`
// objects the answer is yes.
bool resources_draw_pictures(pdf_obj* resources, std::vector<int>& seen, int& budget) {
  if (!resources) return false;
  int n = 0;
  bool other = false;
  pdf_obj* xobjects = nullptr;
  guard([&] {
    fz_context* c = ctx();
    xobjects = pdf_dict_get(c, resources, PDF_NAME(XObject));
    n = pdf_dict_len(c, xobjects);
    other = pdf_dict_len(c, pdf_dict_get(c, resources, PDF_NAME(Pattern))) > 0;
    pdf_obj* fonts = pdf_dict_get(c, resources, PDF_NAME(Font));
    for (int i = 0, nf = pdf_dict_len(c, fonts); i < nf && !other; ++i) {
      other = pdf_name_eq(c, pdf_dict_get(c, pdf_dict_get_val(c, fonts, i), PDF_NAME(Subtype)),
                          PDF_NAME(Type3));
    }
  });
  if (other) return true;
  for (int i = 0; i < n; ++i) {
    if (--budget < 0) return true;
    pdf_obj* form = nullptr;
    pdf_obj* form_res = nullptr;
    int image = 0;
    int num = 0;
    guard([&] {
      fz_context* c = ctx();
      pdf_obj* x = pdf_dict_get_val(c, xobjects, i);
      pdf_obj* subtype = pdf_dict_get(c, x, PDF_NAME(Subtype));
      image = pdf_name_eq(c, subtype, PDF_NAME(Image));
      if (!image && pdf_is_stream(c, x) && pdf_name_eq(c, subtype, PDF_NAME(Form))) {
        form = x;
        num = pdf_to_num(c, x);
        form_res = pdf_dict_get(c, x, PDF_NAME(Resources));
        if (!form_res) form_res = resources;
      }
    });
    if (image) return true;
    if (!form || std::find(seen.begin(), seen.end(), num) != seen.end()) continue;
    seen.push_back(num);
    if (has_inline_image(form) || resources_draw_pictures(form_res, seen, budget)) return true;
  }
  return false;
}

// ---- The run -----------------------------------------------------------------

struct Seen {
  fz_image* image;  // kept
  fz_matrix ctm;
};

// Its callbacks are called from inside MuPDF's interpreter: they allocate
// with MuPDF (whose failures unwind to the run's own fz_try) and hold no C++
// object.
struct DrawingProbe {
  fz_device super;
  Seen* seen;
  int count;
  int capacity;
  long long shown;
  double shown_area;  // em squares of the shown characters, in page space
};

void remember(fz_context* c, fz_device* dev, fz_image* image, fz_matrix ctm) {
  auto* p = reinterpret_cast<DrawingProbe*>(dev);
  if (p->count == p->capacity) {
    const int capacity = p->capacity ? p->capacity * 2 : 8;
    p->seen = fz_realloc_array(c, p->seen, capacity, Seen);
    p->capacity = capacity;
  }
  p->seen[p->count].image = fz_keep_image(c, image);
  p->seen[p->count].ctm = ctm;
  ++p->count;
}

void probe_fill_image(fz_context* c, fz_device* dev, fz_image* image, fz_matrix ctm, float,
                      fz_color_params) {
  remember(c, dev, image, ctm);
}

void probe_fill_image_mask(fz_context* c, fz_device* dev, fz_image* image, fz_matrix ctm,
                           fz_colorspace*, const float*, float, fz_color_params) {
  remember(c, dev, image, ctm);
}

void probe_clip_image_mask(fz_context* c, fz_device* dev, fz_image* image, fz_matrix ctm, fz_rect) {
  remember(c, dev, image, ctm);
}

// Characters of the text that shows, white space left out, and the area of
// their em squares (size, scaling and slant included); invisible text
// (render mode 3) is not counted.
void probe_text(fz_context*, fz_device* dev, const fz_text* text, fz_matrix ctm, bool shown) {
  if (!shown) return;
  auto* p = reinterpret_cast<DrawingProbe*>(dev);
  for (const fz_text_span* span = text->head; span; span = span->next) {
    long long n = 0;
    for (int i = 0; i < span->len; ++i) {
      const int ucs = span->items[i].ucs;
      if (ucs < 0 || !text::is_space(static_cast<char32_t>(ucs))) ++n;
    }
    const fz_matrix m = fz_concat(span->trm, ctm);
    const double em = std::fabs(static_cast<double>(m.a) * m.d - static_cast<double>(m.b) * m.c);
    p->shown += n;
    if (std::isfinite(em)) p->shown_area += em * static_cast<double>(n);
  }
}

void probe_drop(fz_context* c, fz_device* dev) {
  auto* p = reinterpret_cast<DrawingProbe*>(dev);
  for (int i = 0; i < p->count; ++i) fz_drop_image(c, p->seen[i].image);
  fz_free(c, p->seen);
  p->seen = nullptr;
  p->count = p->capacity = 0;
}

}  // namespace

bool may_draw_pictures(Page& page) {
  pdf_page* pp = page.pdf();
  if (!pp) return true;
  pdf_obj* resources = nullptr;
  pdf_obj* contents = nullptr;
  int parts = 0;
  bool is_array = false;
  guard([&] {
    fz_context* c = ctx();
    resources = pdf_page_resources(c, pp);
    contents = pdf_page_contents(c, pp);
    is_array = pdf_is_array(c, contents);
    parts = is_array ? pdf_array_len(c, contents) : 1;
  });
  std::vector<int> seen;
  int budget = 4096;
  if (resources_draw_pictures(resources, seen, budget)) return true;
  for (int i = 0; i < parts; ++i) {
    pdf_obj* s = nullptr;
    guard([&] {
      pdf_obj* o = is_array ? pdf_array_get(ctx(), contents, i) : contents;
      if (pdf_is_stream(ctx(), o)) s = o;
    });
    if (s && has_inline_image(s)) return true;
  }
  return false;
}

bool PageDrawing::looks_scanned() const {
  if (shown_characters < kScannedShownLimit) return picture_cover >= kPicturePageCover;
  return picture_cover >= kScannedCover && shown_text_cover < kScannedTextCover;
}

PageDrawing page_drawing(Page& page) {
  PageDrawing out;
  if (!may_draw_pictures(page)) return out;
  DrawingProbe* probe = nullptr;
  guard([&] {
    fz_context* c = ctx();
    probe = reinterpret_cast<DrawingProbe*>(fz_new_device_of_size(c, sizeof(DrawingProbe)));
    probe->seen = nullptr;
    probe->count = probe->capacity = 0;
    probe->shown = 0;
    probe->shown_area = 0;
    probe->super.fill_image = probe_fill_image;
    probe->super.fill_image_mask = probe_fill_image_mask;
    probe->super.clip_image_mask = probe_clip_image_mask;
    probe->super.drop_device = probe_drop;
  });
  DeviceHandle owner(&probe->super);
  route_text<probe_text>(&probe->super);
  run_page(page.get(), &probe->super, page.cookie());
  page.check_deadline();

  const fz_rect bounds = page.bounds();
  const double page_area = static_cast<double>(bounds.x1 - bounds.x0) * (bounds.y1 - bounds.y0);
  double covered = 0;
  out.pictures.reserve(static_cast<std::size_t>(probe->count));
  for (int i = 0; i < probe->count; ++i) {
    const Seen& s = probe->seen[i];
    const fz_rect r = fz_intersect_rect(fz_transform_rect(fz_unit_rect, s.ctm), bounds);
    if (!fz_is_empty_rect(r)) covered += static_cast<double>(r.x1 - r.x0) * (r.y1 - r.y0);
    out.pictures.push_back({ImageHandle(fz_keep_image(ctx(), s.image)), s.ctm});
  }
  out.shown_characters = probe->shown;
  out.picture_cover = page_area > 0 ? std::min(1.0, covered / page_area) : 0;
  out.shown_text_cover = page_area > 0 ? std::min(1.0, probe->shown_area / page_area) : 0;
  return out;
}

}  // namespace xov::pdf
