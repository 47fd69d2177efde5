// Annotations: the strip of each page before its redaction, and telling the
// annotations that no page holds any more.

#include "app/scrub.h"
#include "app/scrub/internal.h"

namespace xov::scrub {

using namespace pdf::obj;

std::vector<fz_rect> hiding_annotation_areas(pdf::Page& page) {
  std::vector<fz_rect> areas;
  pdf_page* pp = page.pdf();
  if (!pp) return areas;
  pdf_annot* a = pdf::call<pdf_annot*>([&](fz_context* c) { return pdf_first_annot(c, pp); });
  while (a) {
    int hides = 0;
    fz_rect r = fz_empty_rect;
    pdf_annot* next = nullptr;
    pdf::guard([&] {
      fz_context* c = pdf::ctx();
      next = pdf_next_annot(c, a);
      if (pdf_annot_flags(c, a) & (PDF_ANNOT_IS_HIDDEN | PDF_ANNOT_IS_NO_VIEW)) return;
      const enum pdf_annot_type type = pdf_annot_type(c, a);
      hides = type == PDF_ANNOT_REDACT;
      if (type == PDF_ANNOT_SQUARE && pdf_annot_opacity(c, a) >= 0.999f) {
        int n = 0;
        float colour[4];
        pdf_annot_interior_color(c, a, &n, colour);
        hides = n > 0;
      }
      if (hides) r = pdf_bound_annot(c, a);
    });
    if (hides && !fz_is_empty_rect(r)) areas.push_back(r);
    a = next;
  }
  return areas;
}

int strip_annotations(pdf::Page& page) {
  pdf_page* pp = page.pdf();
  if (!pp) return 0;
  const int before = array_len(get(pp->obj, PDF_NAME(Annots)));
  // MuPDF's own list, links and pop-ups.
  pdf::remove_page_extras(page);
  // What is left besides widgets: entries that no list of MuPDF's holds,
  // broken ones among them.
  pdf_obj* annots = get(pp->obj, PDF_NAME(Annots));
  bool removed = false;
  for (int i = array_len(annots) - 1; i >= 0; --i) {
    pdf_obj* a = resolve(item(annots, i));
    if (is_dict(a) && name_is(get(a, PDF_NAME(Subtype)), PDF_NAME(Widget))) continue;
    remove_at(annots, i);
    removed = true;
  }
  if (removed) page.forget_text();
  return before - array_len(annots);
}

namespace detail {

std::set<pdf_obj*> annotations_on_pages(pdf_document* d) {
  std::set<pdf_obj*> on;
  const int pages = count_pages(d);
  for (int i = 0; i < pages; ++i) {
    pdf_obj* annots = get(page_obj(d, i), PDF_NAME(Annots));
    const int n = array_len(annots);
    for (int k = 0; k < n; ++k) on.insert(resolve(item(annots, k)));
  }
  return on;
}

bool is_annotation(pdf_obj* o) {
  pdf_obj* subtype = get(o, PDF_NAME(Subtype));
  if (!is_name(subtype) || !is_array(get(o, PDF_NAME(Rect)))) return false;
  return pdf::annot_type_of(name_of(subtype)) != PDF_ANNOT_UNKNOWN;
}

}  // namespace detail

}  // namespace xov::scrub
