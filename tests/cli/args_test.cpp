/*
 * Feeds argument lists to the parser and checks its status, the filled CliArgs and the two output
 * streams. The status is -1 when the command should run, 0 once help or the version has been
 * printed, and 2 for a usage fault. Faults write only to the error stream, help and version only
 * to the normal one. Long options may be shortened as long as the prefix fits a single option.
 */
#include "cli/args.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>

#include "app/version.h"

namespace xov::cli {
namespace {

TEST(Types, Split) {
  // Parts that are empty or hold only blanks, the no-break space included, are dropped. The other
  // parts keep their order, letter case and repeats.
  EXPECT_EQ(split_types(""), std::vector<std::string>{});
  EXPECT_EQ(split_types(" , ,\xC2\xA0,"), std::vector<std::string>{});
  EXPECT_EQ(split_types(" telefono, RUT ,telefono"),
            (std::vector<std::string>{"telefono", "RUT", "telefono"}));
}

struct ParseCase {
  std::vector<std::string> args;
  int status;  // -1: runs
  const char* err_has;
};

TEST(Parser, Faults) {
  // "--in" is ambiguous because it begins both "--input" and the option that "--incl" selects,
  // while "--max" is long enough to reach the integer check. Command names and option values are
  // matched with their letter case, so "Analyze" and "MAXIMA" fail.
  const ParseCase cases[] = {
      {{}, 2, "xov-qel-engine: error"},
      {{"bogus"}, 2, "invalid choice"},
      {{"Analyze", "--input", "a.pdf"}, 2, "invalid choice"},
      {{"analyze"},
       2,
       "xov-qel-engine analyze: error: the following arguments are required: --input"},
      {{"analyze", "--input"}, 2, "expected one argument"},
      {{"analyze", "--input", "a.pdf", "--version"}, 2, "unrecognized arguments: --version"},
      {{"analyze", "--input", "a.pdf", "extra"}, 2, "unrecognized arguments: extra"},
      {{"analyze", "--in", "a.pdf"}, 2, "ambiguous option"},
      {{"analyze", "--input", "a.pdf", "--max", "x"}, 2, "invalid int value"},
      {{"analyze", "--input", "a.pdf", "--ocr=1"}, 2, "ignored explicit argument"},
      {{"redact", "--input", "a.pdf", "--output-dir", "o", "--findings-json", "f", "--optimization",
        "MAXIMA"},
       2,
       "invalid choice"},
      {{"preview", "--input", "a.pdf", "--page", "abc"}, 2, "invalid int value"},
      {{"preview", "--input", "a.pdf"}, 2, "required: --page"},
      {{"fixture", "--output"}, 2, "expected one argument"},
      {{"preview", "--input", "a.pdf", "--page", "--input"}, 2, "expected one argument"},
      // "--" names no option: it is a prefix of every one, help included.
      {{"fixture", "--=x"}, 2, "ambiguous option"},
      {{"--bogus", "fixture", "--output", "f.pdf"}, 2, "unrecognized arguments: --bogus"},
      {{"--bogus"}, 2, "xov-qel-engine: error"},
      // -h with text glued on is a fault where it stands, before a later -h.
      {{"analyze", "-hx", "-h"}, 2, "ignored explicit argument 'x'"},
      {{"-h=1", "--version"}, 2, "ignored explicit argument '1'"},
  };
  for (const auto& c : cases) {
    // Fresh arguments and streams for each row keep one fault from leaking into the checks of the
    // next.
    CliArgs parsed;
    std::ostringstream out, err;
    EXPECT_EQ(parse_args(c.args, parsed, out, err), c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find(c.err_has), std::string::npos) << err.str();
    // The usage text must accompany the error message, whichever command failed.
    EXPECT_NE(err.str().find("usage: xov-qel-engine"), std::string::npos);
  }
}

TEST(Parser, Values) {
  // One object serves all the calls below, so each check looks at a field that the call just
  // before it sets.
  CliArgs p;
  std::ostringstream out, err;
  // "-1" is taken as the value of "--max" although it starts with a dash. "--oc" and "--incl" are
  // shortened switches.
  ASSERT_EQ(parse_args({"analyze", "--max", "-1", "--input=x.pdf", "--types", "rut", "--oc",
                        "--incl", "--input", "y.pdf"},
                       p, out, err),
            -1)
      << err.str();
  EXPECT_EQ(p.command, "analyze");
  EXPECT_EQ(p.max_preview_pages, -1);
  EXPECT_EQ(p.input, "y.pdf");  // the last one wins
  EXPECT_EQ(p.types, "rut");
  EXPECT_TRUE(p.ocr);
  EXPECT_TRUE(p.include_company_rut);

  ASSERT_EQ(parse_args({"redact", "--findings-json", "f.json", "--output-dir=o", "--input", "a.pdf",
                        "--no-audit", "--ocr-applied", "--optim", "maxima"},
                       p, out, err),
            -1);
  EXPECT_EQ(p.optimization, "maxima");
  EXPECT_TRUE(p.no_audit_json);
  EXPECT_TRUE(p.ocr_applied);
  EXPECT_EQ(p.output_dir, "o");

  // An argument that starts with "-" but holds a blank is a value, not an
  // option.
  ASSERT_EQ(parse_args({"fixture", "--output", "-informe final.pdf"}, p, out, err), -1)
      << err.str();
  EXPECT_EQ(p.output, "-informe final.pdf");

  // The parser accepts a negative page number; the range is checked only when the command runs.
  ASSERT_EQ(parse_args({"preview", "--input", "a.pdf", "--page=-3"}, p, out, err), -1);
  EXPECT_EQ(p.page, -3);
  ASSERT_EQ(
      parse_args({"preview", "--input", "a.pdf", "--page", "99999999999999999999999"}, p, out, err),
      -1);
  // Too many digits are no fault: the value is limited to the largest integer, as the next test
  // checks exactly.
  EXPECT_GT(p.page, 1000000);
}

TEST(Parser, IntegerValues) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Single underscores between digits are accepted here, although parse_whole rejects "1_0".
  // "1_000" gives 1000, but a leading, trailing or doubled underscore is a fault. Values out of
  // range stop at the nearest limit.
  const struct {
    const char* text;
    std::optional<std::int64_t> page;  // empty: a usage fault
  } cases[] = {
      {"1_000", 1000},
      {" 12 ", 12},
      {"+3", 3},
      {"-1_2", -12},
      {"-99999999999999999999", kMin},
      {"99_999_999_999_999_999_999", kMax},
      {"1__0", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"-_1", std::nullopt},
      {"1.0", std::nullopt},
      {"1 0", std::nullopt},
  };
  for (const auto& c : cases) {
    CliArgs p;
    std::ostringstream out, err;
    // Gluing the text to "--page=" keeps one such as "-_1" from being read as an option of its
    // own.
    const int status =
        parse_args({"preview", "--input", "a.pdf", std::string("--page=") + c.text}, p, out, err);
    if (c.page) {
      EXPECT_EQ(status, -1) << c.text << ": " << err.str();
      EXPECT_EQ(p.page, *c.page) << c.text;
    } else {
      EXPECT_EQ(status, 2) << c.text;
      EXPECT_NE(err.str().find("invalid int value"), std::string::npos) << c.text;
    }
  }
}

TEST(Parser, VersionAndHelp) {
  const std::string version = std::string(kAppVersion) + "\n";
  // Help and version take effect where they stand, so the unknown "--bogus" after "--version
  // analyze" is never reported. After a command name, "-h" prints the help of that command.
  const struct {
    std::vector<std::string> args;
    std::string out_has;
  } cases[] = {
      {{"--version", "analyze", "--bogus"}, version},
      {{"--vers"}, version},
      // An unknown option before the subcommand is only reported at the end.
      {{"--bogus", "--version"}, version},
      {{"-x", "--help"}, "usage: xov-qel-engine"},
      {{"-h"}, "usage: xov-qel-engine"},
      {{"--help", "redact"}, "{analyze,redact,fixture,preview}"},
      {{"redact", "-h"}, "--findings-json"},
      {{"preview", "--page", "1", "--help"}, "usage: xov-qel-engine preview"},
  };
  for (const auto& c : cases) {
    CliArgs p;
    std::ostringstream out, err;
    EXPECT_EQ(parse_args(c.args, p, out, err), 0);
    EXPECT_NE(out.str().find(c.out_has), std::string::npos) << out.str();
    // Even the rows with an unknown option must leave the error stream empty.
    EXPECT_EQ(err.str(), "");
  }
}

}  // namespace
}  // namespace xov::cli
