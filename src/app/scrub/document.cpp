// The document-wide pass, step by step, and the entries that go whole: the
// catalogue's attachments, document scripts, page templates and the form's
// XFA, and every entry of the trailer but the catalogue, the document
// information, the identifiers and the size.

#include <set>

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

// The trailer keeps the catalogue, the document information (cleared), the
// file's identifiers and its size, nothing else: the save collects the objects to
// write from the trailer, so that everything written is reached from the
// catalogue the engine checked. Producers keep private data there:
// LibreOffice's hybrid PDF holds the whole source document under
// /AdditionalStreams. A save writes a fresh trailer without such keys but
// still writes the objects they reach, as objects nothing refers to. The
// cross-reference keys are read when the file opens and not after; the
// encryption dictionary serves only a save that encrypts, which a
// redaction never does.
void remove_trailer_entries(pdf_document* d) {
  pdf_obj* t = trailer(d);
  for (const pdf::ObjHandle& key : keys_of(t)) {
    bool keep = false;
    for (pdf_obj* k : {PDF_NAME(Root), PDF_NAME(Info), PDF_NAME(ID), PDF_NAME(Size)}) {
      keep = keep || name_is(key.get(), k);
    }
    if (!keep) del(t, key.get());
  }
}

// The catalogue and the page tree as a reader expects them, whatever the
// file wrote: the catalogue of type /Catalog, every page MuPDF reads of
// type /Page (MuPDF reads a leaf of any type as a page), and a document
// without pages with an empty page tree. What stood at the catalogue's
// /Pages then led to no page: it may be missing, damaged or an object that
// does not load, which the save drops, and a catalogue without a page tree
// is not a PDF other readers accept. A sound file is left as it is.
void mend_page_tree(pdf_document* d) {
  const int pages = count_pages(d);
  pdf::guard([&] {
    fz_context* c = pdf::ctx();
    pdf_obj* root = pdf_dict_get(c, pdf_trailer(c, d), PDF_NAME(Root));
    if (!pdf_name_eq(c, pdf_dict_get(c, root, PDF_NAME(Type)), PDF_NAME(Catalog))) {
      pdf_dict_put(c, root, PDF_NAME(Type), PDF_NAME(Catalog));
    }
    for (int i = 0; i < pages; ++i) {
      pdf_obj* page = pdf_lookup_page_obj(c, d, i);
      if (!pdf_name_eq(c, pdf_dict_get(c, page, PDF_NAME(Type)), PDF_NAME(Page))) {
        pdf_dict_put(c, page, PDF_NAME(Type), PDF_NAME(Page));
      }
    }
    if (pages != 0) return;
    pdf_obj* tree = pdf_add_new_dict(c, d, 3);
    fz_try(c) {
      pdf_dict_put(c, tree, PDF_NAME(Type), PDF_NAME(Pages));
      pdf_dict_put_array(c, tree, PDF_NAME(Kids), 0);
      pdf_dict_put_int(c, tree, PDF_NAME(Count), 0);
      pdf_dict_put(c, root, PDF_NAME(Pages), tree);
    }
    fz_always(c) { pdf_drop_obj(c, tree); }
    fz_catch(c) { fz_rethrow(c); }
  });
}

// Inherited page attributes copied down to every page, and the resources
// removed from the page tree's inner nodes. A redaction gives its page
// resources of its own, and the save keeps of each page's resources only
// what the page uses; but a resource dictionary on an inner node is written
// with every picture it names, the original of each picture the redaction
// blanked among them (LibreOffice puts the document's resources there).
void move_inherited_resources_to_pages(pdf_document* d) {
  std::set<pdf_obj*> inner;
  try {
    for (int i = 0, n = count_pages(d); i < n; ++i) {
      pdf_obj* page = page_obj(d, i);
      pdf::guard([&] { pdf_flatten_inheritable_page_items(pdf::ctx(), page); });
      pdf_obj* node = get(page, PDF_NAME(Parent));
      for (int depth = 0; node && is_dict(node) && depth < 64; ++depth) {
        if (!inner.insert(resolve(node)).second) break;
        node = get(node, PDF_NAME(Parent));
      }
    }
  } catch (const pdf::PdfError&) {
    return;  // a page tree that cannot be walked whole keeps its resources
  }
  for (pdf_obj* node : inner) {
    if (get(node, PDF_NAME(Resources))) del(node, PDF_NAME(Resources));
  }
}

// Whether a string, or a stream once decoded, anywhere under `o` holds a
// text.
bool holds_anywhere(pdf_obj* o, const TextMatcher& m, std::set<int>& seen, int depth) {
  if (depth > 16) return false;
  if (is_indirect(o)) {
    if (!seen.insert(pdf::call<int>([&](fz_context* c) { return pdf_to_num(c, o); })).second) {
      return false;
    }
    if (pdf::call<int>([&](fz_context* c) { return pdf_is_stream(c, o); })) {
      fz_buffer* raw = nullptr;
      try {
        raw = pdf::call<fz_buffer*>([&](fz_context* c) { return pdf_load_stream(c, o); });
      } catch (const pdf::PdfError&) {
        return true;  // what cannot be read cannot be cleared: it goes
      }
      const pdf::BufferHandle buf(raw);
      unsigned char* data = nullptr;
      const std::size_t len = fz_buffer_storage(pdf::ctx(), raw, &data);
      if (m.holds_bytes(std::string_view(reinterpret_cast<const char*>(data), len))) return true;
    }
  }
  if (is_string(o)) return m.holds_string(o);
  if (is_dict(o)) {
    for (int i = 0, n = dict_len(o); i < n; ++i) {
      if (holds_anywhere(value_at(o, i), m, seen, depth + 1)) return true;
    }
  } else if (is_array(o)) {
    for (int i = 0, n = array_len(o); i < n; ++i) {
      if (holds_anywhere(item(o, i), m, seen, depth + 1)) return true;
    }
  }
  return false;
}

// The document security store keeps what validates the signatures:
// certificates, revocation answers and timestamps, each a DER stream, and a
// signer's certificate carries the signer's name and often the RUT. It goes
// whole when any of it holds a text; rewriting the file has broken every
// signature it serves anyway.
void remove_security_store_holding(pdf_document* d, const TextMatcher& m) {
  pdf_obj* root = catalog(d);
  pdf_obj* dss = gets(root, "DSS");
  if (!dss) return;
  std::set<int> seen;
  if (holds_anywhere(dss, m, seen, 0)) dels(root, "DSS");
}

}  // namespace

void scrub_document(pdf::Document& doc, const std::vector<std::string>& approved_texts) {
  pdf_document* d = doc.pdf();
  if (!d) return;
  const TextMatcher matcher(approved_texts);

  remove_catalog_entries(d);
  remove_trailer_entries(d);
  mend_page_tree(d);
  move_inherited_resources_to_pages(d);
  if (!matcher.empty()) {
    detail::remove_fields_holding(d, matcher);
    remove_security_store_holding(d, matcher);
    detail::prune_outline(d, matcher);
    detail::scrub_page_labels(d, matcher);
    detail::scrub_inline_properties(d, matcher);
  }
  detail::scrub_every_object(d, matcher);
}

}  // namespace xov::scrub
