// The documents under tests/data/layouts (made with LibreOffice by
// make_layouts.sh): every value the engine finds, approved and redacted,
// cannot be read back from the output's text or codes, and the words around
// the values are still there.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/detectors/barcodes.h"
#include "app/pdf_utils.h"
#include "app/pipeline.h"
#include "app/unicode.h"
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
      {"carta.pdf",
       {"atencion.usuarios@clinica-ejemplo.cl", "+56 2 2345 6789", "(32) 231 6648", "2 2987 6543",
        "javiera.olivares@servicio-ejemplo.cl", "avenida Libertad 1020", "(2) 2987 1234",
        "15.432.876-9"},
       {"presente", "denunciante", "denunciado", "sumario", "testigos", "audiencia"}},
      {"tabla.pdf",
       {"ana.perez-soto@municipio-ejemplo.cl", "luis.rojas@correo.ejemplo.cl",
        "msoto@servicio-salud-ejemplo.cl", "(2) 2345 6789", "(41) 234 5678", "000123456789",
        "7712345098", "45678912"},
       {"Beneficiarios", "Nombre", "Correo", "Cooperativa", "Banco Austral"}},
      {"qr.pdf", {"16543210-K"}, {"Certificado de residencia", "Emitido por la"}},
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

}  // namespace
}  // namespace xov
