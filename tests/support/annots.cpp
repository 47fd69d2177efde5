/*
 * Builds and inspects PDFs for tests directly on MuPDF's object API. The writing helpers change a
 * document the caller has open and leave saving to the caller; most reading helpers open the file
 * at a path and return plain values that outlive it. MuPDF reports errors with longjmp, which
 * skips C++ destructors, so the guarded lambdas work on raw pointers and plain variables, and
 * strings, vectors and owning handles stay outside them.
 */
#include "support/annots.h"

#include <cstdlib>
#include <stdexcept>

#include "app/pdf_utils.h"
#include "support/support.h"

namespace xov::testing {

using pdf::ctx;
using pdf::guard;

namespace {

// Appends a new annotation dictionary to the page's /Annots; returns it
// (borrowed: the document keeps it).
pdf_obj* new_annot(pdf_document* doc, int page, const char* subtype, fz_rect rect) {
  pdf_obj* annot = nullptr;
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* page_obj = pdf_lookup_page_obj(c, doc, page);
    pdf_obj* annots = pdf_dict_get(c, page_obj, PDF_NAME(Annots));
    // A page without annotations has no /Annots, and a missing entry is not an array, so one is
    // created. The 4 is an initial capacity, not a limit.
    if (!pdf_is_array(c, annots)) annots = pdf_dict_put_array(c, page_obj, PDF_NAME(Annots), 4);
    pdf_obj* dict = pdf_new_dict(c, doc, 8);
    pdf_dict_put(c, dict, PDF_NAME(Type), PDF_NAME(Annot));
    pdf_dict_put_name(c, dict, PDF_NAME(Subtype), subtype);
    // The file stores /Rect in PDF user space, so the caller's rectangle is converted using the
    // page's dictionary.
    pdf_dict_put_rect(c, dict, PDF_NAME(Rect), to_user_space(c, page_obj, rect));
    pdf_dict_put(c, dict, PDF_NAME(P), page_obj);
    // Both calls take over the reference they are given: the dictionary passes to the document,
    // and the new indirect reference to /Annots. Nothing is left to drop, and the returned pointer
    // stays valid while the array holds it.
    annot = pdf_add_object_drop(c, doc, dict);
    pdf_array_push_drop(c, annots, annot);
  });
  return annot;
}

}  // namespace

void add_annot(pdf_document* doc, int page, const char* subtype, fz_rect rect) {
  pdf_obj* a = new_annot(doc, page, subtype, rect);
  guard([&] { pdf_dict_put_text_string(ctx(), a, PDF_NAME(Contents), "nota"); });
}

void add_link(pdf_document* doc, int page, fz_rect rect, const std::string& uri) {
  pdf_obj* a = new_annot(doc, page, "Link", rect);
  const char* u = uri.c_str();
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* action = pdf_dict_put_dict(c, a, PDF_NAME(A), 2);
    pdf_dict_put(c, action, PDF_NAME(S), PDF_NAME(URI));
    // The address is stored byte for byte, without the text-string encoding that /Contents gets.
    pdf_dict_put_string(c, action, PDF_NAME(URI), u, strlen(u));
  });
}

