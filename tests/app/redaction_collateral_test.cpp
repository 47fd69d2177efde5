// What a redaction of every finding leaves of the words around the values,
// on the LibreOffice letters and tables and on the scans: every word that no
// area covers keeps its text and its look.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/pdf_utils.h"
#include "app/pipeline.h"
#include "support/annots.h"
#include "support/support.h"

namespace xov {
namespace {

const TypeSet kAllTypes = {"RUT",       "correo",        "telefono", "cuenta_bancaria",
                           "direccion", "dato_sensible", "qr"};

struct Word {
  std::string text;
  fz_rect box;
};

// The words of a page's text layer (split at white space), each boxed by
// the union of its characters' boxes.
std::vector<Word> words_of(pdf::Page& page) {
  std::vector<Word> words;
  for (fz_stext_block* b = page.stext()->first_block; b; b = b->next) {
    if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
      Word w{"", fz_empty_rect};
      auto flush = [&] {
        if (!w.text.empty()) words.push_back(w);
        w = Word{"", fz_empty_rect};
      };
      for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
        if (ch->c == ' ' || ch->c == 0xA0 || ch->c == '\t') {
          flush();
          continue;
        }
        char utf8[8];
        w.text.append(utf8, static_cast<std::size_t>(fz_runetochar(utf8, ch->c)));
        w.box = fz_union_rect(w.box, fz_rect_from_quad(ch->quad));
      }
      flush();
    }
  }
  return words;
}

// Whether an area covers some of a word: the box of a line of text set solid
// reaches a little into those of the lines above and below, so a word whose
// box an area meets by no more than a fifth of its height at its top or its
// bottom is one of another line.
bool covered(const Word& w, const std::vector<fz_rect>& areas) {
  const float edge = (w.box.y1 - w.box.y0) / 5;
  const fz_rect core{w.box.x0, w.box.y0 + edge, w.box.x1, w.box.y1 - edge};
  return std::any_of(areas.begin(), areas.end(), [&](const fz_rect& a) {
    return !fz_is_empty_rect(fz_intersect_rect(core, a));
  });
}

TEST(RedactionCollateral, WordsOutsideTheAreasStayAsTheyWere) {
  const char* const documents[] = {
      "layouts/canal.pdf",          "layouts/carta.pdf",      "layouts/certificado.pdf",
      "layouts/formulario.pdf",     "layouts/planilla.pdf",   "layouts/qr.pdf",
      "layouts/remuneraciones.pdf", "layouts/resolucion.pdf", "layouts/tabla.pdf",
      "scans/carta_copiadora.pdf",  "scans/carta_debajo.pdf", "scans/carta_g4_ocr.pdf",
      "scans/carta_ocr.pdf",        "scans/ficha_ocr.pdf",    "scans/formulario_ocr.pdf",
      "scans/licencia_ocr.pdf",     "scans/planilla_ocr.pdf", "scans/recorte_cedula.pdf",
      "scans/tachado_cedula.pdf",
  };
  testing::TempDir dir;
  for (const char* name : documents) {
    SCOPED_TRACE(name);
    const std::string in = std::string(XOV_TEST_DATA) + "/" + name;
    Json analysis = analyze_pdf(in, 0, false, &kAllTypes);
    ASSERT_FALSE(analysis["findings"].empty());
    std::map<int, std::vector<fz_rect>> areas;  // by 0-based page
    for (Json& f : analysis["findings"]) {
      f["status"] = "aprobado";
      const Json& r = f["rect"];
      const float x = r["x"], y = r["y"], w = r["width"], h = r["height"];
      areas[f["page"].get<int>() - 1].push_back({x, y, x + w, y + h});
    }
    const std::string out = redact_pdf(in, dir.file(std::to_string(&name - documents)),
                                       analysis["findings"], false, false, "estandar")["outputPdf"];
    pdf::Document before = pdf::open_pdf(in);
    pdf::Document after = pdf::open_pdf(out);
    ASSERT_EQ(after.page_count(), before.page_count());
    for (int i = 0; i < before.page_count(); ++i) {
      SCOPED_TRACE("page " + std::to_string(i + 1));
      const std::vector<fz_rect>& page_areas = areas[i];
      pdf::Page old_page = before.load_page(i);
      pdf::Page new_page = after.load_page(i);
      std::map<std::string, int> left;
      for (const Word& w : words_of(new_page)) ++left[w.text];
      for (const Word& w : words_of(old_page)) {
        if (covered(w, page_areas)) continue;
        EXPECT_GT(left[w.text]--, 0) << "\"" << w.text << "\" at " << w.box.x0 << "," << w.box.y0;
      }

      // Outside the areas (grown by two pixels for the smoothing of their
      // edges) the page renders as before, but for its annotations, which
      // a redaction removes. A scan's picture blanked under an area is
      // written as a JPEG again, which moves its levels a little, and an
      // area over its OCR layer grows black over the printed words it cuts:
      // what must not happen is print that turns white.
      pdf::delete_annotations(old_page);
      const pdf::PixmapHandle old_pix = pdf::render_rgb(old_page, 1.0);
      const pdf::PixmapHandle new_pix = pdf::render_rgb(new_page, 1.0);
      fz_context* c = pdf::ctx();
      const int width = fz_pixmap_width(c, old_pix.get());
      const int height = fz_pixmap_height(c, old_pix.get());
      ASSERT_EQ(fz_pixmap_width(c, new_pix.get()), width);
      ASSERT_EQ(fz_pixmap_height(c, new_pix.get()), height);
      const std::ptrdiff_t stride = fz_pixmap_stride(c, old_pix.get());
      const unsigned char* a = fz_pixmap_samples(c, old_pix.get());
      const unsigned char* b = fz_pixmap_samples(c, new_pix.get());
      int changed = 0;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const std::ptrdiff_t at = y * stride + x * 3;
          bool lighter = false;
          for (int k = 0; k < 3; ++k) lighter = lighter || b[at + k] - a[at + k] > 64;
          if (!lighter) continue;
          const fz_rect px{float(x), float(y), float(x + 1), float(y + 1)};
          changed += std::none_of(page_areas.begin(), page_areas.end(), [&](const fz_rect& r) {
            return !fz_is_empty_rect(fz_intersect_rect(px, fz_expand_rect(r, 2)));
          });
        }
      }
      EXPECT_EQ(changed, 0);
    }
  }
}

