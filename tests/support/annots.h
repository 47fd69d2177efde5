#pragma once
// Test helpers for what a page carries besides its content: annotations,
// links, form fields, document information, and the image XObjects of a
// saved page. Rectangles given to the add_* helpers are in page space
// (origin top-left, y down), as for every test helper (support/support.h).

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <string>
#include <vector>

namespace xov::pdf {
class Page;
}

namespace xov::testing {

// A markup annotation of the given subtype ("Square", "Text", "Highlight").
void add_annot(pdf_document* doc, int page, const char* subtype, fz_rect rect);
// A link annotation to a URI.
void add_link(pdf_document* doc, int page, fz_rect rect, const std::string& uri);
// A text form field with its widget on the page (yellow background),
// registered in the AcroForm.
void add_text_field(pdf_document* doc, int page, fz_rect rect, const std::string& name,
                    const std::string& value);
// Sets an entry of the document information dictionary (created if needed).
void set_info(pdf_document* doc, const std::string& key, const std::string& value);
// Gives the catalogue an XMP metadata stream holding `xml`.
void set_xmp(pdf_document* doc, const std::string& xml);

// What a saved page carries: MuPDF's annotation list, its links and its
// form-field widgets.
struct PageExtras {
  int annots = 0;
  int links = 0;
  int widgets = 0;
};
PageExtras page_extras(const std::string& path, int page);

// The value of a form field (its /V), "" when absent.
std::string field_value(const std::string& path, const std::string& name);
// A document information entry as text, "" when absent.
std::string info_entry(const std::string& path, const std::string& key);
bool has_xmp(const std::string& path);

// Whether any stream of the file, decoded, holds `needle` byte for byte.
bool any_stream_contains(const std::string& path, const std::string& needle);

// An image XObject of a saved page's resources.
struct PdfImage {
  int width = 0;
  int height = 0;
  std::string filter;              // the /Filter name, "" when none or an array
  std::vector<unsigned char> rgb;  // decoded, 3 bytes per pixel, rows top-down
  std::string raw;                 // the stream as stored
};
std::vector<PdfImage> page_images(const std::string& path, int page);
// Every picture object of the file (not image masks), whether a page draws
// it or not: what a tool that extracts a file's pictures gets.
std::vector<PdfImage> file_images(const std::string& path);
// Number of fonts in the page's resources.
int page_font_count(const std::string& path, int page);

// The RGB colour of the pixel at (x, y) page points of a page rendered at 1
// pixel per point.
struct Rgb {
  int r, g, b;
};
// Whether some pixel of the picture is within 40 of `colour` in each
// component.
bool any_pixel_near(const PdfImage& image, Rgb colour);
Rgb pixel_at(const std::string& path, int page, double x, double y);

// The boxes (page space, from the points of each path) of the paths the
// page fills, strokes or clips with, in drawing order; at most 4096.
std::vector<fz_rect> painted_paths(pdf::Page& page);

}  // namespace xov::testing
