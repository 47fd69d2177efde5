#pragma once
// The document services every operation shares: opening with its checks,
// the page text layer and its search, page previews, metadata wiping, removal
// of annotations and links, and the page edits a redaction needs. MuPDF
// itself (contexts, the error bridge, handles) is reached through
// app/mupdf.h.
//
// Their code lives in app/pdf_utils/, a file a job:
//   document.cpp     opening and its checks, Document and Page, the check of
//                    a written PDF, metadata wiping
//   deadline.cpp     the page deadline and its PassTimeout
//   text_layer.cpp   structured text, plain text and search of a page
//   previews.cpp     rendering, recorded pages, previews
//   image_probe.cpp  which pictures reach given areas
//   page_drawing.cpp the pictures a page draws and how much of its text
//                    shows (scanned pages)
//   page_edits.cpp   text matrices pinned in content streams, annotation
//                    and link removal
//   redaction_edges.cpp areas kept off the neighbouring lines' words

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/models.h"
#include "app/mupdf.h"

namespace xov::pdf {

// The options of the structured text that both the plain text and the search
// of a page use.
extern const fz_stext_options kStextOptions;

class Document;

// How long the work on one page may take, in seconds: XOV_QEL_PAGE_SECONDS
// when it holds a positive number, else 30.
double page_seconds();

// Raised when the work on a page overran its deadline.
class PassTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The deadline of one pass of MuPDF work: a cookie, which the pass hands to
// every MuPDF call that takes one, and a watchdog thread that raises the
// cookie's abort flag once `seconds` have passed, so that MuPDF's
// interpreter stops at its next operator. Each pass (and each thread) owns
// its own; nothing is shared between them.
class Deadline {
 public:
  explicit Deadline(double seconds);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  fz_cookie* cookie() { return &cookie_; }
  double seconds() const { return seconds_; }
  bool expired() const { return expired_.load(); }

 private:
  fz_cookie cookie_{};
  double seconds_;
  std::atomic<bool> expired_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread watchdog_;
};

// Pictures of more pixels than this are refused: a page of the largest size
// PDF allows, rendered for a preview, asks for gigabytes otherwise.
inline constexpr double kMaxPicturePixels = 64e6;

// The plain text of one structured text page and MuPDF's text search over
// it. The text and its case-folded form are built once, on first use, and
// serve every search: the results are the ones fz_search_stext_page gives,
// which rebuilds and folds the whole text for each needle. Borrows the
// structured text, which must outlive it.
class TextLayer {
 public:
  explicit TextLayer(fz_stext_page* stext) : stext_(stext) {}

  // Each line followed by "\n", a blank line between blocks.
  const std::string& text();
  // Every place where the search finds `needle`, one quad per line of an
  // occurrence, in MuPDF's order; no cap on their number. With `whole_words`
  // only the occurrences that neither follow nor precede a word character
  // (letter, number or "_") count.
  std::vector<fz_quad> search(const std::string& needle, bool whole_words = false);

 private:
  fz_stext_page* stext_;
  std::optional<std::string> text_;
  // Search form of text_ at every byte offset: the case-folded rune that
  // starts there and its length in bytes.
  struct Canon {
    int rune;
    int length;
  };
  std::vector<Canon> canon_;
};

// A loaded page. Its structured text is built on first use and kept until the
// page is dropped, so the plain text and every search share one build.
//
// Everything done on a loaded page (text, search, rendering, redaction)
// shares one deadline of page_seconds(), started when the page is loaded;
// work that overruns it throws PassTimeout.
class Page {
 public:
  Page(PageHandle page, int index)
      : page_(std::move(page)),
        index_(index),
        deadline_(std::make_unique<Deadline>(page_seconds())) {}

  fz_page* get() const { return page_.get(); }
  pdf_page* pdf() const;  // null for a non-PDF page
  int index() const { return index_; }
  int number() const { return index_ + 1; }
  fz_rect bounds() const;

  fz_stext_page* stext();
  // The page's plain text (see TextLayer).
  const std::string& text() { return layer().text(); }
  // MuPDF's search of the page's text (see TextLayer).
  std::vector<fz_quad> search(const std::string& needle, bool whole_words = false) {
    return layer().search(needle, whole_words);
  }
  // The cookie of the page's deadline, for MuPDF calls that take one.
  fz_cookie* cookie() { return deadline_->cookie(); }
  // Throws PassTimeout when the page's deadline has passed.
  void check_deadline() const;
  // Drops the structured text (after the page's contents changed).
  void forget_text() {
    layer_.reset();
    stext_.reset();
  }

