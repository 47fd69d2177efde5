#include "cli/args.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <ostream>
#include <variant>

#include "app/unicode.h"
#include "app/version.h"

namespace xov::cli {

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

namespace {

// The subcommands, each a bit of the set of commands an option belongs to.
enum CommandBit : unsigned { kAnalyze = 1, kRedact = 2, kFixture = 4, kPreview = 8 };
struct Command {
  const char* name;
  CommandBit bit;
};
constexpr Command kCommands[] = {
    {"analyze", kAnalyze}, {"redact", kRedact}, {"fixture", kFixture}, {"preview", kPreview}};

// Where an option's value goes: a text, a whole number, or a flag set by
// its presence.
using Target = std::variant<std::string CliArgs::*, std::int64_t CliArgs::*, bool CliArgs::*>;

struct Option {
  const char* name;   // without the leading "--"
  unsigned commands;  // bits of the commands that take it
  bool required;
  Target target;
  std::vector<std::string> choices = {};  // the values a text may take; any when empty
};

// Every option, in the order usage and help list a command's options.
const std::vector<Option>& options() {
  static const std::vector<Option> kOptions = {
      {"input", kAnalyze | kRedact | kPreview, true, &CliArgs::input},
      {"max-preview-pages", kAnalyze, false, &CliArgs::max_preview_pages},
      {"ocr", kAnalyze, false, &CliArgs::ocr},
      {"types", kAnalyze, false, &CliArgs::types},
      {"include-company-rut", kAnalyze, false, &CliArgs::include_company_rut},
      {"output-dir", kRedact, true, &CliArgs::output_dir},
      {"findings-json", kRedact, true, &CliArgs::findings_json},
      {"ocr-applied", kRedact, false, &CliArgs::ocr_applied},
      {"no-audit-json", kRedact, false, &CliArgs::no_audit_json},
      {"optimization", kRedact, false, &CliArgs::optimization, {"estandar", "compacta", "maxima"}},
      {"output", kFixture, true, &CliArgs::output},
      {"page", kPreview, true, &CliArgs::page},
  };
  return kOptions;
}

bool is_flag(const Option& o) { return std::holds_alternative<bool CliArgs::*>(o.target); }

// The options of one command, in table order.
std::vector<const Option*> options_of(const Command& c) {
  std::vector<const Option*> out;
  for (const Option& o : options()) {
    if (o.commands & c.bit) out.push_back(&o);
  }
  return out;
}

std::vector<std::string> command_names() {
  std::vector<std::string> names;
  for (const Command& c : kCommands) names.emplace_back(c.name);
  return names;
}

// "{a,b,c}", as usage shows a set of choices.
std::string braced(const std::vector<std::string>& choices) {
  std::string s = "{";
  for (std::size_t k = 0; k < choices.size(); ++k) s += (k ? "," : "") + choices[k];
  return s + "}";
}

// "'a', 'b', 'c'", as an invalid choice lists the valid ones.
std::string quoted(const std::vector<std::string>& choices) {
  std::string s;
  for (std::size_t k = 0; k < choices.size(); ++k) s += (k ? ", '" : "'") + choices[k] + "'";
  return s;
}

std::string metavar(const Option& o) {
  if (!o.choices.empty()) return braced(o.choices);
  std::string m;
  for (const char* p = o.name; *p; ++p) {
    m += *p == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  }
  return m;
}

std::string main_usage() {
  return std::string("usage: ") + kProgramName + " [-h] [--version] " + braced(command_names()) +
         " ...\n";
}

std::string command_usage(const Command& c) {
  std::string u = std::string("usage: ") + kProgramName + " " + c.name + " [-h]";
  for (const Option* o : options_of(c)) {
    std::string part = std::string("--") + o->name;
    if (!is_flag(*o)) part.append(" ").append(metavar(*o));
    if (o->required) {
      u.append(" ").append(part);
    } else {
      u.append(" [").append(part).append("]");
    }
  }
  return u + "\n";
}

std::string main_help() {
  return main_usage() +
         "\nMotor local de deteccion y censura de datos personales en PDF.\n\n"
         "positional arguments:\n"
         "  " +
         braced(command_names()) +
         "\n\n"
         "options:\n"
         "  -h, --help            show this help message and exit\n"
         "  --version             show program's version number and exit\n";
}

std::string command_help(const Command& c) {
  std::string h = command_usage(c) + "\noptions:\n  -h, --help\n";
  for (const Option* o : options_of(c)) {
    h.append("  --").append(o->name);
    if (!is_flag(*o)) h.append(" ").append(metavar(*o));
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
  for (const Command& c : kCommands) {
    if (args[i] == c.name) command = &c;
  }
  if (!command) {
    return fail({main_usage(), prog,
                 "argument command: invalid choice: '" + args[i] + "' (choose from " +
                     quoted(command_names()) + ")"});
  }
  parsed = CliArgs{};
  parsed.command = command->name;
  const std::string usage = command_usage(*command);
  const std::string sub_prog = prog + " " + command->name;
  std::vector<std::string> seen;
  // The subcommand's options, then its help.
  const std::vector<const Option*> command_options = options_of(*command);
  std::vector<std::string> names;
  for (const Option* o : command_options) names.emplace_back(o->name);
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
    if (static_cast<std::size_t>(k) == command_options.size()) {
      if (value) {
        return fail(
            {usage, sub_prog, "argument -h/--help: ignored explicit argument '" + *value + "'"});
      }
      out << command_help(*command);
      return 0;
    }
    const Option* opt = command_options[static_cast<std::size_t>(k)];
    const std::string full = std::string("--") + opt->name;
    if (is_flag(*opt)) {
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
    if (const auto flag = std::get_if<bool CliArgs::*>(&opt->target)) {
      parsed.*(*flag) = true;
    } else if (const auto number = std::get_if<std::int64_t CliArgs::*>(&opt->target)) {
      const auto v = parse_int(*value);
      if (!v) {
        return fail(
            {usage, sub_prog, "argument " + full + ": invalid int value: '" + *value + "'"});
      }
      parsed.*(*number) = *v;
    } else {
      const auto& choices = opt->choices;
      if (!choices.empty() && std::find(choices.begin(), choices.end(), *value) == choices.end()) {
        return fail({usage, sub_prog,
                     "argument " + full + ": invalid choice: '" + *value + "' (choose from " +
                         quoted(choices) + ")"});
      }
      parsed.*std::get<std::string CliArgs::*>(opt->target) = *value;
    }
  }

  std::string missing;
  for (const Option* o : command_options) {
    if (!o->required) continue;
    bool present = false;
    for (const std::string& s : seen) present = present || s == o->name;
    if (!present) missing += (missing.empty() ? "--" : ", --") + std::string(o->name);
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

}  // namespace xov::cli
