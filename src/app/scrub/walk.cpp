// The last step over every object of the file: what no earlier step covers
// (structure element titles, keys of the named-destination tree, URIs, layer
// names and the like), pages outside the page tree and annotations that no
// page holds any more, the entries that are removed wherever they stand, and
// JPEG pictures' metadata.

#include <set>

#include "app/scrub/internal.h"

namespace xov::scrub {

using pdf::ObjHandle;
using namespace pdf::obj;

namespace {

bool is_replacement_key(pdf_obj* key) {
  return name_is(key, PDF_NAME(ActualText)) || name_is(key, PDF_NAME(Alt)) ||
         name_is(key, PDF_NAME(E));
}

// Applies the per-dictionary rules to a direct object and to every direct
// object inside it; indirect ones are visited by themselves.
void walk(pdf_obj* o, const TextMatcher& m, int depth) {
  if (depth > 64) return;
  if (is_dict(o)) {
    if (name_is(get(o, PDF_NAME(Type)), PDF_NAME(XRef))) return;
    for (const char* key : {"Metadata", "PieceInfo", "Thumb", "EF", "AF"}) {
      if (gets(o, key)) dels(o, key);
    }
    detail::remove_harmful_actions(o);
    for (const ObjHandle& k : keys_of(o)) {
      pdf_obj* key = k.get();
      pdf_obj* v = get(o, key);
      if (!v || is_indirect(v) || name_is(key, PDF_NAME(ID))) continue;
      if (is_string(v)) {
        if (!m.holds_string(v)) continue;
        if (is_replacement_key(key)) {
          del(o, key);
        } else {
          const ObjHandle e = empty_string();
          put(o, key, e.get());
        }
      } else if (is_dict(v) || is_array(v)) {
        walk(v, m, depth + 1);
      }
    }
  } else if (is_array(o)) {
    const int n = array_len(o);
    for (int i = 0; i < n; ++i) {
      pdf_obj* v = item(o, i);
      if (is_indirect(v)) continue;
      if (is_string(v)) {
        if (!m.holds_string(v)) continue;
        const ObjHandle e = empty_string();
        put_at(o, i, e.get());
      } else if (is_dict(v) || is_array(v)) {
        walk(v, m, depth + 1);
      }
    }
  }
}

// The object numbers of the page tree's pages; empty when the tree cannot
// be read whole or holds a page that is not an object of its own.
std::set<int> pages_in_tree(pdf_document* d) {
  std::set<int> pages;
  try {
    for (int i = 0, n = count_pages(d); i < n; ++i) {
      pdf_obj* page = page_obj(d, i);
      const int num = pdf::call<int>([&](fz_context* c) { return pdf_to_num(c, page); });
      if (num <= 0) return {};
      pages.insert(num);
    }
  } catch (const pdf::PdfError&) {
    return {};
  }
  return pages;
}

}  // namespace

namespace detail {

void scrub_every_object(pdf_document* d, const TextMatcher& m) {
  const std::set<pdf_obj*> on_pages = annotations_on_pages(d);
  const std::set<int> pages = pages_in_tree(d);
  for_each_object(d, [&](int num, pdf_obj* obj) {
    // A page taken out of the page tree (deleted by an editor that left an
    // outline item, a link or the structure tree pointing to it) is written
    // with everything it showed unless it goes; no reader draws it.
    if (!pages.empty() && is_dict(obj) && name_is(get(obj, PDF_NAME(Type)), PDF_NAME(Page)) &&
        !pages.count(num)) {
      clear(obj);
      return;
    }
    if (is_dict(obj) && is_annotation(obj) && !on_pages.count(obj) &&
        !name_is(get(obj, PDF_NAME(Subtype)), PDF_NAME(Widget))) {
      clear(obj);
      return;
    }
    if (is_string(obj)) {
      if (m.holds_string(obj)) {
        const ObjHandle e = empty_string();
        update_object(d, num, e.get());
      }
      return;
    }
    walk(obj, m, 0);
    scrub_jpeg_segments(d, num, obj, m);
  });
}

}  // namespace detail

}  // namespace xov::scrub
