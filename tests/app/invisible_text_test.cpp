// Areas over an OCR layer (invisible text over a scanned picture, or text
// beneath it) reach the end of each word as the layer laid it out; areas
// over visible text keep MuPDF's boxes.
#include "app/invisible_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/detectors/rules.h"
#include "app/pipeline.h"
#include "support/annots.h"
#include "support/support.h"

namespace xov {
namespace {

// Helvetica advances (thousandths of an em) of the characters used here.
double em_width(const std::string& s) {
  double w = 0;
  for (char c : s) w += c >= '0' && c <= '9' ? 556 : c == '-' ? 333 : 278;  // '.', ' '
  return w / 1000;
}

constexpr double kSize = 10;
constexpr double kBaseline = 100;  // from the page's bottom edge
constexpr const char* kRut = "12.345.678-5";

// One word drawn at x with the given render mode and horizontal scaling.
std::string word(const std::string& text, double x, int mode, double tz,
                 double baseline = kBaseline) {
  return "BT " + std::to_string(mode) + " Tr /F1 10 Tf 1 0 0 1 " + std::to_string(x) + " " +
         std::to_string(baseline) + " Tm " + std::to_string(tz) + " Tz (" + text + ") Tj ET\n";
}

// A page with `content` drawn over a picture (a white scan), or over
// nothing.
std::string page_pdf(const testing::TempDir& dir, const std::string& content, bool picture = true) {
  const std::string path = dir.file("layer.pdf");
  testing::PdfBuilder b;
  const int p = b.add_page(400, 200);
  if (picture) b.image(p, 4, 2, std::vector<unsigned char>(4 * 2 * 3, 255), {0, 0, 400, 200});
  b.raw(p, content);
  b.save(path);
  return path;
}

TEST(InvisibleText, FindingsReachTheEndOfTheLaidOutWord) {
  const double tz = 80;
  const double chars_end = 80 + em_width(kRut) * kSize * tz / 100;
  const double space_end = 80 + em_width(std::string(kRut) + " ") * kSize * tz / 100;
  const struct {
    const char* name;
    std::string content;
    double right;  // expected right edge; the left edge stays at 80
  } cases[] = {
      {"word and space reach the next word (as ocrmypdf lays them out)",
       word(std::string(kRut) + " ", 80, 3, tz) + word("correo", space_end, 3, 100), space_end},
      {"the next word starts before the space ends",
       word(std::string(kRut) + " ", 80, 3, tz) + word("correo", space_end - 1, 3, 100),
       space_end - 1},
      {"a trailing space and no next word: the full scaled width",
       word(std::string(kRut) + " ", 80, 3, tz), space_end},
      {"the last word of its line: its own width", word(kRut, 80, 3, tz), chars_end},
      {"visible text keeps MuPDF's box",
       word(std::string(kRut) + " ", 80, 0, tz) + word("correo", space_end, 0, 100), chars_end},
      {"a word drawn partly visible keeps MuPDF's box",
       "BT /F1 10 Tf 1 0 0 1 80 100 Tm 80 Tz 3 Tr (12.345.) Tj 0 Tr (678-5 ) Tj ET\n" +
           word("correo", space_end, 3, 100),
       chars_end},
      {"a word on another line does not stop it",
       word(std::string(kRut) + " ", 80, 3, tz) + word("correo", 100, 3, 100, kBaseline - 14),
       space_end},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    const std::string path = page_pdf(dir, c.content);
    pdf::Document doc = pdf::open_pdf(path);
    pdf::Page page = doc.load_page(0);
    const std::vector<fz_quad> quads = page.search(kRut);
    ASSERT_EQ(quads.size(), 1u) << c.name;
    const fz_rect box = fz_rect_from_quad(quads[0]);
    ASSERT_NEAR(box.x1, chars_end, 0.01) << c.name;

    const std::vector<Finding> found = detect_findings(page, page.text());
    ASSERT_EQ(found.size(), 1u) << c.name;
    const PdfRect& r = found[0].rect;
    EXPECT_NEAR(r.x, 80, 0.01) << c.name;
    EXPECT_NEAR(r.x + r.width, c.right, 0.01) << c.name;
    // The height is the text's, as MuPDF boxes it.
    EXPECT_NEAR(r.y, box.y0, 0.01) << c.name;
    EXPECT_NEAR(r.y + r.height, box.y1, 0.01) << c.name;

    // Widening is the same in the redaction, and a widened area stays put.
    const pdf::InvisibleText layer = pdf::InvisibleText::of(page);
    const fz_rect once = layer.widen(box);
    EXPECT_NEAR(once.x1, c.right, 0.01) << c.name;
    const fz_rect twice = layer.widen(once);
    EXPECT_TRUE(fz_is_valid_rect(twice) && twice.x0 == once.x0 && twice.x1 == once.x1 &&
                twice.y0 == once.y0 && twice.y1 == once.y1)
        << c.name;
  }
}

TEST(InvisibleText, AreasWithoutGlyphsOrWithVisibleOnesStay) {
  testing::TempDir dir;
  const std::string path = page_pdf(
      dir, word(std::string(kRut) + " ", 80, 3, 80) + word("Nombre", 80, 0, 100, kBaseline - 40));
  pdf::Document doc = pdf::open_pdf(path);
  pdf::Page page = doc.load_page(0);
  const pdf::InvisibleText layer = pdf::InvisibleText::of(page);
  EXPECT_FALSE(layer.empty());
  // Page space: y from the top; the invisible word's line is at 100, the
  // visible one at 140.
  const fz_rect empty_spot{300, 20, 380, 40};
  const fz_rect over_visible{78, 130, 110, 142};
  const fz_rect across_both{78, 85, 110, 142};
  for (const fz_rect& area : {empty_spot, over_visible, across_both}) {
    const fz_rect r = layer.widen(area);
    EXPECT_TRUE(r.x0 == area.x0 && r.y0 == area.y0 && r.x1 == area.x1 && r.y1 == area.y1)
        << area.x0 << "," << area.y0;
  }

  // A page without invisible text, and one without a picture under it.
  for (const bool invisible : {false, true}) {
    const std::string other = page_pdf(dir, word(kRut, 80, invisible ? 3 : 0, 100), !invisible);
    pdf::Document doc2 = pdf::open_pdf(other);
    pdf::Page page2 = doc2.load_page(0);
    EXPECT_TRUE(pdf::InvisibleText::of(page2).empty()) << invisible;
  }
  // A picture drawn inline, or from a form, counts as one.
  const std::string inline_image = "q 400 0 0 200 0 0 cm BI /W 1 /H 1 /BPC 8 /CS /G ID \xff EI Q\n";
  for (const std::string& picture : {inline_image, std::string("q /Fm0 Do Q\n")}) {
    testing::PdfBuilder b;
    const int p = b.add_page(400, 200);
    b.raw(p, picture + word(std::string(kRut) + " ", 80, 3, 80));
    if (picture != inline_image) {
      pdf_document* d = b.doc();
      pdf::guard([&] {
        fz_context* c = pdf::ctx();
        fz_buffer* body = fz_new_buffer_from_copied_data(
            c, reinterpret_cast<const unsigned char*>(inline_image.data()), inline_image.size());
        pdf_obj* form = pdf_add_stream(c, d, body, nullptr, 0);
        pdf_dict_put(c, form, PDF_NAME(Subtype), PDF_NAME(Form));
        pdf_dict_put_rect(c, form, PDF_NAME(BBox), fz_make_rect(0, 0, 400, 200));
        pdf_obj* page_obj = pdf_lookup_page_obj(c, d, p);
        pdf_obj* res = pdf_dict_get(c, page_obj, PDF_NAME(Resources));
        if (!res) res = pdf_dict_put_dict(c, page_obj, PDF_NAME(Resources), 1);
        pdf_obj* xobjects = pdf_dict_put_dict(c, res, PDF_NAME(XObject), 1);
        pdf_dict_puts(c, xobjects, "Fm0", form);
        pdf_drop_obj(c, form);
        fz_drop_buffer(c, body);
      });
    }
    const std::string inline_path = dir.file("inline.pdf");
    b.save(inline_path);
    pdf::Document doc3 = pdf::open_pdf(inline_path);
    pdf::Page page3 = doc3.load_page(0);
    EXPECT_FALSE(pdf::InvisibleText::of(page3).empty()) << picture;
  }
}

// A layer on a page turned a quarter runs down the page; the ink fit looks
// at its areas that way.
TEST(InvisibleText, LayersTurnedAQuarterRunSideways) {
  testing::TempDir dir;
  const std::string path =
      page_pdf(dir, "BT 3 Tr /F1 10 Tf 0 1 -1 0 100 20 Tm (" + std::string(kRut) + ") Tj ET\n" +
                        word(kRut, 200, 3, 100));
  pdf::Document doc = pdf::open_pdf(path);
  pdf::Page page = doc.load_page(0);
  const pdf::InvisibleText layer = pdf::InvisibleText::of(page);
  // Page space: y from the top; the turned word runs up from (100, 180),
  // the other one along y = 100 from x = 200.
  for (const auto& [area, sideways] : {std::pair{fz_rect{88, 110, 104, 182}, true},
                                       std::pair{fz_rect{198, 88, 270, 104}, false}}) {
    bool got = !sideways;
    EXPECT_TRUE(layer.on_layer(area, &got).has_value()) << sideways;
    EXPECT_EQ(got, sideways);
  }
}

// Text that an opaque picture drawn after it covers does not show: a layer
// written beneath the scan. Drawn after the picture, beside it, or under a
// picture that is turned, a stencil or clipped away, it shows.
TEST(InvisibleText, TextBeneathAPictureDoesNotShow) {
  const std::string text = word(kRut, 80, 0, 100);
  const auto picture = [](const std::string& cm, const std::string& more = "/CS /G") {
    return "q " + cm + " cm BI /W 1 /H 1 /BPC 8 " + more + " ID \xff EI Q\n";
  };
  const std::string page = "400 0 0 200 0 0";
  const struct {
    const char* name;
    std::string content;
    bool hidden;
  } cases[] = {
      {"beneath the scan", text + picture(page), true},
      {"over the scan", picture(page) + text, false},
      {"beside a picture", text + picture("100 0 0 50 200 0"), false},
      {"beneath a turned picture", text + picture("400 10 -10 200 10 0"), false},
      {"beneath a stencil", text + picture(page, "/IM true /BPC 1"), false},
      {"beneath a picture clipped away", "q 0 0 50 50 re W n\n" + text + picture(page) + "Q\n",
       false},
      {"beneath a picture clipped to it", "q 0 0 400 200 re W n\n" + text + picture(page) + "Q\n",
       true},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const std::string path = page_pdf(dir, c.content, false);
    pdf::Document doc = pdf::open_pdf(path);
    pdf::Page page_of = doc.load_page(0);
    const pdf::InvisibleText layer = pdf::InvisibleText::of(page_of);
    const fz_rect area{78, 88, 150, 104};
    EXPECT_EQ(layer.on_layer(area).has_value(), c.hidden) << c.name;
    EXPECT_EQ(layer.empty(), !c.hidden) << c.name;
  }
}

// The printed word (ink in the picture) ends after the layer's glyphs do; an
// approved area made of MuPDF's character boxes must still black it out to
// the end, in every save mode, and leave the next word alone.
TEST(InvisibleText, RedactionBlanksThePictureToTheEndOfTheWord) {
  const double tz = 80;
  const double chars_end = 80 + em_width(kRut) * kSize * tz / 100;                     // ~127.1
  const double space_end = 80 + em_width(std::string(kRut) + " ") * kSize * tz / 100;  // ~129.4
  const double next = 134;
  // A white picture with the printed value as a dark bar from 80 to 129 and
  // the next word from 134 to 160, 92 to 100 points from the top.
  const int w = 400, h = 200;
  std::vector<unsigned char> rgb(static_cast<std::size_t>(w * h * 3), 255);
  auto ink = [&](int x0, int x1) {
    for (int y = 92; y < 100; ++y) {
      for (int x = x0; x < x1; ++x) {
        for (int k = 0; k < 3; ++k) rgb[static_cast<std::size_t>((y * w + x) * 3 + k)] = 30;
      }
    }
  };
  ink(80, 129);
  ink(134, 160);
  testing::TempDir dir;
  const std::string in = dir.file("scan.pdf");
  {
    testing::PdfBuilder b;
    const int p = b.add_page(w, h);
    b.image(p, w, h, rgb, {0, 0, w, h});
    b.raw(p, word(std::string(kRut) + " ", 80, 3, tz) + word("correo", next, 3, 100));
    b.save(in);
  }
  fz_rect box{};
  {
    pdf::Document doc = pdf::open_pdf(in);
    pdf::Page page = doc.load_page(0);
    const std::vector<fz_quad> quads = page.search(kRut);
    ASSERT_EQ(quads.size(), 1u);
    box = fz_rect_from_quad(quads[0]);
  }
  ASSERT_NEAR(box.x1, chars_end, 0.01);
  Json f = Json::object();
  f["status"] = "aprobado";
  f["page"] = 1;
  f["text"] = kRut;
  f["type"] = "RUT";
  f["rect"] = {
      {"x", box.x0}, {"y", box.y0}, {"width", box.x1 - box.x0}, {"height", box.y1 - box.y0}};
  const Json findings = Json::array({f});
  for (const char* mode : {"estandar", "compacta", "maxima"}) {
    const Json result = redact_pdf(in, dir.file(mode), findings, false, false, mode);
    const std::string out = result["outputPdf"];
    EXPECT_TRUE(result["validation"]["ok"].get<bool>()) << mode;
    // Inside the printed value, past MuPDF's box: black.
    EXPECT_LT(testing::pixel_at(out, 0, 128.5, 96).r, 40) << mode;
    EXPECT_LT(testing::pixel_at(out, 0, space_end - 0.6, 96).r, 40) << mode;
    // The gap and the next word keep their pixels.
    EXPECT_EQ(testing::pixel_at(out, 0, 131.5, 96).r, 255) << mode;
    EXPECT_LT(testing::pixel_at(out, 0, 140, 96).r, 60) << mode;
    EXPECT_GT(testing::pixel_at(out, 0, 140, 104).r, 200) << mode;
    if (std::string(mode) != "maxima") {
      EXPECT_NE(testing::pdf_text(out).find("correo"), std::string::npos) << mode;
    }
  }
}

}  // namespace
}  // namespace xov
