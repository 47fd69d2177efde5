#pragma once
// The engine's two processing operations: analysis and redaction.

#include <cstdint>
#include <functional>
#include <string>

#include "app/models.h"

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

}  // namespace xov
