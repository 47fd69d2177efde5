// Values as page layouts print them: wrapped over lines, in table rows and
// columns, and keywords as whole words. Pages are built with MuPDF, one text
// line at a time, so that every break and every position is known.

#include "app/detectors/layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/detectors/rules.h"
#include "app/security.h"
#include "app/unicode.h"
#include "support/support.h"

namespace xov {
namespace {

const TypeSet kAllTypes = {"RUT",       "correo",        "telefono", "cuenta_bancaria",
                           "direccion", "dato_sensible", "qr"};

struct Line {
  double x, y;
  std::string text;
};

class Layout : public ::testing::Test {
 protected:
  // One page with every line at its place (y of the baseline from the top).
  pdf::Page& page(const std::vector<Line>& lines) {
    testing::PdfBuilder b;
    const int p = b.add_page(612, 792);
    for (const Line& l : lines) b.text(p, l.x, l.y, l.text);
    b.save(dir_.file("page.pdf"));
    doc_ = pdf::open_pdf(dir_.file("page.pdf"));
    page_.emplace(doc_.load_page(0));
    return *page_;
  }
  // Lines of one paragraph at x 72, 13 points apart (one text block).
  pdf::Page& paragraph(const std::vector<std::string>& lines, double x = 72) {
    std::vector<Line> placed;
    double y = 100;
    for (const std::string& l : lines) {
      placed.push_back({x, y, l});
      y += 13;
    }
    return page(placed);
  }
  std::vector<Finding> of_type(pdf::Page& pg, const std::string& type) {
    const TypeSet types = {type};
    return detect_findings(pg, pg.text(), &types);
  }

