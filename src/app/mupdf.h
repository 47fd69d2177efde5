#pragma once
// The engine's one door to MuPDF: the contexts, the bridge from MuPDF's
// fz_try/fz_catch to C++ exceptions, owning handles, and small guarded
// accessors for PDF objects.
//
// Contexts: one root context is created on first use, with MuPDF's locks so
// that several threads may use it; every thread that calls `ctx()` gets a
// context of its own cloned from the root (sharing its store, fonts and
// document handlers) and dropped when the thread ends. A MuPDF object may be
// dropped on another thread than the one that made it, but a document and
// everything loaded from it is used by one thread at a time.
//
// The bridge: `guard` runs a body of plain C calls on raw pointers inside
// fz_try and, when MuPDF throws, throws PdfError after the block. Bodies must
// hold no object with a destructor, must not allocate or throw in C++, and
// must not return from the enclosing function: a MuPDF error longjmps out of
// them.

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace xov::pdf {

// The calling thread's MuPDF context. MuPDF's warnings and error messages are
// kept off both standard streams.
fz_context* ctx();

// While alive, makes `ctx()` on the constructing thread return a context of
// its own that shares nothing (store, fonts, glyph cache, locks) with any
// other, so that a thread working alone on its own document takes no lock
// that another thread holds. Everything made under it must be dropped
// before it ends and must never reach another thread. One at a time per
// thread; not movable.
class IsolatedContext {
 public:
  IsolatedContext();
  ~IsolatedContext();
  IsolatedContext(const IsolatedContext&) = delete;
  IsolatedContext& operator=(const IsolatedContext&) = delete;
};

// A failure raised by MuPDF, with MuPDF's error code and message.
class PdfError : public std::runtime_error {
 public:
  PdfError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

template <class Body>
void guard(Body&& body) {
  fz_context* c = ctx();
  int code = 0;
  char message[256] = {0};
  fz_try(c) { body(); }
  fz_catch(c) {
    code = fz_caught(c);
    if (code == 0) code = FZ_ERROR_GENERIC;
    fz_strlcpy(message, fz_caught_message(c), sizeof message);
  }
  if (code) throw PdfError(code, message);
}

// Runs one MuPDF call `f(ctx)` inside `guard` and returns its value.
template <class R, class F>
R call(F&& f) {
  R r{};
  fz_context* c = ctx();
  guard([&] { r = f(c); });
  return r;
}

// Owns one reference to a MuPDF object and drops it in its destructor.
template <class T, void (*Drop)(fz_context*, T*)>
class Handle {
 public:
  Handle() = default;
  explicit Handle(T* p) : p_(p) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* release() { return std::exchange(p_, nullptr); }
  void reset(T* p = nullptr) {
    if (p_) Drop(ctx(), p_);  // fz_drop_* never throws
    p_ = p;
  }

 private:
  T* p_ = nullptr;
};

using DocumentHandle = Handle<fz_document, fz_drop_document>;
using PageHandle = Handle<fz_page, fz_drop_page>;
using StextHandle = Handle<fz_stext_page, fz_drop_stext_page>;
using PixmapHandle = Handle<fz_pixmap, fz_drop_pixmap>;
using BufferHandle = Handle<fz_buffer, fz_drop_buffer>;
using ObjHandle = Handle<pdf_obj, pdf_drop_obj>;
using ImageHandle = Handle<fz_image, fz_drop_image>;
using DeviceHandle = Handle<fz_device, fz_drop_device>;

// Runs a page through `dev` under `cookie` (MuPDF stops at the next
// operator once the cookie's abort flag is raised) and closes the device.
// A MuPDF failure throws PdfError. The device stays the caller's, to drop
// whether the run finished or not (a DeviceHandle does).
void run_page(fz_page* page, fz_device* dev, fz_cookie* cookie);
// The same for the page's contents alone, without annotations and widgets.
void run_page_contents(fz_page* page, fz_device* dev, fz_cookie* cookie);
// Runs a PDF page (content and annotations) with every optional content
// group shown, the layers switched off included: what a reader who turns
// every layer on sees.
void run_page_every_layer(pdf_page* page, fz_device* dev, fz_cookie* cookie);
// The same for a recorded display list, all of it.
void run_display_list(fz_display_list* list, fz_device* dev, fz_cookie* cookie);

// A structured-text page of `bounds` filled by `run(c, dev)`, which runs
// content into the text device `dev` made with `options`. `run` makes plain
// C calls only: it runs inside a guarded body. The device is closed and
// dropped here; when MuPDF fails nothing is left behind and PdfError is
// thrown.
template <class Run>
StextHandle collect_stext(fz_rect bounds, const fz_stext_options& options, Run&& run) {
  fz_stext_page* page = nullptr;
  guard([&] {
    fz_context* c = ctx();
    fz_device* dev = nullptr;
    fz_var(dev);
    page = fz_new_stext_page(c, bounds);
    fz_try(c) {
      dev = fz_new_stext_device(c, page, &options);
      run(c, dev);
      fz_close_device(c, dev);
    }
    fz_always(c) { fz_drop_device(c, dev); }
    fz_catch(c) {
      fz_drop_stext_page(c, page);
      page = nullptr;
      fz_rethrow(c);
    }
  });
  return StextHandle(page);
}

// The clip of what a device is drawn now: MuPDF keeps, for every device, the
// stack of the clips, soft masks, groups and tiles open around the drawing,
// each with the box it leaves. With `plain`, whether all of them are clips
// (no transparency group, soft mask or tile). Infinite outside them all.
inline fz_rect device_clip(const fz_device* dev, bool* plain = nullptr) {
  if (plain) {
    *plain = true;
    for (int i = 0; i < dev->container_len; ++i) {
      if (dev->container[i].type != fz_device_container_stack_is_clip) *plain = false;
    }
  }
  return dev->container_len > 0 ? dev->container[dev->container_len - 1].scissor : fz_infinite_rect;
}

// Points the five text callbacks of a device at `OnText`: `shown` is false
// for what reaches ignore_text (text drawn invisibly, render mode 3) and
// true for filled, stroked and clipping text.
template <void (*OnText)(fz_context*, fz_device*, const fz_text*, fz_matrix, bool shown)>
void route_text(fz_device* dev) {
  dev->fill_text = [](fz_context* c, fz_device* d, const fz_text* text, fz_matrix ctm,
                      fz_colorspace*, const float*, float,
                      fz_color_params) { OnText(c, d, text, ctm, true); };
  dev->stroke_text = [](fz_context* c, fz_device* d, const fz_text* text, const fz_stroke_state*,
                        fz_matrix ctm, fz_colorspace*, const float*, float,
                        fz_color_params) { OnText(c, d, text, ctm, true); };
  dev->clip_text = [](fz_context* c, fz_device* d, const fz_text* text, fz_matrix ctm, fz_rect) {
    OnText(c, d, text, ctm, true);
  };
  dev->clip_stroke_text = [](fz_context* c, fz_device* d, const fz_text* text,
                             const fz_stroke_state*, fz_matrix ctm,
                             fz_rect) { OnText(c, d, text, ctm, true); };
  dev->ignore_text = [](fz_context* c, fz_device* d, const fz_text* text, fz_matrix ctm) {
    OnText(c, d, text, ctm, false);
  };
}

// Guarded calls on a loaded PDF page and the annotations MuPDF keeps for it.
fz_matrix page_transform(pdf_page* page);
pdf_annot* first_widget(pdf_page* page);
pdf_annot* next_widget(pdf_annot* widget);
pdf_obj* annot_obj(pdf_annot* annot);
void delete_annot(pdf_page* page, pdf_annot* annot);
// The annotation type a /Subtype name stands for; PDF_ANNOT_UNKNOWN for any
// other name.
enum pdf_annot_type annot_type_of(const std::string& subtype);

// Guarded accessors of PDF objects, for code that walks a document's objects
// in plain C++. Borrowed results (`get`, `item`, `resolve`, ...) stay valid
// while the object that holds them does; results in an ObjHandle are new
// references.
namespace obj {

bool is_dict(pdf_obj* o);
bool is_array(pdf_obj* o);
bool is_string(pdf_obj* o);
bool is_name(pdf_obj* o);
bool is_indirect(pdf_obj* o);
pdf_obj* resolve(pdf_obj* o);
pdf_obj* get(pdf_obj* dict, pdf_obj* key);
// For keys that MuPDF has no static name for.
pdf_obj* gets(pdf_obj* dict, const char* key);
pdf_obj* get_inheritable(pdf_obj* dict, pdf_obj* key);
int get_int(pdf_obj* dict, pdf_obj* key);
fz_rect get_rect(pdf_obj* dict, pdf_obj* key);
int dict_len(pdf_obj* o);
int array_len(pdf_obj* o);
pdf_obj* item(pdf_obj* array, int i);
bool name_is(pdf_obj* o, pdf_obj* name);
std::string name_of(pdf_obj* o);
// The text of a string object (PDFDocEncoding or UTF-16 decoded) or of a
// name; empty for anything else.
std::string text_of(pdf_obj* o);
// The bytes of a string object as they stand; empty for anything else.
std::string bytes_of(pdf_obj* o);
int count_pages(pdf_document* d);
pdf_obj* page_obj(pdf_document* d, int i);
pdf_obj* catalog(pdf_document* d);
void del(pdf_obj* dict, pdf_obj* key);
void dels(pdf_obj* dict, const char* key);
void put(pdf_obj* dict, pdf_obj* key, pdf_obj* val);
void put_int(pdf_obj* dict, pdf_obj* key, int v);
void put_at(pdf_obj* array, int i, pdf_obj* val);
void remove_at(pdf_obj* array, int i);
// Deletes every entry of a dictionary: an object that something may still
// reference keeps nothing.
void clear(pdf_obj* dict);
ObjHandle empty_string();
ObjHandle new_indirect(pdf_document* d, int num);

// The document's objects by number.
int xref_len(pdf_document* d);
// Throws PdfError when the object cannot be loaded.
ObjHandle load(pdf_document* d, int num);
bool num_is_stream(pdf_document* d, int num);
void update_object(pdf_document* d, int num, pdf_obj* val);
// Replaces the data of the stream `ref` points at with the bytes of `buf`,
// taken as not compressed.
void update_stream(pdf_document* d, pdf_obj* ref, fz_buffer* buf);
// A new stream object holding the bytes of `buf`, taken as not compressed.
ObjHandle add_stream(pdf_document* d, fz_buffer* buf);
// Calls `fn` with every object of the document's cross-reference table.
// Objects that cannot be loaded are skipped: they cannot be written either.
void for_each_object(pdf_document* d, const std::function<void(int, pdf_obj*)>& fn);
// The keys of a dictionary, each with a reference of its own, so that they
// stay valid while entries are deleted.
std::vector<ObjHandle> keys_of(pdf_obj* dict);
pdf_obj* trailer(pdf_document* d);
// The number of entries of the document's cross-reference table: the
// number the next new object gets.
int xref_length(pdf_document* d);
// The key and the value of a dictionary's i-th entry.
pdf_obj* key_at(pdf_obj* dict, int i);
pdf_obj* value_at(pdf_obj* dict, int i);

}  // namespace obj

// ---- Redaction and saving ---------------------------------------------------

// Marks `areas` (page space) for redaction on a page, all in one redaction
// annotation with a quadrilateral per area; the mark is applied by
// apply_redactions. MuPDF tests every character of the page against every
// redaction annotation, looking each one up through the file's cross
// reference: one annotation holding all the areas costs a few array reads
// per character where one annotation per area cost that lookup per area.
// Each quadrilateral is the area's rectangle in the page's PDF space, the
// rectangle MuPDF reads from it.
void mark_redactions(pdf_page* page, const std::vector<fz_rect>& areas);
// Paints `areas` (page space) solid black over everything the page draws,
// in a content stream added after the page's others.
void paint_black_boxes(pdf_page* page, const std::vector<fz_rect>& areas);
// Applies the page's redaction marks with `options` and removes them.
void apply_redactions(pdf_document* doc, pdf_page* page, pdf_redact_options& options);
// Writes the document to `path` with `options`.
void save_document(pdf_document* doc, const std::string& path, const pdf_write_options& options);

}  // namespace xov::pdf
