// Opening a PDF with its checks, documents and pages, the check of a
// written PDF, and the wiping of document metadata.

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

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
