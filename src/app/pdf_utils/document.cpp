// Opening a PDF with its checks, documents and pages, the check of a
// written PDF, and the wiping of document metadata.

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "app/paths.h"
#include "app/pdf_utils.h"
#include "app/pdf_utils/internal.h"

namespace xov::pdf {

pdf_page* Page::pdf() const { return pdf_page_from_fz_page(ctx(), page_.get()); }

fz_rect Page::bounds() const {
  fz_rect r{};
  fz_page* p = page_.get();
  guard([&] { r = fz_bound_page(ctx(), p); });
  return r;
}

pdf_document* Document::pdf() const { return pdf_specifics(ctx(), doc_.get()); }

int Document::page_count() const {
  int n = 0;
  fz_document* d = doc_.get();
  guard([&] { n = fz_count_pages(ctx(), d); });
  return n;
}

Page Document::load_page(int index) const {
  fz_page* raw = nullptr;
  fz_document* d = doc_.get();
  guard([&] { raw = fz_load_page(ctx(), d, index); });
  return Page(PageHandle(raw), index);
}

Page Document::load_page_without_links(int index) const {
  if (pdf_document* pd = pdf()) {
    guard([&] {
      fz_context* c = ctx();
      drop_links_and_popups(c, pd, pdf_lookup_page_obj(c, pd, index));
    });
  }
  return load_page(index);
}

namespace {

// Walks the page tree: every one of `pages` pages must be a dictionary.
// Throws (inside a guard body) otherwise, and for the cycles and depths that
// MuPDF refuses. The lookups walk the tree from its root; MuPDF's page map
// (pdf_load_page_tree) is not used, its objects outlive the document in
// MuPDF 1.21.
void walk_page_tree(fz_context* c, pdf_document* pdoc, int pages) {
  for (int i = 0; i < pages; ++i) {
    if (!pdf_is_dict(c, pdf_lookup_page_obj(c, pdoc, i))) {
      fz_throw(c, FZ_ERROR_GENERIC, "missing page");
    }
  }
}

using namespace obj;

// A page as a reader that rebuilds a broken page tree takes one: a
// dictionary of type /Page, or one of no type or subtype, no kids, and
// contents that are a stream or an array of them.
bool page_like(pdf_obj* o) {
  if (!is_dict(o)) return false;
  pdf_obj* type = get(o, PDF_NAME(Type));
  if (type) return name_is(type, PDF_NAME(Page));
  if (get(o, PDF_NAME(Kids)) || get(o, PDF_NAME(Subtype))) return false;
  pdf_obj* contents = get(o, PDF_NAME(Contents));
  return is_array(contents) ||
         call<int>([&](fz_context* c) { return pdf_is_stream(c, contents); }) != 0;
}

// Whether stream `num` draws something: page contents (a stream that names
// no kind), a form or a picture. Font programs, colour profiles, functions,
// shadings, patterns and halftones name their kind by keys of their own;
// metadata, attachments, object and cross-reference streams by their type.
bool content_like(pdf_document* d, int num, pdf_obj* dict) {
  if (!num_is_stream(d, num)) return false;
  pdf_obj* type = get(dict, PDF_NAME(Type));
  if (type && !name_is(type, PDF_NAME(XObject))) return false;
  if (pdf_obj* subtype = get(dict, PDF_NAME(Subtype))) {
    return name_is(subtype, PDF_NAME(Form)) || name_is(subtype, PDF_NAME(Image));
  }
  for (const char* key : {"Length1", "Length2", "Length3", "N", "FunctionType", "ShadingType",
                          "PatternType", "HalftoneType"}) {
    if (gets(dict, key)) return false;
  }
  return true;
}

// The file's bytes read into a document by MuPDF's repair, which finds every
// object the file holds (object streams included) whatever its
// cross-reference sections say: a section whose /Prev leads back to itself
// hides every section before it from an ordinary opening. The keyword that
// leads to the sections is spoiled in a copy of the bytes, so that MuPDF
// rebuilds instead of following them. Empty when MuPDF cannot.
DocumentHandle open_rebuilt(const std::string& path) {
  fz_document* raw = nullptr;
  const char* p = path.c_str();
  try {
    guard([&] {
      fz_context* c = ctx();
      fz_buffer* buf = fz_read_file(c, p);
      fz_stream* stm = nullptr;
      fz_var(stm);
      fz_try(c) {
        unsigned char* data = nullptr;
        const size_t len = fz_buffer_storage(c, buf, &data);
        const char keyword[] = "startxref";
        const size_t k = sizeof keyword - 1;
        for (size_t i = 0; i + k <= len; ++i) {
          if (data[i] == 's' && memcmp(data + i, keyword, k) == 0) data[i + k - 1] = 'X';
        }
        stm = fz_open_buffer(c, buf);
        raw = &pdf_open_document_with_stream(c, stm)->super;
      }
      fz_always(c) {
        fz_drop_stream(c, stm);
        fz_drop_buffer(c, buf);
      }
      fz_catch(c) { fz_rethrow(c); }
    });
  } catch (const PdfError&) {
    return DocumentHandle();
  }
  return DocumentHandle(raw);
}

// The largest file whose bytes open_rebuilt reads: a file of no pages is
// small, and one larger than this holds something.
constexpr long long kMaxRebuiltBytes = 256LL << 20;

// Whether the document of `path`, whose page tree MuPDF reads as `pages`
// pages, holds pages that the tree does not reach. With pages, those are
// the leaves of the tree's kids beyond the ones MuPDF reaches (a count
// below the kids' number hides the rest from MuPDF and from no other
// reader), kids that do not load, nodes and pages that carry stream data,
// and, in a file MuPDF repaired, pages whose contents name objects that do
// not load; a page that no kid holds any more is one an editor deleted,
// which the redaction clears. Without pages, any page or drawn content
// anywhere in the file counts, found by MuPDF's repair: a document that truly has no pages holds
// neither.
bool hides_pages(pdf_document* pdoc, int pages, const std::string& path, long long size) {
  if (pages > 0) {
    const auto is_stream = [](pdf_obj* o) {
      return call<int>([&](fz_context* c) { return pdf_is_stream(c, o); }) != 0;
    };
    const bool repaired = call<int>([&](fz_context* c) { return pdf_was_repaired(c, pdoc); }) != 0;
    // A reference that leads nowhere; in a file MuPDF had to repair, the
    // object it names may be one that the repair lost and a reader that
    // follows the file's own offsets finds.
    const auto dangling = [&](pdf_obj* o) {
      return call<int>([&](fz_context* c) {
               return pdf_is_indirect(c, o) && pdf_is_null(c, pdf_resolve_indirect(c, o));
             }) != 0;
    };
    std::set<pdf_obj*> reached;
    for (int i = 0; i < pages; ++i) reached.insert(resolve(page_obj(pdoc, i)));
    std::set<pdf_obj*> seen;
    // The kids as they stand: a stream is told by its reference.
    std::vector<pdf_obj*> nodes = {get(catalog(pdoc), PDF_NAME(Pages))};
    while (!nodes.empty()) {
      pdf_obj* ref = nodes.back();
      pdf_obj* node = resolve(ref);
      nodes.pop_back();
      // A kid that does not load may be a page that a laxer reader reads.
      if (!is_dict(node)) return true;
      if (!seen.insert(node).second) continue;
      // A node or page with stream data is what a repair makes of one
      // followed by the keyword "stream": the objects after it become its
      // data, unread, and another reader reads them as objects.
      if (is_stream(ref)) return true;
      pdf_obj* kids = get(node, PDF_NAME(Kids));
      if (is_array(kids) && !name_is(get(node, PDF_NAME(Type)), PDF_NAME(Page))) {
        for (int i = array_len(kids) - 1; i >= 0; --i) nodes.push_back(item(kids, i));
      } else if (!reached.count(node)) {
        return true;
      } else if (repaired) {
        pdf_obj* contents = get(node, PDF_NAME(Contents));
        if (dangling(contents)) return true;
        pdf_obj* list = resolve(contents);
        if (is_array(list)) {
          for (int i = 0; i < array_len(list); ++i) {
            if (dangling(item(list, i))) return true;
          }
        }
      }
    }
    return false;
  }
  if (size > kMaxRebuiltBytes) return true;
  const DocumentHandle rebuilt = open_rebuilt(path);
  pdf_document* whole = rebuilt ? pdf_specifics(ctx(), rebuilt.get()) : nullptr;
  if (!whole) return true;
  bool found = false;
  for_each_object(whole, [&](int num, pdf_obj* o) {
    found = found || page_like(o) || content_like(whole, num, o);
  });
  return found;
}

}  // namespace

Document open_pdf(const std::string& path) {
  std::string ext = paths::suffix(path);
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (ext != ".pdf") raise(errors::kInvalidFileType);

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR || err == ELOOP || err == ENAMETOOLONG) {
      raise(errors::kFileNotFound);
    }
    throw std::system_error(err, std::generic_category(), path);
  }

  fz_document* raw = nullptr;
  const char* p = path.c_str();
  try {
    guard([&] { raw = fz_open_document(ctx(), p); });
  } catch (const PdfError&) {
    raise(errors::kPdfOpenError);
  }
  DocumentHandle doc(raw);
  if (!pdf_specifics(ctx(), raw)) raise(errors::kPdfOpenError);

  int needs = 0;
  try {
    guard([&] { needs = fz_needs_password(ctx(), raw); });
  } catch (const PdfError&) {
    raise(errors::kPdfOpenError);
  }
  if (needs) {
    doc.reset();
    raise(errors::kPasswordRequired);
  }
  // A page tree whose count is negative, or larger than the number of
  // objects in the file (every page is an object of its own), or that does
  // not lead to that many pages (cycles, absurd depth), cannot be worked on:
  // the document is as unusable as one that does not open.
  try {
    guard([&] {
      fz_context* c = ctx();
      pdf_document* pdoc = pdf_specifics(c, raw);
      const int pages = fz_count_pages(c, raw);
      if (pages < 0 || pages > pdf_xref_len(c, pdoc)) {
        fz_throw(c, FZ_ERROR_GENERIC, "impossible page count");
      }
      walk_page_tree(c, pdoc, pages);
    });
  } catch (const PdfError&) {
    raise(errors::kPdfOpenError);
  }
  // Pages that the page tree MuPDF reads does not reach would be neither
  // analysed nor redacted, and a reader that rebuilds the tree its own way
  // may show them: such a document cannot be redacted safely.
  try {
    pdf_document* pdoc = pdf_specifics(ctx(), raw);
    if (hides_pages(pdoc, count_pages(pdoc), path, static_cast<long long>(st.st_size))) {
      raise(errors::kPdfOpenError);
    }
  } catch (const PdfError&) {
    raise(errors::kPdfOpenError);
  }
  return Document(std::move(doc));
}

