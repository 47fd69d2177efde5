// The edits a redaction makes to a page besides the redaction itself:
// explicit text matrices in its content streams, and the removal of its
// annotations and links.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/pdf_utils.h"
#include "app/pdf_utils/internal.h"

namespace xov::pdf {

namespace {

// Offsets just past every BT operator of a content stream (the lexer skips
// strings, comments and inline image data), or none when the stream does not
// read as content: such a stream is left as it is.
std::vector<std::size_t> text_object_starts(fz_buffer* buf) {
  unsigned char* data = nullptr;
  const std::size_t len = fz_buffer_storage(ctx(), buf, &data);
  // The offsets are gathered in a MuPDF buffer: nothing inside the guarded
  // body may allocate in C++.
  fz_buffer* found = nullptr;
  try {
    guard([&] {
      fz_context* c = ctx();
      fz_stream* stm = nullptr;
      pdf_lexbuf lb;
      pdf_lexbuf_init(c, &lb, PDF_LEXBUF_SMALL);
      fz_var(stm);
      fz_try(c) {
        found = fz_new_buffer(c, 256);
        stm = fz_open_buffer(c, buf);
        for (;;) {
          const pdf_token t = pdf_lex(c, stm, &lb);
          if (t == PDF_TOK_EOF) break;
          if (t == PDF_TOK_ERROR) fz_throw(c, FZ_ERROR_SYNTAX, "unreadable content");
          if (t != PDF_TOK_KEYWORD) continue;
          if (std::strcmp(lb.scratch, "BT") == 0) {
            const std::size_t at = static_cast<std::size_t>(fz_tell(c, stm));
            fz_append_data(c, found, &at, sizeof at);
          } else if (std::strcmp(lb.scratch, "ID") == 0) {
            const std::size_t end =
                inline_image_end(data, len, static_cast<std::size_t>(fz_tell(c, stm)));
            fz_seek(c, stm, static_cast<int64_t>(end), SEEK_SET);
          }
        }
      }
      fz_always(c) {
        pdf_lexbuf_fin(c, &lb);
        fz_drop_stream(c, stm);
      }
      fz_catch(c) { fz_rethrow(c); }
    });
  } catch (const PdfError&) {
    fz_drop_buffer(ctx(), found);
    return {};
  }
  BufferHandle offsets(found);
  unsigned char* raw = nullptr;
  const std::size_t bytes = fz_buffer_storage(ctx(), offsets.get(), &raw);
  std::vector<std::size_t> starts(bytes / sizeof(std::size_t));
  if (!starts.empty()) std::memcpy(starts.data(), raw, starts.size() * sizeof(std::size_t));
  return starts;
}

// Rewrites one content stream with an explicit text matrix after every BT.
void pin_stream(pdf_document* doc, pdf_obj* stream) {
  fz_buffer* raw = nullptr;
  guard([&] { raw = pdf_load_stream(ctx(), stream); });
  BufferHandle buf(raw);
  const std::vector<std::size_t> starts = text_object_starts(raw);
  if (starts.empty()) return;
  unsigned char* data = nullptr;
  const std::size_t len = fz_buffer_storage(ctx(), raw, &data);
  std::string out;
  out.reserve(len + starts.size() * 16);
  std::size_t from = 0;
  for (std::size_t at : starts) {
    out.append(reinterpret_cast<const char*>(data) + from, at - from);
    out += " 1 0 0 1 0 0 Tm ";
    from = at;
  }
  out.append(reinterpret_cast<const char*>(data) + from, len - from);
  guard([&] {
    fz_context* c = ctx();
    fz_buffer* b = fz_new_buffer_from_copied_data(
        c, reinterpret_cast<const unsigned char*>(out.data()), out.size());
    fz_try(c) {
      pdf_dict_del(c, stream, PDF_NAME(Filter));
      pdf_dict_del(c, stream, PDF_NAME(DecodeParms));
      pdf_update_stream(c, doc, stream, b, 0);
    }
    fz_always(c) { fz_drop_buffer(c, b); }
    fz_catch(c) { fz_rethrow(c); }
  });
}

void pin_contents(pdf_document* doc, pdf_obj* contents) {
  int n = 0;
  bool is_array = false;
  guard([&] {
    is_array = pdf_is_array(ctx(), contents);
    n = is_array ? pdf_array_len(ctx(), contents) : 1;
  });
  for (int i = 0; i < n; ++i) {
    pdf_obj* s = nullptr;
    guard([&] {
      pdf_obj* o = is_array ? pdf_array_get(ctx(), contents, i) : contents;
      if (pdf_is_stream(ctx(), o)) s = o;
    });
    if (s) pin_stream(doc, s);
  }
}

void pin_forms(pdf_document* doc, pdf_obj* resources, std::vector<int>& seen) {
  int n = 0;
  pdf_obj* xobjects = nullptr;
  guard([&] {
    fz_context* c = ctx();
    xobjects = pdf_dict_get(c, resources, PDF_NAME(XObject));
    n = pdf_dict_len(c, xobjects);
  });
  for (int i = 0; i < n; ++i) {
    pdf_obj* form = nullptr;
    pdf_obj* form_res = nullptr;
    int num = 0;
    guard([&] {
      fz_context* c = ctx();
      pdf_obj* x = pdf_dict_get_val(c, xobjects, i);
      if (pdf_is_stream(c, x) &&
          pdf_name_eq(c, pdf_dict_get(c, x, PDF_NAME(Subtype)), PDF_NAME(Form))) {
        form = x;
        num = pdf_to_num(c, x);
        form_res = pdf_dict_get(c, x, PDF_NAME(Resources));
        if (!form_res) form_res = resources;
      }
    });
    if (!form || std::find(seen.begin(), seen.end(), num) != seen.end()) continue;
    seen.push_back(num);
    pin_stream(doc, form);
    pin_forms(doc, form_res, seen);
  }
}

}  // namespace

void pin_text_objects(Page& page) {
  pdf_page* pp = page.pdf();
  if (!pp) return;
  pdf_obj* resources = nullptr;
  pdf_obj* contents = nullptr;
  guard([&] {
    fz_context* c = ctx();
    resources = pdf_page_resources(c, pp);
    contents = pdf_page_contents(c, pp);
  });
  pin_contents(pp->doc, contents);
  std::vector<int> seen;
  pin_forms(pp->doc, resources, seen);
  page.forget_text();
}

void delete_annotations(Page& page) {
  pdf_page* pp = page.pdf();
  if (!pp) return;
  guard([&] {
    fz_context* c = ctx();
    pdf_annot* annot = pdf_first_annot(c, pp);
    while (annot) {
      pdf_annot* next = pdf_next_annot(c, annot);
      pdf_delete_annot(c, pp, annot);
      annot = next;
    }
  });
}

void drop_links_and_popups(fz_context* c, pdf_document* doc, pdf_obj* page) {
  // One pass over the page's /Annots, instead of deleting links one by one
  // (each deletion searches the array again, quadratic on pages with many
  // links).
  auto dropped_kind = [c](pdf_obj* annot) {
    pdf_obj* subtype = pdf_dict_get(c, annot, PDF_NAME(Subtype));
    return pdf_name_eq(c, subtype, PDF_NAME(Link)) || pdf_name_eq(c, subtype, PDF_NAME(Popup));
  };
  pdf_obj* annots = pdf_dict_get(c, page, PDF_NAME(Annots));
  const int n = pdf_array_len(c, annots);
  int dropped = 0;
  for (int i = 0; i < n; ++i) dropped += dropped_kind(pdf_array_get(c, annots, i));
  if (dropped == 0) return;
  pdf_obj* kept = pdf_new_array(c, doc, n - dropped);
  fz_try(c) {
    for (int i = 0; i < n; ++i) {
      pdf_obj* a = pdf_array_get(c, annots, i);
      if (!dropped_kind(a)) pdf_array_push(c, kept, a);
    }
    pdf_dict_put(c, page, PDF_NAME(Annots), kept);
  }
  fz_always(c) { pdf_drop_obj(c, kept); }
  fz_catch(c) { fz_rethrow(c); }
}

void remove_page_extras(Page& page) {
  pdf_page* pp = page.pdf();
  if (!pp) return;
  delete_annotations(page);
  // Links, and pop-up windows that outlived their parent. MuPDF keeps
  // pop-ups out of its annotation list and deletes one only with a parent
  // that names it; a pop-up that only names its parent would stay, with
  // whatever /Contents it carries.
  guard([&] {
    fz_context* c = ctx();
    drop_links_and_popups(c, pp->doc, pp->obj);
    fz_drop_link(c, pp->links);
    pp->links = nullptr;
  });
  page.forget_text();
}

}  // namespace xov::pdf
