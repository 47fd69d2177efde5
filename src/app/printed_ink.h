#pragma once
// Redaction areas over a scan's hidden OCR layer (see app/invisible_text.h)
// fitted to the print of the scanned picture under them.

#include <cstddef>
#include <vector>

#include "app/pdf_utils.h"

namespace xov::pdf {

// A layer's fonts and sizes are the OCR's guess at the printed words, and
// the boxes of its glyphs need not end where the ink does: a copier that
// sizes its font to a word's height gets boxes that end short of the
// digits' tops, and a layer laid a little off the picture leaves a band of
// every printed glyph out. Each of `areas` named in `which` (areas on a
// layer) grows, side by side, over the printed word it cuts, until its
// edges lie on blank paper: its top and bottom (as its text reads) over
// print that crosses them, to the first blank row; an end that falls inside a word (print on
// both sides, less than a fifth of the area's height apart: the space
// between two words is wider) to the last print before such a gap; each by
// at most half the area's height. Ink that only comes near an edge (the
// line above, the next word) is left alone, and so is print that crosses a
// top or bottom edge and stops within a fifth of the area's height inside
// it (the descenders of the line above, the tops of the line below), and
// rules and fills.
// What counts is the print of the page's upright pictures (the pixels the
// redaction blanks), sampled at 144 dpi around those areas; ink is what
// prints darker than a light grey. The pictures are decoded the way the
// redaction decodes them, which then finds them decoded. MuPDF failures
// throw PdfError; past the page's deadline it throws PassTimeout.
struct InkArea {
  std::size_t index;  // into the areas
  bool sideways;      // the text runs up or down the page (turned a quarter)
};
void fit_to_printed_ink(Page& page, std::vector<fz_rect>& areas, const std::vector<InkArea>& which);

}  // namespace xov::pdf
