#include "app/detectors/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/detectors/names/internal.h"
#include "app/detectors/rules.h"
#include "app/security.h"
#include "app/unicode.h"

namespace xov {
namespace {

using V = std::vector<std::string>;

// The names of `text`, as "value" or "value*" when a cue supports it.
V found(const std::string& text) {
  V out;
  for (const names::Name& n : names::find(text::to_u32(text))) {
    out.push_back(n.value + (n.cue ? "*" : ""));
  }
  return out;
}

TEST(Names, Forms) {
  const struct {
    const char* text;
    V names;
  } cases[] = {
      {"Juan Carlos Pérez Gómez firmó el acta.", {"Juan Carlos Pérez Gómez"}},
      {"comparece JUAN CARLOS PÉREZ GÓMEZ y expone", {"JUAN CARLOS PÉREZ GÓMEZ"}},
      {"PÉREZ GÓMEZ, JUAN CARLOS", {"PÉREZ GÓMEZ, JUAN CARLOS"}},
      {"Pérez Gómez, Juan Carlos, administrativo", {"Pérez Gómez, Juan Carlos"}},
      {"informe de J. C. Pérez G. sobre el caso", {"J. C. Pérez G."}},
      {"la señora María José de la Fuente declaró", {"María José de la Fuente*"}},
      {"según Pedro del Río Soto", {"Pedro del Río Soto"}},
      {"con Juan Huenchullán Catrileo y Rosa Ñancupil",
       {"Juan Huenchullán Catrileo", "Rosa Ñancupil"}},
      {"los hermanos Mario Mamani Quispe", {"Mario Mamani Quispe"}},
      {"el perito Hans Schmidt y Patricio O'Ryan", {"Hans Schmidt*", "Patricio O'Ryan"}},
      {"Patricio O\u2019Ryan", {"Patricio O\u2019Ryan"}},
      {"la directora Carolina Ruiz-Tagle Vial", {"Carolina Ruiz-Tagle Vial*"}},
      // Over a line end, and two names in the lines of one cell.
      {"reunidos con Juan Carlos\nPérez Gómez en", {"Juan Carlos Pérez Gómez"}},
      {"Juan Pérez Soto\nMaría González Rojas\n", {"Juan Pérez Soto", "María González Rojas"}},
      {"el acta de Juan Carlos Pérez\nGómez, presidente", {"Juan Carlos Pérez Gómez"}},
      {"ante el fiscal Rodrigo\n\nCortés Valenzuela y", {"Rodrigo Cortés Valenzuela*"}},
      {"a don José Luis\nMorales Herrera, RUT 7.739.903-8", {"José Luis Morales Herrera*"}},
      {"Juan Pérez Soto\n\nRojas Vera, María\n", {"Juan Pérez Soto", "Rojas Vera, María"}},
      // A writer that spaced a word's last letter off.
      {"comparece doña Fernanda Veg a Navarro, cédula", {"Fernanda Veg a Navarro*"}},
      {"Para: Camila Andrea Soto Díaz\nBenjamín Ignacio dijo", {"Camila Andrea Soto Díaz*"}},
      // An unlisted given name before two surnames, an unlisted second surname.
      {"declaró luego Galo Pérez Soto", {"Galo Pérez Soto"}},
      {"por Juan Pérez Xalmenta en", {"Juan Pérez Xalmenta"}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.text), c.names) << c.text;
}

TEST(Names, Cues) {
  const struct {
    const char* text;
    V names;
  } cases[] = {
      {"don Yerko Antileo", {"Yerko Antileo*"}},
      {"la Sra. Fernández indicó", {"Fernández*"}},
      {"el Dr. Bastián Kuschel", {"Bastián Kuschel*"}},
      {"Nombre: Juan Pérez", {"Juan Pérez*"}},
      {"Nombre completo: Wilfredo Ancatén Llanca", {"Wilfredo Ancatén Llanca*"}},
      {"Paciente: PÉREZ GÓMEZ, JUAN", {"PÉREZ GÓMEZ, JUAN*"}},
      {"De: Camila Soto <camila@example.cl>", {"Camila Soto*"}},
      {"Para: Ignacio Rojas", {"Ignacio Rojas*"}},
      {"la testigo doña Bernardita Cox", {"Bernardita Cox*"}},
      {"el demandado Luis Araya Vera", {"Luis Araya Vera*"}},
      {"Juan Pérez Soto, RUT 12.345.678-5", {"Juan Pérez Soto*"}},
      {"Wilfredo Ancatén, cédula de identidad N° 9.876.543-2", {"Wilfredo Ancatén*"}},
      {"Juan Pérez 12.345.678-5", {"Juan Pérez*"}},
      // Signature blocks: a post below, a rule above.
      {"Atentamente,\n\nMARCELA TORRES VIDAL\nDirectora de Obras", {"MARCELA TORRES VIDAL*"}},
      {"__________________\nRicardo Lagos Weber\n", {"Ricardo Lagos Weber*"}},
      {"\nELIECER MARIPANGUE CHEUQUELAF\nInspector del Trabajo",
       {"ELIECER MARIPANGUE CHEUQUELAF*"}},
      {"el inspector Eliecer Maripangue se constituyó", {"Eliecer Maripangue*"}},
      // From the lists alone.
      {"asistió María Soto", {"María Soto"}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.text), c.names) << c.text;
}

TEST(Names, Traps) {
  const char* const cases[] = {
      "Avenida Libertador Bernardo O'Higgins 1449, Santiago",
      "calle José Miguel Carrera 250",
      "Av. Pedro de Valdivia 1234",
      "vive en Pedro Aguirre Cerda desde 2010",
      "comuna de Padre Hurtado",
      "en San Miguel y San José de Maipo",
      "Región del Libertador General Bernardo O'Higgins",
      "Hospital Dr. Sótero del Río",
      "Liceo Manuel Barros Borgoño",
      "Universidad Arturo Prat",
      "Ley Ricarte Soto",
      "Constructora Pérez Soto SpA",
      "Inversiones Juan Pérez Ltda.",
      "Comercial Rojas Hermanos",
      "Soto y Cía. Ltda.",
      "Ingeniería Pérez y Soto S.A.",
      "VISTOS: CONSIDERANDO: RESUELVO:",
      "Santiago, Julio de 2024",
      "el lunes 3 de Mayo",
      "Estimada señora:\nJunto con saludar",
      "Sr. Director Regional",
      "Por tanto. Pérez declaró",
      "Pedro Montt 123",
      // Alone on its line, unlisted words, no post below: a heading.
      "El DVD contiene:\n\nTEX Live\nUn sistema completo",
      "PDF/A: Optional Content Groups",
      "acompañados por la denunciante. Se\n\nDocumento firmado",
      "el apoyo técnico de Mac OS X.",
      "el director de Obras Municipales",
  };
  for (const char* c : cases) EXPECT_EQ(found(c), V{}) << c;
}

TEST(Names, FoldAndKey) {
  EXPECT_EQ(names::fold("  PÉREZ   Ñancupil\nMüller "), "perez nancupil muller");
  EXPECT_EQ(names::similar_key("Juan  PÉREZ"), stable_hash("juan perez"));
  EXPECT_EQ(names::similar_key("JUAN PEREZ"), names::similar_key("Juan Pérez"));
}

TEST(Names, LaterMentions) {
  names::Known known;
  known.add("Galo Antileo Huaiquimán");
  known.add("Pérez");  // one word: nothing to look for
  const struct {
    const char* text;
    V mentions;
  } cases[] = {
      {"más tarde GALO ANTILEO HUAIQUIMÁN volvió", {"GALO ANTILEO HUAIQUIMÁN"}},
      {"y Galo Huaiquimán dijo", {"Galo Huaiquimán"}},
      {"el señor Huaiquimán declaró", {"Huaiquimán*"}},
      {"Huaiquimán declaró", {}},
      {"calle Galo Antileo 123", {}},
      {"el señor Pérez", {}},  // find() has it already
  };
  for (const auto& c : cases) {
    V got;
    for (const names::Name& n : known.mentions(text::to_u32(c.text))) {
      got.push_back(n.value + (n.cue ? "*" : ""));
    }
    EXPECT_EQ(got, c.mentions) << c.text;
  }
}

// Every list is sorted byte by byte, without blank entries or repeats, and
// opens with the comment that says what it holds and where it comes from.
TEST(Names, ListsAreSortedAndDocumented) {
  for (const auto& file : names::detail::list_files()) {
    EXPECT_EQ(file.text.substr(0, 2), "# ") << file.name;
    const auto entries = names::detail::entries(file.text);
    ASSERT_FALSE(entries.empty()) << file.name;
    for (std::size_t i = 1; i < entries.size(); ++i) {
      EXPECT_LT(entries[i - 1], entries[i]) << file.name;
    }
    for (std::string_view e : entries) EXPECT_TRUE(text::is_valid_utf8(e)) << file.name;
  }
}

// One OCR line: its text, its box at (x, y), a token per word, 50 points
// apart.
OcrRegion line_region(const std::string& text, double x, double y) {
  OcrRegion region;
  region.text = text;
  std::size_t at = 0;
  double left = x;
  double right = x;
  const std::u32string u = text::to_u32(text);
  while (at < u.size()) {
    std::size_t end = u.find(U' ', at);
    if (end == std::u32string::npos) end = u.size();
    region.tokens.push_back({text::to_utf8(u.substr(at, end - at)),
                             static_cast<std::int64_t>(at),
                             static_cast<std::int64_t>(end),
                             {right, y, 40, 12}});
    right += 50;
    at = end + 1;
  }
  region.rect = {left, y, right - left, 12};
  return region;
}

// An OCR line is read after the paragraph's line above it: a place word
// or a cue that ends that line holds for the words that begin this one.
TEST(Names, OcrLineReadAfterTheLineAbove) {
  const std::vector<OcrRegion> place = {line_region("atendido frente a la Plaza", 10, 100),
                                        line_region("Aníbal Pinto, donde declaró", 10, 114)};
  EXPECT_TRUE(names::region_names(place, 1).empty());
  const std::vector<OcrRegion> cue = {line_region("compareció la Sra.", 10, 100),
                                      line_region("Fuentes declaró", 10, 114)};
  const std::vector<names::RegionName> found = names::region_names(cue, 1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name.value, "Fuentes");
  EXPECT_DOUBLE_EQ(found[0].boxes[0].y, 114);
  // A comuna wrapped in a cell is no name, nor the words of a name before it.
  const std::vector<OcrRegion> cell = {line_region("PEDRO AGUIRRE", 10, 100),
                                       line_region("CERDA", 10, 114)};
  EXPECT_TRUE(names::region_names(cell, 0).empty());
  const std::vector<OcrRegion> row = {line_region("Rosa Soto Padre Las", 10, 100),
                                      line_region("Casas", 10, 114)};
  const std::vector<names::RegionName> kept = names::region_names(row, 0);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].name.value, "Rosa Soto");
  // Another paragraph further down gives no context.
  const std::vector<OcrRegion> apart = {line_region("frente a la Plaza", 10, 100),
                                        line_region("Aníbal Pinto Soto declaró", 10, 200)};
  EXPECT_EQ(names::region_names(apart, 1).size(), 1u);
}

