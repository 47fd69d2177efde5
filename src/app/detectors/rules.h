#pragma once
// Detection of personal data in a page's text layer (placed by MuPDF's text
// search) and in OCR regions (placed by the word boxes a match covers). Both
// detectors share the pattern catalogue, the per-type rules and _dedupe.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/detectors/names.h"
#include "app/detectors/pattern.h"
#include "app/invisible_text.h"
#include "app/models.h"
#include "app/pdf_utils.h"

namespace xov {

namespace ocr_reading {
class Domains;
}

// "RUT" and "correo": the types that run when a caller enables none.
extern const TypeSet DEFAULT_TYPES;

// The pattern catalogue (RUT_PATTERN is in app/detectors/rut.h).
extern const Pattern EMAIL_PATTERN;
extern const Pattern PHONE_PATTERN;
// Telephone numbers as letterheads and forms write them, beside
// PHONE_PATTERN's: Santiago's "2 2345 6789", area codes in parentheses,
// "(32) 231 6648", a hyphen between groups, a "+56" prefix (also in
// parentheses) in front of any of them.
extern const Pattern WRITTEN_PHONE_PATTERN;
extern const Pattern BANK_CONTEXT;  // case-insensitive
extern const Pattern BANK_NUMBER;
extern const Pattern ADDRESS_PATTERN;    // case-insensitive; the address word only
extern const Pattern SENSITIVE_PATTERN;  // case-insensitive
extern const Pattern QR_HINT;            // case-insensitive

// Code points after a banking phrase in which its account number is looked
// for.
inline constexpr std::size_t kBankWindow = 120;

// One match after its type's rule: what a detector places and turns into
// findings.
struct Detection {
  const char* type;        // one of the seven type names
  const char* confidence;  // the type's confidence
  std::size_t start;       // span in code points, end exclusive: the match,
  std::size_t end;         // for a banking phrase its whole window, for an
                           // address word the address (app/detectors/address.h)
  std::string value;       // the finding's text
  std::string key;         // similar key without the "type:" prefix
  std::string reading;     // the value as corrected, when it was read through
                           // OCR confusions (app/detectors/ocr_reading.h)
};

// Where the digit groups of a number end, beside the text's own line
// breaks: a number (telephone, account, RUT) never runs over a line break
// unless the page's layout says that the break only wraps it, nor over the
// gap between two table cells that a row of OCR words reads as one line.
struct NumberBreaks {
  // Per code point of the text: a line break that only wraps a value
  // (layout::Joined::joined); null when no layout is known.
  const std::vector<bool>* wraps = nullptr;
  // Offsets of the separators between table cells, ascending.
  std::vector<std::size_t> cells;
};

// The telephone candidates of `text`: every match of PHONE_PATTERN, then
// each match of WRITTEN_PHONE_PATTERN that overlaps none of them, all in
// the order of their starts. A written form never changes a match that
// PHONE_PATTERN makes, it only adds numbers where that one finds none.
std::vector<Pattern::Match> _phone_candidates(const Pattern::Subject& text);

// Runs the enabled types over `text` in the fixed order RUT, correo,
// telefono, cuenta_bancaria, direccion, dato_sensible, qr; within a type the
// detections come by match, from left to right. `enabled_types` null or empty
// means DEFAULT_TYPES; unknown names are ignored. With the filter on, company
// RUTs (body of 50,000,000 or more) are dropped. `text` must be valid UTF-32
// (text::to_u32 gives such text). The patterns read the Latin ligatures
// (U+FB00-U+FB06) as their letters; spans and values are those of `text`,
// keys those of the letters.
//
// Numbers are read as they are printed, not as the bare patterns would join
// them: a telephone, account or RUT whose digits run over a line break
// (unless `breaks` says it wraps) or a cell gap of `breaks` is dropped; so is
// a telephone made of a document's number (an unbroken run right after
// "N°", "folio", "Rol", "factura", ...; after "número" only a mobile's
// digits stay a telephone) or of the digits after a decimal point or a
// fraction's slash, and a RUT whose body has a single dot (a decimal
// number: "20.285714") or that is part of a longer hyphenated code (an ISBN).
// An account number is an unbroken run of 6 to 18 digits, as BANK_NUMBER
// reads it, or groups of fewer than 6 digits each joined by one hyphen or
// one space, 6 to 18 digits in all ("000-48213-75", "0012 3456 7890"), that
// are no date, amount or telephone number.
std::vector<Detection> _detect_text(std::u32string_view text, const TypeSet* enabled_types,
                                    bool natural_person_rut_only,
                                    const NumberBreaks* breaks = nullptr);

// The first account number of [from, to) of `text`, read with the ends of
// that stretch as text ends; false when there is none.
bool _first_account(std::u32string_view text, std::size_t from, std::size_t to,
                    const NumberBreaks* breaks, Pattern::Match& out);

// The findings of one page's text: every detection placed by _make_text_findings,
// in the order of _detect_text, within a match by the search's rectangles,
// widened over the page's invisible text; then deduplicated. When
// `page_text` is the page's own text, the page's layout adds what a
// line-by-line reading misses: values broken over lines
// (app/detectors/layout.h), each part boxed where it stands, with the value,
// key and mask of the whole; addresses that run on over the lines of a
// paragraph or a cell;
// and numbers sharing a table row or column with a banking word. These keep
// their own value beside a line-by-line finding at the same place, and the
// whole list stays in the fixed order of types; they are widened over
// invisible text too. On a scanner's invisible text layer, the values
// that OCR confusions hide from the rules are read too (placed by the
// search, kept only where the text is the layer's). MuPDF failures
// propagate as pdf::PdfError.
// With "nombre" enabled, the page's names follow (app/detectors/names.h),
// and `names_words`, when given, receives what their later mentions need.
std::vector<Finding> detect_findings(pdf::Page& page, const std::string& page_text,
                                     const TypeSet* enabled_types = nullptr,
                                     bool natural_person_rut_only = true,
                                     names::PageWords* names_words = nullptr);

// Places one value on the page and builds one finding per rectangle: every
// place the search reports (for "dato_sensible", only the places that stand
// between word boundaries, since a keyword is a word); when there is none and
// the value holds an en
// dash, every place of the value with hyphens instead (the finding keeps the
// en dash); otherwise the single fallback rectangle. `similar_key` is the key
// without the type. With `invisible` (the page's invisible text), a place
// made only of invisible glyphs is widened to the whole words the OCR layer
// laid out there, so that it covers the printed value in the picture below;
// places over visible text and the fallback keep their rectangles.
std::vector<Finding> _make_text_findings(pdf::Page& page, int page_number, const std::string& kind,
                                         const std::string& value, const std::string& confidence,
                                         const std::string& similar_key,
                                         const pdf::InvisibleText* invisible = nullptr);

// The place of a value the search cannot find: (left+36, top+36) to
// (min(left+260, right), top+56) of the page bounds.
fz_rect _fallback_rect(pdf::Page& page);

// Drops findings whose type, page and rectangle (each number rounded half to
// even) repeat an earlier one; the kept findings keep their order.
std::vector<Finding> _dedupe(std::vector<Finding> findings);

// The findings of one page's OCR regions. Each detection is placed on the
// union of the tokens its span overlaps, or on the region's rectangle. Every
// finding carries `page_number`, whatever the regions' own page.
std::vector<Finding> detect_region_findings(int page_number, const std::vector<OcrRegion>& regions,
                                            const TypeSet* enabled_types = nullptr,
                                            bool natural_person_rut_only = true);

// The findings of one page's OCR regions (the lines Tesseract laid out):
// those of detect_region_findings over the lines, then those over the rows
// that read across them (_row_regions of the OCR service), where a label
// stands in one cell and its value in the next, that do not repeat a line's
// finding (_join_findings); then the values that OCR confusions hide
// from the rules and those that table cells wrap over lines
// (app/detectors/ocr_reading.h), read with the domains of `known` and of
// the addresses the page's lines hold. Last, with `faint`, the values that
// need words OCR read with low confidence (left out of the regions), where
// their structure confirms them: a RUT whose check character validates, an
// e-mail address whose domain those domains confirm, a phone; each boxed
// on its words, the regions' own findings unchanged.
std::vector<Finding> detect_ocr_findings(int page_number, const std::vector<OcrRegion>& regions,
                                         const TypeSet* enabled_types = nullptr,
                                         bool natural_person_rut_only = true,
                                         const ocr_reading::Domains* known = nullptr,
                                         const OcrFaintWords* faint = nullptr);

// `first` followed by the findings of `second` that do not repeat one of
// `first`: a finding repeats another of the same type and value whose
// rectangle overlaps its own (shares some area). One finding per value and
// place when a page is read twice.
std::vector<Finding> _join_findings(std::vector<Finding> first, const std::vector<Finding>& second);

// Union of the boxes of the tokens overlapping [start, end) (a token that
// only touches the span is not selected), or `fallback` when none does.
PdfRect _match_rect(const std::vector<OcrToken>& tokens, long long start, long long end,
                    const PdfRect& fallback);

// One detected finding: new random UUID v4, masked value, status
// "pendiente", source "deteccion_automatica", similar key "kind:key".
Finding _make_region_finding(int page_number, const PdfRect& rect, const std::string& kind,
                             const std::string& value, const std::string& confidence,
                             const std::string& similar_key);

}  // namespace xov
