// The page search must give exactly what MuPDF's fz_search_stext_page gives:
// compared on generated pages for needles cut from their own text, with
// case, spacing and full-width changes, and for needles that match nothing.
#include <gtest/gtest.h>

#include <random>

#include "app/pdf_utils.h"
#include "app/unicode.h"
#include "support/support.h"

namespace xov {
namespace {

std::vector<fz_quad> mupdf_search(pdf::Page& page, const std::string& needle) {
  std::vector<fz_quad> quads(4096);
  int n = 0;
  fz_stext_page* st = page.stext();
  const char* s = needle.c_str();
  fz_quad* q = quads.data();
  pdf::guard([&] { n = fz_search_stext_page(pdf::ctx(), st, s, nullptr, q, 4096); });
  quads.resize(static_cast<std::size_t>(n));
  return quads;
}

bool same(const std::vector<fz_quad>& a, const std::vector<fz_quad>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(fz_quad)) != 0) return false;
  }
  return true;
}

TEST(PageSearch, MatchesMuPdfOnGeneratedPages) {
  std::mt19937 rng(20261215);
  const std::vector<std::string> words = {
      "RUT",
      "12.345.678-5",
      "Banco",
      "numero",
      "de",
      "cuenta",
      "12345678901",
      "calle",
      "Los",
      "Robles",
      "Direcci\xC3\xB3n",
      "Tel\xC3\xA9"
      "fono:",
      "+56",
      "9",
      "1234",
      "5678",
      "licencia",
      "m\xC3\xA9"
      "dica",
      "ana.perez@example.org",
      "QR",
      "C\xC3\xB3"
      "digo",
      "a",
      "A",
      "aa",
      "\xC3\x91"
      "u\xC3\xB1"
      "oa",
  };
  testing::TempDir dir;
  const std::string path = dir.file("search.pdf");
  {
    testing::PdfBuilder b;
    for (int p = 0; p < 3; ++p) {
      const int page = b.add_page();
      for (int line = 0; line < 25; ++line) {
        std::string text;
        const int n = 3 + static_cast<int>(rng() % 8);
        for (int w = 0; w < n; ++w) {
          if (w) text += rng() % 5 == 0 ? "  " : " ";
          text += words[rng() % words.size()];
        }
        // Some lines close to each other, some with gaps, one repeated.
        b.text(page, static_cast<double>(40 + (rng() % 3) * 7),
               60 + line * (rng() % 4 == 0 ? 11 : 26), text, 9 + static_cast<double>(rng() % 5));
      }
      // Pieces of one line set apart by small gaps, some merged into one
      // hit and some not.
      for (int line = 0; line < 8; ++line) {
        double x = 40;
        const double y = 730 + line * 7;
        for (int piece = 0; piece < 6; ++piece) {
          b.text(page, x, y, "1234", 6);
          x += 13.3 + static_cast<double>(rng() % 40) / 20.0;  // four digits are 13.3 wide
        }
      }
    }
    b.save(path);
  }
  pdf::Document doc = pdf::open_pdf(path);
  int found = 0;
  for (int i = 0; i < doc.page_count(); ++i) {
    pdf::Page page = doc.load_page(i);
    for (const char* needle : {"12341234", "1234 1234", "4123", "1234123412341234"}) {
      ASSERT_TRUE(same(page.search(needle), mupdf_search(page, needle))) << needle;
    }
    const std::u32string text = text::to_u32(page.text());
    for (int k = 0; k < 400; ++k) {
      const std::size_t start = rng() % text.size();
      const std::size_t len = 1 + rng() % 24;
      std::u32string cut = text.substr(start, len);
      switch (rng() % 5) {
        case 0:  // other case
          for (char32_t& c : cut) c = (c >= 'a' && c <= 'z') ? c - 32 : c;
          break;
        case 1:  // a run of spaces where there was one
          for (std::size_t j = 0; j < cut.size(); ++j) {
            if (cut[j] == ' ') {
              cut.insert(j, U"  ");
              break;
            }
          }
          break;
        case 2:  // a full-width form
          if (!cut.empty() && cut[0] >= 0x21 && cut[0] <= 0x7E) cut[0] += 0xFF01 - 0x21;
          break;
        case 3:  // a character that is nowhere
          cut += U'\x2603';
          break;
        default:
          break;
      }
      // Detected values never end in white space; MuPDF reads past the end
      // of the page text for such a needle that reaches it.
      while (!cut.empty() && (cut.back() == ' ' || cut.back() == '\n')) cut.pop_back();
      if (cut.empty()) cut = U"QR";
      const std::string needle = text::to_utf8(cut);
      const auto expected = mupdf_search(page, needle);
      ASSERT_TRUE(same(page.search(needle), expected)) << "needle '" << needle << "'";
      found += !expected.empty();
    }
  }
  EXPECT_GT(found, 600);
}

}  // namespace
}  // namespace xov