TEST(Names, OcrLinesWrapAndLaterMentions) {
  // A column wraps the name onto the line right below: one value, a box on
  // each line; a line further down is another paragraph.
  const std::vector<OcrRegion> lines = {line_region("Testigo: Jorge Antonio", 10, 100),
                                        line_region("Catalán Bustos declaró", 10, 114),
                                        line_region("Catalán Bustos", 10, 200)};
  const std::vector<names::RegionName> first = names::region_names(lines, 0);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].name.value, "Jorge Antonio Catalán Bustos");
  ASSERT_EQ(first[0].boxes.size(), 2u);
  EXPECT_DOUBLE_EQ(first[0].boxes[0].y, 100);
  EXPECT_DOUBLE_EQ(first[0].boxes[0].x, 60);
  EXPECT_DOUBLE_EQ(first[0].boxes[1].y, 114);
  EXPECT_DOUBLE_EQ(first[0].boxes[1].width, 90);
  EXPECT_TRUE(names::region_names(lines, 2).empty());  // two surnames alone

  names::Known known;
  known.add(first[0].name.value);
  const std::vector<Finding> later = names::region_mentions(known, 3, {lines[2]});
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].text, "Catalán Bustos");
  EXPECT_EQ(later[0].page, 3);
  EXPECT_EQ(later[0].confidence, "baja");
}

