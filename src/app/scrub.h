#pragma once
// Hidden channels of a PDF: every place other than the drawn page where the
// value of an approved finding can outlive a redaction. MuPDF's redaction
// removes the text and image pixels under an area and nothing else; form
// fields, popups, document information, XMP streams, outlines, page labels,
// attachments, scripts, marked-content replacement texts and text that is
// present but not shown (optional content switched off, text outside the
// page box) all survive it. The redaction calls these functions around
// `pdf_redact_page` so that the saved file carries none of them, with
// `pdf::clear_metadata` for the document information.
//
// Texts are compared the way a person reads them (`TextMatcher`), so a
// bookmark "Rut 12345678-5" holds the approved text "12.345.678-5".
//
// Every function changes the document in memory only, to take effect when
// the caller saves it; a MuPDF failure throws pdf::PdfError and may leave the
// document partly changed, so the caller must not save it then. A document
// without any of these channels is left exactly as it was.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/pdf_utils.h"

namespace xov::scrub {

// The approved texts, each reduced to its reading key: lower-cased, the
// ligatures of typeset text read as their letters ("ﬁ" as "fi"), with white
// space and dots removed. Texts whose key is empty are ignored. A test
// costs one hash look-up per position of the tested text and distinct key
// length, whatever the number of texts (a report may approve thousands).
class TextMatcher {
 public:
  explicit TextMatcher(const std::vector<std::string>& texts);
  TextMatcher(const TextMatcher&) = delete;
  TextMatcher& operator=(const TextMatcher&) = delete;

  bool empty() const { return keys_.empty(); }
  // True when the reading key of `utf8` contains the key of any text.
  bool holds(std::string_view utf8) const;
  // The same for a text already reduced to its key.
  bool holds_key(std::u32string_view key) const;
  // True when a string object holds a text, as its text decodes or in its
  // bytes read one by one with NULs and other control characters left out.
  // The decoding ends at the first NUL, so only the bytes show the values in
  // a binary string (a signature's certificate) or in UTF-16 written without
  // its byte-order mark.
  bool holds_string(pdf_obj* s) const;
  // The same test on bytes of unknown encoding, such as a decoded stream.
  bool holds_bytes(std::string_view bytes) const;

  static std::u32string key(std::string_view utf8);

