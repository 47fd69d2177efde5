// The document-wide pass, step by step, and the entries that go whole: the
// catalogue's attachments, document scripts, page templates and the form's
// XFA, and every entry of the trailer but the catalogue, the document
// information, the identifiers and the size.

#include <set>
#include <string>
#include <vector>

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

// The entries the PDF standard defines for the catalogue, for the page
// tree's inner nodes (inheritable attributes included) and for pages.
const char* const kCatalogKeys[] = {"Type",
                                    "Version",
                                    "Extensions",
                                    "Pages",
                                    "PageLabels",
                                    "Names",
                                    "Dests",
                                    "ViewerPreferences",
                                    "PageLayout",
                                    "PageMode",
                                    "Outlines",
                                    "Threads",
                                    "OpenAction",
                                    "AA",
                                    "URI",
                                    "AcroForm",
                                    "Metadata",
                                    "StructTreeRoot",
                                    "MarkInfo",
                                    "Lang",
                                    "SpiderInfo",
                                    "OutputIntents",
                                    "PieceInfo",
                                    "OCProperties",
                                    "Perms",
                                    "Legal",
                                    "Requirements",
                                    "Collection",
                                    "NeedsRendering",
                                    "DSS",
                                    "AF",
                                    "DPartRoot"};
const char* const kPageTreeKeys[] = {"Type",      "Parent",   "Kids",    "Count",
                                     "Resources", "MediaBox", "CropBox", "Rotate"};
const char* const kPageKeys[] = {"Type",
                                 "Parent",
                                 "LastModified",
                                 "Resources",
                                 "MediaBox",
                                 "CropBox",
                                 "BleedBox",
                                 "TrimBox",
                                 "ArtBox",
                                 "BoxColorInfo",
                                 "Contents",
                                 "Rotate",
                                 "Group",
                                 "Thumb",
                                 "B",
                                 "Dur",
                                 "Trans",
                                 "Annots",
                                 "AA",
                                 "Metadata",
                                 "PieceInfo",
                                 "StructParents",
                                 "ID",
                                 "PZ",
                                 "SeparationInfo",
                                 "Tabs",
                                 "TemplateInstantiated",
                                 "PresSteps",
                                 "UserUnit",
                                 "VP",
                                 "AF",
                                 "OutputIntents",
                                 "DPart"};

// Deletes every entry of `dict` whose key is not one of `keys`, and gives it
// the type `type` when it has another.
template <std::size_t N>
void keep_only(pdf_obj* dict, const char* const (&keys)[N], pdf_obj* type) {
  for (const pdf::ObjHandle& k : keys_of(dict)) {
    const std::string name = name_of(k.get());
    bool known = false;
    for (const char* key : keys) known = known || name == key;
    if (!known) del(dict, k.get());
  }
  if (!name_is(get(dict, PDF_NAME(Type)), type)) put(dict, PDF_NAME(Type), type);
}

// The catalogue and the page tree as the engine read them and as readers
// expect them. They keep only the entries the standard defines: a key of a
// producer's own or a misspelt one is read by no reader and by no step of
// the engine, and what it leads to would be written unseen (a page whose
// /Contents key was mangled keeps its original contents under the mangled
// key). Each has the type readers expect (MuPDF reads a leaf of any type as
// a page), and a document without pages gets an empty page tree: what stood
// at the catalogue's /Pages led to no page (missing, damaged, or an object
// that does not load, which the save drops), and a catalogue without a page
// tree is not a PDF other readers accept. Opening made sure that every kid
// of the tree is a node or a page MuPDF reads.
void mend_page_tree(pdf_document* d) {
  pdf_obj* root = catalog(d);
  keep_only(root, kCatalogKeys, PDF_NAME(Catalog));
  const int pages = count_pages(d);
  if (pages == 0) {
    pdf::guard([&] {
      fz_context* c = pdf::ctx();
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
    return;
  }
  std::set<pdf_obj*> leaves;
  for (int i = 0; i < pages; ++i) leaves.insert(resolve(page_obj(d, i)));
  for (pdf_obj* page : leaves) keep_only(page, kPageKeys, PDF_NAME(Page));
  std::set<pdf_obj*> seen;
  std::vector<pdf_obj*> nodes = {resolve(get(root, PDF_NAME(Pages)))};
  while (!nodes.empty()) {
    pdf_obj* node = nodes.back();
    nodes.pop_back();
    if (!is_dict(node) || leaves.count(node) || !seen.insert(node).second) continue;
    keep_only(node, kPageTreeKeys, PDF_NAME(Pages));
    pdf_obj* kids = get(node, PDF_NAME(Kids));
    for (int i = 0, n = array_len(kids); i < n; ++i) nodes.push_back(resolve(item(kids, i)));
  }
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
