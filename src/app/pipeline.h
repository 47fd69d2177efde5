#pragma once
// The engine's two processing operations: analysis and redaction.

#include <cstdint>
#include <functional>
#include <string>

#include "app/detectors/rules.h"
#include "app/models.h"

namespace xov {

using ProgressCallback = std::function<void(const Json&)>;

// The analysis result: {"ok", "filePath", "pages", "textLength", "needsOcr",
// "ocrApplied", "warnings", "findings", "pagePreviews"}.
Json analyze_pdf(const std::string& path, std::int64_t max_preview_pages = 12,
                 bool use_ocr = false, const TypeSet* enabled_types = nullptr,
                 bool natural_person_rut_only = true, const ProgressCallback& progress = {});

// The redaction result: {"ok", "outputPdf", "auditJson", "validation"}.
Json redact_pdf(const std::string& input_path, const std::string& output_dir,
                const Json& findings, bool ocr_applied = false, bool write_audit_json = true,
                const std::string& optimization = "compacta");

}  // namespace xov
