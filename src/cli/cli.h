#pragma once
// The engine's front end: the command-line grammar, the result line on
// standard output, the progress lines on standard error, and the mapping of
// every failure to an error object.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "app/models.h"

namespace xov::cli {

inline constexpr const char* kProgramName = "xov-qel-engine";
inline constexpr const char* kProgressPrefix = "XOV_QEL_PROGRESS ";

// The parsed command line. Paths are kept as given; the front end turns them
// into their lexical normal form before use.
struct CliArgs {
  std::string command;  // "analyze", "redact", "fixture" or "preview"
  std::string input;
  std::string output_dir;
  std::string findings_json;
  std::string output;
  std::string types = "RUT,correo";
  std::string optimization = "compacta";
  std::int64_t max_preview_pages = 12;
  std::int64_t page = 0;
  bool ocr = false;
  bool include_company_rut = false;
  bool ocr_applied = false;
  bool no_audit_json = false;
};

// Parses the arguments (without the program name). Returns -1 when an
// operation should run; otherwise the exit status, after writing help or the
// version to `out` (status 0) or a usage synopsis and an error line to `err`
// (status 2).
int parse_args(const std::vector<std::string>& args, CliArgs& parsed, std::ostream& out,
               std::ostream& err);

// Serialises a JSON value on one line: ", " and ": " separators, members in
// insertion order, every character outside printable ASCII escaped, floats in
// their shortest round-trip form with ".0" or an exponent.
std::string to_json_line(const Json& value);

// Writes "XOV_QEL_PROGRESS " and the object to standard error and flushes.
void emit_progress(const Json& object);

// The split of a --types value: comma-separated, each piece trimmed of
// Unicode white space, empty pieces dropped.
std::vector<std::string> split_types(const std::string& value);

// The findings file's text as the redaction reads it: strict UTF-8 without
// a byte-order mark, at most 16 levels of nesting, 250,000 elements and
// 128 MB, parsed as JSON. Throws std::runtime_error (or the JSON parser's
// exception) otherwise; the front end reports either as "unexpected_error".
Json parse_findings(std::string_view data);

// Runs the whole program; returns the exit status.
int main(const std::vector<std::string>& args);

}  // namespace xov::cli