TEST(Names, RegionFindings) {
  OcrRegion region;
  region.text = "Testigo: Juan Pérez Soto";
  region.rect = {10, 10, 300, 12};
  double x = 10;
  std::size_t at = 0;
  for (const char* w : {"Testigo:", "Juan", "Pérez", "Soto"}) {
    const std::size_t len = text::length(w);
    region.tokens.push_back(
        {w, static_cast<std::int64_t>(at), static_cast<std::int64_t>(at + len), {x, 10, 40, 12}});
    at += len + 1;
    x += 50;
  }
  const TypeSet with = {"RUT", "nombre"};
  const std::vector<Finding> f = detect_region_findings(1, {region}, &with);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].type, "nombre");
  EXPECT_EQ(f[0].text, "Juan Pérez Soto");
  EXPECT_EQ(f[0].masked, "Jua***");
  EXPECT_EQ(f[0].confidence, "media");
  EXPECT_EQ(f[0].similar_key, "nombre:" + stable_hash("juan perez soto"));
  EXPECT_DOUBLE_EQ(f[0].rect.x, 60);
  EXPECT_DOUBLE_EQ(f[0].rect.width, 140);
  // Not asked for, not found: the default and the seven types see no names.
  const TypeSet seven = {"RUT",       "correo",        "telefono", "cuenta_bancaria",
                         "direccion", "dato_sensible", "qr"};
  EXPECT_TRUE(detect_region_findings(1, {region}).empty());
  EXPECT_TRUE(detect_region_findings(1, {region}, &seven).empty());
}

}  // namespace
}  // namespace xov
