#pragma once

namespace xov {

// The engine's version: printed by --version and recorded in audit reports.
inline constexpr const char* kAppVersion = "0.1.8";

}  // namespace xov
