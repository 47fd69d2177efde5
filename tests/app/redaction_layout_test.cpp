// Redaction must remove what lies under an area and leave everything else
// where it was. Every character of the original page that touches no area
// must still be drawn, at the same place, on the redacted page.
#include <gtest/gtest.h>

#include <cmath>

#include "app/fixtures.h"
#include "app/pdf_utils.h"
#include "app/pipeline.h"
#include "support/support.h"

namespace xov {
namespace {

// One drawn character: its code, the origin compared to tell whether it moved, and the upright box
// around its quad, used to tell whether an area touches it.
struct Glyph {
  int c;
  fz_point origin;
  fz_rect box;
};

// Returns one list per page, in page order, so the index in the result is the zero-based page
// number.
std::vector<std::vector<Glyph>> glyphs_of(const std::string& path) {
  std::vector<std::vector<Glyph>> pages;
  pdf::Document doc = pdf::open_pdf(path);
  for (int i = 0; i < doc.page_count(); ++i) {
    pdf::Page page = doc.load_page(i);
    std::vector<Glyph> out;
    for (fz_stext_block* b = page.stext()->first_block; b; b = b->next) {
      // Only text blocks hold lines in the union; reading u.t of another kind of block would be
      // wrong.
      if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
      for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
        for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
          // Spaces are left out because MuPDF's text extraction can make them up from gaps, and
          // the gaps change when neighbouring text is removed.
          if (ch->c != ' ') out.push_back({ch->c, ch->origin, fz_rect_from_quad(ch->quad)});
        }
      }
    }
    pages.push_back(std::move(out));
  }
  return pages;
}

// Characters outside every area that the redacted file lost or moved.
std::string lost_outside(const std::string& before, const std::string& after,
                         const std::vector<std::vector<fz_rect>>& areas) {
  // Needs an entry in areas for each page of the original. An empty result means nothing was lost;
  // covered characters that survived are not reported here.
  const auto a = glyphs_of(before);
  const auto b = glyphs_of(after);
  std::string lost;
  for (std::size_t p = 0; p < a.size(); ++p) {
    for (const Glyph& g : a[p]) {
      bool covered = false;
      for (const fz_rect& r : areas[p]) {
        // Any overlap counts as covered, even a sliver, while a box that merely shares an edge
        // with an area has an empty intersection and must be kept.
        covered = covered || !fz_is_empty_rect(fz_intersect_rect(g.box, r));
      }
      if (covered) continue;
      bool kept = false;
      for (const Glyph& h : b.at(p)) {
        // Looks through the whole page rather than at the same index, because removed characters
        // shift the order. A match needs the same code and an origin within 0.01 points on both
        // axes.
        kept = kept || (h.c == g.c && std::fabs(h.origin.x - g.origin.x) < 0.01 &&
                        std::fabs(h.origin.y - g.origin.y) < 0.01);
      }
      if (!kept) lost += static_cast<char>(g.c < 128 ? g.c : '?');
    }
  }
  return lost;
}

// Builds a finding the way redact_pdf takes it: page counts from 1, and the rectangle is a corner
// with width and height instead of two corners.
Json approved(int page, const fz_rect& r) {
  Json f = Json::object();
  f["status"] = "aprobado";
  f["page"] = page;
  f["rect"] = {{"x", r.x0}, {"y", r.y0}, {"width", r.x1 - r.x0}, {"height", r.y1 - r.y0}};
  return f;
}

