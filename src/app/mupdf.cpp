#include "app/mupdf.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace xov::pdf {

namespace {

void quiet(void*, const char*) {}

void silence(fz_context* c) {
  fz_set_warning_callback(c, quiet, nullptr);
  fz_set_error_callback(c, quiet, nullptr);
}

// MuPDF takes FZ_LOCK_ALLOC around every allocation, free and reference
// count change, each held for a few dozen nanoseconds: with a sleeping mutex,
// two threads working at once queue up in the kernel and run slower than
// one. That lock spins, yielding the processor when its holder seems to
// have been preempted. The other locks (font rasterising, the glyph cache)
// are held for longer and stay mutexes.
class SpinLock {
 public:
  void lock() {
    for (int spins = 0; held_.exchange(true, std::memory_order_acquire); ++spins) {
      while (held_.load(std::memory_order_relaxed)) {
        if (++spins > 64) {
          std::this_thread::yield();
          spins = 0;
        }
      }
    }
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

struct Locks {
  SpinLock alloc;
  std::mutex others[FZ_LOCK_MAX];
};

// The resource cache of an isolated context: a quarter of MuPDF's default,
// still far more than the fonts and pictures of the pages one worker reads.
constexpr std::size_t kIsolatedStore = FZ_STORE_DEFAULT / 4;

// A new root context (with `locks`, or none for a context used by one
// thread only) whose resource cache holds up to `store` bytes, quiet and
// able to open every document type.
fz_context* new_context(const fz_locks_context* locks, std::size_t store) {
  fz_context* c = fz_new_context(nullptr, locks, store);
  if (!c) throw std::runtime_error("cannot create a MuPDF context");
  silence(c);
  int failed = 0;
  fz_try(c) { fz_register_document_handlers(c); }
  fz_catch(c) { failed = 1; }
  if (failed) {
    fz_drop_context(c);
    throw std::runtime_error("cannot register MuPDF's document handlers");
  }
  return c;
}

// The root context and the locks every context cloned from it shares. It is
// never used for work itself, only cloned.
struct Root {
  Locks mutexes;
  fz_locks_context locks{};
  fz_context* ctx = nullptr;

  Root() {
    locks.user = &mutexes;
    locks.lock = [](void* user, int lock) {
      Locks* l = static_cast<Locks*>(user);
      if (lock == FZ_LOCK_ALLOC) {
        l->alloc.lock();
      } else {
        l->others[lock].lock();
      }
    };
    locks.unlock = [](void* user, int lock) {
      Locks* l = static_cast<Locks*>(user);
      if (lock == FZ_LOCK_ALLOC) {
        l->alloc.unlock();
      } else {
        l->others[lock].unlock();
      }
    };
    ctx = new_context(&locks, FZ_STORE_DEFAULT);
  }
  ~Root() { fz_drop_context(ctx); }
};

Root& root() {
  static Root r;
  return r;
}

// One thread's context, cloned from the root on the thread's first call and
// dropped when the thread ends (before the root, which is static).
struct ThreadContext {
  fz_context* ctx;
  ThreadContext() : ctx(fz_clone_context(root().ctx)) {
    if (!ctx) throw std::runtime_error("cannot clone the MuPDF context");
    silence(ctx);
  }
  ~ThreadContext() { fz_drop_context(ctx); }
};

// The calling thread's isolated context, while an IsolatedContext holds one.
thread_local fz_context* isolated = nullptr;

}  // namespace

fz_context* ctx() {
  if (isolated) return isolated;
  thread_local ThreadContext context;
  return context.ctx;
}

IsolatedContext::IsolatedContext() {
  if (isolated) throw std::logic_error("a thread holds one isolated MuPDF context at a time");
  // Each worker of a pass holds one, so that the caches of all of them
  // together stay within a few times MuPDF's default on any number of cores.
  isolated = new_context(nullptr, kIsolatedStore);
}

IsolatedContext::~IsolatedContext() {
  fz_context* c = std::exchange(isolated, nullptr);
  fz_drop_context(c);
}

namespace {

// Runs `run(ctx)`, which draws into `dev`, then closes the device; guarded.
template <class Run>
void run_and_close(fz_device* dev, Run&& run) {
  guard([&] {
    fz_context* c = ctx();
    run(c);
    fz_close_device(c, dev);
  });
}

}  // namespace

void run_page(fz_page* page, fz_device* dev, fz_cookie* cookie) {
  run_and_close(dev, [&](fz_context* c) { fz_run_page(c, page, dev, fz_identity, cookie); });
}

void run_page_contents(fz_page* page, fz_device* dev, fz_cookie* cookie) {
  run_and_close(dev,
                [&](fz_context* c) { fz_run_page_contents(c, page, dev, fz_identity, cookie); });
}

void run_page_every_layer(pdf_page* page, fz_device* dev, fz_cookie* cookie) {
  // MuPDF treats content as visible when no usage is given.
  run_and_close(dev, [&](fz_context* c) {
    pdf_run_page_with_usage(c, page, dev, fz_identity, nullptr, cookie);
  });
}

void run_display_list(fz_display_list* list, fz_device* dev, fz_cookie* cookie) {
  run_and_close(dev, [&](fz_context* c) {
    fz_run_display_list(c, list, dev, fz_identity, fz_infinite_rect, cookie);
  });
}

fz_matrix page_transform(pdf_page* page) {
  fz_matrix ctm = fz_identity;
  guard([&] { pdf_page_transform(ctx(), page, nullptr, &ctm); });
  return ctm;
}
pdf_annot* first_widget(pdf_page* page) {
  return call<pdf_annot*>([&](fz_context* c) { return pdf_first_widget(c, page); });
}
pdf_annot* next_widget(pdf_annot* widget) {
  return call<pdf_annot*>([&](fz_context* c) { return pdf_next_widget(c, widget); });
}
pdf_obj* annot_obj(pdf_annot* annot) {
  return call<pdf_obj*>([&](fz_context* c) { return pdf_annot_obj(c, annot); });
}
void delete_annot(pdf_page* page, pdf_annot* annot) {
  guard([&] { pdf_delete_annot(ctx(), page, annot); });
}
enum pdf_annot_type annot_type_of(const std::string& subtype) {
  return call<enum pdf_annot_type>(
      [&](fz_context* c) { return pdf_annot_type_from_string(c, subtype.c_str()); });
}

namespace obj {

bool is_dict(pdf_obj* o) {
  return call<int>([&](fz_context* c) { return pdf_is_dict(c, o); });
}
bool is_array(pdf_obj* o) {
  return call<int>([&](fz_context* c) { return pdf_is_array(c, o); });
}
bool is_string(pdf_obj* o) {
  return call<int>([&](fz_context* c) { return pdf_is_string(c, o); });
}
bool is_name(pdf_obj* o) {
  return call<int>([&](fz_context* c) { return pdf_is_name(c, o); });
}
bool is_indirect(pdf_obj* o) {
  return call<int>([&](fz_context* c) { return pdf_is_indirect(c, o); });
}
pdf_obj* resolve(pdf_obj* o) {
  return call<pdf_obj*>([&](fz_context* c) { return pdf_resolve_indirect(c, o); });
}
pdf_obj* get(pdf_obj* dict, pdf_obj* key) {
  return call<pdf_obj*>([&](fz_context* c) { return pdf_dict_get(c, dict, key); });
}
pdf_obj* gets(pdf_obj* dict, const char* key) {
  return call<pdf_obj*>([&](fz_context* c) { return pdf_dict_gets(c, dict, key); });
}
pdf_obj* get_inheritable(pdf_obj* dict, pdf_obj* key) {
  return call<pdf_obj*>([&](fz_context* c) { return pdf_dict_get_inheritable(c, dict, key); });
}
int get_int(pdf_obj* dict, pdf_obj* key) {
  return call<int>([&](fz_context* c) { return pdf_dict_get_int(c, dict, key); });
}
fz_rect get_rect(pdf_obj* dict, pdf_obj* key) {
  return call<fz_rect>([&](fz_context* c) { return pdf_dict_get_rect(c, dict, key); });
}
int dict_len(pdf_obj* o) {
  return call<int>([&](fz_context* c) { return pdf_dict_len(c, o); });
}
int array_len(pdf_obj* o) {
  return call<int>([&](fz_context* c) { return pdf_array_len(c, o); });
}
pdf_obj* item(pdf_obj* array, int i) {
  return call<pdf_obj*>([&](fz_context* c) { return pdf_array_get(c, array, i); });
}
bool name_is(pdf_obj* o, pdf_obj* name) {
  return call<int>([&](fz_context* c) { return pdf_name_eq(c, o, name); });
}
std::string name_of(pdf_obj* o) {
  const char* s = call<const char*>([&](fz_context* c) { return pdf_to_name(c, o); });
  return s ? s : "";
}
std::string text_of(pdf_obj* o) {
  if (is_name(o)) return name_of(o);
  if (!is_string(o)) return {};
  const char* s = call<const char*>([&](fz_context* c) { return pdf_to_text_string(c, o); });
  return s ? s : "";
}
std::string bytes_of(pdf_obj* o) {
  if (!is_string(o)) return {};
  const char* s = call<const char*>([&](fz_context* c) { return pdf_to_str_buf(c, o); });
  const std::size_t n = call<std::size_t>([&](fz_context* c) { return pdf_to_str_len(c, o); });
  return s ? std::string(s, n) : std::string();
}
int count_pages(pdf_document* d) {
  return call<int>([&](fz_context* c) { return pdf_count_pages(c, d); });
}
pdf_obj* page_obj(pdf_document* d, int i) {
  return call<pdf_obj*>([&](fz_context* c) { return pdf_lookup_page_obj(c, d, i); });
}
pdf_obj* catalog(pdf_document* d) {
  return call<pdf_obj*>(
      [&](fz_context* c) { return pdf_dict_get(c, pdf_trailer(c, d), PDF_NAME(Root)); });
}
void del(pdf_obj* dict, pdf_obj* key) {
  guard([&] { pdf_dict_del(ctx(), dict, key); });
}
void dels(pdf_obj* dict, const char* key) {
  guard([&] { pdf_dict_dels(ctx(), dict, key); });
}
void put(pdf_obj* dict, pdf_obj* key, pdf_obj* val) {
  guard([&] { pdf_dict_put(ctx(), dict, key, val); });
}
void put_int(pdf_obj* dict, pdf_obj* key, int v) {
  guard([&] { pdf_dict_put_int(ctx(), dict, key, v); });
}
void put_at(pdf_obj* array, int i, pdf_obj* val) {
  guard([&] { pdf_array_put(ctx(), array, i, val); });
}
void remove_at(pdf_obj* array, int i) {
  guard([&] { pdf_array_delete(ctx(), array, i); });
}
void clear(pdf_obj* dict) {
  for (const ObjHandle& k : keys_of(dict)) del(dict, k.get());
}
ObjHandle empty_string() {
  return ObjHandle(call<pdf_obj*>([&](fz_context* c) { return pdf_new_string(c, "", 0); }));
}
ObjHandle new_indirect(pdf_document* d, int num) {
  return ObjHandle(call<pdf_obj*>([&](fz_context* c) { return pdf_new_indirect(c, d, num, 0); }));
}

int xref_len(pdf_document* d) {
  return call<int>([&](fz_context* c) { return pdf_xref_len(c, d); });
}
ObjHandle load(pdf_document* d, int num) {
  return ObjHandle(call<pdf_obj*>([&](fz_context* c) { return pdf_load_object(c, d, num); }));
}
bool num_is_stream(pdf_document* d, int num) {
  return call<int>([&](fz_context* c) { return pdf_obj_num_is_stream(c, d, num); });
}
void update_object(pdf_document* d, int num, pdf_obj* val) {
  guard([&] { pdf_update_object(ctx(), d, num, val); });
}
void update_stream(pdf_document* d, pdf_obj* ref, fz_buffer* buf) {
  guard([&] { pdf_update_stream(ctx(), d, ref, buf, 0); });
}
ObjHandle add_stream(pdf_document* d, fz_buffer* buf) {
  return ObjHandle(
      call<pdf_obj*>([&](fz_context* c) { return pdf_add_stream(c, d, buf, nullptr, 0); }));
}
void for_each_object(pdf_document* d, const std::function<void(int, pdf_obj*)>& fn) {
  const int n = xref_len(d);
  for (int num = 1; num < n; ++num) {
    ObjHandle obj;
    try {
      obj = load(d, num);
    } catch (const PdfError&) {
      continue;
    }
    if (obj) fn(num, obj.get());
  }
}

std::vector<ObjHandle> keys_of(pdf_obj* dict) {
  std::vector<ObjHandle> keys;
  const int n = dict_len(dict);
  keys.reserve(static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    pdf_obj* k = call<pdf_obj*>(
        [&](fz_context* c) { return pdf_keep_obj(c, pdf_dict_get_key(c, dict, i)); });
    keys.emplace_back(k);
  }
  return keys;
}

pdf_obj* trailer(pdf_document* d) {
  return call<pdf_obj*>([&](fz_context* c) { return pdf_trailer(c, d); });
}
int xref_length(pdf_document* d) {
  return call<int>([&](fz_context* c) { return pdf_xref_len(c, d); });
}
pdf_obj* key_at(pdf_obj* dict, int i) {
  return call<pdf_obj*>([&](fz_context* c) { return pdf_dict_get_key(c, dict, i); });
}
pdf_obj* value_at(pdf_obj* dict, int i) {
  return call<pdf_obj*>([&](fz_context* c) { return pdf_dict_get_val(c, dict, i); });
}

}  // namespace obj

// ---- Redaction and saving ---------------------------------------------------

void mark_redactions(pdf_page* page, const std::vector<fz_rect>& areas) {
  if (areas.empty()) return;
  using AnnotHandle = Handle<pdf_annot, pdf_drop_annot>;
  const AnnotHandle annot(
      call<pdf_annot*>([&](fz_context* c) { return pdf_create_annot(c, page, PDF_ANNOT_REDACT); }));
  pdf_annot* raw = annot.get();
  const fz_rect* area = areas.data();
  const int n = static_cast<int>(areas.size());
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* dict = pdf_annot_obj(c, raw);
    // Areas are given in page space; the annotation holds them in the
    // page's PDF space, through the page transform (rotation, crop box).
    fz_matrix page_ctm;
    pdf_page_transform(c, page, nullptr, &page_ctm);
    const fz_matrix to_pdf = fz_invert_matrix(page_ctm);
    pdf_obj* quads = pdf_dict_put_array(c, dict, PDF_NAME(QuadPoints), 8 * n);
    fz_rect all = fz_empty_rect;
    for (int i = 0; i < n; ++i) {
      const fz_rect r = fz_transform_rect(area[i], to_pdf);
      all = fz_union_rect(all, r);
      // The corners in the order fz_quad_from_rect gives them, which is the
      // quadrilateral MuPDF makes of a Rect: its point-in-quadrilateral
      // test counts a point on an edge as inside or not depending on the
      // corners' order, and an image exactly covered must still count as
      // covered.
      const float corners[8] = {r.x0, r.y0, r.x1, r.y0, r.x0, r.y1, r.x1, r.y1};
      for (float v : corners) pdf_array_push_real(c, quads, v);
    }
    pdf_dict_put_rect(c, dict, PDF_NAME(Rect), all);
  });
}

