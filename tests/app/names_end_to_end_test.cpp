// Names through the built binary: analysis with "nombre" asked for, later
// mentions on other pages, and a redaction of every finding that leaves no
// name readable and every trap as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/models.h"
#include "support/support.h"

namespace xov {
namespace {

using testing::RunResult;
using testing::TempDir;

// A failed status check does not stop the test, so the engine's error text is reported even when
// the output then fails to parse.
Json result_of(const RunResult& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  return Json::parse(r.out);
}

TEST(NamesEndToEnd, AnalyzeLaterMentionsAndRedact) {
  TempDir dir;
  const std::string pdf = dir.file("resolucion.pdf");
  // The street, comuna and hospital carry names shaped like a person's, and so act as traps. Page
  // 2 repeats the first person only in part, by one surname and then by given name and surname, to
  // exercise later mentions.
  testing::write_lines_pdf(
      pdf, {{"VISTOS: la solicitud de don Galo Antileo Huaiquiman, RUT 12.345.678-5,",
             "domiciliado en calle Jose Miguel Carrera 250, comuna de Pedro Aguirre Cerda,",
             "atendido en el Hospital Dr. Sotero del Rio; el testigo Juan Perez Soto declaro."},
            {"CONSIDERANDO: que el senor Huaiquiman reitera lo expuesto por Galo Antileo,",
             "RESUELVO: notificar a Juan Perez Soto."}});

  // Not asked for: what a host sees today.
  const Json plain = result_of(testing::run_engine({"analyze", "--input", pdf}));
  // Without "--types" the engine must report no names at all, even on a page full of them.
  for (const Json& f : plain["findings"]) EXPECT_NE(f["type"], "nombre") << f;

  const Json result =
      result_of(testing::run_engine({"analyze", "--input", pdf, "--types", "RUT,nombre"}));
  std::vector<std::string> got;
  for (const Json& f : result["findings"]) {
    got.push_back(std::to_string(f["page"].get<int>()) + " " + f["type"].get<std::string>() + " " +
                  f["text"].get<std::string>() + " " + f["confidence"].get<std::string>());
  }
  // Comparing whole lists fixes the order as well as the content, and any extra finding fails. The
  // order is not that of the text: on page 2 "Juan Perez Soto" comes before "Huaiquiman", though
  // it stands lower on the page.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "1 RUT 12.345.678-5 alta",
                     "1 nombre Galo Antileo Huaiquiman media",
                     "1 nombre Juan Perez Soto media",
                     "2 nombre Juan Perez Soto baja",
                     "2 nombre Huaiquiman media",
                     "2 nombre Galo Antileo baja",
                 }))
      << result["findings"];
  for (const Json& f : result["findings"]) {
    if (f["type"] != "nombre") continue;
    // The mask keeps three characters: "Galo Antileo" becomes "Gal***". substr counts bytes, which
    // fits because the names here are plain ASCII.
    EXPECT_EQ(f["masked"], f["text"].get<std::string>().substr(0, 3) + "***");
    // Only the key's length is checked, 23 for a short name and a long one alike.
    EXPECT_EQ(f["similarKey"].get<std::string>().size(), 7u + 16u);
  }

  Json approved = result["findings"];
  // Every finding is approved, the RUT included, and handed back through a file as a host would
  // after a person's decision.
  for (Json& f : approved) f["status"] = "aprobado";
  const std::string reviewed = dir.file("reviewed.json");
  testing::write_file(reviewed, approved.dump());
  const Json red = result_of(testing::run_engine(
      {"redact", "--input", pdf, "--output-dir", dir.file("out"), "--findings-json", reviewed}));
  const std::string text = testing::pdf_text(red["outputPdf"]);
  // Single words are searched over the text of the whole output, so a name left on either page,
  // even in part, is caught.
  for (const char* name : {"Galo", "Antileo", "Huaiquiman", "Juan", "Perez"}) {
    EXPECT_EQ(text.find(name), std::string::npos) << name << " in\n" << text;
  }
  // Each trap is searched as one string, so losing a single word of it to a neighbouring box
  // fails.
  for (const char* trap : {"Jose Miguel Carrera 250", "Pedro Aguirre Cerda", "Sotero del Rio",
                           "VISTOS", "CONSIDERANDO", "RESUELVO"}) {
    EXPECT_NE(text.find(trap), std::string::npos) << trap << " not in\n" << text;
  }
}

// A column headed "Nombre" supports names the lists do not know; the
// paragraph below the table is no cell of it.
TEST(NamesEndToEnd, ColumnHeadedNombre) {
  TempDir dir;
  const std::string pdf = dir.file("asistencia.pdf");
  // The last line opens with three capitalised words, the shape of a name in a cell, so only its
  // place below the table tells it apart.
  testing::write_lines_pdf(
      pdf, {{"Nombre", "Wenceslao Ancaten Llanca", "Soto Aguilera, Ruperto", "Kalfu Nahuelhuen",
             "Lectura Previa Acordada por la asamblea sin observaciones."}});
  const Json result =
      result_of(testing::run_engine({"analyze", "--input", pdf, "--types", "nombre"}));
  std::vector<std::string> got;
  for (const Json& f : result["findings"]) {
    got.push_back(f["text"].get<std::string>() + " " + f["confidence"].get<std::string>());
  }
  // "Soto Aguilera, Ruperto" must come back as written, comma and surname first. The heading
  // itself and the paragraph must add no entry.
  EXPECT_EQ(got,
            (std::vector<std::string>{"Wenceslao Ancaten Llanca media",
                                      "Soto Aguilera, Ruperto media", "Kalfu Nahuelhuen media"}))
      << result["findings"];
}

}  // namespace
}  // namespace xov
