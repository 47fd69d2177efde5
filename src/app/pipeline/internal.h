#pragma once
// The parts of the processing operations behind app/pipeline.h:
//   analyze.cpp  analyze_pdf
//   redact.cpp   redact_pdf and its steps
// and the steps of redact_pdf that tests reach on their own. They speak
// MuPDF's types, which the engine's front end does not see.

#include <string>
#include <vector>

#include "app/models.h"
#include "app/output_files.h"
#include "app/pdf_utils.h"
#include "app/pipeline.h"

namespace xov {

// Writes the raster version of an open (redacted) document to `target`:
// every page rendered at 150 dpi, the page-space `black_areas` of each page
// (by 0-based index) painted solid black on its picture, JPEG quality 68, on a
// page of the source page's size. Pages are recorded here and rendered and
// encoded by the worker pool: at most pool-size pages' pixels and twice that
// many recorded pages or JPEGs in memory at a time, whatever the page count.
// `target` is the caller's scratch file; intermediate files are removed on
// every path.
void _save_lossy_raster_pdf(const pdf::Document& doc, const std::string& target,
                            const std::vector<std::vector<fz_rect>>& black_areas = {});

// Validates the saved output, still at its scratch path, against `applied`,
// writes the audit report (with `pages`, the output's verified page count)
// to a scratch file when wanted, and only then renames the PDF to
// `output_pdf` and the report to `audit_json`. A failure before the renames
// leaves both names untouched; a failure to rename the report removes the
// new PDF again. Returns the redaction result.
Json _finish_redaction_result(const std::string& input_path, output::ScratchFile& saved,
                              const std::string& output_pdf, const std::string& audit_json,
                              const std::vector<ReviewedFinding>& findings,
                              const std::vector<ReviewedFinding>& applied, bool ocr_applied,
                              bool write_audit_json, long long pages);

// Opens a PDF through pdf::open_pdf and gives its page count; closed on every
// path.
long long _page_count(const std::string& path);

}  // namespace xov
