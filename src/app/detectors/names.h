#pragma once
// Natural persons' names, the opt-in type "nombre": one or two given names
// and one or two surnames as Chilean documents write them,
//
//   Juan Carlos Pérez Gómez     JUAN CARLOS PÉREZ GÓMEZ     J. C. Pérez G.
//   PÉREZ GÓMEZ, JUAN CARLOS    María José de la Fuente     Yerko Huenchullán
//
// in running text, in table cells and over a line end. A name is a run of
// capitalised words (particles "de", "del", "de la", ... and initials
// inside) that the lists of given names and surnames recognise, or that a
// cue supports: an honorific, role or post before it ("don", "Sra.",
// "testigo", "el inspector"), a field label ("Nombre:", "Paciente:",
// "Para:"), a column headed "Nombre", a RUT or "cédula de identidad" after
// it, a signature block (the name alone on its line above a post, or under
// a rule). A cue makes the confidence "media"; the lists alone, "baja".
// Once a document's names are known, their later mentions are found on
// every page (Known).
//
// Not names: a run right after a street, institution or law word, titles
// between them allowed ("Avenida Libertador Bernardo O'Higgins 1449",
// "Hospital Dr. Sótero del Río", "Ley Ricarte Soto"), a run followed by a
// house number or a company's legal form ("... SpA", "Ltda."), a comuna,
// and runs made of words that never name a person (months, headings in
// capitals, posts, public bodies).
//
// The lists (data/names/*.txt) are compiled into the engine and read once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/detectors/layout.h"
#include "app/invisible_text.h"
#include "app/models.h"
#include "app/pdf_utils.h"

namespace xov::names {

// One name found in a text. Offsets count code points, end exclusive.
struct Name {
  std::size_t start;
  std::size_t end;
  bool cue;           // supported by a cue: confidence "media", else "baja"
  std::string value;  // the name's text, its white space collapsed to single spaces
};

const char* confidence_of(const Name& name);

// Lower case, accents (and the tilde of ñ) removed, white space runs
// collapsed to one space and trimmed: the form names are compared in.
std::string fold(std::string_view utf8);

// The similar key of a name, without the "nombre:" prefix: stable_hash of
// its folded form, so that the key never holds the name itself.
std::string similar_key(std::string_view value);

// Whether a name starting at this offset stands in a column headed
// "Nombre" (or "Apellidos y nombres", ...): a cue, as a label is.
using ColumnCue = std::function<bool(std::size_t start)>;

// The names in `text` (valid UTF-32: a page's plain text or an OCR line),
// from left to right, never overlapping.
std::vector<Name> find(std::u32string_view text, const ColumnCue* column = nullptr);

// The full names found in a document, for their later mentions.
class Known {
 public:
  // `values` are the texts of the document's name findings; those of one
  // word (a surname after a cue) add nothing.
  void add(std::string_view value);
  bool empty() const { return names_.empty(); }

  // The mentions of the known names in `text` that find() does not give
  // there: the full name again, or two or more of its words in their order
  // ("Juan Pérez" of "Juan Carlos Pérez Gómez"), in any letter case, and
  // one of its words after an honorific or a role ("el señor Pérez", "la
  // Sra. Fernández", "el testigo Quispe"). Mentions found by a cue have the
  // confidence "media", the others "baja".
  std::vector<Name> mentions(std::u32string_view text) const;
  // The same, where the names that find() gives in `text` are known: their
  // spans, `taken`.
  std::vector<Name> mentions(std::u32string_view text,
                             const std::vector<std::pair<std::size_t, std::size_t>>& taken) const;

  // Each folded word: the names that hold it, and where.
  using Index =
      std::unordered_map<std::u32string, std::vector<std::pair<std::size_t, std::size_t>>>;

 private:
  std::vector<std::vector<std::u32string>> names_;  // folded words of each
  Index index_;
};

// The names of the OCR line `regions[i]`, each with its boxes: the union
// of the word boxes it covers, or the line's box. A name that the line
// break of a column cuts ("Jorge Antonio" / "Catalán Bustos", the next
// line right below) is read over both lines and boxed on each, with the
// value of the whole. A line is read after the line above it in the same
// paragraph, whose last words (a cue, a place word) hold for its first
// ones, and a comuna running on into the line below is no name.
struct RegionName {
  Name name;
  std::vector<PdfRect> boxes;
};
std::vector<RegionName> region_names(const std::vector<OcrRegion>& regions, std::size_t i);

// The findings of the later mentions of `known` in a page's OCR lines
// (see Known::mentions), each boxed on the words it covers; deduplicated.
std::vector<Finding> region_mentions(const Known& known, int page_number,
                                     const std::vector<OcrRegion>& regions);

// What a page's later mentions need of it once it is closed: where its
// capitalised words and short words (particles) stand, each within one
// line. `placeable` is false when the words cannot be boxed so: the text is
// not the page's own, or (the caller clears it) the page draws pictures,
// where an OCR text layer's words are widened over the print. The page is
// then loaded again.
struct PageWords {
  struct Word {
    std::uint32_t start, end;  // code points of the page text
    int line;
    fz_rect box;
  };
  bool placeable = false;
  std::vector<Word> words;
  // The spans of the names the page gave, which its mentions leave alone.
  std::vector<std::pair<std::size_t, std::size_t>> taken;
};

// The names of one page: find() over its text, names that a hyphen breaks
// over a line end read in the joined text, each boxed line by line as
// place() does. `geometry`, when given, is the page's layout, already read,
// and `invisible` the page's invisible text, read or to be read (kept
// there). With `keep`, the page's words for its later mentions.
std::vector<Finding> page_findings(pdf::Page& page, const std::u32string& text,
                                   const layout::Geometry* geometry = nullptr,
                                   std::optional<pdf::InvisibleText>* invisible = nullptr,
                                   PageWords* keep = nullptr);

// `names` (later mentions) boxed on the kept words of a placeable page
// numbered `page_number`: per line, the union of the words they cover;
// nothing when a name covers no kept word (the page is loaded again).
std::optional<std::vector<Finding>> place_words(int page_number, const PageWords& words,
                                                const std::vector<Name>& names);

// The findings of `names` on a page whose plain text is `text`: each name
// boxed line by line where its characters stand (the page's own layout),
// or, when `text` is not the page's own, at every place MuPDF's search of
// whole words reports for it; widened over an OCR text layer as the other
// types are; deduplicated. MuPDF failures propagate as pdf::PdfError.
std::vector<Finding> place(pdf::Page& page, const std::u32string& text,
                           const std::vector<Name>& names);

}  // namespace xov::names
