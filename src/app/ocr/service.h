#pragma once
// Local OCR: finding the Tesseract executable, running it on a rendered page
// and turning its TSV word table into line regions.
//
// Tesseract is an outside program. The engine starts it as a child process
// (never through a shell), one per page being read, blocks until it exits
// and reads its standard output; nothing is cached between calls. A child
// whose pass the worker pool abandons is killed and reaped, and its page's
// folder removed (pool::Cancelled).

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/models.h"
#include "app/pdf_utils.h"

namespace xov {

// Local OCR cannot run or gave nothing usable. It has no code and is not an
// EngineError: the analysis turns its message into a warning. The messages
// are the three below (the second with the last attempt's detail appended).
class OcrUnavailableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace ocr {
inline constexpr const char* kNotAvailable =
    "OCR local no disponible: instale Tesseract o use el instalador que lo incluye.";
inline constexpr const char* kRunFailedPrefix = "OCR local no pudo ejecutarse con Tesseract: ";
inline constexpr const char* kNoTsv =
    "OCR local no devolvi\xC3\xB3 datos TSV; falta la configuraci\xC3\xB3n TSV de Tesseract.";
}  // namespace ocr

// ---- Finding the executable ----

// The path of the Tesseract executable to run: the first candidate of
// _tesseract_candidates, fed with this process's $XOV_QEL_TESSERACT, the
// PATH lookup of "tesseract", the engine's own executable (/proc/self/exe)
// and uname's machine name, for which an entry exists (links followed, any
// kind of entry; an error other than absence counts as absence). Returned as
// it stands in the list, not made absolute. Absent when none exists. Reads
// everything again on every call and reports no failure of its own.
std::optional<std::string> tesseract_path();
// True exactly when tesseract_path() finds a path.
bool ocr_available();

// ---- Running it ----

// OCR regions of one page, one per line in first-appearance order of the
// lines, rectangles in page points (top-left origin). The page is rendered at
// `zoom` pixels per point into "page-N.png", which records that resolution
// (72 × zoom pixels per inch, rounded), inside a fresh private directory
// "xov-qel-ocr-XXXXXX" under the system's temporary folder ($TMPDIR
// honoured); the directory is removed on every way out.
// Throws OcrUnavailableError (no executable, all attempts failed, no TSV);
// every other failure (the child cannot be started: std::system_error;
// rendering; the temporary directory) propagates unchanged.
std::vector<OcrRegion> extract_ocr_regions(pdf::Page& page, double zoom = 2.0);

// One page's reading: the regions of extract_ocr_regions and, from the same
// Tesseract run, the words it dropped for their low confidence
// (_tsv_faint_words), which only detections that their value's structure
// confirms may use.
struct OcrPage {
  std::vector<OcrRegion> regions;
  OcrFaintWords faint;
};
OcrPage extract_ocr_page(pdf::Page& page, double zoom = 2.0);

// ---- Rows across blocks ----

// Regions that read across the line regions of one page (as
// extract_ocr_regions makes them): every word goes to the row of words that
// face it (each one's middle within the other's height), rows read left to
// right, top to bottom, with offsets and boxes as a line's. Automatic
// segmentation reads each cell of a table as a line of its own; a row puts a
// label back beside its value. Only rows that take words from more than one
// line are returned, with the first region's page. Lines that run down the
// page (a box taller than wide holding more than one character: a page read
// sideways) take no part in rows. Used by the detectors;
// the service's other parts are declared in app/ocr/internal.h.
std::vector<OcrRegion> _row_regions(const std::vector<OcrRegion>& regions);

}  // namespace xov