 private:
  TextLayer& layer();

  PageHandle page_;
  int index_;
  StextHandle stext_;
  std::optional<TextLayer> layer_;
  std::unique_ptr<Deadline> deadline_;
};

class Document {
 public:
  Document() = default;
  explicit Document(DocumentHandle doc) : doc_(std::move(doc)) {}

  fz_document* get() const { return doc_.get(); }
  pdf_document* pdf() const;  // null when not a PDF
  int page_count() const;
  Page load_page(int index) const;
  // Page `index` without its links and pop-up windows, which this removes
  // from the page's /Annots in the document first, as remove_page_extras
  // does (loading a page resolves every link's destination, most of the
  // loading's time in a document with thousands of them). For work that
  // reads no links: the text, the drawing and the rendering (MuPDF draws
  // neither), and the redaction, which removes them anyway.
  Page load_page_without_links(int index) const;
  explicit operator bool() const { return static_cast<bool>(doc_); }
  void close() { doc_.reset(); }

 private:
  DocumentHandle doc_;
};

// Opens a PDF after its four checks, in order: extension, existence,
// MuPDF opening (with repair), password. Raises EngineError with
// "invalid_file_type", "file_not_found", "pdf_open_error" or
// "password_required"; a path that cannot be examined for another reason
// throws std::system_error.
// A page count below zero or above the file's number of objects is an
// opening failure ("pdf_open_error"), and so is a file that holds pages the
// page tree MuPDF reads does not reach: kids beyond the tree's count, or,
// when MuPDF finds no page at all, any page or drawn content that its repair
// finds in the file (a catalogue without a usable /Pages, a cross-reference
// section that hides the ones before it). A page that no kid holds (one an
// editor deleted) does not count; a document with neither opens with no
// pages.
Document open_pdf(const std::string& path);

// Checks a PDF that the engine has just written before it goes to its final
// name: it must open without MuPDF repairing it, and its page tree must hold
// exactly `expected_pages` pages, each a dictionary. Raises
// "pdf_open_error" otherwise (a truncated or damaged write).
void verify_saved_pdf(const std::string& path, int expected_pages);

// The page preview object: {"page", "width", "height", "imageData"} with the
// page rendered as RGB at `zoom` pixels per point, PNG, as a Base64 data URL.
Json page_preview(Page& page, double zoom = 1.4);

// Sets the nine standard document-information entries to empty strings
// (creating the dictionary when missing), deletes every other entry, and
// empties and unhooks the catalogue's XMP stream (failures there are
// ignored). Takes effect when the caller saves.
void clear_metadata(Document& doc);

// Makes every reference to an object whose content (written form; for a
// stream also its stored bytes) equals that of a lower-numbered object name
// that one instead, among the objects the trailer reaches; page objects are
// never merged. Contents are compared as they are once merged: two pictures
// naming two equal soft masks are equal. A save at garbage level 2 then
// leaves the copies out. Returns how many objects were merged.
int merge_duplicate_objects(const Document& doc);

// Deletes every annotation of MuPDF's annotation list of the page (the list
// leaves out links, form-field widgets and pop-ups), through MuPDF, so the
// loaded page stops drawing them.
void delete_annotations(Page& page);

// Deletes every annotation of MuPDF's annotation list of the page, every
// link, and pop-up windows left in the page's /Annots. Form-field widgets
// stay. A failure deleting an annotation goes to the caller.
void remove_page_extras(Page& page);

// Rewrites the page's content streams and the form XObjects they draw so
// that every text object starts by setting its text matrix explicitly
// ("1 0 0 1 0 0 Tm" after each BT; the drawing does not change). MuPDF
// 1.21's redaction filter carries the position of a text object whose text
// it removes entirely into the next text object, which then lands elsewhere
// on (or off) the page; an explicit matrix at each BT stops that. Call it
// before applying redactions to the page.
void pin_text_objects(Page& page);

// Cuts the vector drawing that lies under the areas (page space) from the
// page's content streams and from the forms drawn over the areas: every
// subpath whose points' box has at least half of it inside one area
// (grown by a point), and a painting operator left with no subpath. Paths
// that only clip stay. Nothing shared is changed in place: cut streams are
// written as new objects, and a cut form as a new copy that only this
// place draws. A content stream that does not read as content leaves the
// page unchanged. Returns how many subpaths went; past the page's deadline
// it throws PassTimeout. Call it before applying redactions to the page:
// MuPDF's redaction removes text and blanks pictures, and leaves line art
// (text drawn as outlines included) under the black box.
int remove_line_art_under(Page& page, const std::vector<fz_rect>& areas);

// The areas (page space) as MuPDF's redaction should test the page's text
// against them. MuPDF removes every glyph whose box (its advance by the
// font's ascender and descender, shrunk by a tenth on every side) meets an
// area; the box of a value's line is such an area, and in text set solid
// the boxes of the lines above and below reach into it by a little more
// than that tenth, so whole words of the neighbouring lines went. An area
// keeps out of an upright glyph that reaches into its top or its bottom by
// at most a fifth of the glyph's box, where every other glyph it meets
// still meets what is left of it; otherwise it stays as it is. Past the
// page's deadline it throws PassTimeout.
std::vector<fz_rect> clear_of_other_lines(Page& page, const std::vector<fz_rect>& areas);

// True when an image (or image mask) the page draws reaches into one of the
// areas, grown by a point on every side, in a layer switched off too (a
// reader can turn it on). With `reached`, also gives the pictures (not
// masks) that do, in drawing order, at most 64 of them.
bool images_reach(Page& page, const std::vector<fz_rect>& areas,
                  std::vector<ImageHandle>* reached = nullptr);

// False only for a PDF page that surely draws no picture: no image, pattern
// or Type 3 font in its resources or those of its forms, no inline image in
// its contents or its forms. A page that is not a PDF page may draw any.
bool may_draw_pictures(Page& page);

// One run of a page's contents, as the analysis looks at it: the pictures
// it draws and how much of its text shows.
struct PageDrawing {
  struct Picture {
    ImageHandle image;
    fz_matrix ctm;  // maps the picture's unit square into page space
  };
  // Every picture and image mask, once for each place it is drawn, in
  // drawing order.
  std::vector<Picture> pictures;
  // Characters drawn so that they show, white space left out: text drawn
  // invisibly (render mode 3, the OCR layer of a scan) does not count.
  long long shown_characters = 0;
  // The share of the page's area under pictures, each clipped to the page,
  // summed, at most 1.
  double picture_cover = 0;
  // The share of the page's area that the em squares of those characters
  // take, summed, at most 1.
  double shown_text_cover = 0;

