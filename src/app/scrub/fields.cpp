// Form fields: those a redaction area overlaps, and those whose value holds
// an approved text, go whole.

#include <algorithm>
#include <set>
#include <vector>

#include "app/scrub.h"
#include "app/scrub/internal.h"

namespace xov::scrub {

using namespace pdf::obj;

namespace {

// Removes from `array` every entry whose resolved object is in `doomed`.
// Returns whether anything was removed.
bool remove_members(pdf_obj* array, const std::set<pdf_obj*>& doomed) {
  bool removed = false;
  for (int i = array_len(array) - 1; i >= 0; --i) {
    if (doomed.count(resolve(item(array, i)))) {
      remove_at(array, i);
      removed = true;
    }
  }
  return removed;
}

// The field a widget belongs to: the widget itself when it carries a name
// (a merged field and widget), otherwise its parent.
pdf_obj* terminal_field(pdf_obj* widget) {
  if (get(widget, PDF_NAME(T))) return widget;
  pdf_obj* parent = resolve(get(widget, PDF_NAME(Parent)));
  return is_dict(parent) ? parent : widget;
}

void collect_subtree(pdf_obj* node, std::set<pdf_obj*>& out, int depth) {
  if (depth > 64 || !is_dict(node) || !out.insert(node).second) return;
  pdf_obj* kids = get(node, PDF_NAME(Kids));
  const int n = array_len(kids);
  for (int i = 0; i < n; ++i) collect_subtree(resolve(item(kids, i)), out, depth + 1);
}

// Removes the given fields whole: every widget from every page, the fields
// from the field tree (with parents left without kids) and the calculation
// order, and empties every removed dictionary. Widgets of `loaded` are
// deleted through MuPDF so that the loaded page no longer draws them.
int remove_fields(pdf_document* d, const std::vector<pdf_obj*>& fields, pdf_page* loaded) {
  std::set<pdf_obj*> doomed;
  std::vector<pdf_obj*> roots;
  for (pdf_obj* f : fields) {
    if (doomed.count(f)) continue;
    roots.push_back(f);
    collect_subtree(f, doomed, 0);
  }
  if (roots.empty()) return 0;

  // Detach from the parents; a parent left without kids goes too.
  std::vector<pdf_obj*> work = roots;
  while (!work.empty()) {
    pdf_obj* f = work.back();
    work.pop_back();
    pdf_obj* parent = resolve(get(f, PDF_NAME(Parent)));
    if (!is_dict(parent) || doomed.count(parent)) continue;
    pdf_obj* kids = get(parent, PDF_NAME(Kids));
    if (remove_members(kids, doomed) && array_len(kids) == 0) {
      doomed.insert(parent);
      work.push_back(parent);
    }
  }

  pdf_obj* form = get(catalog(d), PDF_NAME(AcroForm));
  remove_members(get(form, PDF_NAME(Fields)), doomed);
  remove_members(gets(form, "CO"), doomed);

  if (loaded) {
    std::vector<pdf_annot*> gone;
    for (pdf_annot* w = pdf::first_widget(loaded); w; w = pdf::next_widget(w)) {
      if (doomed.count(pdf::annot_obj(w))) gone.push_back(w);
    }
    for (pdf_annot* a : gone) pdf::delete_annot(loaded, a);
  }
  const int pages = count_pages(d);
  for (int i = 0; i < pages; ++i) remove_members(get(page_obj(d, i), PDF_NAME(Annots)), doomed);

  for (pdf_obj* o : doomed) clear(o);
  return static_cast<int>(roots.size());
}

// True when the string, name or array (of strings or pairs) holds a text.
bool value_holds(pdf_obj* v, const TextMatcher& m, int depth = 0) {
  if (depth > 4) return false;
  if (is_array(v)) {
    const int n = array_len(v);
    for (int i = 0; i < n; ++i) {
      if (value_holds(item(v, i), m, depth + 1)) return true;
    }
    return false;
  }
  return m.holds(text_of(v));
}

void fields_holding(pdf_obj* node, const TextMatcher& m, std::set<pdf_obj*>& seen,
                    std::vector<pdf_obj*>& out, int depth) {
  if (depth > 64 || !is_dict(node) || !seen.insert(node).second) return;
  for (const char* key : {"V", "DV", "RV", "Opt"}) {
    if (value_holds(gets(node, key), m)) {
      out.push_back(node);
      return;
    }
  }
  pdf_obj* kids = get(node, PDF_NAME(Kids));
  const int n = array_len(kids);
  for (int i = 0; i < n; ++i) fields_holding(resolve(item(kids, i)), m, seen, out, depth + 1);
}

}  // namespace

int remove_overlapping_fields(pdf::Document& doc, pdf::Page& page,
                              const std::vector<fz_rect>& areas) {
  pdf_page* pp = page.pdf();
  pdf_document* d = doc.pdf();
  if (!pp || !d || areas.empty()) return 0;
  const fz_matrix ctm = pdf::page_transform(pp);
  pdf_obj* annots = get(pp->obj, PDF_NAME(Annots));
  std::vector<pdf_obj*> fields;
  const int n = array_len(annots);
  for (int i = 0; i < n; ++i) {
    pdf_obj* a = resolve(item(annots, i));
    if (!is_dict(a) || !name_is(get(a, PDF_NAME(Subtype)), PDF_NAME(Widget))) continue;
    const fz_rect box = fz_transform_rect(get_rect(a, PDF_NAME(Rect)), ctm);
    const bool overlaps = std::any_of(areas.begin(), areas.end(), [&](const fz_rect& r) {
      return !fz_is_empty_rect(fz_intersect_rect(box, r));
    });
    if (overlaps) fields.push_back(terminal_field(a));
  }
  const int removed = remove_fields(d, fields, pp);
  if (removed) page.forget_text();
  return removed;
}

namespace detail {

void remove_fields_holding(pdf_document* d, const TextMatcher& m) {
  pdf_obj* form = get(catalog(d), PDF_NAME(AcroForm));
  pdf_obj* fields = get(form, PDF_NAME(Fields));
  std::set<pdf_obj*> seen;
  std::vector<pdf_obj*> holding;
  const int n = array_len(fields);
  for (int i = 0; i < n; ++i) fields_holding(resolve(item(fields, i)), m, seen, holding, 0);
  remove_fields(d, holding, nullptr);
}

}  // namespace detail

}  // namespace xov::scrub
