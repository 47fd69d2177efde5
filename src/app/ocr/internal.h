#pragma once
// The parts of the OCR service behind app/ocr/service.h:
//   tesseract.cpp  finding the Tesseract executable and running it on a page image
//   tsv.cpp        its TSV word table read into line regions, and the rows across them
//   service.cpp    a page rendered, read and turned into regions

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ocr/service.h"

namespace xov {

// ---- Finding the executable ----

// The candidate list, in order: `env_value` when set and not empty; the
// PATH hit; for each resource root the three packaged Unix paths (with
// the architecture folder); the fixed Unix paths; the fixed Windows paths;
// for each resource root the two packaged Windows paths. Pure: touches
// neither the environment nor the disk. Without `exe_path` (the engine's
// location could not be learnt) the resource-root paths are left out.
std::vector<std::string> _tesseract_candidates(const std::optional<std::string>& env_value,
                                               const std::optional<std::string>& path_hit,
                                               const std::optional<std::string>& exe_path,
                                               std::string_view machine);
// One to three folders where an installer may put a Tesseract that comes
// with the application, from the engine's executable path (absolute, links
// already resolved): the parent of its directory D, then D's grandparent
// when D's parent is named exactly "engine", then the folder three levels
// above D when D's grandparent is named exactly "engine".
std::vector<std::string> _resource_roots(std::string_view exe_path);
// "x64" for a machine name that lower-cases to "amd64" or "x86_64",
// "arm64" for every other name, the empty one included.
std::string _arch_folder(std::string_view machine);
// The first "dir/name" over the colon-separated `path_var` that is an
// executable non-directory (an empty entry means the working directory).
// An absent `path_var` searches the system's default command path; an
// empty one finds nothing.
std::optional<std::string> _which(std::string_view name,
                                  const std::optional<std::string>& path_var);

// ---- Running it ----

// Tesseract's standard output (UTF-8, bad bytes as U+FFFD, CR LF and lone
// CR turned into LF) for the first of three argument lists ("-l spa+eng",
// "-l eng", no language; each with automatic page segmentation, "--psm 3",
// and the "tsv" configuration) that exits with status 0 and prints something
// besides white space. A page that reads as a page turned upside down or
// sideways does (at least 10 words, of a mean confidence below 60) is read
// once more with the same list and orientation detection ("--psm 1"), and
// that reading is taken when its mean confidence is higher; Tesseract gives
// its boxes in the picture as it was. The child's environment is this process's with
// LD_LIBRARY_PATH and TESSDATA_PREFIX pointed at a packaged Tesseract's
// "lib" and "tessdata" folders when they exist beside `binary`, and
// OMP_THREAD_LIMIT=1 unless this process sets OMP_THREAD_LIMIT itself
// (Tesseract's OpenMP threads spin and make a page many times slower).
// Both output streams are drained while the child runs; there is no time
// limit. Throws OcrUnavailableError with the third attempt's trimmed
// standard error (or, when empty, trimmed standard output) when all three
// fail; a child that cannot be started at all (a directory, no execute
// permission, not a program) throws std::system_error at once, without
// further attempts.
std::string _run_tesseract(const std::string& binary, const std::string& image_path);

// ---- Reading its word table ----

// One table row: column name to field text. A column the row lacks is
// absent from the map.
using TsvRow = std::map<std::string, std::string>;

// Regions from Tesseract's TSV output (see extract_ocr_regions). The
// output must start, after white space, with "level" and a tab, otherwise
// OcrUnavailableError. Lines end at LF, CR LF, CR, VT, FF, U+001C-U+001E,
// U+0085, U+2028 and U+2029; white-space-only lines before the header are
// skipped. Fields are taken literally between tabs: Tesseract does not
// quote them, so a double quote is an ordinary character (a word that
// begins with one never takes in the rows after it). Words with a
// confidence in [0, 25) are dropped; words join their line by the
// ("block_num", "par_num", "line_num") texts as written. Boxes are divided
// by `zoom` (positive and finite, else std::invalid_argument).
std::vector<OcrRegion> _tsv_to_regions(const std::string& tsv, int page_number, double zoom);

// The words of the same table that _tsv_to_regions drops for their
// confidence (0 to 25), read in their lines: the lines as _tsv_to_regions
// would make them with those words kept, and the words' boxes. Empty when
// the table has no such word. The same failures as _tsv_to_regions.
OcrFaintWords _tsv_faint_words(const std::string& tsv, int page_number, double zoom);

// How sure Tesseract was of a page's words: how many words its table holds
// (rows with text and a confidence of 0 or more) and their mean confidence
// (0 without words). Reads the table as _tsv_to_regions does; a table
// without a "conf" or "text" column has no words.
struct WordConfidence {
  std::size_t words = 0;
  double mean = 0;
};
WordConfidence _word_confidence(const std::string& tsv);

// The field as a finite decimal number (surrounding white space allowed);
// absent, empty or anything else gives 0.
double _num(const TsvRow& row, const std::string& key);

// The value trimmed of Unicode white space; absent gives "".
std::string _clean_text(const std::optional<std::string>& value);

}  // namespace xov