  testing::TempDir dir_;
  pdf::Document doc_;
  std::optional<pdf::Page> page_;
};

// The part of the page text inside a finding's rectangle.
std::string text_under(pdf::Page& pg, const PdfRect& r) {
  const layout::Geometry g = layout::read_geometry(pg.stext());
  std::u32string out;
  for (std::size_t i = 0; i < g.text.size(); ++i) {
    const fz_rect& b = g.boxes[i];
    if (fz_is_empty_rect(b)) continue;
    const double cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
    if (cx > r.x && cx < r.x + r.width && cy > r.y && cy < r.y + r.height) out += g.text[i];
  }
  return text::to_utf8(out);
}

TEST_F(Layout, ValuesBrokenOverLinesGiveOnePartPerLine) {
  const struct {
    const char* name;
    std::vector<std::string> lines;
    const char* type;
    std::string value;
    std::vector<std::string> parts;  // the text boxed on each line
  } cases[] = {
      {"wrapped after its own hyphen in a justified paragraph",
       {"el sindicato, cuya casilla es secretaria.sindicato2@correo-", "ejemplo.cl, pidio reserva"},
       "correo",
       "secretaria.sindicato2@correo-ejemplo.cl",
       {"secretaria.sindicato2@correo-", "ejemplo.cl"}},
      {"wrapped after its own hyphens in a narrow cell",
       {"ana.perez-", "soto@municipio-", "ejemplo.cl"},
       "correo",
       "ana.perez-soto@municipio-ejemplo.cl",
       {"ana.perez-", "soto@municipio-", "ejemplo.cl"}},
      {"wrapped after a dot",
       {"luis.rojas@correo.", "ejemplo.cl"},
       "correo",
       "luis.rojas@correo.ejemplo.cl",
       {"luis.rojas@correo.", "ejemplo.cl"}},
      {"wrapped after the at sign",
       {"contacto: marta.soto@", "salud-ejemplo.cl"},
       "correo",
       "marta.soto@salud-ejemplo.cl",
       {"marta.soto@", "salud-ejemplo.cl"}},
      {"street word ending its line",
       {"La trabajadora vive en la calle", "Santa Rosa 5678 de San Miguel"},
       "direccion",
       "calle Santa Rosa 5678 de San Miguel",
       {"calle", "Santa Rosa 5678 de San Miguel"}},
      {"address whose line ends with a label and a street word",
       {"con domicilio en la calle", "Baquedano 880 de Quilicura, telefono"},
       "direccion",
       "calle Baquedano 880 de Quilicura",
       {"calle", "Baquedano 880 de Quilicura"}},
      {"street name broken over lines",
       {"la denunciante vive en calle Los", "Robles 1234 desde el mes de marzo"},
       "direccion",
       "calle Los Robles 1234",
       {"calle Los", "Robles 1234"}},
      {"address whose unit stands on the next line",
       {"con domicilio en Av. Grecia 1234,", "depto 1203, \xC3\x91u\xC3\xB1oa, quien declara"},
       "direccion",
       "Av. Grecia 1234, depto 1203, \xC3\x91u\xC3\xB1oa",
       {"Av. Grecia 1234,", "depto 1203, \xC3\x91u\xC3\xB1oa"}},
      {"e-mail hyphenated after a dot",
       {"o en la casilla javiera.olivares@servicio-ejemplo.-", "cl; y don Tomas"},
       "correo",
       "javiera.olivares@servicio-ejemplo.cl",
       {"javiera.olivares@servicio-ejemplo.-", "cl"}},
      {"hyphenated street name and its number",
       {"trabajaba en el edificio de la avenida Liber-", "tad 1020, segundo piso, y que"},
       "direccion",
       "avenida Libertad 1020, segundo piso",
       {"avenida Liber-", "tad 1020, segundo piso"}},
      {"hyphenated keyword",
       {"el informe medico indica el diag-", "nostico reservado"},
       "dato_sensible",
       "diagnostico",
       {"diag-", "nostico"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pdf::Page& pg = paragraph(c.lines);
    std::vector<Finding> parts;
    for (const Finding& f : of_type(pg, c.type)) {
      if (f.text == c.value) parts.push_back(f);
    }
    ASSERT_EQ(parts.size(), c.parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(text_under(pg, parts[i].rect), c.parts[i]) << i;
      EXPECT_EQ(parts[i].masked, mask_value(c.type, c.value));
      EXPECT_EQ(parts[i].similar_key, parts[0].similar_key);
      if (i > 0) {
        EXPECT_GT(parts[i].rect.y, parts[i - 1].rect.y);
      }
    }
  }
}

TEST_F(Layout, AddressesEndWhereTheirParagraphEnds) {
  // One block of a form: a line that ends its paragraph is not wrapped, so
  // the address on it does not run on into the next field; a label ending
  // its line gives the address on the next one.
  pdf::Page& pg = paragraph(
      {"FORMULARIO DE POSTULACION AL SUBSIDIO HABITACIONAL DEL ANO",
       "Direccion: calle Los Robles 1234, comuna de Concepcion", "Region: Region Metropolitana",
       "Domicilio particular:", "Los Aromos 345, Maipu", "Telefono: +56 9 5087 3312"});
  std::vector<std::string> values, boxed;
  for (const Finding& f : of_type(pg, "direccion")) {
    values.push_back(f.text);
    boxed.push_back(text_under(pg, f.rect));
  }
  EXPECT_EQ(values, (std::vector<std::string>{"calle Los Robles 1234, comuna de Concepcion",
                                              "Los Aromos 345, Maipu"}));
  EXPECT_EQ(boxed, values);
}

TEST_F(Layout, AccountNumberWrappedInACell) {
  pdf::Page& pg = page({{300, 100, "00012345678"}, {300, 113, "9"}, {72, 100, "Banco del Sur"}});
  std::vector<std::string> boxed;
  for (const Finding& f : of_type(pg, "cuenta_bancaria")) {
    if (f.text == "000123456789") boxed.push_back(text_under(pg, f.rect));
  }
  EXPECT_EQ(boxed, (std::vector<std::string>{"00012345678", "9"})) << pg.text();
}

TEST_F(Layout, NumbersBrokenAtTheirHyphenKeepIt) {
  // Numbers are not hyphenated: the hyphen is the value's own, and what the
  // line-by-line reading already matched is not reported twice.
  pdf::Page& pg =
      paragraph({"su fono es el (2) 2345-", "6789 y su RUT 12.345.678-", "5 segun consta"});
  const TypeSet types = {"RUT", "telefono"};
  std::vector<std::string> values;
  for (const Finding& f : detect_findings(pg, pg.text(), &types)) values.push_back(f.text);
  EXPECT_EQ(values, (std::vector<std::string>{"12.345.678-\n5", "12.345.678-\n5", "(2) 2345-\n6789",
                                              "(2) 2345-\n6789"}));
}

TEST_F(Layout, NumbersEndWhereTheirCellEnds) {
  const TypeSet numbers = {"RUT", "telefono", "cuenta_bancaria"};
  const auto found = [&](pdf::Page& pg) {
    std::vector<std::string> out;
    for (const Finding& f : detect_findings(pg, pg.text(), &numbers)) {
      out.push_back(f.type + " " + f.text + " " + text_under(pg, f.rect));
    }
    return out;
  };
  using V = std::vector<std::string>;
  // Wrapped inside its cell: the next line goes on below, no wider than the
  // first; the value keeps its line feed, one part per line.
  EXPECT_EQ(found(page({{389, 100, "+56 9"}, {389, 113, "5087 3312"}})),
            (V{"telefono +56 9\n5087 3312 +56 9", "telefono +56 9\n5087 3312 5087 3312"}));
  // A prose line that ends before the check character.
  EXPECT_EQ(found(paragraph({"el RUT 12.345.678", "5 de la actora"})),
            (V{"RUT 12.345.678\n5 12.345.678", "RUT 12.345.678\n5 5"}));
  // A row number over a RUT, two numbers of a column, a number of one cell
  // beside the next, one paragraph's last number and the next's first.
  EXPECT_EQ(found(page({{72, 100, "6"}, {72, 113, "19456123-7"}, {250, 100, "Banco Estado"}})),
            (V{"RUT 19456123-7 19456123-7", "cuenta_bancaria Banco Banco"}));
  EXPECT_EQ(found(page({{72, 100, "53"}, {72, 113, "1180907"}})), V{});
  EXPECT_EQ(found(page({{72, 100, "Fono 22"}, {200, 100, "345 6789"}})), V{});
  EXPECT_EQ(found(page({{72, 100, "el folio 0123456"}, {72, 140, "0 es el correlativo"}})), V{});
}

TEST_F(Layout, KeysOfJoinedValuesFollowTheirRules) {
  pdf::Page& pg = paragraph({"consultas a Atencion.Usuarios@Clinica-", "Ejemplo.cl o al fono"});
  const std::vector<Finding> found = of_type(pg, "correo");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].similar_key, "correo:atencion.usuarios@clinica-ejemplo.cl");

  // An address over two lines: the key of its value on one line.
  pdf::Page& street = paragraph({"vive en la calle Los", "Robles 1234 desde marzo"});
  const std::vector<Finding> address = of_type(street, "direccion");
  ASSERT_EQ(address.size(), 2u);
  EXPECT_EQ(address[0].similar_key, "direccion:" + stable_hash("calle los robles 1234"));
}

TEST_F(Layout, BreaksThatEndAValueAreNotJoined) {
  // A sentence ending with an address, the next starting in capitals; a
  // hyphen before a space; lines of different blocks; a street word followed
  // by nothing.
  pdf::Page& pg = page({{72, 100, "Escriba a juan@ejemplo.cl."},
                        {72, 113, "Otra frase sigue aqui."},
                        {72, 126, "la palabra guion -"},
                        {72, 139, "sigue sola"},
                        {72, 300, "correo: pedro@"},
                        {300, 500, "lejos.cl"}});
  const layout::Geometry g = layout::read_geometry(pg.stext());
  const layout::Joined j = layout::join_breaks(g);
  EXPECT_FALSE(j.any) << text::to_utf8(j.text);
  EXPECT_EQ(j.text, g.text);
  const std::vector<Finding> found = of_type(pg, "correo");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].text, "juan@ejemplo.cl");
}

