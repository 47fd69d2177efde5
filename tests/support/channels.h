#pragma once
// Builders for the places of a PDF besides its drawn text where a value can
// hide: outlines, page labels, attachments, scripts and actions, form fields,
// notes with popups, optional content, structure and marked content, XMP,
// thumbnails and private application data. Each works on a document from
// PdfBuilder::doc() (pages already written) and fails with pdf::PdfError.
// Rectangles are in page space (origin top-left, y down), as for every test
// helper (support/support.h).

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace xov::testing {

struct OutlineNode {
  std::string title;
  std::vector<OutlineNode> kids;
  bool open = true;

  bool operator==(const OutlineNode&) const = default;
};
// Leaves read back as open: only items with kids have a state.
void PrintTo(const OutlineNode& n, std::ostream* os);

// Writes the outline (replacing any), each item pointing to page 1.
void add_outline(pdf_document* doc, const std::vector<OutlineNode>& items);
// Reads the outline back, checking every link on the way: each child's
// /Parent, /Prev and /Next, each parent's /First, /Last and /Count (the
// root's too). A broken link throws std::runtime_error naming it. An absent
// outline reads as empty.
std::vector<OutlineNode> read_outline(pdf_document* doc);

// Takes the page out of the page tree, as an editor deleting it does, and
// leaves the document's only outline item (replacing any outline) pointing
// to the page object, which the file then still holds.
void detach_page(pdf_document* doc, int page);

// Page labels: decimal numbering with `prefix` from each 0-based page on.
void set_page_labels(pdf_document* doc, const std::vector<std::pair<int, std::string>>& ranges);
// The /P prefix of each entry of the label tree, in order ("" when none).
std::vector<std::string> page_label_prefixes(pdf_document* doc);

void add_attachment(pdf_document* doc, const std::string& name, const std::string& data);

// Appends to the saved file at `path` an update whose trailer keeps a stream
// holding `data` under /AdditionalStreams, where LibreOffice's hybrid PDF
// keeps its source document. Only an incremental save writes such a trailer
// key, so this works on the file rather than on PdfBuilder's document.
void add_trailer_stream(const std::string& path, const std::string& data);

// Script in every place a viewer runs it: a document-level script, an
// /OpenAction, a page's open action, and a harmless GoTo opening action whose
// /Next runs script. Each script text is `script`.
void add_scripts(pdf_document* doc, const std::string& script);

// A text field named `name` showing `value`. One widget merges with the
// field; several become its kids. With `parent`, the field is a kid of that
// (non-terminal) field instead of a top-level field. Returns the field.
struct WidgetPlace {
  int page;
  fz_rect rect;
};
pdf_obj* add_field(pdf_document* doc, const std::string& name, const std::string& value,
                   const std::vector<WidgetPlace>& widgets, pdf_obj* parent = nullptr);
// A signature field with one widget showing nothing, its signature
// dictionary holding `contents` (binary, as a PKCS#7 signature is) and
// `reason`, both stored byte for byte; the document security store (/DSS)
// keeps `contents` again as a certificate stream, compressed.
void add_signature(pdf_document* doc, WidgetPlace widget, const std::string& contents,
                   const std::string& reason);
// A top-level non-terminal field (a name group) to pass as `parent`.
pdf_obj* add_field_group(pdf_document* doc, const std::string& name);
// Every terminal field of the form's field tree as "qualified.name=value".
std::vector<std::string> field_names(pdf_document* doc);

// A text note with `text`, and its popup, which also carries the text and
// points to the note only through /Parent (the note has no /Popup).
// Returns the note.
pdf_obj* add_note_with_popup(pdf_document* doc, int page, const std::string& text, fz_rect rect);
// A link to a web address on the page.
void add_web_link(pdf_document* doc, int page, fz_rect rect, const std::string& uri);

// An optional-content group off by default, named `layer`, reachable from
// the page's content as /OC /`resource` BDC ... EMC.
// Returns the group.
pdf_obj* add_off_layer(pdf_document* doc, int page, const std::string& resource,
                       const std::string& layer);
// A form XObject showing ASCII `text` at (x, y) in PDF user space, in the
// page's resources and drawn on the page unless `drawn` is false; with `oc`,
// the form belongs to that optional-content group.
void add_form_text(pdf_document* doc, int page, double x, double y, const std::string& text,
                   pdf_obj* oc = nullptr, bool drawn = true);

void put_info(pdf_document* doc, const char* key, const std::string& value);
// An XMP stream holding `text`, attached to the catalogue and to the page.
void add_page_xmp(pdf_document* doc, int page, const std::string& text);
// A structure tree whose one element carries /Alt, /ActualText and /T with
// `text`, and whose second element refers to `annot` (if any) through an
// object reference.
void add_structure(pdf_document* doc, int page, const std::string& text, pdf_obj* annot);
// A form XObject drawn on the page whose content marks its text with an
// inline /ActualText `text`.
void add_marked_form(pdf_document* doc, int page, const std::string& shown,
                     const std::string& text);
void add_thumbnail(pdf_document* doc, int page);
void add_piece_info(pdf_document* doc, int page, const std::string& text);
// The form's /XFA with a datasets packet holding `text`.
void add_xfa(pdf_document* doc, const std::string& text);

// Content operators that show ASCII `text` with the builder's font /F1 at
// (x, y) in PDF user space.
std::string show_text(double x, double y, const std::string& text);

// The text a viewer draws on the page: its content, annotations and widgets
// (the engine's text layer reads the content alone).
std::string drawn_text(fz_page* page);

// Every object of the document, printed, with its decoded stream: equal
// dumps mean an unchanged document.
std::string dump_objects(pdf_document* doc);

// Saves with garbage collection, so that unreachable objects are gone.
void save_collected(pdf_document* doc, const std::string& path);

}  // namespace xov::testing