// One dictionary serves as both the form field and its widget, so it has to be listed twice: in
// the page's /Annots, done by new_annot, and in the form's /Fields, done at the end.
void add_text_field(pdf_document* doc, int page, fz_rect rect, const std::string& name,
                    const std::string& value) {
  pdf_obj* w = new_annot(doc, page, "Widget", rect);
  const char* n = name.c_str();
  const char* v = value.c_str();
  guard([&] {
    fz_context* c = ctx();
    pdf_dict_put(c, w, PDF_NAME(FT), PDF_NAME(Tx));
    pdf_dict_put_text_string(c, w, PDF_NAME(T), n);
    pdf_dict_put_text_string(c, w, PDF_NAME(V), v);
    pdf_dict_put_int(c, w, PDF_NAME(F), 4);
    pdf_obj* mk = pdf_dict_put_dict(c, w, PDF_NAME(MK), 1);
    // The number of components selects the colour space; three make it RGB, here yellow.
    pdf_obj* bg = pdf_dict_put_array(c, mk, PDF_NAME(BG), 3);
    pdf_array_push_real(c, bg, 1);
    pdf_array_push_real(c, bg, 1);
    pdf_array_push_real(c, bg, 0);
    pdf_obj* root = pdf_dict_get(c, pdf_trailer(c, doc), PDF_NAME(Root));
    pdf_obj* form = pdf_dict_get(c, root, PDF_NAME(AcroForm));
    // The form and its field list are created only when absent, so a second call adds its field to
    // the first one's list.
    if (!pdf_is_dict(c, form)) form = pdf_dict_put_dict(c, root, PDF_NAME(AcroForm), 2);
    pdf_obj* fields = pdf_dict_get(c, form, PDF_NAME(Fields));
    if (!pdf_is_array(c, fields)) fields = pdf_dict_put_array(c, form, PDF_NAME(Fields), 2);
    // This push takes a reference of its own, unlike the _drop variant, because `w` is only
    // borrowed from /Annots.
    pdf_array_push(c, fields, w);
  });
}

void set_info(pdf_document* doc, const std::string& key, const std::string& value) {
  const char* k = key.c_str();
  const char* v = value.c_str();
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* trailer = pdf_trailer(c, doc);
    pdf_obj* info = pdf_dict_get(c, trailer, PDF_NAME(Info));
    if (!pdf_is_dict(c, info)) {
      info = pdf_add_new_dict(c, doc, 4);
      // The trailer takes over the reference, and `info` remains usable because the trailer now
      // holds it.
      pdf_dict_put_drop(c, trailer, PDF_NAME(Info), info);
    }
    pdf_dict_puts_drop(c, info, k, pdf_new_text_string(c, v));
  });
}

void set_xmp(pdf_document* doc, const std::string& xml) {
  const auto* data = reinterpret_cast<const unsigned char*>(xml.data());
  const std::size_t len = xml.size();
  guard([&] {
    fz_context* c = ctx();
    fz_buffer* buf = fz_new_buffer_from_copied_data(c, data, len);
    pdf_obj* meta = nullptr;
    pdf_obj* stm = nullptr;
    // Both pointers change inside fz_try and are read in fz_always; without fz_var their values
    // could be lost when an error jumps out.
    fz_var(meta);
    fz_var(stm);
    fz_try(c) {
      meta = pdf_new_dict(c, doc, 2);
      pdf_dict_put(c, meta, PDF_NAME(Type), PDF_NAME(Metadata));
      pdf_dict_put(c, meta, PDF_NAME(Subtype), PDF_NAME(XML));
      // The final 0 says that the buffer holds plain data, not bytes already compressed.
      stm = pdf_add_stream(c, doc, buf, meta, 0);
      pdf_obj* root = pdf_dict_get(c, pdf_trailer(c, doc), PDF_NAME(Root));
      pdf_dict_put(c, root, PDF_NAME(Metadata), stm);
    }
    // Runs on success and on error. The catalogue holds its own reference to the stream, so
    // dropping these is right in both cases, and dropping a null pointer does nothing.
    fz_always(c) {
      pdf_drop_obj(c, stm);
      pdf_drop_obj(c, meta);
      fz_drop_buffer(c, buf);
    }
    fz_catch(c) { fz_rethrow(c); }
  });
}

PageExtras page_extras(const std::string& path, int page) {
  pdf::Document doc = pdf::open_pdf(path);
  pdf::Page p = doc.load_page(page);
  pdf_page* pp = p.pdf();
  fz_page* fp = p.get();
  PageExtras e;
  guard([&] {
    fz_context* c = ctx();
    // MuPDF keeps widgets and links out of this list, so the three counts do not overlap. The
    // links are a list the caller owns, hence the drop; annotations and widgets belong to the
    // page.
    for (pdf_annot* a = pdf_first_annot(c, pp); a; a = pdf_next_annot(c, a)) ++e.annots;
    for (pdf_annot* w = pdf_first_widget(c, pp); w; w = pdf_next_widget(c, w)) ++e.widgets;
    fz_link* links = fz_load_links(c, fp);
    for (fz_link* l = links; l; l = l->next) ++e.links;
    fz_drop_link(c, links);
  });
  return e;
}