  // A scan or a page of pictures, whatever text lies invisibly over it or
  // is printed on it: pictures cover at least half of the page and the text
  // that shows takes less than a tenth of it (a stamp or a footer), or fewer
  // than 40 characters show and pictures cover a twentieth of the page (a
  // pasted copy of an identity card). Its text layer, if any, is somebody's
  // OCR (a copier misreads "@" and digits) or the stamp's, so the page needs
  // the engine's own.
  bool looks_scanned() const;
};

// The page's drawing. A page for which may_draw_pictures is false is not
// run and gives an empty drawing. MuPDF failures throw PdfError; past the
// page's deadline it throws PassTimeout.
PageDrawing page_drawing(Page& page);

// Renders a page into an RGB pixmap without alpha. A picture of more than
// kMaxPicturePixels pixels fails with std::runtime_error before anything is
// allocated; a rendering past the page's deadline throws PassTimeout.
PixmapHandle render_rgb(Page& page, double zoom);

using DisplayListHandle = Handle<fz_display_list, fz_drop_display_list>;

// Records the page's drawing into a display list (under the page's
// deadline), so that another thread can draw it while the document stays
// with this one.
DisplayListHandle record_page(Page& page);

// Draws a recorded page as render_rgb draws a page (white, RGB without
// alpha, the list's bounds scaled by `zoom`) into `canvas`, which is reused
// when it has the page's pixel size and replaced otherwise; returns it. The
// same limits hold as for render_rgb, with a deadline of its own;
// `page_number` names the page in their errors.
fz_pixmap* render_list_rgb(PixmapHandle& canvas, fz_display_list* list, double zoom,
                           int page_number);

std::string base64(const unsigned char* data, std::size_t size);

}  // namespace xov::pdf
