#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/detectors/rules.h"
#include "app/ocr/internal.h"

namespace xov {
namespace {

// A region of words separated by single spaces, as the OCR service builds
// it: word i stands at x = 100 + 50 i, y 200, 40 wide and 10 high.
OcrRegion region(const std::vector<std::string>& words) {
  OcrRegion r;
  r.page = 1;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) r.text += ' ';
    const auto start = static_cast<std::int64_t>(r.text.size());  // ASCII: bytes are code points
    r.text += words[i];
    r.tokens.push_back(OcrToken{words[i], start, static_cast<std::int64_t>(r.text.size()),
                                PdfRect{100.0 + 50.0 * static_cast<double>(i), 200, 40, 10}});
  }
  r.rect = PdfRect{100, 200, 50.0 * static_cast<double>(words.size()) - 10, 10};
  return r;
}

const TypeSet kAll = {"RUT",       "correo",        "telefono", "cuenta_bancaria",
                      "direccion", "dato_sensible", "qr"};

TEST(RegionDetection, MatchIsPlacedOnTheTokensItCovers) {
  const OcrRegion rut = region({"RUT:", "12.345.678-5"});
  std::vector<Finding> found = detect_region_findings(3, {rut});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].rect, (PdfRect{150, 200, 40, 10}));
  EXPECT_EQ(found[0].page, 3);
  EXPECT_EQ(found[0].text, "12.345.678-5");
  EXPECT_EQ(found[0].masked, "12.***.***-5");
  EXPECT_EQ(found[0].similar_key, "RUT:123456785");
  EXPECT_EQ(found[0].status, "pendiente");
  EXPECT_EQ(found[0].source, "deteccion_automatica");

  const TypeSet phone = {"telefono"};
  found = detect_region_findings(1, {region({"Fono", "+56", "9", "1234", "5678"})}, &phone);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].text, "+56 9 1234 5678");
  EXPECT_EQ(found[0].rect, (PdfRect{150, 200, 190, 10}));  // union of the last four words
}

TEST(RegionDetection, RegionRectangleWhenNoTokenIsCovered) {
  OcrRegion no_tokens = region({"RUT", "12.345.678-5"});
  no_tokens.tokens.clear();
  no_tokens.rect = PdfRect{10, 20, 30, 40};
  OcrRegion other_words = region({"correo", "juana@example.com"});
  other_words.tokens.pop_back();  // only "correo" keeps its box
  const std::vector<Finding> found = detect_region_findings(1, {no_tokens, other_words});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].rect, (PdfRect{10, 20, 30, 40}));
  EXPECT_EQ(found[1].rect, (PdfRect{100, 200, 90, 10}));
}

TEST(RegionDetection, BankWindowCoversEveryWordStartingInIt) {
  const OcrRegion r = region({"Banco", "de", "prueba", "-", "numero", "de", "cuenta", "12345678901",
                              "para", "transferencia."});
  ASSERT_EQ(r.text.size(), 66u);
  const TypeSet bank = {"cuenta_bancaria"};
  const std::vector<Finding> found = detect_region_findings(1, {r}, &bank);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].text, "12345678901");
  EXPECT_EQ(found[0].rect, (PdfRect{100, 200, 490, 10}));  // all ten words (span 0 to 66)
  EXPECT_EQ(found[1].text, "12345678901");
  EXPECT_EQ(found[1].rect, (PdfRect{300, 200, 290, 10}));  // "numero" to the end (18 to 66)
  EXPECT_EQ(found[2].text, "transferencia");
  EXPECT_EQ(found[2].rect, (PdfRect{550, 200, 40, 10}));  // the last word (52 to 66)
  EXPECT_NE(found[0].similar_key, found[1].similar_key);
}

