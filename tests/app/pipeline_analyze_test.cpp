// The analyze operation end to end, through the built binary: progress
// lines, previews, the scanned-document test and the OCR pass (with fake
// Tesseract executables for its outcomes, and the real one once).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <sstream>

#include "app/pdf_utils.h"
#include "app/pipeline.h"
#include "support/support.h"

namespace xov {
namespace {

using testing::RunResult;
using testing::TempDir;

// The first newline must be the last character, which means exactly one finished line. Empty
// output slips through that comparison, as npos equals 0 - 1 in std::size_t, and then makes
// Json::parse throw.
Json result_of(const RunResult& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line on stdout";
  return Json::parse(r.out);
}

// Keeps the order of the events. Lines on stderr without the prefix are skipped, while a prefixed
// line that is not JSON throws and fails the test.
std::vector<Json> progress_of(const RunResult& r) {
  std::vector<Json> events;
  std::istringstream in(r.err);
  std::string line;
  while (std::getline(in, line)) {
    const std::string prefix = "XOV_QEL_PROGRESS ";
    if (line.rfind(prefix, 0) == 0) events.push_back(Json::parse(line.substr(prefix.size())));
  }
  return events;
}

// Filters one phase and keeps the order, so a percent that is repeated or out of place shows up in
// the comparison.
std::vector<long long> percents(const std::vector<Json>& events, const std::string& phase) {
  std::vector<long long> out;
  for (const Json& e : events) {
    if (e["phase"] == phase) out.push_back(e["percent"].get<long long>());
  }
  return out;
}

// A fake Tesseract: a shell script; `body` runs with the image path in $1.
std::string fake_tesseract(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir.file(name);
  // The body goes into the script unescaped, and its last command sets the exit status that the
  // engine sees.
  testing::write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// Column names in Tesseract's TSV order; the rows passed to tsv_printf must have the same twelve
// fields.
const char* kTsvHeader =
    "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext";

// Builds a shell command that prints the header and the rows. Tabs are real characters in it,
// while line ends are a backslash and an n for printf to turn into newlines. The rows are part of
// a single-quoted format string, so a quote, a percent sign or a backslash in one would change the
// output.
std::string tsv_printf(const std::vector<std::string>& rows) {
  std::string s = "printf '";
  s += kTsvHeader;
  s += "\\n";
  for (const std::string& r : rows) s += r + "\\n";
  return s + "'";
}

// Gives n pages with the same single line on each.
std::vector<std::vector<std::string>> pages_of(int n, const std::string& line) {
  return std::vector<std::vector<std::string>>(static_cast<std::size_t>(n), {line});
}

// The expected values fit 82 * page / pages for the analysis and 4 + 92 * page / pages for OCR.
// Halves go to the even number: with 4 pages, 20.5 becomes 20 and 61.5 becomes 62; with 8 pages,
// OCR starts at 15.5, which becomes 16, and its third page has 38.5, which becomes 38.
TEST(Analyze, ProgressPercentsFollowRoundHalfToEven) {
  TempDir dir;
  const struct {
    int pages;
    std::vector<long long> analysis;
    std::vector<long long> ocr;
  } cases[] = {
      {1, {82}, {96}},
      {4, {20, 41, 62, 82}, {27, 50, 73, 96}},
      {8, {10, 20, 31, 41, 51, 62, 72, 82}, {16, 27, 38, 50, 62, 73, 84, 96}},
  };
  // Prints the header alone: a successful OCR run that read no words.
  const std::string tess = fake_tesseract(dir, "tess", tsv_printf({}));
  for (const auto& c : cases) {
    const std::string pdf = dir.file("doc" + std::to_string(c.pages) + ".pdf");
    testing::write_lines_pdf(pdf, pages_of(c.pages, "texto"));
    const RunResult r = testing::run_engine(
        {"analyze", "--input", pdf, "--ocr", "--types", "rut", "--max-preview-pages", "0"},
        {{"XOV_QEL_TESSERACT", tess}});
    const Json result = result_of(r);
    const auto events = progress_of(r);
    EXPECT_EQ(percents(events, "analysis"), c.analysis) << c.pages;
    EXPECT_EQ(percents(events, "ocr"), c.ocr) << c.pages;
    // One event per page and phase, and no others.
    ASSERT_EQ(events.size(), c.analysis.size() * 2);
    EXPECT_EQ(events.back()["phase"], "ocr");  // every analysis event comes first
    EXPECT_EQ(result["ocrApplied"], true);
  }
  // The exact line of one event.
  const std::string pdf = dir.file("doc4.pdf");
  // Reuses the four-page file the loop left behind. Page 3 of 4 is the 61.5 case, and the accented
  // letter must arrive as an ASCII escape.
  const RunResult r = testing::run_engine({"analyze", "--input", pdf, "--types", "rut"});
  EXPECT_NE(r.err.find("XOV_QEL_PROGRESS {\"phase\": \"analysis\", \"page\": 3, \"pages\": 4, "
                       "\"percent\": 62, \"message\": \"Analizando p\\u00e1gina 3 de 4\"}\n"),
            std::string::npos)
      << r.err;
}

TEST(Analyze, ScannedDocumentThreshold) {
  TempDir dir;
  const std::string scanned =
      "Este documento parece contener im\xC3\xA1genes escaneadas. Se recomienda ejecutar OCR "
      "local para mejorar la detecci\xC3\xB3n.";
  // One page changes its answer between 79 and 80 characters, three pages between 117 and 120 in
  // all. The limit thus grows with the pages, at 40 each for three, yet a single page needs 80.
  const struct {
    int pages;
    std::size_t chars;  // per page
    bool needs_ocr;
  } cases[] = {{1, 79, true}, {1, 80, false}, {3, 39, true}, {3, 40, false}};
  for (const auto& c : cases) {
    const std::string pdf = dir.file("t.pdf");
    // Words separated by single spaces: inner white space counts.
    std::string line;
    while (line.size() < c.chars) line += line.size() % 5 == 4 ? ' ' : 'x';
    // Lines of 40 and 80 characters would end in a space, at index 39 and 79. An x there keeps the
    // count independent of how white space at the end of a line is treated.
    line.back() = 'x';
    testing::write_lines_pdf(pdf, pages_of(c.pages, line));
    const Json result = result_of(testing::run_engine({"analyze", "--input", pdf}));
    // The product has to match exactly, so neither line ends nor page breaks add to the length.
    EXPECT_EQ(result["textLength"], c.chars * static_cast<std::size_t>(c.pages));
    EXPECT_EQ(result["needsOcr"], c.needs_ocr);
    EXPECT_EQ(result["warnings"], c.needs_ocr ? Json::array({scanned}) : Json::array());
    EXPECT_EQ(result["ocrApplied"], false);
  }
}

TEST(Analyze, ScannedPageAmongTextPagesNeedsOcr) {
  // Three pages of text, enough for the length test, and a fourth page that
  // varies. A page mostly under pictures that shows almost no text is a
  // scan, even under a copier's invisible OCR text or with a stamp printed
  // on it; so is a page with no text of its own whose pictures are more than
  // a logo.
  const std::string line(60, 'x');
  // "3 Tr" selects the PDF text mode that neither fills nor strokes: the characters can be
  // extracted but do not show on the page.
  const std::string invisible = "BT 3 Tr /F1 11 Tf 72 700 Td (" + line + ") Tj ET";
  const fz_rect full{0, 0, 612, 792};
  // The page is 612 by 792 points, so a picture of 306 by 396 covers a quarter of it, and the logo
  // of 100 by 50 about 1%. A quarter is enough for a scan when the page has no text, but not when
  // 40 lines are shown.
  const struct {
    const char* name;
    std::vector<fz_rect> pictures;
    int lines;  // of 60 characters shown
    double size;
    bool invisible_text;
    bool needs_ocr;
  } cases[] = {
      {"blank page", {}, 0, 11, false, false},
      {"full-page picture", {full}, 0, 11, false, true},
      {"picture over a quarter of a page with no text (a pasted card)",
       {{72, 72, 378, 468}},
       0,
       11,
       false,
       true},
      {"small picture on a page with no text (a logo)", {{72, 72, 172, 122}}, 0, 11, false, false},
      {"picture over a quarter of a page of text", {{0, 0, 306, 396}}, 40, 11, false, false},
      {"two pictures over half of it each",
       {{0, 0, 612, 396}, {0, 396, 612, 792}},
       0,
       11,
       false,
       true},
      {"full-page picture under a page of text (a letterhead)", {full}, 40, 11, false, false},
      {"full-page picture under a few paragraphs (12% of the page)", {full}, 8, 11, false, false},
      {"full-page picture with a two-line stamp printed on it", {full}, 2, 7, false, true},
      {"full-page picture under invisible text (a copier's OCR)", {full}, 0, 11, true, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string pdf = dir.file("mixto.pdf");
    testing::PdfBuilder b;
    // Three pages of 60 characters make 180, or 45 for each of the four pages. That is above the
    // 40 a page that passes in ScannedDocumentThreshold, so the fourth page alone decides the
    // outcome.
    for (int i = 0; i < 3; ++i) b.text(b.add_page(), 72, 72, line);
    const int p = b.add_page();
    for (const fz_rect& r : c.pictures) {
      // Four grey pixels stretched over the rectangle: the area covered on the page matters here,
      // not the resolution of the picture.
      b.image(p, 2, 2, std::vector<unsigned char>(2 * 2 * 3, 200), r);
    }
    // Lines are 1.2 times the font size apart. At 11 points the last of 40 has its baseline near y
    // 607, still on the page.
    for (int i = 0; i < c.lines; ++i) b.text(p, 72, 92 + 1.2 * c.size * i, line, c.size);
    if (c.invisible_text) b.raw(p, invisible);
    b.save(pdf);
    const Json result =
        result_of(testing::run_engine({"analyze", "--input", pdf, "--max-preview-pages", "0"}));
    EXPECT_EQ(result["needsOcr"], c.needs_ocr) << c.name;
    EXPECT_EQ(result["warnings"].size(), c.needs_ocr ? 1u : 0u) << c.name;
  }
}

TEST(Analyze, UnreadableTextLayerNeedsOcr) {
  // carta_ps.pdf is carta.pdf printed through PostScript: over 3,000
  // characters of text, nearly all U+FFFD. The length test alone takes it
  // for a readable letter with nothing to find.
  const std::string layouts = std::string(XOV_TEST_DATA) + "/layouts/";
  const Json garbled = result_of(testing::run_engine(
      {"analyze", "--input", layouts + "carta_ps.pdf", "--max-preview-pages", "0"}));
  // Shows that the file really has a long text layer, so needsOcr cannot come from the length.
  EXPECT_GT(garbled["textLength"], 3000);
  EXPECT_EQ(garbled["needsOcr"], true);
  EXPECT_EQ(garbled["warnings"].size(), 1u);
  EXPECT_TRUE(garbled["findings"].empty());
  // The same letter with a readable layer must not be flagged, or the check would be reacting to
  // the layout.
  const Json readable = result_of(testing::run_engine(
      {"analyze", "--input", layouts + "carta.pdf", "--max-preview-pages", "0"}));
  EXPECT_EQ(readable["needsOcr"], false);
  EXPECT_TRUE(readable["warnings"].empty());

  // Placed here so that the checks above still run on a machine without Tesseract.
  if (!testing::exists("/usr/bin/tesseract")) GTEST_SKIP() << "tesseract is not installed";
  const Json ocr =
      result_of(testing::run_engine({"analyze", "--input", layouts + "carta_ps.pdf",
                                     "--max-preview-pages", "0", "--ocr", "--types", "RUT"},
                                    {{"XOV_QEL_TESSERACT", "/usr/bin/tesseract"}}));
  EXPECT_EQ(ocr["needsOcr"], false);
  // A set, because the same number may be found more than once. One expected value is looked for
  // and not the full list, as real OCR need not read everything.
  std::set<std::string> ruts;
  for (const Json& f : ocr["findings"]) ruts.insert(f["text"].get<std::string>());
  EXPECT_TRUE(ruts.count("15.432.876-9")) << ocr["findings"];
}

TEST(Analyze, ResultShapeAndPreviews) {
  TempDir dir;
  const std::string pdf = dir.file("tres.pdf");
  testing::write_lines_pdf(pdf, pages_of(3, "RUT: 12.345.678-5"));
  // Zero and negative limits both mean no previews, and a limit above the page count stops at the
  // three pages there are.
  const struct {
    const char* max;
    std::size_t previews;
  } cases[] = {{"0", 0}, {"-1", 0}, {"2", 2}, {"12", 3}};
  for (const auto& c : cases) {
    const Json result =
        result_of(testing::run_engine({"analyze", "--input", pdf, "--max-preview-pages", c.max}));
    ASSERT_EQ(result["pagePreviews"].size(), c.previews) << c.max;
    for (std::size_t i = 0; i < c.previews; ++i) {
      EXPECT_EQ(result["pagePreviews"][i]["page"], i + 1);
    }
  }
  // The path has a "/./" in it, and filePath below must come back in normal form. Without
  // --max-preview-pages the run uses the default limit.
  const RunResult r = testing::run_engine({"analyze", "--input", dir.path() + "/./tres.pdf"});
  const Json result = result_of(r);
  std::vector<std::string> keys;
  for (auto it = result.begin(); it != result.end(); ++it) keys.push_back(it.key());
  // Compares names and order together, so moving a key in the result fails as well.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "filePath", "pages", "textLength", "needsOcr",
                                            "ocrApplied", "warnings", "findings", "pagePreviews"}));
  EXPECT_EQ(result["filePath"], pdf);
  EXPECT_EQ(result["pages"], 3);
  ASSERT_EQ(result["findings"].size(), 3u) << result["findings"];
  for (int i = 0; i < 3; ++i) EXPECT_EQ(result["findings"][i]["page"], i + 1);
}

TEST(Analyze, TypesAndCompanyRutFilter) {
  TempDir dir;
  const std::string pdf = dir.file("ruts.pdf");
  testing::write_lines_pdf(pdf, {{"Persona 12.345.678-5", "Empresa 76.543.210-3",
                                  "Contacto: persona.demo@example.org", "Fono +56 9 1234 5678"}});
  // The page holds a personal RUT, a company RUT, an address and a phone number. Without a usable
  // list the phone and the company RUT are left out, and a list of blanks and commas counts as
  // none. Names are trimmed but case matters: "rut" selects nothing and does not fall back to the
  // default. Naming telefono twice yields one finding, and results follow the page, not the
  // option.
  const struct {
    std::vector<std::string> extra;
    std::vector<std::string> types;
  } cases[] = {
      {{}, {"RUT", "correo"}},
      {{"--types", ""}, {"RUT", "correo"}},
      {{"--types", " , ,"}, {"RUT", "correo"}},
      {{"--types", "rut"}, {}},
      {{"--types", " telefono, RUT ,telefono"}, {"RUT", "telefono"}},
      {{"--include-company-rut"}, {"RUT", "RUT", "correo"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"analyze", "--input", pdf};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Json result = result_of(testing::run_engine(args));
    std::vector<std::string> types;
    for (const Json& f : result["findings"]) types.push_back(f["type"]);
    EXPECT_EQ(types, c.types) << ::testing::PrintToString(c.extra);
  }
}

TEST(Analyze, DocumentWithoutPages) {
  TempDir dir;
  const std::string pdf = dir.file("vacio.pdf");
  // Saved without adding a page, so the text length is 0 and the document counts as scanned.
  testing::PdfBuilder b;
  b.save(pdf);
  const RunResult r = testing::run_engine({"analyze", "--input", pdf});
  const Json result = result_of(r);
  EXPECT_EQ(result["pages"], 0);
  EXPECT_EQ(result["textLength"], 0);
  EXPECT_EQ(result["needsOcr"], true);
  EXPECT_EQ(result["warnings"].size(), 1u);
  EXPECT_TRUE(progress_of(r).empty());

  // OCR over no page succeeds without looking for Tesseract.
  const Json ocr = result_of(testing::run_engine({"analyze", "--input", pdf, "--ocr"},
                                                 {{"XOV_QEL_TESSERACT", dir.file("missing")}}));
  EXPECT_EQ(ocr["ocrApplied"], true);
  // Once OCR has been applied the recommendation and its warning go away, even with nothing to
  // read.
  EXPECT_EQ(ocr["needsOcr"], false);
  EXPECT_EQ(ocr["warnings"], Json::array());
}

TEST(Analyze, OcrFindingsComeFirstAndTextLayerFindingsTheyMissStay) {
  TempDir dir;
  const std::string pdf = dir.file("dos.pdf");
  testing::write_lines_pdf(pdf, {{"RUT: 12.345.678-5", "RUT: 9.876.543-3"}, {"sin datos"}});
  // The run without OCR is the baseline: its first finding places the fake word, and its second
  // must survive the merge.
  const Json layer =
      result_of(testing::run_engine({"analyze", "--input", pdf, "--max-preview-pages", "0"}));
  ASSERT_EQ(layer["findings"].size(), 2u);
  const Json& first = layer["findings"][0];
  ASSERT_EQ(first["text"], "12.345.678-5");
  // Findings of two runs compared but for their random ids.
  auto without_ids = [](Json findings) {
    for (Json& f : findings) f.erase("id");
    return findings;
  };

  // OCR (zoom 2) reads the first RUT where the text layer has it, its box
  // hugging the ink half a point inside the text layer's, misses the second,
  // and finds an address on page 2.
  const Json& r = first["rect"];
  // The fake has to answer in pixels of the rendered image, two for each point, while findings are
  // in points.
  auto px = [](double points) { return std::to_string(std::lround(points * 2)); };
  const double x = r["x"], y = r["y"], w = r["width"], h = r["height"];
  // The fields follow kTsvHeader, with level 5 for a word and 96 as its confidence. Adding 0.5 to
  // x and taking 1 from the width trims half a point on both sides; adding 1 to y and taking 2
  // from the height trims one point above and below.
  const std::string rut_word = "5\t1\t1\t1\t1\t1\t" + px(x + 0.5) + "\t" + px(y + 1) + "\t" +
                               px(w - 1) + "\t" + px(h - 2) + "\t96\t12.345.678-5";
  // Tells the pages apart by the end of the image's file name, so it relies on the engine naming
  // the image of page 2 "page-2.png". Any other image gets the RUT.
  const std::string found = fake_tesseract(
      dir, "found",
      "case \"$1\" in *page-2.png) " +
          tsv_printf({"5\t1\t1\t1\t1\t1\t100\t200\t300\t40\t96\tana.perez@example.org"}) +
          ";; *) " + tsv_printf({rut_word}) + ";; esac");
  Json result = result_of(
      testing::run_engine({"analyze", "--input", pdf, "--ocr", "--max-preview-pages", "0"},
                          {{"XOV_QEL_TESSERACT", found}}));
  std::vector<std::string> texts;
  for (const Json& f : result["findings"]) texts.push_back(f["text"]);
  // The first RUT is found by both passes and listed once. The OCR findings of pages 1 and 2 come
  // before the page 1 RUT that OCR missed, so the list is not sorted by page.
  EXPECT_EQ(texts,
            (std::vector<std::string>{"12.345.678-5", "ana.perez@example.org", "9.876.543-3"}));
  ASSERT_EQ(result["findings"].size(), 3u) << result["findings"];
  EXPECT_NE(result["findings"][0]["rect"], first["rect"]);  // OCR's, not the layer's
  // The pixel box 100, 200, 300, 40 divided by the zoom of 2.
  EXPECT_EQ(result["findings"][1]["rect"],
            Json::parse(R"({"x": 50.0, "y": 100.0, "width": 150.0, "height": 20.0})"));
  EXPECT_EQ(without_ids({result["findings"][2]}), without_ids({layer["findings"][1]}));
  EXPECT_EQ(result["ocrApplied"], true);
  EXPECT_EQ(result["needsOcr"], false);
  EXPECT_EQ(result["warnings"], Json::array());

  // OCR that finds nothing keeps the text layer's findings.
  const std::string nothing =
      fake_tesseract(dir, "nothing", tsv_printf({"5\t1\t1\t1\t1\t1\t1\t1\t1\t1\t90\thola"}));
  result = result_of(
      testing::run_engine({"analyze", "--input", pdf, "--ocr", "--max-preview-pages", "0"},
                          {{"XOV_QEL_TESSERACT", nothing}}));
  EXPECT_EQ(without_ids(result["findings"]), without_ids(layer["findings"]));
  EXPECT_EQ(result["ocrApplied"], true);
  EXPECT_EQ(result["warnings"], Json::array());
}

TEST(Analyze, OcrFailureOnAPageBecomesAWarning) {
  TempDir dir;
  const std::string pdf = dir.file("cinco.pdf");
  testing::write_lines_pdf(pdf, pages_of(5, "RUT: 12.345.678-5"));
  // Fails on page 3 alone, after two pages that each yield an address. The blanks around "boom"
  // must be trimmed in the warning.
  const std::string tess =
      fake_tesseract(dir, "tess",
                     "case \"$1\" in *page-3.png) echo '  boom  ' >&2; exit 1;; esac\n" +
                         tsv_printf({"5\t1\t1\t1\t1\t1\t1\t1\t1\t1\t90\tana.perez@example.org"}));
  const RunResult r =
      testing::run_engine({"analyze", "--input", pdf, "--ocr"}, {{"XOV_QEL_TESSERACT", tess}});
  const Json result = result_of(r);
  // Pages 1 and 2 of 5 give 22.4 and 40.8. An event follows a finished page, so the failing page
  // sends none, and pages 4 and 5 are not reached.
  EXPECT_EQ(percents(progress_of(r), "ocr"), (std::vector<long long>{22, 41}));
  EXPECT_EQ(result["ocrApplied"], false);
  // The scanned-document warning (85 code points on five pages) stays, and
  // the OCR failure follows it.
  EXPECT_EQ(result["warnings"],
            Json::array({"Este documento parece contener im\xC3\xA1genes escaneadas. Se recomienda "
                         "ejecutar OCR local para mejorar la detecci\xC3\xB3n.",
                         "OCR local no pudo ejecutarse con Tesseract: boom"}));
  EXPECT_EQ(result["needsOcr"], true);
  EXPECT_EQ(result["textLength"], 85);
  // Five RUTs, one for each page of the text layer. The addresses already read on pages 1 and 2
  // are dropped with the failed pass; keeping them would make seven.
  ASSERT_EQ(result["findings"].size(), 5u);
  EXPECT_EQ(result["findings"][0]["type"], "RUT");
}

// Calls analyze_pdf in this process, because a C++ callback cannot be handed to the binary. The
// fake Tesseract is therefore set in the test's own environment and removed again at the end.
TEST(Analyze, FailingProgressCallback) {
  TempDir dir;
  const std::string pdf = dir.file("dos.pdf");
  // Enough text not to look scanned: the OCR warning stands alone.
  testing::write_lines_pdf(pdf, pages_of(2, "RUT: 12.345.678-5, titular de la cuenta corriente"));
  ::setenv("XOV_QEL_TESSERACT", fake_tesseract(dir, "tess", tsv_printf({})).c_str(), 1);
  // Not derived from std::exception, so there is no message to take and the warning ends after its
  // colon.
  struct Failure {};  // carries no text
  const struct {
    std::function<void()> fail;
    std::string warning;
  } cases[] = {
      {[] { throw std::runtime_error("canal cerrado"); },
       "No se pudo completar el OCR local: canal cerrado"},
      {[] { throw Failure(); }, "No se pudo completar el OCR local: "},
  };
  for (const auto& c : cases) {
    // During the OCR pass: the pass ends on its first page, the analysis
    // still succeeds with the text layer's findings and one warning.
    int ocr_events = 0;
    // The callback throws on the first OCR event only. With two pages, a pass that went on after
    // the exception would bring the count to 2.
    const Json r = analyze_pdf(pdf, 0, true, nullptr, true, [&](const Json& e) {
      if (e["phase"] == "ocr" && ++ocr_events == 1) c.fail();
    });
    EXPECT_EQ(ocr_events, 1);
    EXPECT_EQ(r["ocrApplied"], false);
    EXPECT_EQ(r["warnings"], Json::array({c.warning}));
    // One RUT on each of the two pages, both from the text layer.
    EXPECT_EQ(r["findings"].size(), 2u);
  }
  // During the analysis pass: the operation fails.
  EXPECT_THROW(analyze_pdf(pdf, 0, true, nullptr, true,
                           [](const Json&) { throw std::runtime_error("canal cerrado"); }),
               std::runtime_error);
  ::unsetenv("XOV_QEL_TESSERACT");
}

TEST(Analyze, OcrWithoutAnyTesseract) {
  // Every fixed location is hidden by running the engine in a private mount
  // namespace with an empty /usr/bin.
  const RunResult probe =
      testing::run_process({"/usr/bin/unshare", "-m", "--", "/bin/sh", "-c",
                            "mount -t tmpfs none /usr/bin && exec " XOV_ENGINE_BIN " --version"});
  // The probe does the same mount and starts the engine with --version. Where the system refuses
  // private namespaces the test is skipped instead of failing.
  if (probe.status != 0) GTEST_SKIP() << "no private mount namespace here: " << probe.err;

  TempDir dir;
  const std::string pdf = dir.file("escaneado.pdf");
  // Two pages without a line of text, so the warning about a scanned document comes before the one
  // about Tesseract.
  testing::write_lines_pdf(pdf, {{}, {}});
  // The shell is already running when /usr/bin is covered, and exec is built into it, so nothing
  // from that folder is needed after the mount. The path follows the command string and arrives as
  // $0, which avoids quoting it inside the script.
  const RunResult r = testing::run_process(
      {"/usr/bin/unshare", "-m", "--", "/bin/sh", "-c",
       "mount -t tmpfs none /usr/bin && exec " XOV_ENGINE_BIN " analyze --input \"$0\" --ocr", pdf},
      {}, {"XOV_QEL_TESSERACT"});
  const Json result = result_of(r);
  EXPECT_EQ(result["warnings"],
            Json::array({"Este documento parece contener im\xC3\xA1genes escaneadas. Se recomienda "
                         "ejecutar OCR local para mejorar la detecci\xC3\xB3n.",
                         "OCR local no disponible: instale Tesseract o use el instalador que lo "
                         "incluye."}));
  EXPECT_EQ(result["ocrApplied"], false);
  EXPECT_EQ(result["needsOcr"], true);
  // The missing program is noticed before the first page, so OCR sends no event, while the
  // analysis still reports both pages.
  EXPECT_EQ(percents(progress_of(r), "ocr"), std::vector<long long>{});
  EXPECT_EQ(percents(progress_of(r), "analysis").size(), 2u);
}

TEST(Analyze, RealTesseractOnAnImageOnlyPage) {
  if (!testing::exists("/usr/bin/tesseract")) GTEST_SKIP() << "tesseract is not installed";
  TempDir dir;
  // Render a text page to pixels and build a PDF holding only that picture.
  const std::string text_pdf = dir.file("texto.pdf");
  {
    testing::PdfBuilder b;
    const int p = b.add_page();
    b.text(p, 72, 120, "RUT: 12.345.678-5", 20);
    b.save(text_pdf);
  }
  std::vector<unsigned char> rgb;
  int w = 0, h = 0;
  {
    pdf::Document doc = pdf::open_pdf(text_pdf);
    pdf::Page page = doc.load_page(0);
    // Three pixels a point turn the 612 by 792 page into about 1836 by 2376 pixels, enough detail
    // for OCR to read the digits.
    pdf::PixmapHandle pix = pdf::render_rgb(page, 3.0);
    w = fz_pixmap_width(pdf::ctx(), pix.get());
    h = fz_pixmap_height(pdf::ctx(), pix.get());
    const unsigned char* s = fz_pixmap_samples(pdf::ctx(), pix.get());
    const int stride = fz_pixmap_stride(pdf::ctx(), pix.get());
    // Copied row by row, because a row in the pixmap may be longer than w * 3 bytes and the
    // builder is given tightly packed pixels.
    for (int y = 0; y < h; ++y) rgb.insert(rgb.end(), s + y * stride, s + y * stride + w * 3);
  }
  const std::string scan = dir.file("escaneo.pdf");
  {
    testing::PdfBuilder b;
    const int p = b.add_page();
    // The picture fills the page it was rendered from, so a box found by OCR lies where the text
    // was first drawn.
    b.image(p, w, h, rgb, {0, 0, 612, 792});
    b.save(scan);
  }
  const RunResult r = testing::run_engine({"analyze", "--input", scan, "--ocr"},
                                          {{"XOV_QEL_TESSERACT", "/usr/bin/tesseract"}});
  const Json result = result_of(r);
  EXPECT_EQ(result["ocrApplied"], true) << result["warnings"];
  // The output also carries the page preview as base64, so the failure message is cut to its first
  // 2000 characters.
  ASSERT_EQ(result["findings"].size(), 1u) << r.out.substr(0, 2000);
  const Json& f = result["findings"][0];
  EXPECT_EQ(f["type"], "RUT");
  EXPECT_EQ(f["text"], "12.345.678-5");
  // Drawn at x 72 with its baseline at y 120, 20 pt high; the value starts
  // after "RUT: ".
  const double x = f["rect"]["x"], y = f["rect"]["y"];
  // The limits are loose because a real OCR box varies a little. They still catch a box left in
  // pixels or one that includes the "RUT:" label.
  EXPECT_GT(x, 100);
  EXPECT_LT(x, 160);
  // y is the top of the box and grows downwards, so it has to lie above the baseline at 120 by no
  // more than about the height of the text.
  EXPECT_GT(y, 95);
  EXPECT_LT(y, 120);
}

}  // namespace
}  // namespace xov
