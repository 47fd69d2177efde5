#pragma once
// What the parts of the document services share among themselves; the rest
// of the engine includes app/pdf_utils.h.

namespace xov::pdf {

// Throws PassTimeout for page `page_number` (1-based), whose work overran
// a deadline of `seconds`.
[[noreturn]] void throw_timeout(int page_number, double seconds);

}  // namespace xov::pdf
