#pragma once
// The command-line grammar: the subcommands, their options, the help and
// usage texts, and the errors of a command line that does not fit.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace xov::cli {

inline constexpr const char* kProgramName = "xov-qel-engine";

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

// The split of a --types value: comma-separated, each piece trimmed of
// Unicode white space, empty pieces dropped.
std::vector<std::string> split_types(const std::string& value);

}  // namespace xov::cli
