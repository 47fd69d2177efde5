#pragma once
// The audit report written beside a redacted PDF: what was processed into
// what, when, by which engine version, how the reviewed findings were
// decided, what the validation found, and one event per finding. A finding's
// value appears only masked and as a short hash under a secret key, never as
// itself.

#include <chrono>
#include <string>
#include <vector>

#include "app/models.h"

namespace xov {

using Timestamp = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// The report object, fourteen members in their fixed order, from the file
// names of the two paths, the version, the time, every finding of the
// reviewed list (any status), the redacted file's page count, the OCR flag,
// the validation result and the key of the fingerprints (`audit_key()`).
// Reads and writes no file.
//
// Throws std::runtime_error on a malformed finding: a redacted finding whose
// "type" is an array or an object, or a "text" that is neither a string nor
// absent (a null "text" passes only when the finding has a non-empty
// "masked").
Json build_audit_report(const std::string& original_path, const std::string& output_pdf,
                        const std::string& app_version, Timestamp processed_at,
                        const std::vector<ReviewedFinding>& findings, long long pages,
                        bool ocr_applied, const Json& validation, const std::string& hash_key);
// The event of one finding: {"tipo", "pagina", "valor_enmascarado",
// "valor_hash", "accion", "origen", "confianza"}; the hash is
// `keyed_hash(hash_key, text)`.
Json _event_for(const ReviewedFinding& f, const std::string& hash_key);
// "censurado" for "aprobado" or "modificado", "rechazado" for "rechazado",
// "pendiente" for any other status or none.
std::string _action(const ReviewedFinding& f);

// 2025-03-07T14:05:09.004210+00:00 (UTC); the fraction is left out when the
// microseconds are zero.
std::string format_timestamp(Timestamp t);

// The report file's text: UTF-8 with non-ASCII characters as themselves
// (only '"', '\\' and U+0000-U+001F escaped), every member and element on a
// line of its own indented by two spaces per level, "{}" and "[]" for empty
// containers, floats as on the result line, no line break at the end.
std::string dump_report(const Json& report);

}  // namespace xov
