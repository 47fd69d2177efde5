#include "cli/cli.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <system_error>

#include "app/fixtures.h"
#include "app/paths.h"
#include "app/pdf_utils.h"
#include "app/phases.h"
#include "app/pipeline.h"
#include "app/unicode.h"
#include "app/version.h"

namespace xov::cli {

// ---- Serialisation ---------------------------------------------------------

namespace {

// Where serialised text goes: a string, or a counter that only measures it,
// so the line is sized once and written without growing.
struct Measure {
  std::size_t size = 0;
  void append(const char*, std::size_t n) { size += n; }
  void append(std::string_view v) { size += v.size(); }
  void push(char) { ++size; }
};

struct Append {
  std::string& out;
  void append(const char* p, std::size_t n) { out.append(p, n); }
  void append(std::string_view v) { out.append(v); }
  void push(char c) { out.push_back(c); }
};

template <class Sink>
void write_escape(Sink& out, unsigned v) {
  const std::array<char, 6> e = json_text::unicode_escape(v);
  out.append(e.data(), e.size());
}

template <class Sink>
void write_string(Sink& out, const std::string& s) {
  out.push('"');
  const char* p = s.data();
  const char* const end = p + s.size();
  while (p < end) {
    // Runs of printable ASCII go through as they are.
    const char* run = p;
    while (p < end && *p >= 0x20 && *p <= 0x7E && *p != '"' && *p != '\\') ++p;
    if (p > run) out.append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    const auto b = static_cast<unsigned char>(*p);
    if (b < 0x80) {
      const std::string_view e = json_text::short_escape(*p);
      if (e.empty()) {
        write_escape(out, b);
      } else {
        out.append(e);
      }
      ++p;
      continue;
    }
    // One non-ASCII character (an invalid byte reads as U+FFFD).
    std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    n = std::min<std::size_t>(n, static_cast<std::size_t>(end - p));
    const std::u32string cps = text::to_u32(std::string_view(p, n));
    const std::size_t used = text::to_utf8(cps.substr(0, 1)).size();
    const char32_t c = cps.empty() ? 0xFFFD : cps[0];
    if (c > 0xFFFF) {
      const unsigned v = static_cast<unsigned>(c) - 0x10000;
      write_escape(out, 0xD800 + (v >> 10));
      write_escape(out, 0xDC00 + (v & 0x3FF));
    } else {
      write_escape(out, static_cast<unsigned>(c));
    }
    p += (c == 0xFFFD && used != n) ? 1 : used;
  }
  out.push('"');
}

template <class Sink>
void write_value(Sink& out, const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
    case Json::value_t::boolean:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      out.append(json_text::scalar(j));
      break;
    case Json::value_t::string:
      write_string(out, j.get_ref<const std::string&>());
      break;
    case Json::value_t::array: {
      out.push('[');
      bool first = true;
      for (const Json& e : j) {
        if (!first) out.append(", ", 2);
        first = false;
        write_value(out, e);
      }
      out.push(']');
      break;
    }
    case Json::value_t::object: {
      out.push('{');
      bool first = true;
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!first) out.append(", ", 2);
        first = false;
        write_string(out, it.key());
        out.append(": ", 2);
        write_value(out, it.value());
      }
      out.push('}');
      break;
    }
    default:
      throw std::runtime_error("cannot serialise a binary JSON value");
  }
}

}  // namespace

std::string to_json_line(const Json& value) {
  Measure measure;
  write_value(measure, value);
  std::string out;
  out.reserve(measure.size + 1);  // room for the line end
  Append sink{out};
  write_value(sink, value);
  return out;
}

void emit_progress(const Json& object) {
  const std::string line = kProgressPrefix + to_json_line(object) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// ---- Operations ------------------------------------------------------------

namespace {

Json error_object(const std::string& message, const std::string& code) {
  Json e = Json::object();
  e["ok"] = false;
  e["error"] = message;
  e["code"] = code;
  return e;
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
  return Json::parse(data);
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
