#pragma once
// Text drawn invisibly over a picture (text render mode 3), as every
// scanning OCR writes it: the page shows the scanned picture, and an
// invisible text layer lets readers search and copy it.
//
// Such a layer places each recognised word at the start of the printed word
// and stretches it (horizontal scaling) so that the word, with its trailing
// space, reaches the start of the next word. MuPDF's character boxes follow
// the OCR font's advances, so the last characters of a word end short of
// the printed ones: an area made of them leaves the last printed characters
// (a RUT's check digit) readable in the picture. Areas over such text are
// widened here to the word as the layer laid it out.
//
// Some OCR writes its layer as ordinary text beneath the scanned picture
// instead ("text under the page image"): the picture, drawn after it,
// covers it. Such text does not show either, and counts here as hidden
// (its words are not laid out: areas over it keep their width).
//
// MuPDF's structured text records invisible text like any other and keeps
// no render mode, so the page is run once more through a device that sees
// how each glyph is drawn and which pictures are drawn after it.

#include <optional>
#include <vector>

#include "app/pdf_utils.h"

namespace xov::pdf {

class InvisibleText {
 public:
  // Runs the page's contents (annotations included, as MuPDF's structured
  // text does) and records every glyph: where it is, whether it shows, and
  // the invisible words. A glyph is hidden when it is drawn invisibly, or
  // when its centre lies under an opaque picture drawn after it, upright
  // and inside clips only (whose box is taken for the clip). A
  // PDF page that draws no picture (no image in its resources, their forms
  // or its contents) is not run and gives an empty record: with nothing
  // under the text there is nothing to cover, and its areas keep MuPDF's
  // boxes. MuPDF failures throw PdfError.
  static InvisibleText of(Page& page);

  // `area` (page space) widened to cover, whole, every invisible word that
  // has a glyph in it, when at least one glyph lies in it and none of the
  // glyphs that lie in it shows; otherwise `area` unchanged. A glyph lies
  // in the area when the centre of its box does. A word reaches from its
  // first glyph to the end of its last glyph's advance, trailing spaces of
  // the same text run included (its full scaled width), but not beyond the
  // start of the next invisible word on its line. Widening an area that
  // already covers its words gives it back unchanged.
  fz_rect widen(const fz_rect& area) const { return on_layer(area).value_or(area); }

  // The same widening, for an area that lies on the layer (at least one
  // glyph in it, none of them showing); nothing for any other area. With
  // `sideways`, also whether most of those glyphs' lines run up or down the
  // page (a page turned a quarter).
  std::optional<fz_rect> on_layer(const fz_rect& area, bool* sideways = nullptr) const;

  // True when every glyph of the page shows.
  bool empty() const { return !hidden_; }

  struct Glyph {
    fz_point centre;
    int word;       // index into words_, -1 for a glyph that shows, a leading
                    // space or a covered glyph
    bool visible;   // the glyph shows
    bool sideways;  // its line runs up or down the page
  };

 private:
  std::vector<Glyph> glyphs_;
  std::vector<fz_rect> words_;
  bool hidden_ = false;  // some glyph does not show

  friend class InvisibleTextRecorder;
};

}  // namespace xov::pdf
