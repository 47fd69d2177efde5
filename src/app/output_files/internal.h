#pragma once
// What the parts of the output files share among themselves; the rest of
// the engine includes app/output_files.h.

#include <string>

namespace xov::output {

// Throws std::system_error for the current errno, `what` as its message.
[[noreturn]] void fail_errno(const std::string& what);

}  // namespace xov::output
