// The document-wide pass, step by step, and the entries that go whole: the
// catalogue's attachments, document scripts, page templates and the form's
// XFA, and whatever else the trailer holds.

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

// Only the cross-reference keys and the document's own entries stay in the
// trailer. Producers keep private data there: LibreOffice's hybrid PDF holds
// the whole source document under /AdditionalStreams. A save writes a fresh
// trailer without such keys but still writes the objects they reach, as
// objects nothing refers to, so they must go before it.
void remove_trailer_entries(pdf_document* d) {
  pdf_obj* t = trailer(d);
  for (const pdf::ObjHandle& key : keys_of(t)) {
    bool keep = false;
    for (pdf_obj* k : {PDF_NAME(Root), PDF_NAME(Info), PDF_NAME(ID), PDF_NAME(Size), PDF_NAME(Prev),
                       PDF_NAME(XRefStm), PDF_NAME(Encrypt)}) {
      keep = keep || name_is(key.get(), k);
    }
    if (!keep) del(t, key.get());
  }
}

}  // namespace

void scrub_document(pdf::Document& doc, const std::vector<std::string>& approved_texts) {
  pdf_document* d = doc.pdf();
  if (!d) return;
  const TextMatcher matcher(approved_texts);

  remove_catalog_entries(d);
  remove_trailer_entries(d);
  if (!matcher.empty()) {
    detail::remove_fields_holding(d, matcher);
    detail::prune_outline(d, matcher);
    detail::scrub_page_labels(d, matcher);
    detail::scrub_inline_properties(d, matcher);
  }
  detail::scrub_every_object(d, matcher);
}

}  // namespace xov::scrub
