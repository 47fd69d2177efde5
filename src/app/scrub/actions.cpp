// Actions that run script, start programs, send form data away or import
// it, wherever a dictionary names them.

#include <algorithm>
#include <iterator>
#include <string>

#include "app/scrub/internal.h"

namespace xov::scrub {

using pdf::ObjHandle;
using namespace pdf::obj;

namespace {

// /S with a name value also occurs in dictionaries that are not actions, such as structure
// elements, so passing this test alone never condemns anything.
bool is_action(pdf_obj* o) { return is_dict(o) && is_name(get(o, PDF_NAME(S))); }

bool is_harmful_action(pdf_obj* a) {
  if (!is_action(a)) return false;
  // A script under /JS condemns the action whatever its /S says, as in a Rendition action that
  // carries one.
  if (get(a, PDF_NAME(JS))) return true;
  static const char* const kHarmful[] = {"JavaScript", "Launch", "SubmitForm", "ImportData",
                                         "RichMediaExecute"};
  const std::string s = name_of(get(a, PDF_NAME(S)));
  return std::find(std::begin(kHarmful), std::end(kHarmful), s) != std::end(kHarmful);
}

}  // namespace

namespace detail {

// Looks one step deep: a later link of a /Next chain is reached only by a call on the action that
// holds it.
void remove_harmful_actions(pdf_obj* dict) {
  for (const char* key : {"OpenAction", "A"}) {
    if (is_harmful_action(gets(dict, key))) dels(dict, key);
  }
  pdf_obj* aa = get(dict, PDF_NAME(AA));
  if (is_dict(aa)) {
    bool removed = false;
    for (const ObjHandle& k : keys_of(aa)) {
      if (is_harmful_action(get(aa, k.get()))) {
        del(aa, k.get());
        removed = true;
      }
    }
    // An /AA that was already empty stays, so a dictionary without harmful actions is unchanged.
    if (removed && dict_len(aa) == 0) del(dict, PDF_NAME(AA));
  }
  if (is_action(dict)) {
    pdf_obj* next = get(dict, PDF_NAME(Next));
    if (is_harmful_action(next)) {
      del(dict, PDF_NAME(Next));
    } else if (is_array(next)) {
      // Backwards, so a removal shifts only entries already tested: [Launch, URI, JavaScript]
      // loses index 2, then 0, leaving [URI].
      for (int i = array_len(next) - 1; i >= 0; --i) {
        if (is_harmful_action(item(next, i))) remove_at(next, i);
      }
    }
  }
}

}  // namespace detail

}  // namespace xov::scrub
