#pragma once
// What PdfBuilder does not draw: annotations, links, form fields and
// document metadata, written into a built document's objects with MuPDF, the
// way other PDF producers store them. Call after PdfBuilder::doc() and
// before saving; pages are 0-based.

#include <mupdf/pdf.h>

#include <map>
#include <string>

namespace xov::testing {

// Appends `count` markup annotations to the page, cycling through a sticky
// note with its pop-up window, a square and a free-text box; each carries
// /Contents text.
void add_annotations(pdf_document* doc, int page, int count);

// Appends a pop-up window annotation that names a parent annotation of its
// own but is not named by it (the parent does not carry /Popup), with
// /Contents text.
void add_orphan_popup(pdf_document* doc, int page, const std::string& contents);

// Appends `count` URI links (to example.org) to the page.
void add_links(pdf_document* doc, int page, int count);

// Creates the document information dictionary with these entries as text
// strings, replacing any earlier one. Form fields, single information
// entries and XMP: support/annots.h.
void set_info(pdf_document* doc, const std::map<std::string, std::string>& entries);

}  // namespace xov::testing