TEST(RegionDetection, DeduplicationAcrossRegionsAndTheCallersPage) {
  const OcrRegion a = region({"RUT", "12.345.678-5"});
  OcrRegion b = region({"RUT", "12.345.678-5"});
  b.page = 9;  // the region's own page plays no part
  OcrRegion c = region({"RUT", "12.345.678-5"});
  for (OcrToken& t : c.tokens) t.rect.y = 400;
  const std::vector<Finding> found = detect_region_findings(2, {a, b, c});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].rect.y, 200);
  EXPECT_EQ(found[1].rect.y, 400);
  EXPECT_EQ(found[1].page, 2);
  EXPECT_NE(found[0].id, found[1].id);
}

TEST(RegionDetection, EmptyInputAndFilters) {
  EXPECT_TRUE(detect_region_findings(1, {}).empty());
  EXPECT_TRUE(detect_region_findings(1, {OcrRegion{}}).empty());
  const std::vector<OcrRegion> company = {region({"76.543.210-3"})};
  EXPECT_TRUE(detect_region_findings(1, company).empty());
  EXPECT_EQ(detect_region_findings(1, company, nullptr, false).size(), 1u);
  const TypeSet lower = {"rut"};
  EXPECT_TRUE(detect_region_findings(1, company, &lower, false).empty());
  // Every type runs, in the fixed order, with the text layer's rules.
  const std::vector<Finding> all =
      detect_region_findings(1, {region({"QR", "calle", "Uno", "123", "12.345.678-5"})}, &kAll);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].type, "RUT");
  EXPECT_EQ(all[1].type, "direccion");
  EXPECT_EQ(all[1].text, "calle Uno 123");
  EXPECT_EQ(all[2].type, "qr");
}

TEST(RegionDetection, MatchRectSelectsOverlappingTokensOnly) {
  const std::vector<OcrToken> tokens = region({"abcd", "efgh", "ijkl"}).tokens;  // 0-4, 5-9, 10-14
  const PdfRect fallback{1, 2, 3, 4};
  EXPECT_EQ(_match_rect(tokens, 4, 5, fallback), fallback);  // touches both neighbours
  EXPECT_EQ(_match_rect(tokens, 9, 10, fallback), fallback);
  EXPECT_EQ(_match_rect(tokens, 3, 6, fallback), (PdfRect{100, 200, 90, 10}));
  EXPECT_EQ(_match_rect(tokens, 14, 20, fallback), fallback);
  EXPECT_EQ(_match_rect({}, 0, 5, fallback), fallback);

  // Boxes of different heights: the union's bottom is the lowest edge.
  std::vector<OcrToken> uneven = tokens;
  uneven[1].rect = PdfRect{150, 190, 40, 30};
  EXPECT_EQ(_match_rect(uneven, 0, 14, fallback), (PdfRect{100, 190, 140, 30}));
}

Finding finding(const char* type, const char* text, PdfRect rect) {
  Finding f;
  f.type = type;
  f.text = text;
  f.rect = rect;
  return f;
}

TEST(RegionDetection, JoinKeepsOneFindingPerValueAndPlace) {
  const std::vector<Finding> first = {finding("RUT", "12.345.678-5", {100, 200, 60, 10})};
  const struct {
    const char* name;
    Finding second;
    bool kept;
  } cases[] = {
      {"same value over the same place", finding("RUT", "12.345.678-5", {100, 200, 60, 10}), false},
      {"same value, wider box that overlaps", finding("RUT", "12.345.678-5", {40, 198, 140, 14}),
       false},
      {"same value elsewhere", finding("RUT", "12.345.678-5", {100, 300, 60, 10}), true},
      {"only touching", finding("RUT", "12.345.678-5", {160, 200, 60, 10}), true},
      {"another value there", finding("RUT", "11.111.111-1", {100, 200, 60, 10}), true},
      {"another type with that text", finding("telefono", "12.345.678-5", {100, 200, 60, 10}),
       true},
  };
  for (const auto& c : cases) {
    const std::vector<Finding> joined = _join_findings(first, {c.second});
    ASSERT_EQ(joined.size(), c.kept ? 2u : 1u) << c.name;
    EXPECT_EQ(joined[0].rect, first[0].rect) << c.name;
  }
}