// Text objects positioned in the ways content streams do it; the areas
// remove whole text objects, which is where positions used to go astray.
TEST(RedactionLayout, TextOutsideTheAreasStaysInPlace) {
  // BT resets the text position, so each object stands alone: the one without Td draws at the page
  // origin. The quote operator moves down a line before it shows, so with leading 14 a start at
  // 656 draws at 642 and then 628. In the mixed case 36 and 36 add up to x 72. The BT and ET
  // within the inline image are data, not operators.
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"Td per object",
       "BT /F1 11 Tf 72 700 Td (Linea uno secreta) Tj ET\n"
       "BT /F1 11 Tf 72 678 Td (Linea dos publica) Tj ET\n"
       "BT /F1 11 Tf 72 656 Td (Linea tres secreta) Tj ET\n"
       "BT /F1 11 Tf (Sin posicion propia) Tj ET\n"},
      {"nested q and TD/T*",
       "q BT /F1 11 Tf 72 700 TD (Linea uno secreta) Tj T* (Linea dos publica) Tj ET Q\n"
       "q BT /F1 11 Tf 14 TL 72 656 Td (Linea tres secreta) ' (Linea cuatro publica) ' ET Q\n"},
      {"inline image whose data spells BT",
       "BT /F1 11 Tf 72 700 Td (Linea uno secreta) Tj ET\n"
       "q 20 0 0 10 72 600 cm BI /W 4 /H 1 /BPC 8 /CS /G ID BT ET EI Q\n"
       "BT /F1 11 Tf 72 678 Td (Linea dos publica) Tj ET\n"},
      {"Tm and Td mixed",
       "BT /F1 11 Tf 1 0 0 1 72 700 Tm (Linea uno secreta) Tj ET\n"
       "BT /F1 11 Tf 72 678 Td 0 0 Td (Linea dos publica) Tj ET\n"
       "BT /F1 11 Tf 36 656 Td 36 0 Td (Linea tres secreta) Tj ET\n"
       "BT /F1 11 Tf 72 634 Td (Linea cuatro publica) Tj ET\n"},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    const std::string in = dir.file("in.pdf");
    {
      testing::PdfBuilder b;
      const int p = b.add_page();
      b.raw(p, c.content);
      b.save(in);
    }
    // Areas over every line that says "secreta".
    std::vector<std::vector<fz_rect>> areas(1);
    Json findings = Json::array();
    {
      // The inner scope closes the document and its page before redact_pdf works on the same file.
      pdf::Document doc = pdf::open_pdf(in);
      pdf::Page page = doc.load_page(0);
      for (const fz_quad& q : page.search("secreta")) {
        fz_rect r = fz_rect_from_quad(q);
        // The lines start at x 72 and "secreta" ends them, so stretching the match left to 60
        // covers the line from end to end.
        r.x0 = 60;  // the whole line
        areas[0].push_back(r);
        findings.push_back(approved(1, r));
      }
    }
    // Without a match nothing would be redacted and the layout check below would pass for no
    // reason.
    ASSERT_FALSE(areas[0].empty()) << c.name;
    const Json result = redact_pdf(in, dir.file("out"), findings, false, false, "estandar");
    const std::string out = result["outputPdf"];
    EXPECT_EQ(lost_outside(in, out, areas), "") << c.name;
    // The other half of the check: lost_outside ignores what lies under the areas, so the removal
    // itself is tested by the text.
    EXPECT_EQ(testing::pdf_text(out).find("secreta"), std::string::npos) << c.name;
  }
}

TEST(RedactionLayout, FixtureWithEveryFindingApproved) {
  testing::TempDir dir;
  const std::string in = create_fixture_pdf(dir.file("fixture.pdf"));
  const TypeSet all = {"RUT",       "correo",        "telefono", "cuenta_bancaria",
                       "direccion", "dato_sensible", "qr"};
  Json analysis = analyze_pdf(in, 0, false, &all);
  // A single list, so the fixture must have one page; findings go into it without a look at their
  // page number.
  std::vector<std::vector<fz_rect>> areas(1);
  // Iterating by reference writes the status into analysis itself, whose findings are then passed
  // to redact_pdf.
  for (Json& f : analysis["findings"]) {
    f["status"] = "aprobado";
    const Json& r = f["rect"];
    const float x = r["x"], y = r["y"], w = r["width"], h = r["height"];
    // Back from width and height to corners, the reverse of what approved does.
    areas[0].push_back({x, y, x + w, y + h});
  }
  // Both modes start from the same input and findings, each with its own output directory, so
  // neither run builds on the other.
  for (const char* mode : {"estandar", "compacta"}) {
    const Json result = redact_pdf(in, dir.file(mode), analysis["findings"], false, false, mode);
    EXPECT_EQ(lost_outside(in, result["outputPdf"], areas), "") << mode;
  }
}

}  // namespace
}  // namespace xov