TEST_F(Layout, TextThatIsNotThePagesOwnIsReadLineByLine) {
  // The joined reading needs the positions of the page's own text.
  pdf::Page& pg = paragraph({"luis.rojas@correo.", "ejemplo.cl"});
  const TypeSet correo = {"correo"};
  EXPECT_EQ(detect_findings(pg, pg.text(), &correo).size(), 2u);
  const std::string copy = pg.text() + " ";
  EXPECT_TRUE(detect_findings(pg, copy, &correo).empty());
}

TEST_F(Layout, KeywordsAreBoxedOnlyAsWholeWords) {
  pdf::Page& pg = paragraph({"La denunciante declaro que el denunciado",
                             "trabajaba alli y que la denuncia fue ingresada."});
  const std::vector<Finding> found = of_type(pg, "dato_sensible");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(text_under(pg, found[0].rect), "denuncia");
  EXPECT_GT(found[0].rect.y, 100);  // on the second line

  // The search itself, both ways.
  EXPECT_EQ(pg.search("denuncia").size(), 3u);
  EXPECT_EQ(pg.search("denuncia", true).size(), 1u);
  EXPECT_EQ(pg.search("DENUNCIA", true).size(), 1u);
  EXPECT_EQ(pg.search("fue ingresada", true).size(), 1u);
  EXPECT_EQ(pg.search("ingresad", true).size(), 0u);

  // Other types keep every place the search reports.
  pdf::Page& other = paragraph({"RUT 12.345.678-5", "ref12.345.678-5x"});
  const TypeSet rut = {"RUT"};
  EXPECT_EQ(detect_findings(other, other.text(), &rut).size(), 2u);
}

