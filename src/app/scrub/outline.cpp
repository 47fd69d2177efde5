// The outline (bookmarks): items whose title holds an approved text go with
// their subtree; the rest is relinked and recounted.

#include <functional>
#include <set>
#include <vector>

#include "app/scrub/internal.h"

namespace xov::scrub {

using namespace pdf::obj;

namespace {

struct OutlinePrune {
  const TextMatcher& matcher;
  std::set<pdf_obj*> seen;
  std::set<pdf_obj*> doomed;
};

bool is_open(pdf_obj* item) { return get_int(item, PDF_NAME(Count)) > 0; }

// Removes the children of `node` whose title holds an approved text, and
// their subtrees, below `node` as well. `visible` becomes the number of
// items shown under `node` when it is open. Returns whether anything under
// `node` changed; only then are links and counts written.
bool prune_children(pdf_obj* node, bool is_root, OutlinePrune& st, int& visible, int depth) {
  visible = 0;
  if (depth > 64) return false;
  struct Child {
    pdf_obj* ref;
    pdf_obj* item;
  };
  std::vector<Child> children;
  for (pdf_obj* ref = get(node, PDF_NAME(First)); ref; ref = get(resolve(ref), PDF_NAME(Next))) {
    pdf_obj* it = resolve(ref);
    if (!is_dict(it) || !st.seen.insert(it).second) break;
    children.push_back({ref, it});
  }

  bool changed = false;
  std::vector<Child> kept;
  for (const Child& ch : children) {
    if (st.matcher.holds(text_of(get(ch.item, PDF_NAME(Title))))) {
      std::set<pdf_obj*> sub;
      std::function<void(pdf_obj*, int)> take = [&](pdf_obj* it, int dd) {
        if (dd > 64 || !is_dict(it) || !sub.insert(it).second) return;
        for (pdf_obj* r = get(it, PDF_NAME(First)); r; r = get(resolve(r), PDF_NAME(Next))) {
          pdf_obj* k = resolve(r);
          if (!is_dict(k) || sub.count(k)) break;
          take(k, dd + 1);
        }
      };
      take(ch.item, 0);
      st.doomed.insert(sub.begin(), sub.end());
      changed = true;
      continue;
    }
    int below = 0;
    if (prune_children(ch.item, false, st, below, depth + 1)) changed = true;
    visible += 1 + (is_open(ch.item) ? below : 0);
    kept.push_back(ch);
  }
  if (!changed) return false;

  for (std::size_t i = 0; i < kept.size(); ++i) {
    pdf_obj* it = kept[i].item;
    if (i == 0) {
      del(it, PDF_NAME(Prev));
    } else {
      put(it, PDF_NAME(Prev), kept[i - 1].ref);
    }
    if (i + 1 == kept.size()) {
      del(it, PDF_NAME(Next));
    } else {
      put(it, PDF_NAME(Next), kept[i + 1].ref);
    }
  }
  if (kept.empty()) {
    del(node, PDF_NAME(First));
    del(node, PDF_NAME(Last));
    if (is_root) {
      put_int(node, PDF_NAME(Count), 0);
    } else {
      del(node, PDF_NAME(Count));
    }
  } else {
    put(node, PDF_NAME(First), kept.front().ref);
    put(node, PDF_NAME(Last), kept.back().ref);
    put_int(node, PDF_NAME(Count), is_root || is_open(node) ? visible : -visible);
  }
  return true;
}

}  // namespace

namespace detail {

void prune_outline(pdf_document* d, const TextMatcher& m) {
  pdf_obj* root = catalog(d);
  pdf_obj* outlines = resolve(get(root, PDF_NAME(Outlines)));
  if (!is_dict(outlines)) return;
  OutlinePrune st{m, {}, {}};
  st.seen.insert(outlines);
  int visible = 0;
  if (!prune_children(outlines, true, st, visible, 0)) return;
  for (pdf_obj* o : st.doomed) clear(o);
  if (!get(outlines, PDF_NAME(First))) del(root, PDF_NAME(Outlines));
}

}  // namespace detail

}  // namespace xov::scrub
