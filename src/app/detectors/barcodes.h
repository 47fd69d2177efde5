#pragma once
// Barcodes printed as pictures: QR codes (and the common 1-D codes) in the
// images a page draws, decoded with ZBar. A verification link such as
// https://.../res/4512?rut=12345678-5 carries personal data that survives a
// redaction of the text; the detectors run on each code's payload and every
// value found is boxed over the code itself.

#include <string>
#include <vector>

#include "app/detectors/rules.h"
#include "app/models.h"
#include "app/pdf_utils.h"

namespace xov {

// One decoded code: its payload and the area of the page it covers (page
// space, the rectangles of findings).
struct PageCode {
  std::string payload;  // as ZBar gives it (UTF-8 for QR codes)
  fz_rect area;
};

// The codes in the pictures of a page's drawing, in drawing order. A
// picture drawn twice is decoded once and reported at each place. MuPDF
// failures propagate as pdf::PdfError.
std::vector<PageCode> read_page_codes(const pdf::PageDrawing& drawing);
// The same on the page's drawing (a page that draws no picture is not run).
std::vector<PageCode> read_page_codes(pdf::Page& page);

// The findings carried by the page's codes: the enabled detectors run on
// each payload, and each value found gives one finding of its type, with
// the value as text, placed on the code's area. Values repeated at one
// place are reported once.
std::vector<Finding> detect_code_findings(int page_number, const pdf::PageDrawing& drawing,
                                          const TypeSet* enabled_types,
                                          bool natural_person_rut_only);
std::vector<Finding> detect_code_findings(pdf::Page& page, const TypeSet* enabled_types = nullptr,
                                          bool natural_person_rut_only = true);

}  // namespace xov