// Compares /T only for the entries directly in /Fields, without descending into child fields. With
// duplicate names the last one wins, and a missing field gives an empty string.
std::string field_value(const std::string& path, const std::string& name) {
  pdf::Document doc = pdf::open_pdf(path);
  pdf_document* d = doc.pdf();
  const char* n = name.c_str();
  const char* value = nullptr;
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* fields = pdf_dict_getl(c, pdf_trailer(c, d), PDF_NAME(Root), PDF_NAME(AcroForm),
                                    PDF_NAME(Fields), nullptr);
    for (int i = 0; i < pdf_array_len(c, fields); ++i) {
      pdf_obj* f = pdf_array_get(c, fields, i);
      if (strcmp(pdf_dict_get_text_string(c, f, PDF_NAME(T)), n) == 0) {
        value = pdf_dict_get_text_string(c, f, PDF_NAME(V));
      }
    }
  });
  // The text belongs to the document, so it is copied into the returned string before `doc` is
  // destroyed.
  return value ? value : "";
}

// A missing key and an empty value both come back as an empty string.
std::string info_entry(const std::string& path, const std::string& key) {
  pdf::Document doc = pdf::open_pdf(path);
  pdf_document* d = doc.pdf();
  const char* k = key.c_str();
  const char* value = nullptr;
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* info = pdf_dict_get(c, pdf_trailer(c, d), PDF_NAME(Info));
    value = pdf_to_text_string(c, pdf_dict_gets(c, info, k));
  });
  return value ? value : "";
}

bool has_xmp(const std::string& path) {
  pdf::Document doc = pdf::open_pdf(path);
  pdf_document* d = doc.pdf();
  int present = 0;
  guard([&] {
    fz_context* c = ctx();
    present =
        pdf_dict_getl(c, pdf_trailer(c, d), PDF_NAME(Root), PDF_NAME(Metadata), nullptr) != nullptr;
  });
  return present != 0;
}

// Searches streams after their filters are undone, so compressed content is covered. Strings in
// ordinary objects are not searched, and page text is found only if its bytes stand together in
// the stream. Numbering starts at 1 because object 0 heads the free list.
bool any_stream_contains(const std::string& path, const std::string& needle) {
  pdf::Document doc = pdf::open_pdf(path);
  pdf_document* d = doc.pdf();
  int count = 0;
  guard([&] { count = pdf_xref_len(ctx(), d); });
  for (int num = 1; num < count; ++num) {
    fz_buffer* raw = nullptr;
    guard([&] {
      fz_context* c = ctx();
      if (pdf_obj_num_is_stream(c, d, num)) raw = pdf_load_stream_number(c, d, num);
    });
    if (!raw) continue;
    pdf::BufferHandle buf(raw);
    unsigned char* data = nullptr;
    const std::size_t len = fz_buffer_storage(ctx(), raw, &data);
    if (std::string_view(reinterpret_cast<const char*>(data), len).find(needle) !=
        std::string_view::npos) {
      return true;
    }
  }
  return false;
}

