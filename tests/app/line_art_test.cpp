// Vector drawing under a redaction area leaves the page's content; the
// drawing around it, clipping paths and other pages drawing the same
// stream stay.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/pdf_utils.h"
#include "support/annots.h"
#include "support/support.h"

namespace xov {
namespace {

using testing::TempDir;

// The list includes clipping paths as well as fills and strokes, so a clip with no paint of its
// own still counts in the expected results. The tests also rely on entries coming back in drawing
// order.
std::vector<fz_rect> painted(pdf::Page& page) { return testing::painted_paths(page); }

// The file name is fixed, so a second call with the same directory replaces the first file. The
// test that calls it twice on one directory does so from separate blocks, where the earlier
// document is already destroyed.
std::string one_page(const TempDir& dir, const std::string& ops, int rotate = 0) {
  testing::PdfBuilder b;
  const int p = b.add_page(200, 200, rotate);
  b.raw(p, ops);
  const std::string path = dir.file("art.pdf");
  b.save(path);
  return path;
}

// Each edge may differ by just under 0.01, because coordinates pass through float matrices and the
// page flip and need not come back exact.
bool near(const fz_rect& a, const fz_rect& b) {
  return std::abs(a.x0 - b.x0) < 0.01 && std::abs(a.y0 - b.y0) < 0.01 &&
         std::abs(a.x1 - b.x1) < 0.01 && std::abs(a.y1 - b.y1) < 0.01;
}

// The area is (50, 50)-(100, 100) in page space: x 50 to 100 and y 100 to
// 150 in the page's own (bottom-up) space.
TEST(LineArt, SubpathsMostlyUnderTheAreaGo) {
  // A typical shape, "60 110 20 20 re", spans y 110 to 130 from the bottom of the 200-high page,
  // which is 70 to 90 from the top and so inside the area.
  const fz_rect area{50, 50, 100, 100};
  // What decides is the share of a shape that lies under the area, not mere contact. The shape
  // from x 90 to 123 has 10 of its 33 units inside and stays; the 200-wide rule has 50 units
  // inside and stays too. In the inline image case, the five data bytes "0 0 m" look like a move
  // operator and must be skipped as data. In the scaled case, 120 220 becomes 60 110 only after
  // the 0.5 matrix, so raw operands cannot be tested against the area.
  const struct {
    const char* name;
    std::string ops;
    std::vector<fz_rect> kept;  // painted afterwards, page space
    int removed;
  } cases[] = {
      {"a glyph-sized shape inside", "60 110 20 20 re f", {}, 1},
      {"a shape a third inside", "90 110 33 20 re f", {{90, 70, 123, 90}}, 0},
      {"a rule across the area", "0 120 200 1 re f", {{0, 79, 200, 80}}, 0},
      {"a stroked outline inside", "60 110 m 80 110 l 80 130 l S", {}, 1},
      {"a clipping path inside stays",
       "q 60 110 20 20 re W n 0 0 200 200 re f Q",
       {{60, 70, 80, 90}, {0, 0, 200, 200}},
       0},
      {"a path that clips and fills", "q 60 110 20 20 re W f Q", {}, 1},
      {"after an inline image whose data reads as operators",
       "q 10 0 0 1 0 0 cm BI /W 5 /H 1 /CS /G /BPC 8 ID 0 0 m EI Q 60 110 20 20 re f",
       {},
       1},
      {"one of two subpaths",
       "60 110 m 80 110 l 80 130 l h 150 20 m 170 20 l 170 40 l h f",
       {{150, 160, 170, 180}},
       1},
      {"curves, and a shape scaled into the area",
       "q 0.5 0 0 0.5 0 0 cm 120 220 m 160 220 160 260 120 260 c f Q "
       "q 2 0 0 2 0 0 cm 60 10 10 10 re f Q",
       {{120, 160, 140, 180}},
       1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Declared before the document and page, the directory is destroyed after them at the end of
    // each round.
    TempDir dir;
    pdf::Document doc = pdf::open_pdf(one_page(dir, k.ops));
    pdf::Page page = doc.load_page(0);
    // The count is of subpaths, not painting operators: the case with two triangles under a single
    // f expects 1 and keeps the other triangle.
    EXPECT_EQ(pdf::remove_line_art_under(page, {area}), k.removed);
    const std::vector<fz_rect> after = painted(page);
    // This has to stop the test on a mismatch, since the loop below uses the same index for both
    // lists.
    ASSERT_EQ(after.size(), k.kept.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
      EXPECT_TRUE(near(after[i], k.kept[i]))
          << after[i].x0 << " " << after[i].y0 << " " << after[i].x1 << " " << after[i].y1;
    }
  }
}

TEST(LineArt, TurnedSharedAndSplitContent) {
  TempDir dir;
  {
    // On a page turned a quarter, the shape lands elsewhere in page space.
    pdf::Document doc = pdf::open_pdf(one_page(dir, "60 110 20 20 re f 150 10 20 20 re f", 90));
    pdf::Page page = doc.load_page(0);
    // The area is taken from where the shape is actually painted, so the check needs no
    // hand-worked rotation. The second shape's rectangle from the same list is what must survive
    // unchanged.
    const std::vector<fz_rect> before = painted(page);
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(pdf::remove_line_art_under(page, {before[0]}), 1);
    const std::vector<fz_rect> after = painted(page);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(near(after[0], before[1]));
  }
  {
    // Two pages drawing one content stream: the second keeps its shape.
    testing::PdfBuilder b;
    b.raw(b.add_page(200, 200), "60 110 20 20 re f");
    b.add_page(200, 200);
    pdf_document* d = b.doc();
    pdf::guard([&] {
      fz_context* c = pdf::ctx();
      pdf_obj* first = pdf_lookup_page_obj(c, d, 0);
      pdf_obj* second = pdf_lookup_page_obj(c, d, 1);
      // Both pages now refer to one content object. Editing that stream in place for the first
      // page would also erase the second page's shape.
      pdf_dict_put(c, second, PDF_NAME(Contents), pdf_dict_get(c, first, PDF_NAME(Contents)));
    });
    b.save(dir.file("shared.pdf"));
    pdf::Document doc = pdf::open_pdf(dir.file("shared.pdf"));
    pdf::Page first = doc.load_page(0);
    EXPECT_EQ(pdf::remove_line_art_under(first, {{50, 50, 100, 100}}), 1);
    EXPECT_TRUE(painted(first).empty());
    // The second page is loaded only after the removal, so it reads whatever the document holds by
    // then.
    pdf::Page second = doc.load_page(1);
    EXPECT_EQ(painted(second).size(), 1u);
  }
  {
    // A path built in one content stream and filled in the next.
    testing::PdfBuilder b;
    // The first stream ends with a path still open for painting: a triangle under the area and a
    // square at 150 20 outside it. Neither can be judged or cut from this stream alone, because
    // the f that paints them comes in the next one.
    b.raw(b.add_page(200, 200), "q 60 110 m 80 110 l 80 130 l h 150 20 20 20 re");
    pdf_document* d = b.doc();
    pdf::guard([&] {
      fz_context* c = pdf::ctx();
      pdf_obj* page = pdf_lookup_page_obj(c, d, 0);
      pdf_obj* list = pdf_new_array(c, d, 2);
      // The array takes its own reference to the old contents, which keeps that object alive when
      // the page's entry is replaced below.
      pdf_array_push(c, list, pdf_dict_get(c, page, PDF_NAME(Contents)));
      fz_buffer* rest =
          fz_new_buffer_from_copied_data(c, reinterpret_cast<const unsigned char*>("f Q"), 3);
      // The new stream's reference is handed to the array here, while the buffer remains ours and
      // is dropped separately.
      pdf_array_push_drop(c, list, pdf_add_stream(c, d, rest, nullptr, 0));
      fz_drop_buffer(c, rest);
      pdf_dict_put_drop(c, page, PDF_NAME(Contents), list);
    });
    b.save(dir.file("split.pdf"));
    pdf::Document doc = pdf::open_pdf(dir.file("split.pdf"));
    pdf::Page page = doc.load_page(0);
    EXPECT_EQ(pdf::remove_line_art_under(page, {{50, 50, 100, 100}}), 1);
    const std::vector<fz_rect> after = painted(page);
    ASSERT_EQ(after.size(), 1u);
    // The square spans y 20 to 40 from the bottom, hence 160 to 180 from the top.
    EXPECT_TRUE(near(after[0], {150, 160, 170, 180}));
  }
  {
    // Content that does not read leaves the page as it was.
    pdf::Document doc = pdf::open_pdf(one_page(dir, "60 110 20 20 re f ) <zz> f"));
    // The shape lies under the area and would be cut if the content were sound. The stray
    // parenthesis and the bad hex string make the removal report 0, and the number of painted
    // paths must not change.
    pdf::Page page = doc.load_page(0);
    const std::size_t before = painted(page).size();
    EXPECT_EQ(pdf::remove_line_art_under(page, {{50, 50, 100, 100}}), 0);
    EXPECT_EQ(painted(page).size(), before);
  }
}

// A form XObject of `content`, its box the 200 x 200 page; `resources` may
// be null.
pdf_obj* add_form(pdf_document* d, const char* content, pdf_obj* resources) {
  // Declared outside the lambda so that the stream reference created inside can be returned. The
  // caller owns that reference and has to drop it.
  pdf_obj* form = nullptr;
  pdf::guard([&] {
    fz_context* c = pdf::ctx();
    pdf_obj* dict = pdf_new_dict(c, d, 4);
    pdf_dict_put(c, dict, PDF_NAME(Type), PDF_NAME(XObject));
    pdf_dict_put(c, dict, PDF_NAME(Subtype), PDF_NAME(Form));
    pdf_dict_put_rect(c, dict, PDF_NAME(BBox), fz_make_rect(0, 0, 200, 200));
    // The dictionary keeps its own reference, so the caller still owns the one it passed in.
    if (resources) pdf_dict_put(c, dict, PDF_NAME(Resources), resources);
    fz_buffer* b = fz_new_buffer_from_copied_data(
        c, reinterpret_cast<const unsigned char*>(content), std::strlen(content));
    form = pdf_add_stream(c, d, b, dict, 0);
    fz_drop_buffer(c, b);
    pdf_drop_obj(c, dict);
  });
  return form;
}

TEST(LineArt, FormsAreCutWhereTheyAreDrawn) {
  // Page 1 draws the form over the area, beside it, and inside another form
  // over the area; page 2 draws it over the same place, with no area.
  TempDir dir;
  testing::PdfBuilder b;
  // The three drawings put the shape at x 60 to 80, at x 160 to 180 after the shift by 100, and at
  // 60 to 80 again through Fm2. The same form must lose its shape in one place and keep it in
  // another, so changing the form object itself cannot satisfy the test.
  b.raw(b.add_page(200, 200), "/Fm1 Do q 1 0 0 1 100 0 cm /Fm1 Do Q /Fm2 Do");
  b.raw(b.add_page(200, 200), "/Fm1 Do");
  pdf_document* d = b.doc();
  pdf::guard([&] {
    fz_context* c = pdf::ctx();
    // Fm2 finds Fm1 through these resources of its own, which makes the third drawing a nested
    // one.
    pdf_obj* inner = pdf_new_dict(c, d, 1);
    pdf_obj* fm1 = add_form(d, "60 110 20 20 re f", nullptr);
    pdf_dict_puts(c, pdf_dict_put_dict(c, inner, PDF_NAME(XObject), 1), "Fm1", fm1);
    pdf_obj* fm2 = add_form(d, "/Fm1 Do", inner);
    for (int i = 0; i < 2; ++i) {
      pdf_obj* page = pdf_lookup_page_obj(c, d, i);
      pdf_obj* res = pdf_dict_get(c, page, PDF_NAME(Resources));
      if (!res) res = pdf_dict_put_dict(c, page, PDF_NAME(Resources), 1);
      pdf_obj* xobjects = pdf_dict_put_dict(c, res, PDF_NAME(XObject), 2);
      pdf_dict_puts(c, xobjects, "Fm1", fm1);
      pdf_dict_puts(c, xobjects, "Fm2", fm2);
    }
    // The pages and the inner dictionary hold their own references by now, so the local ones can
    // go before saving.
    pdf_drop_obj(c, fm1);
    pdf_drop_obj(c, fm2);
    pdf_drop_obj(c, inner);
  });
  b.save(dir.file("forms.pdf"));
  // The shapes, without the clips of the forms' boxes.
  const auto shapes = [](pdf::Page& page) {
    std::vector<fz_rect> out;
    for (const fz_rect& r : painted(page)) {
      // The forms' boxes are 200 wide and the shapes 20, so a limit of 100 separates them.
      if (r.x1 - r.x0 < 100) out.push_back(r);
    }
    return out;
  };
  pdf::Document doc = pdf::open_pdf(dir.file("forms.pdf"));
  pdf::Page first = doc.load_page(0);
  ASSERT_EQ(shapes(first).size(), 3u);
  // Two of the three drawings lie under the area, the direct one and the nested one; the shifted
  // one is what remains.
  EXPECT_EQ(pdf::remove_line_art_under(first, {{50, 50, 100, 100}}), 2);
  const std::vector<fz_rect> after = shapes(first);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(near(after[0], {160, 70, 180, 90}));
  pdf::Page second = doc.load_page(1);
  // Page 2 draws Fm1 at the very place that was cut on page 1, so its shape survives only if the
  // shared form was left alone.
  EXPECT_EQ(shapes(second).size(), 1u);
}

}  // namespace
}  // namespace xov
