// libFuzzer target: the findings file as the redaction reads it, then the
// audit report built over whatever it read to.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "app/reports/audit.h"
#include "cli/cli.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace xov;
  std::vector<ReviewedFinding> findings;
  try {
    findings = read_reviewed_findings(
        cli::parse_findings(std::string_view(reinterpret_cast<const char*>(data), size)));
  } catch (const std::exception&) {
    return 0;
  }
  try {
    Json validation = Json::object();
    validation["ok"] = true;
    validation["warnings"] = Json::array();
    const Json report = build_audit_report("in.pdf", "in_censurado.pdf", "0", Timestamp{}, findings,
                                           1, false, validation, std::string(32, 'k'));
    (void)dump_report(report);
    (void)cli::to_json_line(report);
  } catch (const std::exception&) {
  }
  return 0;
}
