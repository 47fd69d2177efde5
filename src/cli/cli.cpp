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

std::vector<std::string> split_types(const std::string& value) {
  std::vector<std::string> out;
  std::size_t i = 0;
  for (;;) {
    const std::size_t j = value.find(',', i);
    const std::string piece = text::trim(value.substr(i, j == std::string::npos ? j : j - i));
    if (!piece.empty()) out.push_back(piece);
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}

// ---- Command line ----------------------------------------------------------

namespace {

enum class Kind { kFlag, kText, kInt, kChoice };

struct Option {
  const char* name;  // without the leading "--"
  Kind kind;
  bool required;
};

struct Command {
  const char* name;
  std::vector<Option> options;
};

const std::vector<Command>& commands() {
  static const std::vector<Command> kCommands = {
      {"analyze",
       {{"input", Kind::kText, true},
        {"max-preview-pages", Kind::kInt, false},
        {"ocr", Kind::kFlag, false},
        {"types", Kind::kText, false},
        {"include-company-rut", Kind::kFlag, false}}},
      {"redact",
       {{"input", Kind::kText, true},
        {"output-dir", Kind::kText, true},
        {"findings-json", Kind::kText, true},
        {"ocr-applied", Kind::kFlag, false},
        {"no-audit-json", Kind::kFlag, false},
        {"optimization", Kind::kChoice, false}}},
      {"fixture", {{"output", Kind::kText, true}}},
      {"preview", {{"input", Kind::kText, true}, {"page", Kind::kInt, true}}},
  };
  return kCommands;
}

const std::vector<std::string> kOptimizations = {"estandar", "compacta", "maxima"};

std::string metavar(const Option& o) {
  std::string m;
  for (const char* p = o.name; *p; ++p) {
    m += *p == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  }
  if (o.kind == Kind::kChoice) return "{estandar,compacta,maxima}";
  return m;
}

std::string main_usage() {
  return std::string("usage: ") + kProgramName +
         " [-h] [--version] {analyze,redact,fixture,preview} ...\n";
}

std::string command_usage(const Command& c) {
  std::string u = std::string("usage: ") + kProgramName + " " + c.name + " [-h]";
  for (const Option& o : c.options) {
    std::string part = std::string("--") + o.name;
    if (o.kind != Kind::kFlag) part += " " + metavar(o);
    u += o.required ? " " + part : " [" + part + "]";
  }
  return u + "\n";
}

std::string main_help() {
  return main_usage() +
         "\nMotor local de deteccion y censura de datos personales en PDF.\n\n"
         "positional arguments:\n"
         "  {analyze,redact,fixture,preview}\n\n"
         "options:\n"
         "  -h, --help            show this help message and exit\n"
         "  --version             show program's version number and exit\n";
}

std::string command_help(const Command& c) {
  std::string h = command_usage(c) + "\noptions:\n  -h, --help\n";
  for (const Option& o : c.options) {
    h.append("  --").append(o.name);
    if (o.kind != Kind::kFlag) h.append(" ").append(metavar(o));
    h.append("\n");
  }
  return h;
}

bool looks_negative_number(const std::string& a) {
  if (a.size() < 2 || a[0] != '-') return false;
  std::size_t i = 1;
  bool digits = false;
  while (i < a.size() && std::isdigit(static_cast<unsigned char>(a[i]))) ++i, digits = true;
  if (i == a.size()) return digits;
  if (a[i] != '.') return false;
  ++i;
  bool frac = false;
  while (i < a.size() && std::isdigit(static_cast<unsigned char>(a[i]))) ++i, frac = true;
  return frac && i == a.size();
}

// The name of a long option argument: the text after "--", up to any "=".
std::string long_name(const std::string& a) {
  const std::size_t eq = a.find('=');
  return a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
}

// Whether an argument is read as an option rather than as a value. `names`
// are the long options known at this point of the command line. An argument
// that names one of them (whole or by prefix, before any "=") or starts with
// "-h" is an option; otherwise one that starts with "-" is an option unless
// it is a negative number or holds a blank ("-informe final.pdf" is a value).
bool looks_like_option(const std::string& a, const std::vector<std::string>& names) {
  if (a.size() < 2 || a[0] != '-') return false;
  if (a.rfind("-h", 0) == 0) return true;
  if (a.rfind("--", 0) == 0) {
    const std::string name = long_name(a);
    for (const std::string& n : names) {
      if (n.rfind(name, 0) == 0) return true;
    }
  }
  return !looks_negative_number(a) && a.find(' ') == std::string::npos;
}

// Decimal whole number with an optional sign; surrounding white space and
// underscores between digits are accepted. Out-of-range values saturate.
std::optional<std::int64_t> parse_int(const std::string& raw) {
  const std::string s = text::trim(raw);
  const auto digit = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  std::string plain;
  plain.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '_') {
      plain += s[i];
    } else if (i == 0 || !digit(i - 1) || !digit(i + 1)) {
      return std::nullopt;
    }
  }
  return text::parse_whole(plain);
}

