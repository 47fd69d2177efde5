// The documents under tests/data/layouts (made with LibreOffice, and one
// with a browser, by make_layouts.sh): every value the engine finds, approved and redacted,
// cannot be read back from the output's text, codes or drawing, and the
// words around the values are still there.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/detectors/barcodes.h"
#include "app/pdf_utils.h"
#include "app/pipeline.h"
#include "app/unicode.h"
#include "support/annots.h"
#include "support/leakcheck.h"
#include "support/support.h"

namespace xov {
namespace {

const TypeSet kAllTypes = {"RUT",       "correo",        "telefono", "cuenta_bancaria",
                           "direccion", "dato_sensible", "qr"};

// Text without white space and hyphens (hard and soft), as a reader would
// put a broken value back together.
std::u32string squeezed(const std::string& utf8) {
  std::u32string out;
  for (char32_t c : text::to_u32(utf8)) {
    if (!text::is_space(c) && c != U'-' && c != 0xAD) out += c;
  }
  return out;
}

TEST(LayoutDocuments, NothingApprovedCanBeReadBack) {
  const struct {
    const char* file;
    std::vector<std::string> values;  // values that must be found
    std::vector<std::string> kept;    // neighbouring words that must stay
  } cases[] = {
      // The letter's first address is hyphenated inside a word of its
      // domain, which no reading can tell from the address's own hyphen:
      // it is read as one.
      {"carta.pdf",
       {"atencion.usuarios@clinica-ejem-plo.cl", "+56 2 2345 6789", "(32) 231 6648", "2 2987 6543",
        "javiera.olivares@servicio-ejemplo.cl", "avenida Libertad 1020, segundo piso",
        "(2) 2987 1234", "15.432.876-9", "calle Santa Rosa 5678 de la comuna de San Miguel",
        "avenida Matta 1450, oficina 12, Santiago", "pasaje Los Aromos 345, villa El Bosque",
        "calle Baquedano 880 de la comuna de Quilicura"},
       {"presente", "denunciante", "denunciado", "sumario", "testigos", "audiencia",
        "oficina de partes", "departamento de finanzas", "Santiago, 3 de marzo"}},
      // Address words in a resolution's prose that are no addresses stay.
      {"resolucion.pdf",
       {"16.234.567-2", "calle Los Jazmines 1456, villa Los Presidentes, comuna de Puente Alto",
        "avenida Concha y Toro 2233, departamento 41, Puente Alto",
        "pasaje El Roble 77, poblaci\u00F3n San Ger\u00F3nimo, comuna de Puente Alto",
        "secretaria.sindicato2@correo-ejemplo.cl", "afiliaci\u00F3n\npol\u00EDtica",
        "orientaci\u00F3n sexual", "pueblo originario", "datos biom\u00E9tricos"},
       {"Direcci\u00F3n de Desarrollo Comunitario", "Oficina de Partes",
        "Regi\u00F3n Metropolitana", "Direcci\u00F3n de Obras Municipales", "domicilio en el que",
        "efectos de las notificaciones"}},
      // Addresses wrapped in a payroll's narrow cells.
      {"planilla.pdf",
       {"Av. Grecia 1234, depto 1203, \u00D1u\u00F1oa",
        "Pasaje Los Olmos 345, villa San Luis, Maip\u00FA", "Calle Maip\u00FA 880, Concepci\u00F3n",
        "Villa Los H\u00E9roes, pasaje 3, casa 12, Rancagua",
        "Avenida Pedro de Valdivia 1520, oficina 305, Providencia"},
       {"Direcci\u00F3n", "Remuneraciones"}},
      // A form: the address after its label, on its line or the next.
      {"formulario.pdf",
       {"18.234.567-9", "Los Aromos 345, Maip\u00FA",
        "calle Los Robles 1234, comuna de Concepci\u00F3n",
        "Pasaje Las Rosas 123, villa El Sol, La Florida",
        "Avenida Vicu\u00F1a Mackenna 4860, block B, depto 22, Macul"},
       {"Domicilio: ", "Direcci\u00F3n: ", "Regi\u00F3n: Regi\u00F3n Metropolitana",
        "Domicilio particular:", "Oficina de Partes del Servicio", "Declaro que los datos"}},
      {"tabla.pdf",
       {"ana.perez-soto@municipio-ejemplo.cl", "luis.rojas@correo.ejemplo.cl",
        "msoto@servicio-salud-ejemplo.cl", "(2) 2345 6789", "(41) 234 5678", "000123456789",
        "7712345098", "45678912"},
       {"Beneficiarios", "Nombre", "Correo", "Cooperativa", "Banco Austral"}},
      {"qr.pdf", {"16543210-K"}, {"Certificado de residencia", "Emitido por la"}},
      {"remuneraciones.pdf",
       {"13456789-9", "19456123-7", "15.234.876-\n2", "000-48213-\n75", "12-34567-8",
        "0012 3456 \n7890", "00071234568", "+56 9 \n5087 3312", "(2) 2345 \n6789"},
       {"Remuneraciones", "Pedro Soto Lagos", "Folio 317206459", "Santander"}},
      // A browser breaks narrow cells after hyphens: "18.765.432-" over "7".
      {"certificado.pdf",
       {"15.876.543-8", "rodrigo.fuentes@correo.cl", "+56 9 8765 4321", "18.765.432-\n\n7",
        "7.654.321-6", "ana.perez-soto@municipio-ejemplo.cl", "luis.rojas@correo.ejemplo.cl",
        "001234567890", "21.987.654-8", "21987654-8"},
       {"Comisión de Medicina Preventiva", "Nombre", "Teléfono", "Banco Estado",
        "Documento generado"}},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string in = std::string(XOV_TEST_DATA) + "/layouts/" + c.file;
    Json analysis = analyze_pdf(in, 0, false, &kAllTypes);
    std::vector<std::string> found;
    for (Json& f : analysis["findings"]) {
      found.push_back(f["text"]);
      f["status"] = "aprobado";
    }
    for (const std::string& v : c.values) {
      EXPECT_NE(std::find(found.begin(), found.end(), v), found.end()) << v;
    }
    const Json result = redact_pdf(in, dir.path(), analysis["findings"], false, false, "estandar");
    pdf::Document out = pdf::open_pdf(result["outputPdf"].get<std::string>());
    std::string all_text;
    for (int i = 0; i < out.page_count(); ++i) {
      pdf::Page pg = out.load_page(i);
      all_text += pg.text();
      EXPECT_TRUE(read_page_codes(pg).empty());
    }
    const std::u32string left = squeezed(all_text);
    const std::u32string words = text::to_u32(all_text);
    for (std::size_t i = 0; i < found.size(); ++i) {
      const std::string& v = found[i];
      if (analysis["findings"][i]["type"] == "dato_sensible") {
        // A keyword is gone as a word; the words that hold it stay.
        const std::u32string k = text::to_u32(v);
        for (std::size_t at = words.find(k); at != std::u32string::npos;
             at = words.find(k, at + 1)) {
          const bool starts = at == 0 || !text::is_word(words[at - 1]);
          const bool ends = at + k.size() >= words.size() || !text::is_word(words[at + k.size()]);
          EXPECT_FALSE(starts && ends) << v;
        }
      } else {
        EXPECT_EQ(left.find(squeezed(v)), std::u32string::npos) << v;
      }
    }
    for (const std::string& w : c.kept) {
      EXPECT_NE(all_text.find(w), std::string::npos) << w;
    }
  }
}

// A payroll sheet: a row number stands in the cell before each RUT, the
// accounts are printed in groups, the phones wrap in their narrow cell, and
// a name cell holds a folio number. Every number is one cell's.
TEST(LayoutDocuments, PayrollNumbersStayInTheirCells) {
  const TypeSet numbers = {"RUT", "telefono", "cuenta_bancaria"};
  const Json analysis =
      analyze_pdf(std::string(XOV_TEST_DATA) + "/layouts/remuneraciones.pdf", 0, false, &numbers);
  std::set<std::string> found;
  for (const Json& f : analysis["findings"]) {
    found.insert(f["type"].get<std::string>() + " " + f["text"].get<std::string>());
  }
  // The RUT bodies count as accounts too: they share a row with a bank's
  // name. Wrapped values are found as each reading gives them.
  const std::set<std::string> expected = {
      "RUT 13456789-9",
      "RUT 19456123-7",
      "RUT 15.234.876-\n2",
      "RUT 20.456.321-\n7",
      "telefono +56 9 \n5087 3312",
      "telefono (2) 2345 \n6789",
      "telefono 9 8765 \n4321",
      "telefono 41 234 \n5678",
      "cuenta_bancaria 13456789",
      "cuenta_bancaria 19456123",
      "cuenta_bancaria 000-48213-\n75",
      "cuenta_bancaria 000-48213-75",
      "cuenta_bancaria 12-34567-8",
      "cuenta_bancaria 0012 3456 \n7890",
      "cuenta_bancaria 0012 3456 7890",
      "cuenta_bancaria 00071234568",
  };
  EXPECT_EQ(found, expected);
}

TEST(LayoutDocuments, WriterChannelsKeepNoApprovedValue) {
  // Writer also puts the values of canal.pdf in its title and subject, in
  // bookmarks made from headings, in a comment exported as an annotation, in
  // a mailto link, in the header, footer and footnote, and in the tagged
  // structure. None may be read back from any object, stream or page text.
  const std::string in = std::string(XOV_TEST_DATA) + "/layouts/canal.pdf";
  Json analysis = analyze_pdf(in, 0, false, &kAllTypes);
  std::set<std::string> values;
  for (Json& f : analysis["findings"]) {
    f["status"] = "aprobado";
    values.insert(f["text"].get<std::string>());
  }
  for (const char* v : {"15.876.543-8", "rodrigo.fuentes@correo.cl", "+56 9 8765 4321",
                        "001234567890", "licencia medica"}) {
    EXPECT_TRUE(values.count(v)) << v;
  }
  testing::TempDir dir;
  for (const char* mode : {"estandar", "compacta"}) {
    SCOPED_TRACE(mode);
    const std::string out =
        redact_pdf(in, dir.file(mode), analysis["findings"], false, false, mode)["outputPdf"];
    for (const std::string& v : values) {
      EXPECT_EQ(testing::leak_places(out, v), std::vector<std::string>{}) << v;
    }
    const std::string text = testing::pdf_text(out);
    for (const char* kept : {"Expediente de Rodrigo Fuentes", "Cuenta bancaria", "domiciliado"}) {
      EXPECT_NE(text.find(kept), std::string::npos) << kept;
    }
  }
}

TEST(LayoutDocuments, ValuesDrawnAsOutlinesLeaveTheDrawing) {
  // tabla_curvas.pdf is tabla.pdf with its text drawn as outlines. It has
  // no text to search, so the findings come from its twin, at the places
  // OCR would give. Under each black box no glyph may be left to show when
  // the box is deleted, and outside the boxes the page looks as before.
  const std::string dir_in = std::string(XOV_TEST_DATA) + "/layouts/";
  Json analysis = analyze_pdf(dir_in + "tabla.pdf", 0, false, &kAllTypes);
  ASSERT_GE(analysis["findings"].size(), 12u);
  std::vector<fz_rect> areas;
  for (Json& f : analysis["findings"]) {
    f["status"] = "aprobado";
    const Json& r = f["rect"];
    const float x = r["x"], y = r["y"], w = r["width"], h = r["height"];
    areas.push_back({x, y, x + w, y + h});
  }
  const auto in_any = [&](const fz_rect& box, float grow) {
    return std::any_of(areas.begin(), areas.end(), [&](const fz_rect& a) {
      return box.x1 > a.x0 - grow && box.x0 < a.x1 + grow && box.y1 > a.y0 - grow &&
             box.y0 < a.y1 + grow;
    });
  };
  const std::string in = dir_in + "tabla_curvas.pdf";
  pdf::Document original = pdf::open_pdf(in);
  pdf::Page original_page = original.load_page(0);
  std::size_t glyphs_under = 0;
  for (const fz_rect& p : testing::painted_paths(original_page)) {
    const fz_point mid{(p.x0 + p.x1) / 2, (p.y0 + p.y1) / 2};
    if (in_any({mid.x, mid.y, mid.x, mid.y}, -0.5f)) ++glyphs_under;
  }
  ASSERT_GT(glyphs_under, 100u);  // the values are there to remove
  const pdf::PixmapHandle before = pdf::render_rgb(original_page, 1.0);

  testing::TempDir dir;
  for (const char* mode : {"estandar", "compacta"}) {
    SCOPED_TRACE(mode);
    const std::string out =
        redact_pdf(in, dir.file(mode), analysis["findings"], false, false, mode)["outputPdf"];
    pdf::Document doc = pdf::open_pdf(out);
    pdf::Page page = doc.load_page(0);
    // A path whose middle lies under an area and that is narrower than the
    // area is a glyph of the value; the black box is as wide as its area.
    for (const fz_rect& p : testing::painted_paths(page)) {
      const fz_point mid{(p.x0 + p.x1) / 2, (p.y0 + p.y1) / 2};
      for (const fz_rect& a : areas) {
        const bool under = mid.x > a.x0 + 0.5f && mid.x < a.x1 - 0.5f && mid.y > a.y0 + 0.5f &&
                           mid.y < a.y1 - 0.5f;
        EXPECT_FALSE(under && p.x1 - p.x0 < (a.x1 - a.x0) / 2)
            << "a path at " << p.x0 << "," << p.y0 << " under " << a.x0 << "," << a.y0;
      }
    }
    // Away from the areas, every pixel is as it was.
    const pdf::PixmapHandle after = pdf::render_rgb(page, 1.0);
    fz_context* c = pdf::ctx();
    ASSERT_EQ(fz_pixmap_width(c, after.get()), fz_pixmap_width(c, before.get()));
    ASSERT_EQ(fz_pixmap_height(c, after.get()), fz_pixmap_height(c, before.get()));
    int changed = 0;
    for (int y = 0; y < fz_pixmap_height(c, after.get()); ++y) {
      for (int x = 0; x < fz_pixmap_width(c, after.get()); ++x) {
        if (in_any({float(x), float(y), float(x + 1), float(y + 1)}, 2.0f)) continue;
        const std::ptrdiff_t at = y * fz_pixmap_stride(c, after.get()) + x * 3;
        if (std::memcmp(fz_pixmap_samples(c, after.get()) + at,
                        fz_pixmap_samples(c, before.get()) + at, 3) != 0) {
          ++changed;
        }
      }
    }
    EXPECT_EQ(changed, 0);
  }
}

}  // namespace
}  // namespace xov