TEST_F(Layout, BankNumbersInTableRowsAndColumns) {
  // Columns: name at x 72, bank at x 250, account at x 400. The account
  // numbers are drawn before the words, so the text reads them first.
  pdf::Page& pg = page({
      {400, 100, "45678912"},
      {400, 120, "7712345098"},
      {400, 140, "33445566"},
      {400, 200, "99887766"},
      {400, 260, "11223344"},
      {72, 80, "Nombre"},
      {250, 80, "Entidad"},
      {400, 80, "N\xC2\xB0 de cuenta"},
      {72, 100, "Luis Rojas"},
      {250, 100, "Banco Austral"},
      {72, 120, "Marta Soto"},
      {250, 120, "Cooperativa"},
      {72, 140, "Pedro Diaz"},
      {72, 180, "Observaciones generales del informe"},
      {400, 180, "Observaciones"},
      {72, 200, "Total de beneficiarios"},
      {72, 260, "Folio"},
  });
  std::vector<std::string> values;
  for (const Finding& f : of_type(pg, "cuenta_bancaria")) {
    values.push_back(f.text);
    EXPECT_EQ(f.confidence, "media");
  }
  // "Banco": the phrase, whose window holds no number (the text reads the
  // numbers first). 45678912: the row of "Banco Austral" and under the
  // heading; the next two only under the heading, through rows of numbers;
  // 99887766 stands under a row of words; 11223344 near no banking word.
  EXPECT_EQ(values, (std::vector<std::string>{"Banco", "45678912", "7712345098", "33445566"}));
}

TEST(LayoutJoin, OffsetsMapBackToThePageText) {
  layout::Geometry g;
  // Two lines of one block: "ab-" and "cd", as read_geometry lays them out.
  g.text = U"x ab-\ncd\n\n";
  g.boxes.assign(g.text.size(), fz_rect{0, 0, 1, 1});
  g.line = {0, 0, 0, 0, 0, 0, 1, 1, 1, -1};
  g.lines = {{0, 5, 0, fz_rect{0, 0, 5, 1}}, {6, 8, 0, fz_rect{0, 2, 2, 3}}};
  const layout::Joined j = layout::join_breaks(g);
  ASSERT_TRUE(j.any);
  EXPECT_EQ(j.text, U"x abcd\n\n");
  EXPECT_EQ(j.origin_start(2), 2u);
  EXPECT_EQ(j.origin_end(6), 8u);  // "abcd" spans "ab-\ncd"
  EXPECT_TRUE(j.crosses(2, 6));
  EXPECT_FALSE(j.crosses(0, 4));
  EXPECT_FALSE(j.crosses(4, 6));
}

}  // namespace
}  // namespace xov