// Lines closer than their boxes are high: a value's area reaches into the
// boxes of the lines above and below it by more than the tenth MuPDF's
// test forgives. Their words stay; a word small enough to lie wholly in
// the part of the area that those boxes reach still goes with the value.
TEST(RedactionCollateral, TightLinesKeepTheirWordsAndNothingUnderTheAreaStays) {
  testing::TempDir dir;
  for (const bool tiny : {false, true}) {
    SCOPED_TRACE(tiny ? "a tiny word at the area's top" : "lines only");
    testing::PdfBuilder b;
    const int page = b.add_page();
    b.text(page, 72, 100, "Primera linea de arriba");
    b.text(page, 72, 113.2, "RUT 16.234.567-2 del funcionario");
    b.text(page, 72, 126.4, "Tercera linea de abajo");
    const std::string in = dir.file(tiny ? "tiny.pdf" : "lines.pdf");
    b.save(in);
    pdf::Document doc = pdf::open_pdf(in);
    pdf::Page p = doc.load_page(0);
    fz_rect area = fz_empty_rect;
    for (const fz_quad& q : p.search("16.234.567-2"))
      area = fz_union_rect(area, fz_rect_from_quad(q));
    doc.close();
    ASSERT_FALSE(fz_is_empty_rect(area));
    if (tiny) {
      // A word a fifth of a point high just under the area's top edge,
      // where only the box of the line above reaches.
      testing::PdfBuilder t;
      const int tp = t.add_page();
      t.text(tp, 72, 100, "Primera linea de arriba");
      t.text(tp, 72, 113.2, "RUT 16.234.567-2 del funcionario");
      t.text(tp, 72, 126.4, "Tercera linea de abajo");
      t.text(tp, area.x0 + 5, area.y0 + 0.25, "oculto", 0.2);
      t.save(in);
    }
    const Json findings = Json::array({{{"id", "a"},
                                        {"type", "RUT"},
                                        {"text", "16.234.567-2"},
                                        {"page", 1},
                                        {"rect",
                                         {{"x", area.x0},
                                          {"y", area.y0},
                                          {"width", area.x1 - area.x0},
                                          {"height", area.y1 - area.y0}}},
                                        {"status", "aprobado"}}});
    const std::string out = redact_pdf(in, dir.file(tiny ? "tiny" : "lines"), findings, false,
                                       false, "estandar")["outputPdf"];
    const std::string text = testing::pdf_text(out);
    EXPECT_EQ(text.find("16.234.567-2"), std::string::npos);
    EXPECT_EQ(text.find("oculto"), std::string::npos);
    if (!tiny) {
      for (const char* kept :
           {"Primera linea de arriba", "Tercera linea de abajo", "RUT", "del funcionario"}) {
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
      }
    }
    // The area is black to its edges.
    EXPECT_EQ(testing::pixel_at(out, 0, area.x0 + 1, area.y0 + 1.5).r, 0);
    EXPECT_EQ(testing::pixel_at(out, 0, area.x1 - 1, area.y1 - 1.5).r, 0);
  }
}

}  // namespace
}  // namespace xov
