// Areas over a scan's OCR layer grow over the print of the picture that
// they cut.
#include "app/printed_ink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/support.h"

namespace xov {
namespace {

// An area on a layer grows over the printed ink that crosses its edges, to
// blank paper, by at most half its height; a rule, a leaning rule or the
// line above beside an edge, or reaching past it by the tails of its
// characters, leads it nowhere.
TEST(PrintedInk, AreasGrowOverThePrintThatCrossesThem) {
  const fz_rect area{80, 92, 140, 100};  // half its height: 4 points
  // Printed characters in a band of the page: strokes 5 points wide, a
  // point apart.
  const auto print = [](float x0, float y0, float x1, float y1) {
    std::vector<fz_rect> out;
    for (float x = x0; x < x1; x += 6) out.push_back({x, y0, std::min(x + 5, x1), y1});
    return out;
  };
  const auto with = [](std::vector<fz_rect> a, const std::vector<fz_rect>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const struct {
    const char* name;
    std::vector<fz_rect> ink;  // page space, points
    fz_rect area;
    fz_rect expected;
  } cases[] = {
      {"digits standing above the box", print(80, 89, 128, 100), area, {80, 88.5f, 140, 100}},
      {"and below it", print(80, 92, 128, 101), area, {80, 92, 140, 101.5f}},
      {"at most half the height", print(80, 82, 128, 100), area, {80, 88, 140, 100}},
      {"strokes too long for print: rules", print(80, 70, 128, 100), area, area},
      {"the line above comes near", with(print(80, 86, 128, 91), print(80, 92, 128, 100)), area,
       area},
      {"the line above reaches in by its tails",
       with(print(80, 86, 128, 92.5f), print(80, 94, 128, 100)), area, area},
      {"the line below by its tops", with(print(80, 92, 128, 98), print(80, 99.5f, 128, 106)), area,
       area},
      {"a character cut at the end, the next word after a gap",
       with(print(80, 92, 110, 100), print(113, 92, 140, 100)),
       {80, 92, 106, 100},
       {80, 92, 109.5f, 100}},
      {"a round character cut near its side",
       with({{104, 92, 110, 93.5f},
             {104, 98.5f, 110, 100},
             {104, 92, 105.5f, 100},
             {108.5f, 92, 110, 100}},
            print(111, 92, 140, 100)),
       {106, 92, 140, 100},
       {103.5f, 92, 140, 100}},
      {"a narrow character whole beside the end",
       with({{103.5f, 92, 104.5f, 100}}, print(105.5f, 92, 140, 100)),
       {105, 92, 140, 100},
       {103, 92, 140, 100}},
      {"the same at the start", print(80, 92, 128, 100), {83, 92, 140, 100}, {79.5f, 92, 140, 100}},
      {"a rule along the top edge", with({{20, 91.5f, 380, 92.5f}}, print(80, 93, 128, 100)), area,
       area},
      {"a leaning rule",
       with({{20, 91.5f, 95, 92}, {95, 92, 170, 92.5f}, {170, 92.5f, 245, 93}},
            print(80, 94, 128, 100)),
       area, area},
      {"a table's border down the end", with({{139.5f, 20, 140.5f, 180}}, print(80, 92, 130, 100)),
       area, area},
  };
  // Each case also on a page turned a quarter: its text running down the
  // page, x and y swapped.
  const auto swap = [](const fz_rect& r) { return fz_rect{r.y0, r.x0, r.y1, r.x1}; };
  for (const bool sideways : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (sideways ? ", sideways" : ""));
      // Two pixels a point, the rendering's own.
      const int w = sideways ? 400 : 800, h = sideways ? 800 : 400;
      const float pw = sideways ? 200 : 400, ph = sideways ? 400 : 200;
      std::vector<unsigned char> rgb(static_cast<std::size_t>(w * h * 3), 255);
      for (const fz_rect& ink : c.ink) {
        const fz_rect r = sideways ? swap(ink) : ink;
        for (int y = static_cast<int>(r.y0 * 2); y < static_cast<int>(r.y1 * 2); ++y) {
          for (int x = static_cast<int>(r.x0 * 2); x < static_cast<int>(r.x1 * 2); ++x) {
            for (int k = 0; k < 3; ++k) rgb[static_cast<std::size_t>((y * w + x) * 3 + k)] = 20;
          }
        }
      }
      testing::TempDir dir;
      const std::string in = dir.file("scan.pdf");
      testing::PdfBuilder b;
      b.image(b.add_page(pw, ph), w, h, rgb, {0, 0, pw, ph});
      b.save(in);
      pdf::Document doc = pdf::open_pdf(in);
      pdf::Page page = doc.load_page(0);
      std::vector<fz_rect> areas{{10, 10, 20, 20}, sideways ? swap(c.area) : c.area};
      pdf::fit_to_printed_ink(page, areas, {{1, sideways}});
      EXPECT_EQ(areas[0].x1, 20);  // not asked for
      const fz_rect got = sideways ? swap(areas[1]) : areas[1];
      EXPECT_NEAR(got.x0, c.expected.x0, 0.01);
      EXPECT_NEAR(got.y0, c.expected.y0, 0.01);
      EXPECT_NEAR(got.x1, c.expected.x1, 0.01);
      EXPECT_NEAR(got.y1, c.expected.y1, 0.01);
    }
  }
}

// On a page the size of a poster the areas are looked at in a coarser
// rendering, within bounded memory, rather than failing the redaction.
TEST(PrintedInk, PosterPagesAreLookedAtCoarser) {
  const float side = 14000;  // points, the largest page PDF allows
  testing::TempDir dir;
  const std::string in = dir.file("poster.pdf");
  testing::PdfBuilder b;
  b.image(b.add_page(side, side), 2, 2, std::vector<unsigned char>(2 * 2 * 3, 255),
          {0, 0, side, side});
  b.save(in);
  pdf::Document doc = pdf::open_pdf(in);
  pdf::Page page = doc.load_page(0);
  const std::vector<fz_rect> before{{100, 100, 400, 180}, {13000, 13000, 13400, 13080}};
  std::vector<fz_rect> areas = before;
  pdf::fit_to_printed_ink(page, areas, {{0, false}, {1, false}});
  for (std::size_t i = 0; i < areas.size(); ++i) {
    EXPECT_EQ(areas[i].x0, before[i].x0);
    EXPECT_EQ(areas[i].y1, before[i].y1);
  }
}

}  // namespace
}  // namespace xov
