// Content streams: replacement texts (/ActualText, /Alt, /E) that hold an
// approved text, in the property lists written inline ("<<...>> BDC",
// "<<...>> DP") in the content of pages, form XObjects and tiling patterns.
//
// The content is run through MuPDF's interpreter into its buffer processor,
// whose marked-content operators are wrapped to drop those entries from the
// inline property lists first. The wrappers run inside MuPDF's own fz_try,
// so they make plain C calls only; the matching is a noexcept step.

#include <string_view>

#include "app/scrub/internal.h"

namespace xov::scrub {

using pdf::ctx;
using pdf::guard;
using pdf::ObjHandle;
using namespace pdf::obj;

namespace {

struct InlineRewrite {
  const TextMatcher* matcher = nullptr;
  bool changed = false;
  void (*bdc)(fz_context*, pdf_processor*, const char*, pdf_obj*, pdf_obj*) = nullptr;
  void (*dp)(fz_context*, pdf_processor*, const char*, pdf_obj*, pdf_obj*) = nullptr;
};

// The one rewrite in progress; the engine runs on one thread.
InlineRewrite* g_rewrite = nullptr;

bool inline_text_holds(const char* s) noexcept {
  try {
    return s && g_rewrite->matcher->holds(s);
  } catch (...) {
    return true;  // when in doubt, the entry goes
  }
}

void strip_inline_dict(fz_context* c, pdf_obj* raw) {
  if (!pdf_is_dict(c, raw)) return;
  pdf_obj* keys[3] = {PDF_NAME(ActualText), PDF_NAME(Alt), PDF_NAME(E)};
  for (pdf_obj* key : keys) {
    pdf_obj* v = pdf_dict_get(c, raw, key);
    if (pdf_is_string(c, v) && inline_text_holds(pdf_to_text_string(c, v))) {
      pdf_dict_del(c, raw, key);
      g_rewrite->changed = true;
    }
  }
}

void hook_bdc(fz_context* c, pdf_processor* proc, const char* tag, pdf_obj* raw, pdf_obj* cooked) {
  strip_inline_dict(c, raw);
  g_rewrite->bdc(c, proc, tag, raw, cooked);
}

void hook_dp(fz_context* c, pdf_processor* proc, const char* tag, pdf_obj* raw, pdf_obj* cooked) {
  strip_inline_dict(c, raw);
  g_rewrite->dp(c, proc, tag, raw, cooked);
}

bool contains(const fz_buffer* buf, std::string_view needle) {
  const std::string_view hay(reinterpret_cast<const char*>(buf->data), buf->len);
  return hay.find(needle) != std::string_view::npos;
}

// The decoded bytes of a content stream (or of an array of them, joined).
pdf::BufferHandle load_content(pdf_obj* contents) {
  fz_buffer* out = nullptr;
  guard([&] {
    fz_context* c = ctx();
    if (pdf_is_array(c, contents)) {
      out = fz_new_buffer(c, 1024);
      fz_try(c) {
        const int n = pdf_array_len(c, contents);
        for (int i = 0; i < n; ++i) {
          pdf_obj* s = pdf_array_get(c, contents, i);
          if (!pdf_is_stream(c, s)) continue;
          fz_buffer* part = pdf_load_stream(c, s);
          fz_append_buffer(c, out, part);
          fz_append_byte(c, out, '\n');
          fz_drop_buffer(c, part);
        }
      }
      fz_catch(c) {
        fz_drop_buffer(c, out);
        fz_rethrow(c);
      }
    } else if (pdf_is_stream(c, contents)) {
      out = pdf_load_stream(c, contents);
    }
  });
  return pdf::BufferHandle(out);
}

// The content rewritten without the replacement texts that hold an approved
// text, or null when it holds none (the stream then stays as it is).
pdf::BufferHandle rewrite_marked_content(pdf_document* d, pdf_obj* res, pdf_obj* contents,
                                         const TextMatcher& m) {
  {
    pdf::BufferHandle bytes = load_content(contents);
    // Only a property list written inline ("<<...>> BDC", "<<...>> DP") can
    // hold a text in a content stream.
    if (!bytes || !contains(bytes.get(), "<<") ||
        (!contains(bytes.get(), "BDC") && !contains(bytes.get(), "DP"))) {
      return {};
    }
  }
  InlineRewrite state;
  state.matcher = &m;
  struct Reset {
    ~Reset() { g_rewrite = nullptr; }
  } reset;
  g_rewrite = &state;
  pdf::BufferHandle out(
      pdf::call<fz_buffer*>([](fz_context* c) { return fz_new_buffer(c, 1024); }));
  fz_buffer* buf = out.get();
  guard([&] {
    fz_context* c = ctx();
    pdf_processor* proc = nullptr;
    fz_var(proc);
    fz_try(c) {
      proc = pdf_new_buffer_processor(c, buf, 0);
      state.bdc = proc->op_BDC;
      state.dp = proc->op_DP;
      proc->op_BDC = hook_bdc;
      proc->op_DP = hook_dp;
      pdf_process_contents(c, proc, d, res, contents, nullptr);
      pdf_close_processor(c, proc);
    }
    fz_always(c) { pdf_drop_processor(c, proc); }
    fz_catch(c) { fz_rethrow(c); }
  });
  if (!state.changed) return {};
  return out;
}

}  // namespace

namespace detail {

void scrub_inline_properties(pdf_document* d, const TextMatcher& m) {
  const int pages = count_pages(d);
  for (int i = 0; i < pages; ++i) {
    pdf_obj* page = page_obj(d, i);
    pdf_obj* res = get_inheritable(page, PDF_NAME(Resources));
    pdf::BufferHandle buf = rewrite_marked_content(d, res, get(page, PDF_NAME(Contents)), m);
    if (!buf) continue;
    const ObjHandle stm = add_stream(d, buf.get());
    put(page, PDF_NAME(Contents), stm.get());
  }
  // Form XObjects (annotation appearances among them) and tiling patterns.
  for_each_object(d, [&](int num, pdf_obj* obj) {
    if (!num_is_stream(d, num)) return;
    const bool form = name_is(get(obj, PDF_NAME(Subtype)), PDF_NAME(Form));
    const bool tiling = get_int(obj, PDF_NAME(PatternType)) == 1;
    if (!form && !tiling) return;
    const ObjHandle ref = new_indirect(d, num);
    pdf::BufferHandle buf = rewrite_marked_content(d, get(obj, PDF_NAME(Resources)), ref.get(), m);
    if (!buf) return;
    del(obj, PDF_NAME(Filter));
    del(obj, PDF_NAME(DecodeParms));
    update_stream(d, ref.get(), buf.get());
  });
}

}  // namespace detail

}  // namespace xov::scrub