// A bordered form read by automatic segmentation: each cell is a line of its
// own, so a bank number stands apart from its label. The row across the
// cells finds it; a RUT that its own cell already gave is not repeated.
TEST(RegionDetection, OcrFindingsReadAcrossCells) {
  auto cell = [](const std::string& text, double x, double y, double w) {
    const PdfRect box{x, y, w, 10};
    return OcrRegion{1, text, box, {{text, 0, static_cast<std::int64_t>(text.size()), box}}};
  };
  const std::vector<OcrRegion> regions = {
      cell("Cuenta", 50, 100, 40), cell("00045678912", 200, 101, 70), cell("RUT", 50, 120, 30),
      cell("12.345.678-5", 200, 121, 70)};
  const std::vector<Finding> found = detect_ocr_findings(4, regions, &kAll);
  ASSERT_EQ(found.size(), 1u);  // "Cuenta" alone is no banking phrase
  EXPECT_EQ(found[0].text, "12.345.678-5");
  EXPECT_EQ(found[0].rect, (PdfRect{200, 121, 70, 10}));

  std::vector<OcrRegion> with_phrase = regions;
  with_phrase[0] = cell("Transferencia", 50, 100, 60);
  const std::vector<Finding> both = detect_ocr_findings(4, with_phrase, &kAll);
  ASSERT_EQ(both.size(), 3u);
  EXPECT_EQ(both[0].type, "cuenta_bancaria");  // the phrase on its own: its window is itself
  EXPECT_EQ(both[0].text, "Transferencia");
  EXPECT_EQ(both[1].text, "12.345.678-5");
  EXPECT_EQ(both[2].type, "cuenta_bancaria");  // the row: phrase and number
  EXPECT_EQ(both[2].text, "00045678912");
  EXPECT_EQ(both[2].rect, (PdfRect{50, 100, 220, 11}));
  EXPECT_EQ(both[2].page, 4);
}

// A row read across cells puts a space between them, which a number's
// groups may hold: numbers of two cells stay apart, a number inside one
// cell (several words of one line) is still read whole.
TEST(RegionDetection, RowsDoNotJoinNumbersOfTwoCells) {
  auto line = [](const std::vector<std::string>& words, double x, double y) {
    OcrRegion r = region(words);
    for (OcrToken& t : r.tokens) {
      t.rect.x += x - 100;
      t.rect.y = y;
    }
    r.rect.x = x;
    r.rect.y = y;
    return r;
  };
  const std::vector<OcrRegion> regions = {line({"22"}, 50, 100),
                                          line({"345", "6789"}, 100, 101),
                                          line({"Banco"}, 0, 120),
                                          line({"6"}, 50, 120),
                                          line({"0012", "3456"}, 100, 121),
                                          line({"Fono"}, 50, 140),
                                          line({"+56", "9", "1234", "5678"}, 100, 141)};
  std::vector<std::string> found;
  for (const Finding& f : detect_ocr_findings(1, regions, &kAll)) {
    found.push_back(f.type + " " + f.text);
  }
  // By region: the lines' own findings, then the rows'.
  EXPECT_EQ(found, (std::vector<std::string>{"cuenta_bancaria Banco", "telefono +56 9 1234 5678",
                                             "cuenta_bancaria 0012 3456"}));
}

