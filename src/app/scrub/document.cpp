// The document-wide pass, step by step, and the catalogue's entries that go
// whole: attachments, document scripts, page templates and the form's XFA.

#include "app/scrub/internal.h"

namespace xov::scrub {

using namespace pdf::obj;

namespace {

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
