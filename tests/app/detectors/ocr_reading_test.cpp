#include "app/detectors/ocr_reading.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/unicode.h"

namespace xov {
namespace {

const TypeSet kAll = {"RUT",       "correo",        "telefono", "cuenta_bancaria",
                      "direccion", "dato_sensible", "qr"};

// A line of words as the OCR service builds it: word i of `words` starts at
// x + 45 i, at `y`, 40 wide and 8 high.
OcrRegion line(const std::vector<std::string>& words, double x, double y) {
  OcrRegion r;
  r.page = 1;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) r.text += ' ';
    const auto start = static_cast<std::int64_t>(text::length(r.text));
    r.text += words[i];
    r.tokens.push_back(OcrToken{words[i], start, static_cast<std::int64_t>(text::length(r.text)),
                                PdfRect{x + 45.0 * static_cast<double>(i), y, 40, 8}});
  }
  r.rect = PdfRect{x, y, 45.0 * static_cast<double>(words.size()) - 5, 8};
  return r;
}

std::vector<Detection> read(const std::string& s) {
  return ocr_reading::read_confusions(text::to_u32(s), &kAll, true, ocr_reading::Domains{});
}

TEST(OcrReading, ConfusionsConfirmedByStructureAreRead) {
  struct Case {
    std::string text;
    std::string type, value, key;
  };
  const std::vector<Case> cases = {
      {"RUT 20.550,734-5 vigente", "RUT", "20.550,734-5", "205507345"},
      {"RUT l7.053.424-K", "RUT", "7.053.424-K", "7053424K"},  // the border read as "l"
      {"Rut 2O.55O.734-S", "RUT", "2O.55O.734-S", "205507345"},
      {"Fono +56 9 6l23 OO11", "telefono", "+56 9 6l23 OO11", "56961230011"},
      {"mísoto.riquelme(Dcorreo-ejemplo.cl", "correo", "soto.riquelme(Dcorreo-ejemplo.cl",
       "soto.riquelme@correo-ejemplo.cl"},
      {"escribir a v.ibanezOoutlook.com hoy", "correo", "v.ibanezOoutlook.com",
       "v.ibanez@outlook.com"},
      {"correo patricia.moralesC? gmail.com y", "correo", "patricia.moralesC? gmail.com",
       "patricia.morales@gmail.com"},
      {"|erios\u00A9servicio.gob.cl", "correo", "erios\u00A9servicio.gob.cl",
       "erios@servicio.gob.cl"},
      {"alrojasQempresa-ejemplo.cl", "correo", "alrojasQempresa-ejemplo.cl",
       "alrojas@empresa-ejemplo.cl"},
  };
  for (const Case& c : cases) {
    const std::vector<Detection> found = read(c.text);
    ASSERT_EQ(found.size(), 1u) << c.text;
    EXPECT_EQ(found[0].type, c.type) << c.text;
    EXPECT_EQ(found[0].value, c.value) << c.text;
    EXPECT_EQ(found[0].key, c.key) << c.text;
  }
  // The mask comes from the corrected value.
  const Detection d = read("RUT 20.550,734-5")[0];
  EXPECT_EQ(ocr_reading::make_finding(1, PdfRect{0, 0, 1, 1}, d).masked, "20.***.***-5");
}

TEST(OcrReading, UnconfirmedOrOrdinaryTextGivesNothing) {
  for (const char* s : {
           "RUT 20.550,734-6",                 // the check character fails
           "RUT 12.345.678-5",                 // read by the ordinary rule
           "juana@example.com",                // likewise
           "Los 5OS de la SOSA",               // letters, not digits
           "Fono +56 1 6l23 OO11",             // not a Chilean number
           "Saludo de MarioOempresa.cl",       // a letter for "@" in a capitalised name
           "visite juanOempresaficticia.cl",   // a letter for "@", unconfirmed domain
           "SaludDigital.cl www.minsal.cl",    // camel case and a web address
           "la quebrada Quillota.cl",          // a Q before its u
           "total 1.234,567 pesos y 2S0 mil",  // amounts
       }) {
    EXPECT_TRUE(read(s).empty()) << s;
  }
  // A domain read with its "@" elsewhere confirms a letter read for it.
  ocr_reading::Domains domains;
  domains.add_from(text::to_u32("contacto: ana@empresa-ficticia.cl"));
  const std::vector<Detection> found = ocr_reading::read_confusions(
      text::to_u32("visite juanOempresaficticia.cl"), &kAll, true, domains);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].key, "juan@empresaficticia.cl");
}

TEST(OcrReading, ValuesWrappedInCellsArePlacedOnEveryLine) {
  const ocr_reading::Domains none;
  // A table: a wide title, then cells of a column at x 200 whose lines
  // follow each other 10 points apart.
  const OcrRegion title = line({"Planilla", "de", "contacto", "del", "personal", "marzo", "2026",
                                "unidad", "de", "personal"},
                               20, 40);
  const std::vector<OcrRegion> lines = {
      title,
      line({"alrojasQempresa-"}, 200, 100),
      line({"ejemplo.cl"}, 200, 110),
      line({"+56", "9", "5087", "|"}, 300, 100),
      line({"3312"}, 300, 110),
      line({"Av.", "Vicuña", "Mackenna"}, 360, 100),
      line({"4567,", "depto", "1203,"}, 360, 110),
      line({"Macul"}, 360, 120),
      // the next row's cell, a row's padding below
      line({"Pasaje", "Los", "Aromos", "382"}, 360, 140),
  };
  const std::vector<Finding> found = ocr_reading::wrapped_findings(1, lines, &kAll, true, none);
  std::vector<std::string> seen;
  for (const Finding& f : found) {
    seen.push_back(f.type + " " + f.text + " @" + std::to_string(static_cast<int>(f.rect.y)));
  }
  const std::vector<std::string> expected = {
      "correo alrojasQempresa-ejemplo.cl @100",
      "correo alrojasQempresa-ejemplo.cl @110",
      "telefono +56 9 5087 3312 @100",
      "telefono +56 9 5087 3312 @110",
      "direccion Av. Vicuña Mackenna 4567, depto 1203, Macul @100",
      "direccion Av. Vicuña Mackenna 4567, depto 1203, Macul @110",
      "direccion Av. Vicuña Mackenna 4567, depto 1203, Macul @120",
  };
  EXPECT_EQ(seen, expected);
  for (const Finding& f : found) {
    if (f.type == "correo") {
      EXPECT_EQ(f.similar_key, "correo:alrojas@empresa-ejemplo.cl");
    } else if (f.type == "telefono") {
      EXPECT_EQ(f.similar_key, "telefono:56950873312");
    }
  }
  // Each part is boxed on its own words: the border after the phone is not.
  EXPECT_EQ(found[2].rect, (PdfRect{300, 100, 130, 8}));

  // Lines of running text are not joined: a number that ends one line and
  // one that starts the next are no phone.
  const std::vector<Finding> prose = ocr_reading::wrapped_findings(
      1,
      {line({"El", "expediente", "lleva", "el", "número", "de", "rol", "interno", "+56", "9",
             "5087"},
            20, 100),
       line({"3312", "hojas", "y", "fue", "revisado", "por", "el", "tribunal", "de", "primera"}, 20,
            110)},
      &kAll, true, none);
  EXPECT_TRUE(prose.empty());
}

}  // namespace
}  // namespace xov