// Words Tesseract read with a confidence under 25 stay out of the regions;
// read with their lines, they add the values whose structure confirms them
// (a RUT's check character, an e-mail's domain read elsewhere or a common
// provider's, a phone) and nothing else, and leave the regions' findings as
// they were. Each case is one line of words (left to right, 100 pixels
// apart) under a title line across the page, then a line below, and a line
// of ordinary confidence with a RUT.
TEST(RegionDetection, FaintWordsAddOnlyValuesTheirStructureConfirms) {
  struct Word {
    const char* text;
    const char* conf;
  };
  const struct {
    std::vector<Word> line;
    std::vector<Word> below;
    std::vector<std::string> added;  // type, text and key of each new finding
  } cases[] = {
      // "@" read as "O", the address wrapped after its "." (a payroll cell).
      {{{"hlagos.cardenasO", "0"}, {"hotmail.", "0"}},
       {{"com", "96"}},
       {"correo hlagos.cardenasO hotmail.com correo:hlagos.cardenas@hotmail.com",
        "correo hlagos.cardenasO hotmail.com correo:hlagos.cardenas@hotmail.com"}},
      {{{"RUT:", "91"}, {"(20.550.734-5", "3.7"}}, {}, {"RUT 20.550.734-5 RUT:205507345"}},
      {{{"Fono", "90"}, {"+56", "12"}, {"9", "12"}, {"6123", "12"}, {"0011", "12"}},
       {},
       {"telefono +56 9 6123 0011 telefono:56961230011"}},
      // A domain that nothing on the page confirms; a wrong check character;
      // values whose structure confirms nothing.
      {{{"juan@rarito.com", "5"}}, {}, {}},
      {{{"RUT:", "91"}, {"(20.550.734-4", "3.7"}}, {}, {}},
      {{{"Diabetes", "10"}, {"Av.", "10"}, {"Providencia", "10"}, {"1234", "10"}}, {}, {}},
      // The same address beside one that confirms its domain.
      {{{"juan@rarito.com", "5"}},
       {{"maria@rarito.com", "90"}},
       {"correo juan@rarito.com correo:juan@rarito.com"}},
  };
  const auto row = [](const std::string& line, int left, int top, const Word& w) {
    return "5\t1\t2\t1\t" + line + "\t1\t" + std::to_string(left) + "\t" + std::to_string(top) +
           "\t90\t30\t" + w.conf + "\t" + w.text + "\n";
  };
  for (const auto& c : cases) {
    std::string tsv =
        "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\t"
        "text\n5\t1\t1\t1\t1\t1\t100\t100\t1000\t30\t95\tNomina\n";
    for (std::size_t k = 0; k < c.line.size(); ++k) {
      tsv += row("1", 400 + 100 * static_cast<int>(k), 400, c.line[k]);
    }
    for (std::size_t k = 0; k < c.below.size(); ++k) {
      tsv += row("2", 400 + 100 * static_cast<int>(k), 440, c.below[k]);
    }
    tsv += "5\t1\t3\t1\t1\t1\t400\t600\t200\t30\t92\t12.345.678-5\n";
    const std::vector<OcrRegion> regions = _tsv_to_regions(tsv, 1, 2.0);
    const OcrFaintWords faint = _tsv_faint_words(tsv, 1, 2.0);
    const std::vector<Finding> plain = detect_ocr_findings(1, regions, &kAll);
    const std::vector<Finding> all = detect_ocr_findings(1, regions, &kAll, true, nullptr, &faint);
    const std::string name = c.line.front().text;
    ASSERT_GE(all.size(), plain.size()) << name;
    for (std::size_t k = 0; k < plain.size(); ++k) {
      EXPECT_EQ(all[k].text, plain[k].text) << name;
      EXPECT_EQ(all[k].rect, plain[k].rect) << name;
    }
    std::vector<std::string> added;
    for (std::size_t k = plain.size(); k < all.size(); ++k) {
      added.push_back(all[k].type + " " + all[k].text + " " + all[k].similar_key);
      // Boxed on the value's own words, on the line where each part stands.
      const PdfRect& r = all[k].rect;
      EXPECT_TRUE(r.y == 200 || r.y == 220) << name << " " << r.y;
      EXPECT_EQ(r.height, 15) << name;
    }
    EXPECT_EQ(added, c.added) << name;
  }
}

}  // namespace
}  // namespace xov
