/*
 * Compares the multi-needle search with one plain find per needle, then checks the report that
 * validate_redacted_pdf makes of PDFs drawn on the spot. Each validation test builds a document,
 * saves it in a temporary folder, turns JSON findings into reviewed ones and compares the result.
 * The expected wording comes from a helper, so a change of message text, warning order or JSON key
 * order has to be made here too.
 */
#include "app/validation.h"

#include <gtest/gtest.h>

#include <random>

#include "support/annots.h"
#include "support/support.h"

namespace xov {
namespace {

// The reference answer: one flag per needle, in needle order, so a repeated needle gets its own
// flag each time.
std::vector<bool> naive(const std::vector<std::string>& needles, const std::string& text) {
  std::vector<bool> found;
  for (const std::string& n : needles) found.push_back(text.find(n) != std::string::npos);
  return found;
}

TEST(MultiSearch, FindsExactlyTheNeedlesThatOccur) {
  // Needles overlap or contain each other: in "ushers" the flags are true, true, false, true. In
  // "abcx" the needle abcd fails after three letters, yet bc, c and bcx inside the same stretch
  // must still be found.
  const struct {
    std::vector<std::string> needles;
    std::string text;
  } cases[] = {
      {{"he", "she", "his", "hers"}, "ushers"},
      {{"abcd", "bc", "c", "bcx"}, "abcx"},
      {{"aa", "aaa", "aaaa", "aaaaaa"}, "aaaaa"},
      {{"12.345.678-5", "12.345.678-5", "345.678"}, "RUT 12.345.678-4 y 12.345.678-5."},
      {{"a\xC3\xB1o", "\xC3\xB1", "n"}, "el a\xC3\xB1o"},
      {{"larga", "x"}, ""},
      {{}, "texto"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MultiSearch(c.needles).find_in(c.text), naive(c.needles, c.text)) << c.text;
  }
  EXPECT_EQ(MultiSearch({""}).find_in(""), std::vector<bool>{true});
}

TEST(MultiSearch, AgreesWithOneSearchPerNeedleOnRandomTexts) {
  std::mt19937 rng(20250307);
  // Lengths start at 1, so empty needles and texts are left to the cases above. Three letters and
  // needles of at most seven make overlaps, repeats and near misses frequent.
  auto word = [&](std::size_t max) {
    std::string s(std::uniform_int_distribution<std::size_t>(1, max)(rng), 'a');
    for (char& ch : s) ch = static_cast<char>('a' + std::uniform_int_distribution<int>(0, 2)(rng));
    return s;
  };
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> needles;
    const int n = std::uniform_int_distribution<int>(1, 30)(rng);
    for (int i = 0; i < n; ++i) needles.push_back(word(7));
    const std::string text = word(120);
    ASSERT_EQ(MultiSearch(needles).find_in(text), naive(needles, text)) << text;
  }
}

// A null argument leaves the member out altogether, which differs from passing an empty value such
// as 0 or false: those are written into the finding.
Json approved(const Json& type, const Json& text) {
  Json item = {{"status", "aprobado"}, {"rect", {{"x", 1}}}};
  if (!type.is_null()) item["type"] = type;
  if (!text.is_null()) item["text"] = text;
  return item;
}

std::string text_warning(const std::string& type) {
  return "Advertencia: se encontro texto coincidente con " + type +
         " censurado en la capa de texto del PDF final.";
}

TEST(Validation, TextWarningsInListOrderThenTheMetadataWarning) {
  testing::TempDir tmp;
  const std::string path = tmp.file("out.pdf");
  {
    testing::PdfBuilder b;
    const int p1 = b.add_page();
    b.text(p1, 72, 100, "RUT 12.345.678-5 vigente");
    b.text(p1, 72, 130, "Av. Siempre");
    b.text(p1, 72, 150, "Viva 742");
    b.text(p1, 72, 180, "Maria Soto");
    b.text(b.add_page(), 72, 100, "Fin del documento");
    pdf_document* d = b.doc();
    testing::set_info(d, "producer", "Oficina de partes");  // lower-case key still counts
    testing::set_info(d, "Title", "");
    testing::set_info(d, "Empresa", "no descriptiva");
    testing::set_info(d, "CreationDate", "D:20250101");
    b.save(path);
  }
  // Across the page break: the end of page 1, the joining line feed, and
  // the start of page 2.
  const std::string all = testing::pdf_text(path);
  const std::size_t soto = all.find("Soto");
  const std::size_t fin = all.find("Fin");
  ASSERT_NE(fin, std::string::npos);
  const std::string across = all.substr(soto, fin + 3 - soto);
  ASSERT_NE(across.find('\n'), std::string::npos);

  const Json findings = Json::array({
      approved("RUT", " \t12.345.678-5\n "),  // trimmed: remains
      approved("correo", "maria soto"),       // another letter case: gone
      approved("RUT", "12.345.678-5"),        // the same text twice: two warnings
      approved("RUT", "   "),                 // blank: never a warning
      approved("direccion", nullptr),         // no text
      approved("direccion", "Siempre Viva"),  // broken over two lines: no match
      approved(nullptr, "Maria Soto"),        // no type
      approved("dato_sensible", across),
      approved("telefono", 0),  // empty values count as no text
      approved("telefono", false),
  });
  long long pages = 0;
  const Json r = validate_redacted_pdf(path, read_reviewed_findings(findings), &pages);
  EXPECT_EQ(pages, 2);
  // Four of the ten findings match: the padded RUT, its repeat, the one without a type (reported
  // as otro) and the slice across the pages. The metadata warning comes last and is not part of
  // the 4.
  const Json expected = {
      {"ok", false},
      {"warnings",
       {text_warning("RUT"), text_warning("RUT"), text_warning("otro"),
        text_warning("dato_sensible"),
        "Advertencia: el PDF final conserva metadatos descriptivos. Revise antes de publicar."}},
      {"remainingTextMatches", 4},
      {"metadataClean", false},
  };
  EXPECT_EQ(r.dump(), expected.dump());
}

// Text that a page draws outside its box is in no text layer a reader shows,
// and still in the file: an approved value there is a leftover too.
TEST(Validation, ApprovedTextDrawnOffThePageIsALeftover) {
  testing::TempDir tmp;
  const std::string path = tmp.file("off.pdf");
  {
    testing::PdfBuilder b;
    const int p = b.add_page();
    b.text(p, 72, 100, "Contacto");
    b.text(p, 72, -400, "RUT 12.345.678-5");
    b.save(path);
  }
  // Makes sure the ordinary page text lacks the value, so the warning below can only come from a
  // search that looks past the page box.
  ASSERT_EQ(testing::pdf_text(path).find("12.345.678-5"), std::string::npos);
  const Json r = validate_redacted_pdf(
      path, read_reviewed_findings(Json::array(
                {approved("correo", "ana@correo.cl"), approved("RUT", "12.345.678-5")})));
  EXPECT_EQ(r["warnings"], Json::array({text_warning("RUT")}));
  EXPECT_EQ(r["remainingTextMatches"], 1);
}

TEST(Validation, CleanFileAndFailures) {
  testing::TempDir tmp;
  const std::string path = tmp.file("clean.pdf");
  {
    testing::PdfBuilder b;
    b.text(b.add_page(), 72, 100, "Sin datos");
    testing::set_info(b.doc(), "Title", "");
    b.save(path);
  }
  // Reading the findings is part of the call, so the throws expected below may come from either
  // step.
  const auto validate = [&](const std::string& file, const Json& findings) {
    return validate_redacted_pdf(file, read_reviewed_findings(findings));
  };
  EXPECT_EQ(validate(path, Json::array({approved("RUT", "12.345.678-5")})).dump(),
            R"({"ok":true,"warnings":[],"remainingTextMatches":0,"metadataClean":true})");
  EXPECT_EQ(validate(path, Json::array())["ok"], true);

  // A text of 5 or a list is an error, while 0 and false passed as no text in the earlier test.
  EXPECT_THROW(validate(path, Json::array({approved("RUT", 5)})), std::runtime_error);
  EXPECT_THROW(validate(path, Json::array({approved("RUT", Json::array({"x"}))})),
               std::runtime_error);
  // Caught by hand because the error's code is checked as well as its type; FAIL covers a call
  // that returns.
  try {
    validate(tmp.file("falta.pdf"), Json::array());
    FAIL() << "no error";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code(), "file_not_found");
  }
}

}  // namespace
}  // namespace xov
