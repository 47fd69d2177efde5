#pragma once
// What the parts of the document services share among themselves; the rest
// of the engine includes app/pdf_utils.h.

#include <mupdf/pdf.h>

#include <cstddef>

namespace xov::pdf {

// Replaces the /Annots of `page` (a page dictionary of `doc`) by an array
// without its links and pop-up windows, when it holds any; everything else
// stays in order. Call inside a guard body.
void drop_links_and_popups(fz_context* c, pdf_document* doc, pdf_obj* page);

// Where the data of an inline image ends in a content stream of `len`
// bytes, whose "ID" operator ends at `id_end`: just past the "EI" that
// stands between white space, or at the end of the stream.
inline std::size_t inline_image_end(const unsigned char* data, std::size_t len,
                                    std::size_t id_end) {
  std::size_t k = id_end + 1;
  while (k + 2 < len && !(data[k] == 'E' && data[k + 1] == 'I' &&
                          (data[k - 1] == ' ' || data[k - 1] == '\n' || data[k - 1] == '\r' ||
                           data[k - 1] == '\t') &&
                          data[k + 2] <= ' ')) {
    ++k;
  }
  return k + 2 <= len ? k + 2 : len;
}

// Throws PassTimeout for page `page_number` (1-based), whose work overran
// a deadline of `seconds`.
[[noreturn]] void throw_timeout(int page_number, double seconds);

}  // namespace xov::pdf
