#pragma once
// Reading text that OCR recognised (the engine's own OCR regions, a
// scanner's invisible text layer) through the confusions OCR makes in
// identifiers, and joining values that a table cell wraps over its lines.
// Never used on born-digital text: a confusion read there would be a false
// finding, since such text says exactly what it shows.
//
// Confusions read through, each kept only when the value's structure
// confirms it:
//  - inside groups of digits: "," for ".", O/o/D for 0, l/I/| for 1, S for 5,
//    B for 8, Z for 2; a cell border ("[", "|", "(" or a "l"/"I" it was read
//    as) glued before the value. A RUT must then pass its check character,
//    a phone must be a Chilean number (the phone rule's forms);
//  - "@" read as Q, O, G, W, D, 0, o, "(D", "(O", "(W", "©", "®", "&", "C?"
//    and the like, with a space on either side or none. The address must
//    have a plausible local part and a domain that confirms it: a common
//    provider, a public-sector domain (gob.cl), one read with its "@"
//    elsewhere in the document; or, for a sign that never stands inside a
//    word ("(D", "©", a Q not followed by "u", ...), an all lower-case
//    address under a common top-level domain.
// A detection's value is the text as the page shows it (what the search
// and the word boxes find); its key and `reading` come from the corrected
// value, and so does the finding's mask.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/detectors/layout.h"
#include "app/detectors/rules.h"
#include "app/models.h"

namespace xov::ocr_reading {

// Domains that confirm an e-mail read through a confusion.
class Domains {
 public:
  // Records the domain of every e-mail address in `text` (its "@" read).
  void add_from(std::u32string_view text);
  // Records the domain of one address (or a bare domain).
  void add(std::string_view address);
  // Whether `domain` (any case; hyphens, which OCR drops, ignored) is a
  // common provider's, ends in a public-sector suffix or was recorded.
  bool confirms(std::string_view domain) const;

 private:
  std::set<std::string> seen_;
};

// The RUT, correo and telefono detections (those enabled) that OCR
// confusions hide from the ordinary rules in `text`: each differs from the
// text by at least one confusion and overlaps no ordinary detection of its
// type. Ordered by type, then by position.
std::vector<Detection> read_confusions(std::u32string_view text, const TypeSet* enabled_types,
                                       bool natural_person_rut_only, const Domains& domains);

// The findings of values that table cells wrap over two or three lines on
// an OCR page. A line is first cut into the cells it crosses (at the
// borders OCR read, "|" or "[", and at gaps wider than one and a half word
// heights). A cell's next line stands just below, left-aligned with it:
// for an address broken after "-", ".", "@" or what OCR read for it, the
// word below where the address starts, joined without a space; otherwise,
// between narrow lines only (not running text), the line below, joined
// with a space, unless it opens a value of its own (a street word, "+").
// The joined text is read with the ordinary rules and read_confusions; a
// value that starts on the first line and spans a join of its kind (an
// e-mail: a glued join; a phone: digit groups on both sides; an address:
// its line ends with a comma, a hyphen or an address word, or a street
// without its number goes on with one) gives one finding per line, boxed
// on the words it covers there, with the joined value.
std::vector<Finding> wrapped_findings(int page_number, const std::vector<OcrRegion>& lines,
                                      const TypeSet* enabled_types, bool natural_person_rut_only,
                                      const Domains& domains);

// The lines of a page's text as OCR lines: each line of `g` with its words
// (runs of code points besides white space) as tokens, boxed on their
// characters, in page points.
std::vector<OcrRegion> lines_of(const layout::Geometry& g);

// The findings of the engine's OCR on a page that carries a scanner's
// invisible text layer, each placed on the layer's words that say its
// value: the places where the search finds the value's text that lie on the
// layer and share area with the finding's box (a banking number's box
// shrinks from its phrase's window to the number, a box that OCR drew
// beside the layer's word moves onto it). A finding whose text the layer
// does not hold there keeps its box. Findings of other pages pass
// unchanged, as do all of them on a page without such a layer.
std::vector<Finding> on_layer_words(pdf::Page& page, std::vector<Finding> findings);

// A finding for a detection: its mask is that of the corrected reading when
// it has one.
Finding make_finding(int page_number, const PdfRect& rect, const Detection& d);

}  // namespace xov::ocr_reading