void verify_saved_pdf(const std::string& path, int expected_pages) {
  const char* p = path.c_str();
  int pages = -1;
  int repaired = 1;
  try {
    guard([&] {
      fz_context* c = ctx();
      fz_document* raw = fz_open_document(c, p);
      fz_try(c) {
        pdf_document* pdoc = pdf_specifics(c, raw);
        if (!pdoc) fz_throw(c, FZ_ERROR_GENERIC, "not a PDF");
        pages = pdf_count_pages(c, pdoc);
        walk_page_tree(c, pdoc, pages);
        repaired = pdf_was_repaired(c, pdoc);
      }
      fz_always(c) { fz_drop_document(c, raw); }
      fz_catch(c) { fz_rethrow(c); }
    });
  } catch (const PdfError&) {
    raise(errors::kPdfOpenError);
  }
  if (repaired || pages != expected_pages) raise(errors::kPdfOpenError);
}

namespace {

// The entries of a document information dictionary that the PDF standard
// defines.
const char* const kInfoKeys[] = {"Title",    "Author",       "Subject", "Keywords", "Creator",
                                 "Producer", "CreationDate", "ModDate", "Trapped"};

}  // namespace

void clear_metadata(Document& doc) {
  pdf_document* pdoc = doc.pdf();
  if (!pdoc) return;
  guard([&] {
    fz_context* c = ctx();
    pdf_obj* trailer = pdf_trailer(c, pdoc);
    if (!pdf_is_dict(c, pdf_dict_get(c, trailer, PDF_NAME(Info)))) {
      pdf_dict_put_drop(c, trailer, PDF_NAME(Info), pdf_add_new_dict(c, pdoc, 9));
    }
    pdf_obj* info = pdf_dict_get(c, trailer, PDF_NAME(Info));
    // Entries of the author's own go as well: they describe the document as
    // much as the standard ones do. Deleting moves the last entry into the
    // freed slot, so the walk goes backwards over entries already kept.
    for (int i = pdf_dict_len(c, info) - 1; i >= 0; --i) {
      pdf_obj* key = pdf_dict_get_key(c, info, i);
      const char* name = pdf_to_name(c, key);
      int standard = 0;
      for (const char* k : kInfoKeys) standard |= strcmp(name, k) == 0;
      if (!standard) pdf_dict_del(c, info, key);
    }
    for (const char* k : kInfoKeys) pdf_dict_puts_drop(c, info, k, pdf_new_text_string(c, ""));
  });
  // The XMP stream: its contents are emptied first, so that they are gone
  // from the saved file even when the caller saves without collecting
  // unreferenced objects; then the catalogue's entry goes. Failures here
  // leave the stream in place and are not errors.
  try {
    guard([&] {
      fz_context* c = ctx();
      pdf_obj* root = pdf_dict_get(c, pdf_trailer(c, pdoc), PDF_NAME(Root));
      pdf_obj* xmp = pdf_dict_get(c, root, PDF_NAME(Metadata));
      if (pdf_is_indirect(c, xmp) && pdf_is_stream(c, xmp)) {
        fz_buffer* empty = fz_new_buffer(c, 1);
        fz_try(c) { pdf_update_stream(c, pdoc, xmp, empty, 0); }
        fz_always(c) { fz_drop_buffer(c, empty); }
        fz_catch(c) { fz_rethrow(c); }
      }
    });
  } catch (const PdfError&) {
  }
  try {
    guard([&] {
      fz_context* c = ctx();
      pdf_dict_del(c, pdf_dict_get(c, pdf_trailer(c, pdoc), PDF_NAME(Root)), PDF_NAME(Metadata));
    });
  } catch (const PdfError&) {
  }
}

}  // namespace xov::pdf