namespace {

// Object `obj` of `d`, an image XObject, decoded to RGB.
PdfImage decode_image(pdf_document* d, pdf_obj* obj) {
  PdfImage img;
  fz_image* image = nullptr;
  fz_pixmap* pix = nullptr;
  fz_buffer* raw = nullptr;
  // Stays empty when the image has no filter or an array of them; only a single name is recorded.
  const char* filter = "";
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* f = pdf_dict_get(c, obj, PDF_NAME(Filter));
    if (pdf_is_name(c, f)) filter = pdf_to_name(c, f);
    // These are the bytes as stored in the file, still encoded, while the pixmap below holds the
    // decoded picture.
    raw = pdf_load_raw_stream(c, obj);
    image = pdf_load_image(c, d, obj);
    fz_pixmap* decoded = fz_get_pixmap_from_image(c, image, nullptr, nullptr, nullptr, nullptr);
    // The inner block drops the intermediate pixmap even if the conversion fails. The last
    // argument leaves out alpha, which gives exactly three bytes per pixel.
    fz_try(c) {
      pix = fz_convert_pixmap(c, decoded, fz_device_rgb(c), nullptr, nullptr,
                              fz_default_color_params, 0);
    }
    fz_always(c) { fz_drop_pixmap(c, decoded); }
    fz_catch(c) { fz_rethrow(c); }
  });
  pdf::ImageHandle image_owner(image);
  pdf::PixmapHandle pix_owner(pix);
  pdf::BufferHandle raw_owner(raw);
  img.filter = filter;
  img.width = fz_pixmap_width(ctx(), pix);
  img.height = fz_pixmap_height(ctx(), pix);
  const unsigned char* s = fz_pixmap_samples(ctx(), pix);
  const std::ptrdiff_t stride = fz_pixmap_stride(ctx(), pix);
  // Rows are copied one at a time because the stride may be larger than the pixels need. In the
  // result, pixel (x, y) starts at (y * width + x) * 3.
  for (int y = 0; y < img.height; ++y) {
    img.rgb.insert(img.rgb.end(), s + y * stride, s + y * stride + img.width * 3);
  }
  unsigned char* data = nullptr;
  const std::size_t len = fz_buffer_storage(ctx(), raw, &data);
  img.raw.assign(reinterpret_cast<const char*>(data), len);
  return img;
}

// Stencil masks are left out: they carry a shape to paint through, not colours of their own.
bool is_image(pdf_obj* obj) {
  int yes = 0;
  guard([&] {
    fz_context* c = ctx();
    yes = pdf_is_stream(c, obj) &&
          pdf_name_eq(c, pdf_dict_get(c, obj, PDF_NAME(Subtype)), PDF_NAME(Image)) &&
          !pdf_dict_get_bool(c, obj, PDF_NAME(ImageMask));
  });
  return yes != 0;
}

}  // namespace

// Looks only at the XObjects in the page's own /Resources; images inside form XObjects, inline
// images and inherited resources are not returned.
std::vector<PdfImage> page_images(const std::string& path, int page) {
  pdf::Document doc = pdf::open_pdf(path);
  pdf_document* d = doc.pdf();
  pdf_obj* xobjects = nullptr;
  int count = 0;
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* page_obj = pdf_lookup_page_obj(c, d, page);
    xobjects = pdf_dict_getl(c, page_obj, PDF_NAME(Resources), PDF_NAME(XObject), nullptr);
    count = pdf_dict_len(c, xobjects);
  });
  std::vector<PdfImage> out;
  for (int i = 0; i < count; ++i) {
    pdf_obj* obj = nullptr;
    guard([&] { obj = pdf_dict_get_val(ctx(), xobjects, i); });
    if (is_image(obj)) out.push_back(decode_image(d, obj));
  }
  return out;
}

// Goes through the object table instead of the pages, so it also finds images that no page uses,
// as well as soft masks, which are image objects too.
std::vector<PdfImage> file_images(const std::string& path) {
  pdf::Document doc = pdf::open_pdf(path);
  pdf_document* d = doc.pdf();
  std::vector<PdfImage> out;
  for (int num = 1, n = pdf::obj::xref_len(d); num < n; ++num) {
    pdf_obj* obj = nullptr;
    guard([&] { obj = pdf_new_indirect(ctx(), d, num, 0); });
    pdf::ObjHandle owner(obj);
    if (is_image(obj)) out.push_back(decode_image(d, obj));
  }
  return out;
}

