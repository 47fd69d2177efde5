#pragma once
// The audit report written beside a redacted PDF.

#include <chrono>
#include <string>

#include "app/models.h"

namespace xov {

using Timestamp = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

Json build_audit_report(const std::string& original_path, const std::string& output_pdf,
                        const std::string& app_version, Timestamp processed_at,
                        const Json& findings, long long pages, bool ocr_applied,
                        const Json& validation);
Json _event_for(const Json& item);
std::string _action(const Json& item);

// 2025-03-07T14:05:09.004210+00:00; the fraction is left out when zero.
std::string format_timestamp(Timestamp t);
// The report file's text: UTF-8, two-space indentation, no final newline.
std::string dump_report(const Json& report);

}  // namespace xov
