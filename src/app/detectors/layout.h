#pragma once
// How a page lays its text out, for the detectors: where each character of
// the page's plain text stands, which line breaks only wrap a value that runs
// on (a hyphenated word, an e-mail address wrapped after "@", ".", or "-" in
// a narrow cell, a street word ending its line), and which numbers share a
// table row or column with a banking word.
//
// Offsets count code points of the page's plain text (each line followed by
// "\n", a blank line between blocks), the text that MuPDF's plain-text mode
// gives for the same structured text.

#include <mupdf/fitz.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace xov::layout {

// The page's plain text with the place of every character.
struct Geometry {
  struct Line {
    std::size_t start;  // first character
    std::size_t end;    // its "\n"
    int block;          // index of its text block
    fz_rect box;        // union of its characters
  };
  std::u32string text;
  std::vector<fz_rect> boxes;  // one per code point; empty for the "\n"s
  std::vector<int> line;       // one per code point: index into lines, -1 between blocks
  std::vector<Line> lines;
};

// Reads the structured text page (borrowed; plain C data, nothing is called
// that can fail).
Geometry read_geometry(const fz_stext_page* page);

// The page text with its wrapping line breaks joined, and where each of its
// code points comes from.
struct Joined {
  std::u32string text;
  std::vector<std::size_t> origin;  // per code point: offset in the page text
  std::vector<bool> joined;         // per page-text code point: removed or
                                    // replaced by a join
  bool any = false;                 // at least one join
  // The page-text span of [start, end) of the joined text.
  std::size_t origin_start(std::size_t start) const { return origin[start]; }
  std::size_t origin_end(std::size_t end) const { return origin[end - 1] + 1; }
  // Whether [start, end) of the joined text spans a join.
  bool crosses(std::size_t start, std::size_t end) const;
};

// Joins, between two lines of one block (the first one's trailing white
// space goes with its line feed):
//  - a soft hyphen (U+00AD) after a letter, before a letter: both go;
//  - a hyphen after a letter, a digit or an address's ".", "@" or "_", before
//    a letter or digit: when its line holds other words and it stands
//    between a letter (or that punctuation) and a letter, a word processor's
//    hyphenation, and the hyphen goes too; otherwise (a narrow cell wrapping
//    a value after its own "-", a number broken at its hyphen, an e-mail
//    address broken after its own "-" between letters or digits) it stays;
//  - "@" between characters of an address, or "." between them where one of
//    the two lines' touching words holds an "@" and the next line goes on in
//    lower case or with a digit: the character stays;
//  - a line that is one run of at least 4 digits, followed by a digit (a
//    cell wrapping a long number), or a line ending in a digit followed by
//    a digit (a number wrapped between its groups: "+56 9 5087" over
//    "3312"; the break becomes one space); both only where the next line
//    goes on below the first (within half a line's height, sharing some
//    width: not beside it, as the next cell of a table row stands) and its
//    first word is no wider than the first line (a row number "6" over a
//    RUT is a cell of its own);
//  - a line whose last word is an address word (calle, avenida, ...; with or
//    without ":"): the break becomes one space.
// Lines of different blocks are joined only for numbers: a line ending in
// a digit, or in a hyphen after a digit, whose next line starts the next
// block right below it (within a quarter of a line's height: the lines of
// one wrapped value touch), as above ("18.765.432-" over "7" when a browser's
// right-aligned cell puts the "7" in a block of its own). A blank line
// within a block, or a block between two lines, is never joined.
Joined join_breaks(const Geometry& g);

// One rectangle per line for the characters of [start, end) of the page
// text: the union of the boxes of its characters on that line, white space
// included only inside. Lines with no box are left out.
std::vector<fz_rect> line_boxes(const Geometry& g, std::size_t start, std::size_t end);

// Whether a number at `number` and a banking word at `word` (boxes of the
// page) share a table row (their vertical extents overlap by half the
// smaller height) or a column (the word stands above the number, their
// horizontal extents overlap, and every character in between that lies
// over the number's extent is a digit, white space or punctuation, that is,
// only further rows of numbers separate them).
bool same_row_or_column(const Geometry& g, const fz_rect& word, const fz_rect& number);

}  // namespace xov::layout
