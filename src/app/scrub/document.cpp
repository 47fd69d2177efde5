// The document-wide pass, step by step, the document information, and the
// catalogue's entries that go whole: attachments, document scripts, page
// templates and the form's XFA.

#include <algorithm>
#include <iterator>
#include <string>

#include "app/scrub/internal.h"

namespace xov::scrub {

using namespace pdf::obj;

namespace {

void scrub_info(pdf_document* d) {
  pdf_obj* info = resolve(pdf::call<pdf_obj*>(
      [&](fz_context* c) { return pdf_dict_get(c, pdf_trailer(c, d), PDF_NAME(Info)); }));
  if (!is_dict(info)) return;
  static const char* const kStandard[] = {"Title",        "Author",  "Subject",
                                          "Keywords",     "Creator", "Producer",
                                          "CreationDate", "ModDate", "Trapped"};
  for (const pdf::ObjHandle& k : keys_of(info)) {
    pdf_obj* key = k.get();
    const std::string name = name_of(key);
    const bool is_standard =
        std::find(std::begin(kStandard), std::end(kStandard), name) != std::end(kStandard);
    if (!is_standard) {
      del(info, key);
      continue;
    }
    pdf_obj* v = get(info, key);
    const bool empty_text = is_string(v) && pdf::call<std::size_t>([&](fz_context* c) {
                                              return pdf_to_str_len(c, v);
                                            }) == 0;
    if (!empty_text && !is_name(v)) {
      const pdf::ObjHandle e = empty_string();
      put(info, key, e.get());
    }
  }
}

void remove_catalog_entries(pdf_document* d) {
  pdf_obj* root = catalog(d);
  pdf_obj* names = get(root, PDF_NAME(Names));
  for (const char* key : {"EmbeddedFiles", "JavaScript", "Templates"}) {
    if (gets(names, key)) dels(names, key);
  }
  if (get(root, PDF_NAME(Collection))) del(root, PDF_NAME(Collection));
  pdf_obj* form = get(root, PDF_NAME(AcroForm));
  if (get(form, PDF_NAME(XFA))) del(form, PDF_NAME(XFA));
}

}  // namespace

void scrub_document(pdf::Document& doc, const std::vector<std::string>& approved_texts) {
  pdf_document* d = doc.pdf();
  if (!d) return;
  const TextMatcher matcher(approved_texts);

  scrub_info(d);
  remove_catalog_entries(d);
  if (!matcher.empty()) {
    detail::remove_fields_holding(d, matcher);
    detail::prune_outline(d, matcher);
    detail::scrub_page_labels(d, matcher);
    detail::scrub_inline_properties(d, matcher);
  }
  detail::scrub_every_object(d, matcher);
}

}  // namespace xov::scrub
