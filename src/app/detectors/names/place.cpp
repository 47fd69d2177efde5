// Names boxed on a page: by the page's layout where its text is the page's
// own, else by MuPDF's search.
#include <optional>

#include "app/detectors/layout.h"
#include "app/detectors/names.h"
#include "app/detectors/rules.h"
#include "app/invisible_text.h"

namespace xov::names {

namespace {

PdfRect to_pdf_rect(const fz_rect& r) {
  const double left = r.x0;
  const double top = r.y0;
  return PdfRect{left, top, static_cast<double>(r.x1) - left, static_cast<double>(r.y1) - top};
}

}  // namespace

std::vector<Finding> place(pdf::Page& page, const std::u32string& text,
                           const std::vector<Name>& names) {
  if (names.empty()) return {};
  const int page_number = page.number();
  // A name is boxed where it was read, not wherever its words stand again:
  // the same words inside a street's or a school's name stay readable.
  const layout::Geometry g = layout::read_geometry(page.stext());
  const bool own = g.text == text;
  const pdf::InvisibleText invisible = pdf::InvisibleText::of(page);
  std::vector<Finding> out;
  for (const Name& name : names) {
    const std::string key = similar_key(name.value);
    const char* confidence = confidence_of(name);
    std::vector<fz_rect> boxes;
    if (own) {
      boxes = layout::line_boxes(g, name.start, name.end);
    } else {
      for (const fz_quad& q : page.search(name.value, true)) boxes.push_back(fz_rect_from_quad(q));
    }
    if (boxes.empty()) boxes.push_back(_fallback_rect(page));
    for (const fz_rect& box : boxes) {
      out.push_back(_make_region_finding(page_number, to_pdf_rect(invisible.widen(box)),
                                         types::kNombre, name.value, confidence, key));
    }
  }
  return _dedupe(std::move(out));
}

}  // namespace xov::names
