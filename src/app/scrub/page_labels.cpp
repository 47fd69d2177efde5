// Page labels: a prefix (/P) that holds an approved text goes; the numbering
// stays.

#include <set>

#include "app/scrub/internal.h"

namespace xov::scrub {

using namespace pdf::obj;

namespace {

void scrub_labels(pdf_obj* node, const TextMatcher& m, std::set<pdf_obj*>& seen, int depth) {
  if (depth > 64 || !is_dict(node) || !seen.insert(node).second) return;
  pdf_obj* nums = get(node, PDF_NAME(Nums));
  const int n = array_len(nums);
  for (int i = 1; i < n; i += 2) {
    pdf_obj* label = resolve(item(nums, i));
    if (is_dict(label) && m.holds(text_of(get(label, PDF_NAME(P))))) del(label, PDF_NAME(P));
  }
  pdf_obj* kids = get(node, PDF_NAME(Kids));
  const int k = array_len(kids);
  for (int i = 0; i < k; ++i) scrub_labels(resolve(item(kids, i)), m, seen, depth + 1);
}

}  // namespace

namespace detail {

void scrub_page_labels(pdf_document* d, const TextMatcher& m) {
  std::set<pdf_obj*> seen;
  scrub_labels(resolve(gets(catalog(d), "PageLabels")), m, seen, 0);
}

}  // namespace detail

}  // namespace xov::scrub
