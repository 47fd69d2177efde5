/*
 * Checks the JSON text the engine prints, first through the serializer and the model types, then
 * by running the real binary. Each run yields an exit status and the text of both output streams.
 * Usage faults exit with 2 and print nothing to normal output. Errors met while a command runs
 * exit with 0 and are reported as a JSON object, so a caller has to read "ok" rather than the
 * status.
 */
#include "cli/cli.h"

#include <gtest/gtest.h>

#include "app/json_text.h"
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
  // "z" goes in before "a", so a container that sorted its keys would fail the test.
  Json j = Json::object();
  j["z"] = 1;
  j["a"] = 2;
  j["p\xC3\xA1gina"] = 3;
  EXPECT_EQ(to_json_line(j), "{\"z\": 1, \"a\": 2, \"p\\u00e1gina\": 3}");
}

TEST(Serializer, Floats) {
  // Whole numbers keep ".0" so that they still read as floats. Exponents appear from 1e16 upwards
  // and below 0.0001, with at least two digits: 9999999999999998.0 is still written out, while
  // 2.5e-7 becomes "2.5e-07". One third shows the shortest digits that read back as the same
  // double, and negative zero keeps its sign.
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
  // The empty text fields must appear as empty strings, not be left out or become null. The key
  // order in the output differs from the order of the fields here.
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
  // An error built from a message alone gets the general code.
  EngineError e("mensaje");
  EXPECT_EQ(e.code(), "engine_error");
  EXPECT_STREQ(e.what(), "mensaje");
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

  // After the command name "--version" is an unknown option, so its position decides between
  // success and a fault.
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

  // The expected text is only the end of the output, so rows may give just the code. The first row
  // has both a wrong file type and an impossible page, and the file type wins. In the last row the
  // absent findings file wins over the wrong input type.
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
    // The size is compared first, because a shorter output would make the subtraction wrap around
    // and compare throw.
    EXPECT_TRUE(r.out.size() >= std::string(c.out).size() &&
                r.out.compare(r.out.size() - std::string(c.out).size(), std::string::npos, c.out) ==
                    0)
        << r.out;
  }
  // A redaction that fails this early must not leave an output directory behind.
  EXPECT_FALSE(testing::exists(dir.file("o")));
}

TEST(Binary, PreviewRendersTheLastPage) {
  testing::TempDir dir;
  const std::string pdf = dir.file("doc.pdf");
  testing::write_lines_pdf(pdf, {{"uno"}, {"dos"}});
  // Pages count from 1, so 2 is the last page of this document.
  const auto r = run_engine({"preview", "--input", pdf, "--page", "2"});
  ASSERT_EQ(r.status, 0);
  // rfind with position 0 can match only at the very start, so a result of 0 means that the output
  // begins with this text.
  EXPECT_EQ(r.out.rfind("{\"ok\": true, \"preview\": {\"page\": 2, \"width\": 612.0, \"height\": "
                        "792.0, \"imageData\": \"data:image/png;base64,iVBORw0KGgo",
                        0),
            0u)
      << r.out.substr(0, 200);
  EXPECT_EQ(r.out.back(), '\n');
  // The first line feed is also the last character, so the whole answer is a single line.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
}

TEST(Binary, FindingsFileWithByteOrderMark) {
  testing::TempDir dir;
  const std::string pdf = dir.file("doc.pdf");
  testing::write_lines_pdf(pdf, {{"uno"}});
  const std::string findings = dir.file("f.json");
  // Without the three leading bytes this would be a valid empty list, so the mark alone accounts
  // for the expected error.
  testing::write_file(findings, "\xEF\xBB\xBF[]");
  const auto r = run_engine(
      {"redact", "--input", pdf, "--output-dir", dir.file("o"), "--findings-json", findings});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\"code\": \"unexpected_error\""), std::string::npos) << r.out;
  EXPECT_FALSE(testing::exists(dir.file("o")));
}

}  // namespace
}  // namespace xov::cli