void paint_black_boxes(pdf_page* page, const std::vector<fz_rect>& areas) {
  if (areas.empty()) return;
  guard([&] {
    fz_context* c = ctx();
    fz_matrix page_ctm;
    pdf_page_transform(c, page, nullptr, &page_ctm);
    const fz_matrix to_pdf = fz_invert_matrix(page_ctm);
    fz_buffer* buf = fz_new_buffer(c, 64 * areas.size());
    pdf_obj* stream = nullptr;
    pdf_obj* list = nullptr;
    fz_try(c) {
      fz_append_string(c, buf, "q 0 g\n");
      for (const fz_rect& area : areas) {
        const fz_rect r = fz_transform_rect(area, to_pdf);
        fz_append_printf(c, buf, "%g %g %g %g re f\n", r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
      }
      fz_append_string(c, buf, "Q\n");
      stream = pdf_add_stream(c, page->doc, buf, nullptr, 0);
      pdf_obj* contents = pdf_dict_get(c, page->obj, PDF_NAME(Contents));
      list = pdf_new_array(c, page->doc, 2);
      if (pdf_is_array(c, contents)) {
        for (int i = 0; i < pdf_array_len(c, contents); ++i) {
          pdf_array_push(c, list, pdf_array_get(c, contents, i));
        }
      } else if (contents) {
        pdf_array_push(c, list, contents);
      }
      pdf_array_push(c, list, stream);
      pdf_dict_put(c, page->obj, PDF_NAME(Contents), list);
    }
    fz_always(c) {
      pdf_drop_obj(c, list);
      pdf_drop_obj(c, stream);
      fz_drop_buffer(c, buf);
    }
    fz_catch(c) { fz_rethrow(c); }
  });
}

void apply_redactions(pdf_document* doc, pdf_page* page, pdf_redact_options& options) {
  pdf_redact_options* o = &options;
  guard([&] { pdf_redact_page(ctx(), doc, page, o); });
}

void save_document(pdf_document* doc, const std::string& path, const pdf_write_options& options) {
  const char* name = path.c_str();
  const pdf_write_options* o = &options;
  guard([&] { pdf_save_document(ctx(), doc, name, o); });
}

}  // namespace xov::pdf
