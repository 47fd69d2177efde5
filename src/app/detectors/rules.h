#pragma once
// Detection of personal data in a page's text layer (placed by MuPDF's text
// search) and in OCR regions (placed by the word boxes a match covers).

#include <set>
#include <string>
#include <vector>

#include "app/models.h"
#include "app/pdf_utils.h"

namespace xov {

using TypeSet = std::set<std::string>;

// "RUT" and "correo": the types that run when a caller enables none.
extern const TypeSet DEFAULT_TYPES;

// The findings of one page's text: every enabled type in the fixed order
// RUT, correo, telefono, cuenta_bancaria, direccion, dato_sensible, qr;
// within a type by match; within a match by the search's rectangles; then
// deduplicated. `enabled_types` null or empty means DEFAULT_TYPES.
std::vector<Finding> detect_findings(pdf::Page& page, const std::string& page_text,
                                     const TypeSet* enabled_types = nullptr,
                                     bool natural_person_rut_only = true);

// Places one value on the page (search, en-dash retry, fallback) and builds
// one finding per rectangle. `similar_key` is the key without the type.
std::vector<Finding> _make_text_findings(pdf::Page& page, int page_number,
                                         const std::string& kind, const std::string& value,
                                         const std::string& confidence,
                                         const std::string& similar_key);

// The place of a value the search cannot find: (left+36, top+36) to
// (min(left+260, right), top+56).
fz_rect _fallback_rect(pdf::Page& page);

// Drops findings whose type, page and rectangle rounded half-to-even repeat
// an earlier one; order is kept.
std::vector<Finding> _dedupe(std::vector<Finding> findings);

// The findings of one page's OCR regions (the region objects of the OCR
// service, read with defaults).
std::vector<Finding> detect_region_findings(int page_number, const Json& regions,
                                            const TypeSet* enabled_types = nullptr,
                                            bool natural_person_rut_only = true);

// Union of the boxes of the tokens overlapping [start, end), or `fallback`.
PdfRect _match_rect(const Json& tokens, long long start, long long end, const PdfRect& fallback);

Finding _make_region_finding(int page_number, const PdfRect& rect, const std::string& kind,
                             const std::string& value, const std::string& confidence,
                             const std::string& similar_key);

}  // namespace xov
