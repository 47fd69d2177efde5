#pragma once
// The engine's front end: the result line on standard output, the progress
// lines on standard error, the reading of the findings file, and the mapping
// of every failure to an error object. The command-line grammar is in
// args.h.

#include <string>
#include <string_view>
#include <vector>

#include "app/models.h"
#include "cli/args.h"

namespace xov::cli {

inline constexpr const char* kProgressPrefix = "XOV_QEL_PROGRESS ";

// Serialises a JSON value on one line: ", " and ": " separators, members in
// insertion order, every character outside printable ASCII escaped, floats in
// their shortest round-trip form with ".0" or an exponent.
std::string to_json_line(const Json& value);

// Writes "XOV_QEL_PROGRESS " and the object to standard error and flushes.
void emit_progress(const Json& object);

// The findings file's text as the redaction reads it: strict UTF-8 without
// a byte-order mark, at most 16 levels of nesting, 250,000 elements and
// 128 MB, parsed as JSON in linear time; members of a finding that no step
// reads are left out (is_reviewed_member). Throws std::runtime_error (or the JSON parser's
// exception) otherwise; the front end reports either as "unexpected_error".
Json parse_findings(std::string_view data);

// Runs the whole program; returns the exit status.
int main(const std::vector<std::string>& args);

}  // namespace xov::cli