 private:
  std::vector<std::u32string> keys_;  // sorted, distinct
  // Views into keys_, grouped by length.
  std::vector<std::pair<std::size_t, std::unordered_set<std::u32string_view>>> by_length_;
};

// Removes, whole, every form field one of whose widgets on `page` overlaps
// one of `areas` (page space of the page's bounds, as finding rectangles):
// all its widgets on every page, their appearances, its value and its entry
// in the form's field tree; parents left without kids go too. Fields that do
// not overlap stay untouched. Returns the number of fields removed.
// Call it before `pdf_redact_page`, and before rendering the page, while no
// other page of the document is loaded (a loaded page keeps MuPDF's records
// of its widgets; `page`'s are updated).
int remove_overlapping_fields(pdf::Document& doc, pdf::Page& page,
                              const std::vector<fz_rect>& areas);

// The places on `page` that an annotation hides: an opaque filled square
// drawn over them (a value blacked out in a PDF editor) or a redaction the
// author marked and did not apply. Stripping those annotations would show
// what they hide, so their places are redacted with the approved areas.
std::vector<fz_rect> hiding_annotation_areas(pdf::Page& page);

// Leaves in the page's /Annots only form-field widgets: annotations of
// MuPDF's list are deleted through MuPDF (so the loaded page stops drawing
// them), links and pop-ups (which that list never holds) go as
// `pdf::remove_page_extras` takes them, and every other entry (broken ones)
// is taken out of the array. Call it before the redaction adds its own
// annotations. Returns the number of entries that left the array.
int strip_annotations(pdf::Page& page);

// The places on `page` where one of `texts` is drawn but not shown: inside
// optional content that is switched off (or hidden for viewing), or outside
// the page box. Found by MuPDF's search on the page run with every group
// shown and without clipping, minus what the ordinary search finds. The
// layer configuration of the document is not changed. Redaction areas on
// these places remove that text too. With `zero_size`, also tells whether
// one of `texts` is drawn at no size (glyphs whose em square on the page has
// no width or no height: a horizontal scaling or font size of zero), which
// no area can remove; `remove_zero_size_text` then removes it. With `thin`,
// also tells (even without texts) whether the page draws glyphs that show
// but whose box has no width or height (zero advance: a Type 3 font of zero
// widths, a combining accent), which an area does not remove either.
std::vector<fz_rect> hidden_text_areas(pdf::Page& page, const std::vector<std::string>& texts,
                                       bool* zero_size = nullptr, bool* thin = nullptr);

// Removes from the page's content every glyph drawn at no size (no reader
// sees them) and every thin glyph (one that shows, but whose box has no
// width or height) within half an em of one of `areas`, in page space, the
// way a redaction removes glyphs (forms drawn on the page are copied first,
// so other pages keep theirs). Thin glyphs away from the areas stay: they
// show.
void remove_zero_size_text(pdf::Page& page, const std::vector<fz_rect>& areas = {});

// Paints white the pixels of the page's pictures that never show: the part
// of a picture that its clip or the page box hides by more than a few
// pixels on a side (a picture cropped in a word processor keeps its whole
// image in the file), and, in a document without layers, the part of a
// picture drawn once that an opaque rectangle filled after it covers (a box
// drawn over a value to black it out). What shows is unchanged; image masks
// and pictures inside tiling patterns are left as they are. The pictures
// that change are rewritten without loss; returns the originals of those
// (up to 64), so that the JPEG ones can be encoded back as JPEG.
std::vector<pdf::ImageHandle> blank_hidden_picture_parts(pdf::Page& page);

// Document-wide channels; call it after the pages are redacted and before
// saving or rendering the pages. The document information and the
// catalogue's XMP stream are `pdf::clear_metadata`'s. In order:
//  - every /Metadata (XMP) entry in the file, /PieceInfo (private data of the
//    producing application, often the unredacted original) and page
//    thumbnails (/Thumb, a picture of the unredacted page) removed;
//  - the resources inherited from the page tree's inner nodes copied down to
//    the pages and removed from those nodes, where they would keep the
//    original of every picture a redaction blanked;
//  - embedded files (/Names /EmbeddedFiles, /Collection, every /EF and /AF),
//    document JavaScript (/Names /JavaScript), page templates
//    (/Names /Templates) and the form's /XFA (it repeats all field data)
//    removed, and every trailer entry but /Root, /Info, /ID and /Size (a
//    hybrid PDF's source document, for one), so that the save writes only
//    what the catalogue reaches;
//  - the catalogue, the page tree's nodes and the pages keep only the
//    entries the PDF standard defines for them and get the /Type readers
//    expect; in a document without pages the catalogue's /Pages is
//    replaced by an empty page tree;
//  - actions that run script, launch, submit or import data (also through
//    /Next chains), wherever they stand: /OpenAction, /A, /AA;
//  - form fields whose value, default value, options or rich value hold an
//    approved text removed whole, as `remove_overlapping_fields` does;
//  - the document security store (/DSS: the certificates and revocation
//    data that validate signatures) removed whole when any of its strings
//    or streams holds an approved text;
//  - outline items whose title holds an approved text removed with their
//    subtree, the rest of the outline relinked and recounted;
//  - page-label prefixes (/P) that hold an approved text removed;
//  - /ActualText, /Alt and /E entries that hold an approved text removed,
//    from every dictionary and from the property lists written inline in
//    content streams (pages, form XObjects, tiling patterns), whose streams
//    are then rewritten;
//  - annotations no longer on any page (a deleted note still reachable from
//    the structure tree) emptied, and so are page objects outside the page
//    tree (a deleted page that an outline item or a link still names);
//  - finally every other string of the file that holds an approved text
//    emptied (what no step above covers: structure element titles, keys of
//    the named-destination tree, URIs, layer names, a signature's binary
//    data and the like; see TextMatcher::holds_string), and the comment and
//    application segments (EXIF, XMP, comments) of JPEG pictures that hold
//    one dropped.
void scrub_document(pdf::Document& doc, const std::vector<std::string>& approved_texts);

}  // namespace xov::scrub
