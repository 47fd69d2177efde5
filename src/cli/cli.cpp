#include "cli/cli.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>

#include "app/fixtures.h"
#include "app/host_stderr.h"
#include "app/json_text.h"
#include "app/paths.h"
#include "app/pdf_utils.h"
#include "app/phases.h"
#include "app/pipeline.h"
#include "app/unicode.h"
#include "app/version.h"

namespace xov::cli {

std::string to_json_line(const Json& value) { return json_text::one_line(value); }

void emit_progress(const Json& object) {
  const std::string line = kProgressPrefix + to_json_line(object) + "\n";
  std::FILE* err = host_stderr::stream();
  std::fwrite(line.data(), 1, line.size(), err);
  std::fflush(err);
}

// ---- Operations ------------------------------------------------------------

namespace {

Json error_object(const std::string& message, const std::string& code) {
  return {{"ok", false}, {"error", message}, {"code", code}};
}

// Bounds of a findings file that a host writes: the findings of a long
// document fit many times over; anything beyond is refused as malformed
// before any work starts.
constexpr std::uintmax_t kMaxFindingsBytes = 128u << 20;
constexpr std::size_t kMaxFindings = 250'000;
// A finding nests three levels deep (list, finding, rectangle).
constexpr int kMaxFindingsDepth = 16;

// Fails unless every array and object of the JSON text nests at most
// kMaxFindingsDepth levels deep (brackets inside strings do not count) and
// the outermost one holds at most kMaxFindings elements; before the text is
// parsed, so that a hostile file costs one pass over its bytes.
void check_findings_shape(std::string_view data) {
  int depth = 0;
  std::size_t commas = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxFindingsDepth) {
        throw std::runtime_error("El archivo de hallazgos no es JSON valido: anida mas de " +
                                 std::to_string(kMaxFindingsDepth) + " niveles.");
      }
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 1 && ++commas >= kMaxFindings) {
      throw std::runtime_error("El archivo de hallazgos tiene demasiados elementos (mas de " +
                               std::to_string(kMaxFindings) + ").");
    }
  }
}

// Reads the findings file whole as strict UTF-8 (a byte-order mark is an
// error, not skipped) and parses it as JSON. A file larger than
// kMaxFindingsBytes, nested deeper than kMaxFindingsDepth or holding more
// than kMaxFindings elements fails like a malformed one.
Json read_findings(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::system_error(errno, std::generic_category(),
                            "No se pudo leer el archivo de hallazgos '" + path + "'");
  }
  std::error_code size_error;
  const std::uintmax_t size = std::filesystem::file_size(path, size_error);
  if (!size_error && size > kMaxFindingsBytes) {
    throw std::runtime_error("El archivo de hallazgos es demasiado grande (mas de " +
                             std::to_string(kMaxFindingsBytes >> 20) + " MB).");
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    throw std::system_error(errno, std::generic_category(),
                            "No se pudo leer el archivo de hallazgos '" + path + "'");
  }
  return parse_findings(data);
}

}  // namespace

Json parse_findings(std::string_view data) {
  if (data.size() > kMaxFindingsBytes) {
    throw std::runtime_error("El archivo de hallazgos es demasiado grande (mas de " +
                             std::to_string(kMaxFindingsBytes >> 20) + " MB).");
  }
  if (data.rfind("\xEF\xBB\xBF", 0) == 0) {
    throw std::runtime_error(
        "El archivo de hallazgos comienza con una marca de orden de bytes (BOM) UTF-8.");
  }
  if (!text::is_valid_utf8(data)) {
    throw std::runtime_error("El archivo de hallazgos no es texto UTF-8 valido.");
  }
  check_findings_shape(data);
  // Members that no step reads are dropped as they are read: a finding of
  // a million members costs their lexing, not a million entries.
  return json_text::parse(data, is_reviewed_member);
}

namespace {

Json run_preview(const CliArgs& a) {
  pdf::Document doc = pdf::open_pdf(paths::normal(a.input));
  const int count = doc.page_count();
  if (a.page < 1 || a.page > count) {
    doc.close();
    raise(errors::kPageOutOfRange);
  }
  Json result = Json::object();
  result["ok"] = true;
  {
    pdf::Page page = doc.load_page(static_cast<int>(a.page - 1));
    result["preview"] = pdf::page_preview(page);
  }
  doc.close();
  return result;
}

Json run(const CliArgs& a) {
  if (a.command == "analyze") {
    const std::vector<std::string> pieces = split_types(a.types);
    const TypeSet types(pieces.begin(), pieces.end());
    return analyze_pdf(paths::normal(a.input), a.max_preview_pages, a.ocr, &types,
                       !a.include_company_rut, emit_progress);
  }
  if (a.command == "redact") {
    const Json findings = read_findings(paths::normal(a.findings_json));
    return redact_pdf(paths::normal(a.input), paths::normal(a.output_dir), findings, a.ocr_applied,
                      !a.no_audit_json, a.optimization);
  }
  if (a.command == "fixture") {
    const std::string written = create_fixture_pdf(paths::normal(a.output));
    Json result = Json::object();
    result["ok"] = true;
    result["output"] = paths::normal(written);
    return result;
  }
  return run_preview(a);
}

}  // namespace

int main(const std::vector<std::string>& args) {
  CliArgs parsed;
  const int status = parse_args(args, parsed, std::cout, std::cerr);
  std::cout.flush();
  if (status >= 0) return status;

  std::string line;
  try {
    const phases::Phase total("total");
    line = to_json_line(run(parsed));
  } catch (const EngineError& e) {
    line = to_json_line(error_object(e.what(), e.code()));
  } catch (const std::exception& e) {
    line = to_json_line(error_object(e.what(), "unexpected_error"));
  } catch (...) {
    line = to_json_line(error_object("error inesperado", "unexpected_error"));
  }
  phases::report();
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace xov::cli
