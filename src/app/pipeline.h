#pragma once
// The engine's two processing operations: analysis and redaction.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/detectors/rules.h"
#include "app/models.h"
#include "app/output_files.h"
#include "app/pdf_utils.h"

namespace xov {

using ProgressCallback = std::function<void(const Json&)>;

// The analysis result: {"ok", "filePath", "pages", "textLength", "needsOcr",
// "ocrApplied", "warnings", "findings", "pagePreviews"}.
Json analyze_pdf(const std::string& path, std::int64_t max_preview_pages = 12, bool use_ocr = false,
                 const TypeSet* enabled_types = nullptr, bool natural_person_rut_only = true,
                 const ProgressCallback& progress = {});

// Redacts the applied findings of `findings` (the reviewed list, read by
// read_reviewed_findings once the input is open: status "aprobado" or
// "modificado" and a non-empty "rect") into "{stem}_censurado.pdf" in
// `output_dir`, validates the written file and, when `write_audit_json`,
// writes "{stem}_censurado_auditoria.json" beside it.
// Every page loses its annotations and links; form fields that an area
// overlaps, or whose value holds an approved text, go whole, other fields
// stay. The text under each area is removed, image pixels under it blanked,
// the area painted black; approved text drawn but not shown on a page goes
// too, the metadata is wiped, and the document's other hidden places
// (outline, attachments, scripts, ...) lose every approved text (scrub.h).
// `optimization` "maxima" saves one JPEG picture per page, "compacta" the
// redacted document with object streams and maximum compression, anything
// else ("estandar") MuPDF's compressed save.
//
// Returns {"ok", "outputPdf", "auditJson", "validation"}; leftovers found by
// the validation are warnings inside it, not failures. The output directory
// is created first (scratch files that killed runs left there are removed);
// the outputs are written to scratch files, the PDF checked to reopen
// without repair with the input's page count, and both renamed into place
// only after the validation and the report succeeded: on any failure no new
// file stands at the output names and no scratch file is left behind. Raises the engine
// errors of pdf::open_pdf (for the input, and for the written output when it
// is reopened) and "no_redactions"; a malformed findings value or finding,
// and any failure to render, encode or write, throws another exception
// (before anything is written when it concerns a finding's page or
// rectangle).
Json redact_pdf(const std::string& input_path, const std::string& output_dir, const Json& findings,
                bool ocr_applied = false, bool write_audit_json = true,
                const std::string& optimization = "compacta");

// ---- Steps of redact_pdf ---------------------------------------------------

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
