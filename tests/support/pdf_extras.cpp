/*
 * Writes annotations and document information straight into the objects of a built document. Each
 * annotation comes from new_annot, which ties it to its page in both directions (/Annots and /P)
 * and gives the caller a reference; the caller adds the keys of its subtype and drops that
 * reference. The MuPDF calls run inside guard, with fz_always releasing references on failure as
 * well as success.
 */
#include "support/pdf_extras.h"

#include "app/pdf_utils.h"
#include "support/annots.h"

namespace xov::testing {

using pdf::ctx;
using pdf::guard;

namespace {

// The page's /Annots array, created when missing (borrowed).
pdf_obj* annots_of(fz_context* c, pdf_obj* page) {
  // An entry that is missing or is not an array fails this test and is replaced by a new array.
  pdf_obj* annots = pdf_dict_get(c, page, PDF_NAME(Annots));
  if (!pdf_is_array(c, annots)) annots = pdf_dict_put_array(c, page, PDF_NAME(Annots), 4);
  return annots;
}

// A new indirect annotation dictionary of `subtype` over `rect`, pushed on
// the page's /Annots; the caller gets a new reference.
pdf_obj* new_annot(fz_context* c, pdf_document* doc, pdf_obj* page, pdf_obj* subtype,
                   fz_rect rect) {
  pdf_obj* a = pdf_add_new_dict(c, doc, 8);
  fz_try(c) {
    pdf_dict_put(c, a, PDF_NAME(Type), PDF_NAME(Annot));
    pdf_dict_put(c, a, PDF_NAME(Subtype), subtype);
    // The rectangle is stored as given, so callers pass PDF user space (y up), not page space.
    pdf_dict_put_rect(c, a, PDF_NAME(Rect), rect);
    pdf_dict_put(c, a, PDF_NAME(P), page);
    // The array takes its own reference, so the one in `a` remains for the caller.
    pdf_array_push(c, annots_of(c, page), a);
  }
  fz_catch(c) {
    pdf_drop_obj(c, a);
    fz_rethrow(c);
  }
  return a;
}

}  // namespace

void add_annotations(pdf_document* doc, int page, int count) {
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* pobj = pdf_lookup_page_obj(c, doc, page);
    for (int i = 0; i < count; ++i) {
      // Boxes are 40 high and 60 apart: the first three start at 100, 160 and 220.
      const float y = 100.0f + 60.0f * static_cast<float>(i);
      const fz_rect r = fz_make_rect(400, y, 480, y + 40);
      pdf_obj* a = nullptr;
      pdf_obj* popup = nullptr;
      fz_var(a);
      fz_var(popup);
      fz_try(c) {
        switch (i % 3) {
          case 0:
            a = new_annot(c, doc, pobj, PDF_NAME(Text), r);
            popup = new_annot(c, doc, pobj, PDF_NAME(Popup), fz_make_rect(480, y, 600, y + 60));
            pdf_dict_put(c, popup, PDF_NAME(Parent), a);
            pdf_dict_put(c, a, PDF_NAME(Popup), popup);
            break;
          case 1:
            a = new_annot(c, doc, pobj, PDF_NAME(Square), r);
            break;
          default:
            a = new_annot(c, doc, pobj, PDF_NAME(FreeText), r);
            // A free-text annotation has to state its font, size and colour in /DA.
            pdf_dict_put_text_string(c, a, PDF_NAME(DA), "/Helv 10 Tf 0 g");
            break;
        }
        pdf_dict_put_text_string(c, a, PDF_NAME(Contents), "nota 12.345.678-5");
      }
      fz_always(c) {
        // popup is still null for squares and free text, which pdf_drop_obj accepts. The
        // annotations themselves live on through the document and /Annots.
        pdf_drop_obj(c, popup);
        pdf_drop_obj(c, a);
      }
      fz_catch(c) { fz_rethrow(c); }
    }
  });
}

void add_orphan_popup(pdf_document* doc, int page, const std::string& contents) {
  // Taken outside guard, as MuPDF errors leave by longjmp and would skip C++ destructors;
  // `contents` outlives the call.
  const char* text = contents.c_str();
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* pobj = pdf_lookup_page_obj(c, doc, page);
    pdf_obj* parent = nullptr;
    pdf_obj* popup = nullptr;
    fz_var(parent);
    fz_var(popup);
    fz_try(c) {
      parent = new_annot(c, doc, pobj, PDF_NAME(Text), fz_make_rect(300, 500, 320, 520));
      pdf_dict_put_text_string(c, parent, PDF_NAME(Contents), text);
      popup = new_annot(c, doc, pobj, PDF_NAME(Popup), fz_make_rect(320, 500, 480, 560));
      pdf_dict_put(c, popup, PDF_NAME(Parent), parent);
      pdf_dict_put_text_string(c, popup, PDF_NAME(Contents), text);
    }
    fz_always(c) {
      pdf_drop_obj(c, popup);
      pdf_drop_obj(c, parent);
    }
    fz_catch(c) { fz_rethrow(c); }
  });
}

void add_links(pdf_document* doc, int page, int count) {
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* pobj = pdf_lookup_page_obj(c, doc, page);
    for (int i = 0; i < count; ++i) {
      const float y = 100.0f + 30.0f * static_cast<float>(i);
      // This can stand before fz_try because new_annot drops its own reference when it fails.
      pdf_obj* a = new_annot(c, doc, pobj, PDF_NAME(Link), fz_make_rect(72, y, 200, y + 20));
      fz_try(c) {
        // Three zeros (two corner radii and the width) give a link without a visible border.
        pdf_obj* border = pdf_dict_put_array(c, a, PDF_NAME(Border), 3);
        pdf_array_push_int(c, border, 0);
        pdf_array_push_int(c, border, 0);
        pdf_array_push_int(c, border, 0);
        pdf_obj* action = pdf_dict_put_dict(c, a, PDF_NAME(A), 2);
        pdf_dict_put(c, action, PDF_NAME(S), PDF_NAME(URI));
        // 20 is the length of the address in bytes, without the terminating NUL.
        pdf_dict_put_string(c, action, PDF_NAME(URI), "https://example.org/", 20);
      }
      fz_always(c) { pdf_drop_obj(c, a); }
      fz_catch(c) { fz_rethrow(c); }
    }
  });
}

void set_info(pdf_document* doc, const std::map<std::string, std::string>& entries) {
  // Removed first so that keys absent from `entries` do not survive; an empty map leaves the
  // document without /Info.
  guard([&] { pdf_dict_del(ctx(), pdf_trailer(ctx(), doc), PDF_NAME(Info)); });
  for (const auto& [key, value] : entries) set_info(doc, key, value);
}

}  // namespace xov::testing