// Each channel must differ by less than 40: against a red of 255, a value of 216 matches and 215
// does not.
bool any_pixel_near(const PdfImage& image, Rgb colour) {
  for (std::size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
    if (std::abs(image.rgb[i] - colour.r) < 40 && std::abs(image.rgb[i + 1] - colour.g) < 40 &&
        std::abs(image.rgb[i + 2] - colour.b) < 40) {
      return true;
    }
  }
  return false;
}

// Counts resource names, so one font listed under two names counts twice.
int page_font_count(const std::string& path, int page) {
  pdf::Document doc = pdf::open_pdf(path);
  pdf_document* d = doc.pdf();
  int n = 0;
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* page_obj = pdf_lookup_page_obj(c, d, page);
    n = pdf_dict_len(c, pdf_dict_getl(c, page_obj, PDF_NAME(Resources), PDF_NAME(Font), nullptr));
  });
  return n;
}

Rgb pixel_at(const std::string& path, int page, double x, double y) {
  pdf::Document doc = pdf::open_pdf(path);
  pdf::Page p = doc.load_page(page);
  pdf::PixmapHandle pix = pdf::render_rgb(p, 1.0);
  fz_pixmap* pm = pix.get();
  const int px = static_cast<int>(x);
  const int py = static_cast<int>(y);
  if (px < 0 || py < 0 || px >= fz_pixmap_width(ctx(), pm) || py >= fz_pixmap_height(ctx(), pm)) {
    throw std::out_of_range("pixel outside the page");
  }
  // Rows are `stride` bytes apart and pixels three: with a stride of 1836, pixel (10, 2) starts at
  // byte 2 * 1836 + 30 = 3702.
  const unsigned char* s = fz_pixmap_samples(ctx(), pm) + py * fz_pixmap_stride(ctx(), pm) + px * 3;
  return {s[0], s[1], s[2]};
}

namespace {

// The fz_device must stay the first member, since the callbacks cast the device pointer back to
// the whole struct. MuPDF allocates and frees it as raw memory without running constructors or
// destructors, which is why the boxes are a fixed array and not a vector.
struct PathProbe {
  fz_device super;
  fz_rect boxes[4096];
  int count;
};

void probe_path(fz_context* c, fz_device* d, const fz_path* path, fz_matrix ctm) {
  auto* probe = reinterpret_cast<PathProbe*>(d);
  // Boxes after the first 4096 are dropped. The null stroke state means that a stroked line is
  // measured by its geometry, without its width.
  if (probe->count < 4096) probe->boxes[probe->count++] = fz_bound_path(c, path, nullptr, ctm);
}

void probe_fill(fz_context* c, fz_device* d, const fz_path* path, int, fz_matrix ctm,
                fz_colorspace*, const float*, float, fz_color_params) {
  probe_path(c, d, path, ctm);
}

void probe_stroke(fz_context* c, fz_device* d, const fz_path* path, const fz_stroke_state*,
                  fz_matrix ctm, fz_colorspace*, const float*, float, fz_color_params) {
  probe_path(c, d, path, ctm);
}

// Clip paths are recorded too, although they paint nothing by themselves.
void probe_clip(fz_context* c, fz_device* d, const fz_path* path, int, fz_matrix ctm, fz_rect) {
  probe_path(c, d, path, ctm);
}

}  // namespace

// Runs the page through a device that only notes path boxes, in drawing order. MuPDF skips
// callbacks left unset, so text and images leave no entry. The boxes are copied out before the
// handle releases the device.
std::vector<fz_rect> painted_paths(pdf::Page& page) {
  auto* dev = reinterpret_cast<PathProbe*>(pdf::call<fz_device*>(
      [](fz_context* c) { return fz_new_device_of_size(c, sizeof(PathProbe)); }));
  pdf::DeviceHandle owner(&dev->super);
  dev->count = 0;
  dev->super.fill_path = probe_fill;
  dev->super.stroke_path = probe_stroke;
  dev->super.clip_path = probe_clip;
  pdf::run_page(page.get(), &dev->super, nullptr);
  return std::vector<fz_rect>(dev->boxes, dev->boxes + dev->count);
}

}  // namespace xov::testing
