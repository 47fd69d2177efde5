#include "cli/cli.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>

#include "app/version.h"
#include "support/support.h"

namespace xov::cli {
namespace {

TEST(Serializer, StringsAndStructure) {
  Json j = Json::object();
  j["ok"] = true;
  j["text"] = "Direcci\xC3\xB3n \xE2\x82\xAC \xF0\x9F\x98\x80 \"q\" \\ / \n\r\t\b\f \x01\x7f";
  j["list"] = Json::array({1, -2, nullptr, false});
  j["empty"] = Json::object();
  j["none"] = Json::array();
  EXPECT_EQ(to_json_line(j),
            "{\"ok\": true, \"text\": \"Direcci\\u00f3n \\u20ac \\ud83d\\ude00 \\\"q\\\" \\\\ / "
            "\\n\\r\\t\\b\\f \\u0001\\u007f\", \"list\": [1, -2, null, false], \"empty\": {}, "
            "\"none\": []}");
}

TEST(Serializer, KeepsInsertionOrder) {
  Json j = Json::object();
  j["z"] = 1;
  j["a"] = 2;
  j["p\xC3\xA1gina"] = 3;
  EXPECT_EQ(to_json_line(j), "{\"z\": 1, \"a\": 2, \"p\\u00e1gina\": 3}");
}

TEST(Serializer, Floats) {
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {72.0, "72.0"},
      {56.7, "56.7"},
      {0.1, "0.1"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {9999999999999998.0, "9999999999999998.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {123456.789, "123456.789"},
      {2.5e-7, "2.5e-07"},
      {1e100, "1e+100"},
      {612.0, "612.0"},
      {1.0 / 3, "0.3333333333333333"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_double(c.v), c.text) << c.text;
  EXPECT_EQ(to_json_line(PdfRect{36, 36, 24, 20}.to_dict()),
            "{\"x\": 36.0, \"y\": 36.0, \"width\": 24.0, \"height\": 20.0}");
}

TEST(Models, FindingJsonOrderAndDefaults) {
  const Finding f{.id = "id-1",
                  .type = "RUT",
                  .page = 2,
                  .rect = {1, 2, 3, 4},
                  .confidence = "alta",
                  .status = "pendiente",
                  .source = "deteccion_automatica",
                  .text = {},
                  .masked = {},
                  .similar_key = {}};
  EXPECT_EQ(to_json_line(f.to_dict()),
            "{\"id\": \"id-1\", \"type\": \"RUT\", \"text\": \"\", \"masked\": \"\", \"page\": 2, "
            "\"rect\": {\"x\": 1.0, \"y\": 2.0, \"width\": 3.0, \"height\": 4.0}, "
            "\"confidence\": \"alta\", \"status\": \"pendiente\", \"source\": "
            "\"deteccion_automatica\", \"similarKey\": \"\"}");
  EngineError e("mensaje");
  EXPECT_EQ(e.code(), "engine_error");
  EXPECT_STREQ(e.what(), "mensaje");
}

TEST(Types, Split) {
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
    CliArgs parsed;
    std::ostringstream out, err;
    EXPECT_EQ(parse_args(c.args, parsed, out, err), c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find(c.err_has), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("usage: xov-qel-engine"), std::string::npos);
  }
}

TEST(Parser, Values) {
  CliArgs p;
  std::ostringstream out, err;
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

  ASSERT_EQ(parse_args({"preview", "--input", "a.pdf", "--page=-3"}, p, out, err), -1);
  EXPECT_EQ(p.page, -3);
  ASSERT_EQ(
      parse_args({"preview", "--input", "a.pdf", "--page", "99999999999999999999999"}, p, out, err),
      -1);
  EXPECT_GT(p.page, 1000000);
}

TEST(Parser, IntegerValues) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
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
    EXPECT_EQ(err.str(), "");
  }
}

// ---- The real binary --------------------------------------------------------

using testing::run_engine;

TEST(Binary, FaultsAndVersion) {
  auto r = run_engine({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("usage:"), std::string::npos);

  r = run_engine({"--version", "analyze", "--input", "x.pdf"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kAppVersion) + "\n");

  r = run_engine({"analyze", "--input", "x.pdf", "--version"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
}

TEST(Binary, PreviewErrorsAndOrderOfChecks) {
  testing::TempDir dir;
  const std::string txt = dir.file("notes.txt");
  testing::write_file(txt, "hola");
  const std::string pdf = dir.file("doc.pdf");
  testing::write_lines_pdf(pdf, {{"uno"}, {"dos"}});

  const struct {
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {{"preview", "--input", txt, "--page", "999"},
       "{\"ok\": false, \"error\": \"Solo se aceptan archivos PDF.\", \"code\": "
       "\"invalid_file_type\"}\n"},
      {{"preview", "--input", dir.file("missing.pdf"), "--page", "1"},
       "{\"ok\": false, \"error\": \"El archivo PDF no existe.\", \"code\": \"file_not_found\"}\n"},
      {{"preview", "--input", pdf, "--page", "0"},
       "{\"ok\": false, \"error\": \"La p\\u00e1gina solicitada est\\u00e1 fuera del rango del "
       "documento.\", \"code\": \"page_out_of_range\"}\n"},
      {{"preview", "--input", pdf, "--page", "-1"}, "\"page_out_of_range\"}\n"},
      {{"preview", "--input", pdf, "--page", "3"}, "\"page_out_of_range\"}\n"},
      {{"redact", "--input", txt, "--output-dir", dir.file("o"), "--findings-json",
        dir.file("none.json")},
       "\"unexpected_error\"}\n"},
  };
  for (const auto& c : cases) {
    const auto r = run_engine(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.size() >= std::string(c.out).size() &&
                r.out.compare(r.out.size() - std::string(c.out).size(), std::string::npos, c.out) ==
                    0)
        << r.out;
  }
  EXPECT_FALSE(testing::exists(dir.file("o")));
}

TEST(Binary, PreviewRendersTheLastPage) {
  testing::TempDir dir;
  const std::string pdf = dir.file("doc.pdf");
  testing::write_lines_pdf(pdf, {{"uno"}, {"dos"}});
  const auto r = run_engine({"preview", "--input", pdf, "--page", "2"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("{\"ok\": true, \"preview\": {\"page\": 2, \"width\": 612.0, \"height\": "
                        "792.0, \"imageData\": \"data:image/png;base64,iVBORw0KGgo",
                        0),
            0u)
      << r.out.substr(0, 200);
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
}

TEST(Binary, FindingsFileWithByteOrderMark) {
  testing::TempDir dir;
  const std::string pdf = dir.file("doc.pdf");
  testing::write_lines_pdf(pdf, {{"uno"}});
  const std::string findings = dir.file("f.json");
  testing::write_file(findings, "\xEF\xBB\xBF[]");
  const auto r = run_engine(
      {"redact", "--input", pdf, "--output-dir", dir.file("o"), "--findings-json", findings});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\"code\": \"unexpected_error\""), std::string::npos) << r.out;
  EXPECT_FALSE(testing::exists(dir.file("o")));
}

}  // namespace
}  // namespace xov::cli