struct Fault {
  std::string usage;
  std::string prog;
  std::string message;
};

// Resolves a long option's name, whole or by an unambiguous prefix, among
// `names`. Gives its index; -1 when nothing matches, or when the prefix is
// ambiguous, with `error` set.
int find_option(const std::vector<std::string>& names, const std::string& name,
                std::string& error) {
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (name == names[k]) return static_cast<int>(k);
  }
  std::vector<std::size_t> hits;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (names[k].rfind(name, 0) == 0) hits.push_back(k);
  }
  if (hits.size() == 1) return static_cast<int>(hits[0]);
  if (hits.size() > 1) {
    error = "ambiguous option: --" + name + " could match";
    for (std::size_t k = 0; k < hits.size(); ++k) error += (k ? ", --" : " --") + names[hits[k]];
  }
  return -1;
}

}  // namespace

int parse_args(const std::vector<std::string>& args, CliArgs& parsed, std::ostream& out,
               std::ostream& err) {
  auto fail = [&](const Fault& f) {
    err << f.usage << f.prog << ": error: " << f.message << "\n";
    return 2;
  };
  const std::string prog = kProgramName;

  // Options of the program itself, before the subcommand. An unknown one
  // is reported only once the whole command line is read, so that a later
  // --help or --version still answers.
  const std::vector<std::string> top_names = {"help", "version"};
  std::vector<std::string> stray;
  std::size_t i = 0;
  for (; i < args.size() && looks_like_option(args[i], top_names); ++i) {
    const std::string& a = args[i];
    if (a == "-h") {
      out << main_help();
      return 0;
    }
    if (a.rfind("-h", 0) == 0) {
      return fail({main_usage(), prog,
                   "argument -h/--help: ignored explicit argument '" +
                       a.substr(a[2] == '=' ? 3 : 2) + "'"});
    }
    if (a.rfind("--", 0) == 0 && a.size() > 2) {
      std::string ambiguity;
      const int k = find_option(top_names, long_name(a), ambiguity);
      if (!ambiguity.empty()) return fail({main_usage(), prog, ambiguity});
      if (k >= 0) {
        const bool is_help = top_names[static_cast<std::size_t>(k)] == "help";
        if (a.find('=') != std::string::npos) {
          return fail({main_usage(), prog,
                       "argument --" + top_names[static_cast<std::size_t>(k)] +
                           ": ignored explicit argument '" + a.substr(a.find('=') + 1) + "'"});
        }
        if (is_help) {
          out << main_help();
        } else {
          out << kAppVersion << "\n";
        }
        return 0;
      }
    }
    stray.push_back(a);
  }
  if (i == args.size()) {
    return fail({main_usage(), prog, "the following arguments are required: command"});
  }

  const Command* command = nullptr;
  for (const Command& c : commands()) {
    if (args[i] == c.name) command = &c;
  }
  if (!command) {
    return fail({main_usage(), prog,
                 "argument command: invalid choice: '" + args[i] +
                     "' (choose from 'analyze', 'redact', 'fixture', 'preview')"});
  }
  parsed = CliArgs{};
  parsed.command = command->name;
  const std::string usage = command_usage(*command);
  const std::string sub_prog = prog + " " + command->name;
  std::vector<std::string> seen;
  // The subcommand's options, then its help.
  std::vector<std::string> names;
  for (const Option& o : command->options) names.emplace_back(o.name);
  names.emplace_back("help");

  for (++i; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!looks_like_option(a, names)) {
      stray.push_back(a);
      continue;
    }
    if (a == "-h") {
      out << command_help(*command);
      return 0;
    }
    if (a.rfind("-h", 0) == 0) {
      return fail({usage, sub_prog,
                   "argument -h/--help: ignored explicit argument '" +
                       a.substr(a[2] == '=' ? 3 : 2) + "'"});
    }
    if (a.rfind("--", 0) != 0 || a.size() == 2) {
      stray.push_back(a);
      continue;
    }
    const std::size_t eq = a.find('=');
    std::optional<std::string> value;
    if (eq != std::string::npos) value = a.substr(eq + 1);

    std::string ambiguity;
    const int k = find_option(names, long_name(a), ambiguity);
    if (!ambiguity.empty()) return fail({usage, sub_prog, ambiguity});
    if (k < 0) {
      stray.push_back(a);
      continue;
    }
    if (static_cast<std::size_t>(k) == command->options.size()) {
      if (value) {
        return fail(
            {usage, sub_prog, "argument -h/--help: ignored explicit argument '" + *value + "'"});
      }
      out << command_help(*command);
      return 0;
    }
    const Option* opt = &command->options[static_cast<std::size_t>(k)];
    const std::string full = std::string("--") + opt->name;
    if (opt->kind == Kind::kFlag) {
      if (value) {
        return fail(
            {usage, sub_prog, "argument " + full + ": ignored explicit argument '" + *value + "'"});
      }
    } else if (!value) {
      if (i + 1 >= args.size() || looks_like_option(args[i + 1], names)) {
        return fail({usage, sub_prog, "argument " + full + ": expected one argument"});
      }
      value = args[++i];
    }
    seen.push_back(opt->name);
    const std::string n = opt->name;
    if (opt->kind == Kind::kInt) {
      const auto v = parse_int(*value);
      if (!v) {
        return fail(
            {usage, sub_prog, "argument " + full + ": invalid int value: '" + *value + "'"});
      }
      (n == "page" ? parsed.page : parsed.max_preview_pages) = *v;
    } else if (opt->kind == Kind::kChoice) {
      bool ok = false;
      for (const std::string& c : kOptimizations) ok = ok || c == *value;
      if (!ok) {
        return fail({usage, sub_prog,
                     "argument " + full + ": invalid choice: '" + *value +
                         "' (choose from 'estandar', 'compacta', 'maxima')"});
      }
      parsed.optimization = *value;
    } else if (opt->kind == Kind::kFlag) {
      if (n == "ocr") parsed.ocr = true;
      if (n == "include-company-rut") parsed.include_company_rut = true;
      if (n == "ocr-applied") parsed.ocr_applied = true;
      if (n == "no-audit-json") parsed.no_audit_json = true;
    } else if (n == "input") {
      parsed.input = *value;
    } else if (n == "output-dir") {
      parsed.output_dir = *value;
    } else if (n == "findings-json") {
      parsed.findings_json = *value;
    } else if (n == "output") {
      parsed.output = *value;
    } else if (n == "types") {
      parsed.types = *value;
    }
  }

  std::string missing;
  for (const Option& o : command->options) {
    if (!o.required) continue;
    bool present = false;
    for (const std::string& s : seen) present = present || s == o.name;
    if (!present) missing += (missing.empty() ? "--" : ", --") + std::string(o.name);
  }
  if (!missing.empty()) {
    return fail({usage, sub_prog, "the following arguments are required: " + missing});
  }
  if (!stray.empty()) {
    std::string list;
    for (const std::string& s : stray) list += (list.empty() ? "" : " ") + s;
    return fail({main_usage(), prog, "unrecognized arguments: " + list});
  }
  return -1;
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
