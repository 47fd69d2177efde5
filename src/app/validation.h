#pragma once
// Checks a saved redacted PDF for leftover text of approved findings and for
// descriptive metadata.

#include <string>

#include "app/models.h"

namespace xov {

// {"ok", "warnings", "remainingTextMatches", "metadataClean"}. Raises only the
// errors of opening the file and unexpected failures.
Json validate_redacted_pdf(const std::string& path, const Json& approved_findings);

}  // namespace xov
