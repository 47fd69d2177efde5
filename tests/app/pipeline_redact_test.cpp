/*
 * Redacts small generated PDFs and reopens the results to check their text, pictures, annotations,
 * metadata and audit report, and what is left on disk. The usual path is to build an input in a
 * temporary directory, measure where a value stands with rect_of, wrap that rectangle in a
 * finding, redact, and inspect the file named by outputPdf. The rectangle has to come from the
 * input, because after redaction the search has nothing left to find. Tests of the command line,
 * exit status or error JSON go through run_redact and a real engine process; the others call
 * redact_pdf directly. Several tests first assert something about the input, so that a later check
 * for absence cannot pass for the wrong reason.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/output_files.h"
#include "app/paths.h"
#include "app/pdf_utils.h"
#include "app/pipeline/internal.h"
#include "app/security.h"
#include "app/unicode.h"
#include "app/version.h"
#include "support/annots.h"
#include "support/support.h"

namespace xov {
namespace {

using testing::TempDir;

// The value that most tests here redact. Some checks look for parts of it, such as "12.345" or
// "678-5", so that a half-removed value fails too.
constexpr const char* kRut = "12.345.678-5";
constexpr const char* kMail = "juan.perez@example.cl";

// Where MuPDF's search places `needle` on a page of `path`, as a finding
// rectangle (page space, top-left origin).
Json rect_of(const std::string& path, int page, const std::string& needle) {
  // Findings count pages from 1 and load_page counts from 0, so page 1 of a finding loads index 0.
  pdf::Document doc = pdf::open_pdf(path);
  pdf::Page p = doc.load_page(page - 1);
  const std::vector<fz_quad> quads = p.search(needle);
  // Without a hit the rectangle would stay empty and the caller would redact nothing. Throwing
  // fails the test here, with the needle in the message.
  if (quads.empty()) throw std::runtime_error("not on the page: " + needle);
  // Starting from the empty rectangle makes the union cover the hits and nothing more. A value
  // that stood in two places would give one box spanning both, so the test pages hold each needle
  // once.
  fz_rect r = fz_empty_rect;
  for (const fz_quad& q : quads) r = fz_union_rect(r, fz_rect_from_quad(q));
  return {{"x", r.x0}, {"y", r.y0}, {"width", r.x1 - r.x0}, {"height", r.y1 - r.y0}};
}

// Builds a finding in the shape the engine reads. Page and rect are plain Json, so tests can pass
// strings, booleans or null in their place. The default status is an approved one; id and
// similarKey derive from the text, so two findings with the same text share them. "masked" stays
// empty, which lets the report test show that the engine works out the mask itself.
Json finding(const std::string& type, const std::string& text, const Json& page, const Json& rect,
             const std::string& status = "aprobado",
             const std::string& source = "deteccion_automatica") {
  return {{"id", "id-" + text},   {"type", type},
          {"text", text},         {"masked", ""},
          {"page", page},         {"rect", rect},
          {"confidence", "alta"}, {"status", status},
          {"source", source},     {"similarKey", type + ":" + text}};
}

// One Letter page: a name, a RUT and an e-mail address on three lines.
std::string sample_pdf(const TempDir& tmp, const std::string& name = "doc.pdf") {
  const std::string path = tmp.file(name);
  testing::write_lines_pdf(
      path, {{"Nombre: Juan Perez", std::string("RUT: ") + kRut, std::string("Correo: ") + kMail}});
  return path;
}

// Lists the names in a directory, subdirectories included, so a stray temporary file shows up in
// an exact comparison. It throws when the directory does not exist, so a call also requires that
// the engine created it.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  // The order of a directory_iterator is unspecified; sorting makes the lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// Runs the "redact" command in a child process and returns the JSON it prints. The findings travel
// through findings.json in the temporary directory, rewritten on each call and kept outside
// out_dir so that it does not appear in entries(out_dir).
Json run_redact(const std::string& input, const std::string& out_dir, const Json& findings,
                const TempDir& tmp, std::vector<std::string> extra = {}) {
  const std::string findings_path = tmp.file("findings.json");
  testing::write_file(findings_path, findings.dump());
  std::vector<std::string> args = {"redact", "--input",         input,        "--output-dir",
                                   out_dir,  "--findings-json", findings_path};
  args.insert(args.end(), extra.begin(), extra.end());
  const testing::RunResult r = testing::run_engine(args);
  // Refused or failed redactions are expected to exit with 0 as well: they are reported by "ok"
  // and "code" in the JSON, which the callers check. EXPECT is used because ASSERT cannot return
  // from a function that has a result.
  EXPECT_EQ(r.status, 0) << r.err;
  return Json::parse(r.out);
}

// Only the last extension is dropped, whatever its case: "Informe.final.PDF" gives
// "Informe.final_censurado.pdf" and "Informe.final_censurado_auditoria.json". The output directory
// is two levels deep and does not exist beforehand, so the engine has to create both.
TEST(Redact, EndToEndNamesOutputsAndReplacesThemOnASecondRun) {
  TempDir tmp;
  const std::string input = sample_pdf(tmp, "Informe.final.PDF");
  const std::string out = tmp.file("salida/nueva");
  const Json findings = Json::array({finding("RUT", kRut, 1, rect_of(input, 1, kRut))});

  const Json first = run_redact(input, out, findings, tmp);
  ASSERT_EQ(first.value("ok", false), true) << first.dump();
  const std::string pdf_path = out + "/Informe.final_censurado.pdf";
  const std::string audit_path = out + "/Informe.final_censurado_auditoria.json";
  EXPECT_EQ(first["outputPdf"], pdf_path);
  EXPECT_EQ(first["auditJson"], audit_path);
  EXPECT_EQ(first["validation"], Json::parse(R"({"ok": true, "warnings": [],
      "remainingTextMatches": 0, "metadataClean": true})"));
  // The exact list also shows that no temporary file was left beside the two outputs.
  EXPECT_EQ(entries(out), (std::vector<std::string>{"Informe.final_censurado.pdf",
                                                    "Informe.final_censurado_auditoria.json"}));
  const std::string text = testing::pdf_text(pdf_path);
  EXPECT_EQ(text.find(kRut), std::string::npos) << text;
  EXPECT_NE(text.find("Juan Perez"), std::string::npos) << text;

  // Junk under both output names: if the second run kept either file, the PDF would not open as
  // one or the report would not start as expected.
  testing::write_file(pdf_path, "viejo");
  testing::write_file(audit_path, "viejo");
  const Json second = run_redact(input, out, findings, tmp);
  ASSERT_EQ(second.value("ok", false), true) << second.dump();
  EXPECT_EQ(testing::pdf_text(pdf_path).find(kRut), std::string::npos);
  const std::string audit = testing::read_file(audit_path);
  // rfind with position 0 is a prefix test. It pins the two-space indent and archivo_original as
  // the first key, which parsing the JSON would not show.
  EXPECT_EQ(audit.rfind("{\n  \"archivo_original\": \"Informe.final.PDF\",\n", 0), 0u) << audit;
  EXPECT_EQ(Json::parse(audit)["numero_paginas"], 1);
  // Still two entries, so the second run replaced the files and added no numbered copy or backup.
  EXPECT_EQ(entries(out).size(), 2u);
}

// The audit's fingerprint of a value is keyed by the installation's key:
// the same on every run with that key, another with another key, and never
// the plain hash that anyone could try values against.
TEST(Redact, AuditHashesValuesUnderTheInstallationKey) {
  TempDir tmp;
  const std::string input = sample_pdf(tmp);
  const std::string findings_path = tmp.file("findings.json");
  testing::write_file(findings_path,
                      Json::array({finding("RUT", kRut, 1, rect_of(input, 1, kRut))}).dump());
  // Runs the engine under a changed environment and returns the hash from the report's first
  // event. Every call writes to the same output directory, so each report replaces the one before
  // and has to be read at once.
  auto hash_with = [&](const std::map<std::string, std::string>& env,
                       const std::vector<std::string>& unset) {
    const std::string out = tmp.file("out");
    const testing::RunResult r = testing::run_engine(
        {"redact", "--input", input, "--output-dir", out, "--findings-json", findings_path}, env,
        unset);
    EXPECT_EQ(r.status, 0) << r.err;
    const Json audit = Json::parse(testing::read_file(out + "/doc_censurado_auditoria.json"));
    return audit["eventos"][0]["valor_hash"].get<std::string>();
  };
  const std::string first = hash_with({{"XDG_CONFIG_HOME", tmp.file("a")}}, {});
  // The first run creates this key file below XDG_CONFIG_HOME, so it can be read only after that
  // run. Recomputing the hash from it shows that the stored key is the one really used.
  const std::string key = testing::read_file(tmp.file("a/xov-qel-engine/audit.key"));
  EXPECT_EQ(first, keyed_hash(key, kRut));
  EXPECT_NE(first, stable_hash(kRut));
  // The same configuration directory again: the key is reused, not made anew. The next call points
  // to another directory and so gets another key.
  EXPECT_EQ(hash_with({{"XDG_CONFIG_HOME", tmp.file("a")}}, {}), first);
  EXPECT_NE(hash_with({{"XDG_CONFIG_HOME", tmp.file("b")}}, {}), first);
  // Nowhere to keep a key: one for the run alone.
  const std::string homeless = hash_with({}, {"XDG_CONFIG_HOME", "HOME"});
  // Without XDG_CONFIG_HOME and HOME the run still succeeds and gives a hash of the usual form, 16
  // characters long.
  EXPECT_EQ(homeless.size(), 16u);
  EXPECT_NE(homeless, first);
}

TEST(Redact, NoAuditJsonWritesOnlyThePdf) {
  TempDir tmp;
  const std::string input = sample_pdf(tmp);
  const std::string out = tmp.file("out");
  const Json r =
      run_redact(input, out, Json::array({finding("RUT", kRut, 1, rect_of(input, 1, kRut))}), tmp,
                 {"--no-audit-json"});
  // The key stays in the result with an empty string, so a reader of the JSON need not handle its
  // absence.
  EXPECT_EQ(r["auditJson"], "");
  EXPECT_EQ(entries(out), std::vector<std::string>{"doc_censurado.pdf"});
}

// Seven findings cover the ways one can be counted: three approved automatic ones, one modified by
// hand, one rejected and two pending. The second and fourth name text that is not in the document
// and areas where nothing stands, yet they count as redactions like the others.
TEST(Redact, SevenFindingAuditReportEndToEnd) {
  TempDir tmp;
  const std::string input = sample_pdf(tmp, "Informe a\xC3\xB1o.pdf");
  const std::string out = tmp.file("out");
  // The rejected and pending findings below borrow this rectangle; their status keeps them from
  // being counted as redactions, not their place.
  const Json rut = rect_of(input, 1, kRut);
  Json findings = Json::array({
      finding("RUT", kRut, 1, rut),
      finding("RUT", "11.111.111-1", 1, {{"x", 300}, {"y", 600}, {"width", 10}, {"height", 10}}),
      finding("correo", kMail, 1, rect_of(input, 1, kMail)),
      finding("direccion", "Av. Siempre Viva 742", 1,
              {{"x", 300}, {"y", 650}, {"width", 10}, {"height", 10}}, "modificado", "manual"),
      finding("RUT", "9.876.543-3", 1, rut, "rechazado"),
      finding("correo", "otro@example.cl", 1, rut, "pendiente"),
      finding("telefono", "+56 9 1234 5678", 1, rut, "pendiente"),
  });
  const Json r = run_redact(input, out, findings, tmp, {"--ocr-applied"});
  ASSERT_EQ(r.value("ok", false), true) << r.dump();
  const std::string raw = testing::read_file(r["auditJson"].get<std::string>());
  // Non-ASCII as itself, no line break at the end.
  EXPECT_NE(raw.find("\"archivo_original\": \"Informe a\xC3\xB1o.pdf\""), std::string::npos);
  // back() needs a non-empty string; the find just above has already looked for the file name in
  // it.
  EXPECT_NE(raw.back(), '\n');
  const Json report = Json::parse(raw);
  EXPECT_EQ(report["archivo_salida"], "Informe a\xC3\xB1o_censurado.pdf");
  EXPECT_EQ(report["version_aplicacion"], kAppVersion);
  EXPECT_EQ(report["ocr_aplicado"], true);
  // The total takes in every finding, while the three counts below add up to 3 + 1 + 1 = 5. The
  // two pending findings appear in the total and among the events but have no count of their own.
  EXPECT_EQ(report["cantidad_hallazgos_detectados"], 7);
  EXPECT_EQ(report["cantidad_censuras_automaticas"], 3);
  EXPECT_EQ(report["cantidad_censuras_manuales"], 1);
  EXPECT_EQ(report["cantidad_hallazgos_rechazados"], 1);
  // The redacted types are tallied over approved and modified findings alike: two RUT, one correo,
  // one direccion. The rejected RUT and the pending correo and telefono are left out.
  EXPECT_EQ(report["tipos_datos_censurados"].dump(), R"({"RUT":2,"correo":1,"direccion":1})");
  std::vector<std::string> actions;
  for (const Json& e : report["eventos"]) actions.push_back(e["accion"]);
  // One event for each finding, in the order they were given. "aprobado" and "modificado" both
  // come out as "censurado"; the other statuses keep their own word.
  EXPECT_EQ(actions, (std::vector<std::string>{"censurado", "censurado", "censurado", "censurado",
                                               "rechazado", "pendiente", "pendiente"}));
  // The finding's own "masked" was empty, so this mask was derived from the text: the first group
  // and the check digit stay, and the digits between become asterisks.
  EXPECT_EQ(report["eventos"][0]["valor_enmascarado"], "12.***.***-5");
  // The report stores the same validation object that the caller receives, so the two cannot
  // disagree.
  EXPECT_EQ(report["resultado_validacion_final"], r["validation"]);
  // The full value must not appear anywhere in the raw report; it is represented by its mask and
  // its keyed hash.
  EXPECT_EQ(raw.find(kRut), std::string::npos);
}

// An empty array, an empty object and an empty string all mean "no findings". Statuses are
// compared exactly, so "Aprobado" with a capital is not approved. An approved finding whose rect
// is missing, empty or null is passed over without an error, unlike the malformed rectangles of
// the next test.
TEST(Redact, NothingApprovedLeavesOnlyTheDirectory) {
  TempDir tmp;
  const std::string input = sample_pdf(tmp);
  const Json rect = rect_of(input, 1, kRut);
  Json no_rect = finding("RUT", kRut, 1, rect);
  no_rect.erase("rect");
  const Json cases[] = {
      Json::array(),
      Json::object(),
      "",
      Json::array({finding("RUT", kRut, 1, rect, "pendiente"),
                   finding("RUT", kRut, 1, rect, "rechazado"),
                   finding("RUT", kRut, 1, rect, "Aprobado"), no_rect,
                   finding("RUT", kRut, 1, Json::object()), finding("RUT", kRut, 1, nullptr)}),
  };
  int k = 0;
  for (const Json& findings : cases) {
    // A fresh path two levels deep for each case, so the directory found afterwards was made by
    // that very run.
    const std::string out = tmp.file("vacio" + std::to_string(k++) + "/a/b");
    const Json r = run_redact(input, out, findings, tmp);
    // Comparing the dump pins the key order and the exact message as well as the values.
    EXPECT_EQ(r.dump(), R"({"ok":false,"error":"No hay censuras aprobadas para aplicar.",)"
                        R"("code":"no_redactions"})");
    // Asserted first, because entries would throw on a missing directory.
    ASSERT_TRUE(std::filesystem::is_directory(out)) << findings.dump();
    EXPECT_TRUE(entries(out).empty()) << findings.dump();
  }
}

// One malformed approved finding fails the whole request, even beside a valid one. A boolean is
// not taken as a number for a page or a width, the string "2.5" is not a whole page, and a
// non-empty object is not a list, although an empty one passes as no findings.
TEST(Redact, MalformedFindingsFailBeforeAnythingIsWritten) {
  TempDir tmp;
  const std::string input = sample_pdf(tmp);
  const Json rect = rect_of(input, 1, kRut);
  Json bad_x = rect;
  bad_x["x"] = "abc";
  Json no_height = rect;
  no_height.erase("height");
  Json bool_width = rect;
  bool_width["width"] = true;
  const Json cases[] = {
      Json::array({finding("RUT", kRut, true, rect)}),
      Json::array({finding("RUT", kRut, "2.5", rect)}),
      Json::array({finding("RUT", kRut, nullptr, rect)}),
      Json::array({finding("RUT", kRut, 1, bad_x)}),
      Json::array({finding("RUT", kRut, 1, no_height)}),
      Json::array({finding("RUT", kRut, 1, bool_width)}),
      Json::array({finding("RUT", kRut, 1, "abc")}),
      Json::array({finding("RUT", kRut, 1, rect), 7}),
      Json::object({{"status", "aprobado"}}),
      "texto",
      42,
  };
  int k = 0;
  for (const Json& findings : cases) {
    const std::string out = tmp.file("out" + std::to_string(k++));
    const Json r = run_redact(input, out, findings, tmp);
    EXPECT_EQ(r.value("code", ""), "unexpected_error") << findings.dump() << " -> " << r.dump();
    // The output directory exists by now, or entries would throw, but nothing has been written
    // into it.
    EXPECT_TRUE(entries(out).empty()) << findings.dump();
  }
}

// Numbers are cut to whole pages, so 1.9 means page 1, and strings may carry spaces and a sign, as
// in " +1 ". Values that name no page of this one-page file (0, 2, -0.5 or a missing page) are no
// error: the output is written with the RUT still in it, and validation reports that.
TEST(Redact, PageValuesAreConvertedAsWholePageNumbers) {
  TempDir tmp;
  const std::string input = sample_pdf(tmp);
  const Json rect = rect_of(input, 1, kRut);
  Json missing = finding("RUT", kRut, 1, rect);
  missing.erase("page");
  struct Case {
    Json item;
    bool redacted;
  } cases[] = {
      {finding("RUT", kRut, 1.9, rect), true},
      {finding("RUT", kRut, "1", rect), true},
      {finding("RUT", kRut, " +1 ", rect), true},
      {finding("RUT", kRut, 0, rect), false},
      {finding("RUT", kRut, 2, rect), false},
      {finding("RUT", kRut, -0.5, rect), false},
      {missing, false},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string out = tmp.file(std::string("p").append(std::to_string(k++)));
    const Json r = redact_pdf(input, out, Json::array({c.item}), false, false, "estandar");
    EXPECT_EQ(r["validation"]["ok"], c.redacted) << c.item["page"].dump();
    // The input holds the value once, so a finding that reached no page leaves exactly one match.
    EXPECT_EQ(r["validation"]["remainingTextMatches"], c.redacted ? 0 : 1);
  }
}

// The area lies on an empty part of the page, so the RUT survives. "ok" stays true because the
// file was produced; the surviving text is reported under "validation". The coordinates also show
// that numeric strings are accepted, with spaces (" 700.5 ") or an exponent ("1e1" is 10).
TEST(Redact, RectangleThatMissesItsTextLeavesAWarning) {
  TempDir tmp;
  const std::string input = sample_pdf(tmp);
  const Json r = redact_pdf(
      input, tmp.file("out"),
      Json::array({finding("RUT", kRut, 1,
                           {{"x", "400"}, {"y", " 700.5 "}, {"width", 20}, {"height", "1e1"}})}));
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["validation"].dump(),
            R"({"ok":false,"warnings":["Advertencia: se encontro texto coincidente con RUT )"
            R"(censurado en la capa de texto del PDF final."],"remainingTextMatches":1,)"
            R"("metadataClean":true})");
}

// Describes the RUT's rectangle from its opposite corner. For example, x 100 with width 50 becomes
// x 150 with width -50, and both cover 100 to 150. If the extents were not normalised, the area
// would be empty or on the wrong side and the text would remain.
TEST(Redact, NegativeExtentsCoverTheRectangleTheyDescribe) {
  TempDir tmp;
  const std::string input = sample_pdf(tmp);
  const Json r = rect_of(input, 1, kRut);
  const double w = r["width"], h = r["height"];
  const Json flipped = {{"x", r["x"].get<double>() + w},
                        {"y", std::to_string(r["y"].get<double>() + h)},
                        {"width", -w},
                        {"height", -h}};
  const Json out =
      redact_pdf(input, tmp.file("out"), Json::array({finding("RUT", kRut, 1, flipped)}), false,
                 false, "estandar");
  EXPECT_EQ(out["validation"]["ok"], true) << out.dump();
}

TEST(Redact, TextUnderAreasIsGoneAndAreasArePaintedBlack) {
  // Also on a page rotated by 90 degrees: rectangles are in MuPDF's page
  // space, which includes the rotation.
  for (const int rotate : {0, 90}) {
    TempDir tmp;
    const std::string input = tmp.file("doc.pdf");
    {
      testing::PdfBuilder b;
      const int p = b.add_page(612, 792, rotate);
      b.text(p, 72, 100, "Paciente: Maria Soto");
      // "vigente" shares the line with the RUT, so the test can tell removing the area's text from
      // removing the whole line.
      b.text(p, 72, 130, std::string("RUT ") + kRut + " vigente");
      b.text(p, 72, 160, std::string("Escribir a ") + kMail);
      b.save(input);
    }
    const Json rut = rect_of(input, 1, kRut);
    const Json mail = rect_of(input, 1, kMail);
    for (const char* mode : {"estandar", "compacta"}) {
      const std::string out = tmp.file(mode);
      // "modificado" is redacted just as "aprobado" is.
      const Json r = redact_pdf(input, out,
                                Json::array({finding("RUT", kRut, 1, rut),
                                             finding("correo", kMail, 1, mail, "modificado")}),
                                false, true, mode);
      SCOPED_TRACE(std::string(mode) + " rotate " + std::to_string(rotate));
      EXPECT_EQ(r["validation"]["ok"], true) << r.dump();
      const std::string pdf = r["outputPdf"];
      const std::string text = testing::pdf_text(pdf);
      EXPECT_EQ(text.find("12.345"), std::string::npos) << text;
      EXPECT_EQ(text.find("example.cl"), std::string::npos) << text;
      EXPECT_NE(text.find("Paciente: Maria Soto"), std::string::npos) << text;
      EXPECT_NE(text.find("vigente"), std::string::npos) << text;
      // Searches the PDF's streams, because a black box drawn over text that is still stored would
      // look right on the page. The next check finds "Paciente" the same way, which shows that
      // this search can see text kept in the output.
      EXPECT_FALSE(testing::any_stream_contains(pdf, kRut));
      EXPECT_TRUE(testing::any_stream_contains(pdf, "Paciente"));
      // The centre of the RUT's rectangle. No conversion is needed on the rotated page, since both
      // rect_of and pixel_at work in page space.
      const double cx = rut["x"].get<double>() + rut["width"].get<double>() / 2;
      const double cy = rut["y"].get<double>() + rut["height"].get<double>() / 2;
      const testing::Rgb px = testing::pixel_at(pdf, 0, cx, cy);
      EXPECT_EQ(px.r + px.g + px.b, 0);
      EXPECT_EQ(testing::page_extras(pdf, 0).annots, 0);  // no redaction mark left
    }
  }
}

// A picture of 100 by 100 pixels drawn 200 points wide, so one pixel covers 2 points. The 50-point
// area therefore hides columns 0 to 24 and leaves 25 to 99. The sampled columns keep clear of that
// border: 20 is the last one inside and 30 the first outside.
TEST(Redact, ImagePixelsUnderAnAreaAreBlankedAndTheRestKept) {
  TempDir tmp;
  const std::string input = tmp.file("img.pdf");
  {
    testing::PdfBuilder b;
    const int p = b.add_page();
    std::vector<unsigned char> red;
    for (int i = 0; i < 100 * 100; ++i) red.insert(red.end(), {220, 30, 30});
    // The last argument gives two corners, not a corner and a size: the picture spans 100 to 300
    // both ways.
    b.image(p, 100, 100, red, {100, 100, 300, 300});
    b.save(input);
  }
  // The left quarter of the picture (page x 100 to 150).
  const Json area = {{"x", 100}, {"y", 100}, {"width", 50}, {"height", 200}};
  for (const char* mode : {"estandar", "compacta"}) {
    SCOPED_TRACE(mode);
    const std::string out = tmp.file(mode);
    const Json r =
        redact_pdf(input, out, Json::array({finding("qr", "", 1, area)}), false, false, mode);
    const std::string pdf = r["outputPdf"];
    const std::vector<testing::PdfImage> images = testing::page_images(pdf, 0);
    ASSERT_EQ(images.size(), 1u);
    const testing::PdfImage& img = images[0];
    ASSERT_EQ(img.width, 100);
    auto at = [&](int x, int y) {
      // Rows are packed without padding at three bytes a pixel, so pixel (x, y) starts at (y *
      // width + x) * 3.
      const unsigned char* s = &img.rgb[static_cast<std::size_t>((y * img.width + x) * 3)];
      return testing::Rgb{s[0], s[1], s[2]};
    };
    for (const int y : {0, 50, 99}) {
      for (const int x : {0, 10, 20}) {
        const testing::Rgb v = at(x, y);
        // Looks at the stored picture, not the page, and asks only that the red is gone: which
        // colour the blanking leaves is not fixed here.
        EXPECT_FALSE(v.r == 220 && v.g == 30 && v.b == 30) << x << "," << y;
      }
      for (const int x : {30, 60, 99}) {
        const testing::Rgb v = at(x, y);
        EXPECT_TRUE(v.r == 220 && v.g == 30 && v.b == 30) << x << "," << y;
      }
    }
    // On the rendered page, x 120 is under the black box and x 250 is untouched red.
    EXPECT_EQ(testing::pixel_at(pdf, 0, 120, 200).r, 0);
    EXPECT_EQ(testing::pixel_at(pdf, 0, 250, 200).r, 220);
  }
  // "maxima": the page's picture (150 pixels per inch) is black over the
  // whole area, up to its edges, and keeps the image elsewhere; JPEG leaves
  // a little ringing.
  const Json r = redact_pdf(input, tmp.file("maxima"), Json::array({finding("qr", "", 1, area)}),
                            false, false, "maxima");
  const std::vector<testing::PdfImage> pictures = testing::page_images(r["outputPdf"], 0);
  ASSERT_EQ(pictures.size(), 1u);
  const testing::PdfImage& pic = pictures[0];
  auto sum = [&](double x_pt, double y_pt) {
    // Points to pixels at 150 per inch. The area starts at 100 * 150 / 72 = 208.33, and the sample
    // at 100.3 lands in pixel 208, which the area covers only in part. Its being black shows that
    // the area is rounded outwards there.
    const int x = static_cast<int>(x_pt * 150 / 72);
    const int y = static_cast<int>(y_pt * 150 / 72);
    const unsigned char* s = &pic.rgb[static_cast<std::size_t>((y * pic.width + x) * 3)];
    return s[0] + s[1] + s[2];
  };
  for (const double x : {100.3, 125.0, 149.7}) {
    for (const double y : {100.3, 200.0, 299.7}) EXPECT_LT(sum(x, y), 40) << x << "," << y;
  }
  // Untouched red sums to 220 + 30 + 30 = 280, so 200 leaves room for JPEG loss while telling it
  // clearly from black.
  EXPECT_GT(sum(160, 200), 200);
  EXPECT_GT(sum(250, 200), 200);
}

TEST(Redact, PictureExactlyUnderAnAreaGoesWholeBesideOtherAreas) {
  // All of a page's areas travel in one redaction mark; a picture that one
  // of them covers edge to edge is still dropped whole, not blanked, and
  // text between two areas stays.
  for (const int rotate : {0, 90}) {
    SCOPED_TRACE(rotate);
    TempDir tmp;
    const std::string input = tmp.file("img.pdf");
    {
      testing::PdfBuilder b;
      const int p = b.add_page(612, 792, rotate);
      std::vector<unsigned char> red;
      for (int i = 0; i < 40 * 40; ++i) red.insert(red.end(), {220, 30, 30});
      b.image(p, 40, 40, red, {100, 100, 200, 200});
      // Three pieces on one line: the values on either side are redacted, and "vigente" between
      // them must stay even though both areas belong to the same mark.
      b.text(p, 72, 400, std::string("RUT ") + kRut + " vigente " + kMail);
      b.save(input);
    }
    // The picture's place in page space (rotation included), as an
    // analysis would report it.
    fz_rect picture{};
    {
      pdf::Document doc = pdf::open_pdf(input);
      pdf::Page page = doc.load_page(0);
      pdf_page* pp = page.pdf();
      pdf::guard([&] {
        fz_matrix ctm;
        pdf_page_transform(pdf::ctx(), pp, nullptr, &ctm);
        // This rectangle is in PDF user space, with its origin at the bottom left: the picture's
        // top edge at 100 is 792 - 100 = 692 there, and its bottom edge at 200 is 592. The page
        // matrix takes it to page space, rotation included.
        picture = fz_transform_rect({100, 592, 200, 692}, ctm);
      });
    }
    const Json whole = {{"x", picture.x0},
                        {"y", picture.y0},
                        {"width", picture.x1 - picture.x0},
                        {"height", picture.y1 - picture.y0}};
    const Json r = redact_pdf(
        input, tmp.file("out"),
        Json::array({finding("RUT", kRut, 1, rect_of(input, 1, kRut)), finding("qr", "", 1, whole),
                     finding("correo", kMail, 1, rect_of(input, 1, kMail))}),
        false, false, "estandar");
    const std::string pdf = r["outputPdf"];
    // No picture is left on the page at all, rather than one with blank pixels.
    EXPECT_TRUE(testing::page_images(pdf, 0).empty());
    const std::string text = testing::pdf_text(pdf);
    EXPECT_NE(text.find("vigente"), std::string::npos) << text;
    EXPECT_EQ(text.find("12.345"), std::string::npos) << text;
    EXPECT_EQ(text.find("example.cl"), std::string::npos) << text;
  }
}

// OCR of a picture file (JPEG or PNG) with the installed Tesseract.
std::string ocr(const std::string& picture) {
  // "-" sends the recognised text to standard output. "spa" needs Tesseract's Spanish data, and
  // the OpenMP limit keeps the run to one thread.
  return testing::run_process({"/usr/bin/tesseract", picture, "-", "-l", "spa"},
                              {{"OMP_THREAD_LIMIT", "1"}})
      .out;
}

TEST(Redact, BlankedJpegStaysJpegNoLargerAndTheValueIsUnreadable) {
  if (!testing::exists("/usr/bin/tesseract")) GTEST_SKIP() << "tesseract is not installed";
  TempDir tmp;
  // A scanned page: a text page rendered at 200 pixels per inch and stored
  // as one JPEG picture of quality 80.
  const std::string text_pdf = tmp.file("texto.pdf");
  {
    testing::PdfBuilder b;
    const int p = b.add_page();
    b.text(p, 72, 120, "Expediente reservado", 18);
    b.text(p, 72, 160, std::string("RUT: ") + kRut, 18);
    b.save(text_pdf);
  }
  // 200 pixels per inch over 72 points per inch. A Letter page of 612 by 792 points becomes 1700
  // by 2200 pixels, the size asserted again on the redacted picture.
  const double zoom = 200.0 / 72;
  std::string source;
  {
    pdf::Document doc = pdf::open_pdf(text_pdf);
    pdf::Page page = doc.load_page(0);
    const pdf::PixmapHandle pix = pdf::render_rgb(page, zoom);
    const output::Jpeg j = output::encode_jpeg(pix.get(), 80);
    source.assign(reinterpret_cast<const char*>(j.data.get()), j.size);
  }
  const std::string scan = tmp.file("escaneo.pdf");
  {
    testing::PdfBuilder b;
    b.jpeg(b.add_page(), source, {0, 0, 612, 792});
    b.save(scan);
  }
  ASSERT_EQ(testing::page_images(scan, 0).at(0).filter, "DCTDecode");
  testing::write_file(tmp.file("fuente.jpg"), source);
  // Tesseract must be able to read the value in the source picture; otherwise not finding it later
  // would prove nothing.
  ASSERT_NE(ocr(tmp.file("fuente.jpg")).find("345.678"), std::string::npos);

  // The scan has no text to search, so the place is measured on the text PDF it was made from.
  // Both pages have the same size, so the coordinates carry over.
  const Json rut = rect_of(text_pdf, 1, kRut);
  const double x0 = rut["x"], y0 = rut["y"];
  const double x1 = x0 + rut["width"].get<double>(), y1 = y0 + rut["height"].get<double>();
  for (const char* mode : {"estandar", "compacta"}) {
    SCOPED_TRACE(mode);
    const Json r = redact_pdf(scan, tmp.file(mode), Json::array({finding("RUT", kRut, 1, rut)}),
                              false, false, mode);
    const std::string pdf = r["outputPdf"];
    EXPECT_LE(std::filesystem::file_size(pdf), std::filesystem::file_size(scan));
    const std::vector<testing::PdfImage> images = testing::page_images(pdf, 0);
    ASSERT_EQ(images.size(), 1u);
    const testing::PdfImage& img = images[0];
    EXPECT_EQ(img.filter, "DCTDecode");
    // The picture keeps its full resolution: a smaller output must not come from scaling the scan
    // down.
    ASSERT_EQ(img.width, 1700);
    ASSERT_EQ(img.height, 2200);
    // Inside the area the picture itself is blank (white; the black box is
    // drawn over it), up to a couple of pixels of JPEG ringing at its edges.
    const double s = img.width / 612.0;
    // Samples every third pixel of the area in both directions, starting 2 pixels inside its
    // edges. The scale is 1700 / 612, about 2.78 pixels a point.
    for (double y = y0 * s + 2; y < y1 * s - 2; y += 3) {
      for (double x = x0 * s + 2; x < x1 * s - 2; x += 3) {
        const unsigned char* px =
            &img.rgb[(static_cast<std::size_t>(y) * 1700 + static_cast<std::size_t>(x)) * 3];
        // White sums to 765; requiring more than 600 allows for JPEG noise but would catch the
        // strokes of dark digits.
        ASSERT_GT(px[0] + px[1] + px[2], 3 * 200) << x << "," << y;
      }
    }
    // Neither the picture nor the page shows the value; the rest still reads.
    const std::string picture = tmp.file(std::string(mode) + ".jpg");
    // The stream's raw bytes form a complete JPEG file, since the filter was checked to be
    // DCTDecode. OCR thus sees the embedded picture without the box drawn over it.
    testing::write_file(picture, img.raw);
    const std::string page_png = tmp.file(std::string(mode) + ".png");
    {
      pdf::Document doc = pdf::open_pdf(pdf);
      pdf::Page page = doc.load_page(0);
      const pdf::PixmapHandle pix = pdf::render_rgb(page, zoom);
      fz_pixmap* raw = pix.get();
      const char* path = page_png.c_str();
      pdf::guard([&] { fz_save_pixmap_as_png(pdf::ctx(), raw, path); });
    }
    for (const std::string& file : {picture, page_png}) {
      const std::string read = ocr(file);
      EXPECT_NE(read.find("Expediente"), std::string::npos) << file << ": " << read;
      // The parts overlap, so OCR that recovers only one end of the value still fails the test.
      // The "Expediente" check above guards against a page that reads as nothing.
      for (const char* part : {"12.345", "345.678", "678-5"}) {
        EXPECT_EQ(read.find(part), std::string::npos) << file << ": " << read;
      }
    }
  }
}

// Both pages carry annotations and links, but the single finding is on page 1. Page 2 is cleaned
// too, so the removal does not depend on a page having an area. The text field stands on page 2
// and must keep its value.
TEST(Redact, AnnotationsAndLinksGoFromEveryPageFormFieldsStay) {
  TempDir tmp;
  const std::string input = tmp.file("form.pdf");
  {
    testing::PdfBuilder b;
    for (int i = 0; i < 2; ++i) {
      const int p = b.add_page();
      b.text(p, 72, 100, std::string("RUT ") + kRut);
    }
    pdf_document* d = b.doc();
    for (int i = 0; i < 2; ++i) {
      testing::add_annot(d, i, "Text", {400, 72, 420, 92});
      testing::add_annot(d, i, "Square", {400, 142, 500, 192});
      testing::add_annot(d, i, "Highlight", {72, 92, 200, 112});
      testing::add_link(d, i, {72, 272, 200, 292}, "https://example.cl/a");
      testing::add_link(d, i, {72, 322, 200, 342}, "https://example.cl/b");
    }
    testing::add_text_field(d, 1, {72, 462, 300, 492}, "nombre", "Maria");
    b.save(input);
  }
  ASSERT_EQ(testing::page_extras(input, 1).links, 2);
  // The second page also holds the form field, yet 3 are counted: widgets are counted apart from
  // the other annotations.
  ASSERT_EQ(testing::page_extras(input, 1).annots, 3);
  for (const char* mode : {"estandar", "compacta"}) {
    SCOPED_TRACE(mode);
    const Json r = redact_pdf(input, tmp.file(mode),
                              Json::array({finding("RUT", kRut, 1, rect_of(input, 1, kRut))}),
                              false, false, mode);
    const std::string pdf = r["outputPdf"];
    for (int i = 0; i < 2; ++i) {
      const testing::PageExtras e = testing::page_extras(pdf, i);
      EXPECT_EQ(e.annots, 0) << "page " << i;
      EXPECT_EQ(e.links, 0) << "page " << i;
      EXPECT_EQ(e.widgets, i == 1 ? 1 : 0) << "page " << i;
    }
    EXPECT_EQ(testing::field_value(pdf, "nombre"), "Maria");
  }
}

// Fills both places where a PDF keeps metadata, the Info dictionary and the XMP stream, and
// expects both to be empty whichever way the output is written.
TEST(Redact, MetadataIsEmptyAfterReopeningInEveryMode) {
  TempDir tmp;
  const std::string input = tmp.file("meta.pdf");
  {
    testing::PdfBuilder b;
    const int p = b.add_page();
    b.text(p, 72, 100, std::string("RUT ") + kRut);
    pdf_document* d = b.doc();
    testing::set_info(d, "Title", "Sumario de Maria Soto");
    testing::set_info(d, "Author", "Juan Perez");
    testing::set_info(d, "Producer", "Oficina");
    testing::set_xmp(d, "<x:xmpmeta>Maria Soto</x:xmpmeta>");
    b.save(input);
  }
  for (const char* mode : {"estandar", "compacta", "maxima"}) {
    SCOPED_TRACE(mode);
    const Json r = redact_pdf(input, tmp.file(mode),
                              Json::array({finding("RUT", kRut, 1, rect_of(input, 1, kRut))}),
                              false, false, mode);
    const std::string pdf = r["outputPdf"];
    EXPECT_EQ(r["validation"]["metadataClean"], true);
    // Covers keys the input never had as well. Producer and Creator have to be empty too, so the
    // writer may not enter its own name.
    for (const char* key : {"Title", "Author", "Subject", "Keywords", "Creator", "Producer"}) {
      EXPECT_EQ(testing::info_entry(pdf, key), "") << key;
    }
    EXPECT_FALSE(testing::has_xmp(pdf));
    // Reads the file's raw bytes, so an uncompressed leftover object would show even if nothing
    // refers to it any more.
    EXPECT_EQ(testing::read_file(pdf).find("Maria Soto"), std::string::npos);
  }
}

TEST(Redact, OutputIsNeverEncrypted) {
  TempDir tmp;
  const std::string input = tmp.file("locked.pdf");
  {
    testing::PdfBuilder b;
    b.text(b.add_page(), 72, 100, std::string("RUT ") + kRut);
    b.save(input, "", "propietario");  // opens without a password
  }
  for (const char* mode : {"estandar", "compacta", "maxima"}) {
    const Json r = redact_pdf(input, tmp.file(mode),
                              Json::array({finding("RUT", kRut, 1, rect_of(input, 1, kRut))}),
                              false, false, mode);
    pdf::Document doc = pdf::open_pdf(r["outputPdf"]);
    // Starts as an empty string, so a lookup that writes nothing would fail the comparison with
    // "None" instead of passing.
    char method[64] = {0};
    fz_document* d = doc.get();
    pdf::guard([&] { fz_lookup_metadata(pdf::ctx(), d, FZ_META_ENCRYPTION, method, 64); });
    EXPECT_STREQ(method, "None") << mode;
  }
}

TEST(Redact, MaximaGivesOneJpegPerPageAndNoTextLayer) {
  TempDir tmp;
  const std::string input = tmp.file("raster.pdf");
  {
    testing::PdfBuilder b;
    b.text(b.add_page(), 72, 100, std::string("RUT ") + kRut + " y mas texto");
    b.text(b.add_page(612, 792, 90), 72, 100, "Segunda pagina");
    // A form field under a redaction area: form fields are drawn over the
    // page's content, so over the area's black box too.
    testing::add_text_field(b.doc(), 0, {300, 252, 500, 292}, "rut", kRut);
    b.save(input);
  }
  // Makes sure that the field is painted at this point in the input: the black found there at the
  // end must come from the redaction, not from an empty field.
  ASSERT_EQ(testing::pixel_at(input, 0, 400, 272).b, 0);  // yellow
  // The field's own rectangle, given as corners 300,252 and 500,292 above, turned into a place and
  // a size.
  const Json field_area = {{"x", 300}, {"y", 252}, {"width", 200}, {"height", 40}};
  const Json r = redact_pdf(input, tmp.file("out"),
                            Json::array({finding("RUT", kRut, 1, rect_of(input, 1, kRut)),
                                         finding("RUT", kRut, 1, field_area)}),
                            false, true, "maxima");
  const std::string pdf = r["outputPdf"];
  EXPECT_EQ(r["validation"]["ok"], true) << r.dump();
  EXPECT_EQ(entries(tmp.file("out")).size(), 2u);
  // Text extraction may still give line breaks for a page without text, so they are trimmed before
  // the comparison.
  EXPECT_EQ(text::trim(testing::pdf_text(pdf)), "");
  pdf::Document doc = pdf::open_pdf(pdf);
  ASSERT_EQ(doc.page_count(), 2);
  const struct {
    float w, h;
    int px_w, px_h;
  } expected[] = {{612, 792, 1275, 1650}, {792, 612, 1650, 1275}};
  // Page sizes stay in points while the pictures have 150 pixels per inch: 612 * 150 / 72 = 1275
  // and 792 * 150 / 72 = 1650. The second input page is rotated by 90 degrees, so its sides are
  // swapped: the rotation has become part of the page's size.
  for (int i = 0; i < 2; ++i) {
    const fz_rect b = doc.load_page(i).bounds();
    EXPECT_EQ(b.x1 - b.x0, expected[i].w);
    EXPECT_EQ(b.y1 - b.y0, expected[i].h);
    const std::vector<testing::PdfImage> images = testing::page_images(pdf, i);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].width, expected[i].px_w);
    EXPECT_EQ(images[0].height, expected[i].px_h);
    EXPECT_EQ(images[0].filter, "DCTDecode");
    // FF D8 is the marker that opens every JPEG file; the picture is stored as JPEG data with no
    // second filter around it.
    EXPECT_EQ(images[0].raw.substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(testing::page_font_count(pdf, i), 0);
  }
  // The picture shows the black area where the RUT stood.
  const Json rut = rect_of(input, 1, kRut);
  const testing::Rgb px = testing::pixel_at(
      pdf, 0, rut["x"].get<double>() + 5, rut["y"].get<double>() + rut["height"].get<double>() / 2);
  // The black is inside a JPEG here, so the sum is given some room instead of having to be 0.
  EXPECT_LT(px.r + px.g + px.b, 60);
  const testing::Rgb field = testing::pixel_at(pdf, 0, 400, 272);
  EXPECT_LT(field.r + field.g + field.b, 60);
}

// Leaving out the mode gives "compacta", as the first call shows. Mode names are compared exactly:
// "MAXIMA" is not "maxima", so it falls back to "estandar" and keeps its text layer instead of
// becoming a picture.
TEST(Redact, CompactaPacksObjectStreamsAndOtherModesFollowEstandar) {
  TempDir tmp;
  const std::string input = sample_pdf(tmp);
  const Json findings = Json::array({finding("RUT", kRut, 1, rect_of(input, 1, kRut))});
  const std::string compacta = redact_pdf(input, tmp.file("c"), findings)["outputPdf"];
  const std::string estandar =
      redact_pdf(input, tmp.file("e"), findings, false, false, "estandar")["outputPdf"];
  const std::string other =
      redact_pdf(input, tmp.file("o"), findings, false, false, "MAXIMA")["outputPdf"];
  EXPECT_NE(testing::read_file(compacta).find("/ObjStm"), std::string::npos);
  // Every stream of "compacta" is compressed (MuPDF writes them plain and
  // the rewrite deflates each once), and reads back as "estandar"'s text.
  {
    pdf::Document doc = pdf::open_pdf(compacta);
    pdf_document* d = doc.pdf();
    int streams = 0, plain = 0;
    pdf::guard([&] {
      fz_context* c = pdf::ctx();
      // Object 0 heads the list of free objects and is never a real one, so the loop starts at 1.
      for (int num = 1; num < pdf_xref_len(c, d); ++num) {
        if (!pdf_obj_num_is_stream(c, d, num)) continue;
        pdf_obj* o = pdf_load_object(c, d, num);
        ++streams;
        // A stream without a Filter entry is stored uncompressed.
        if (!pdf_dict_get(c, o, PDF_NAME(Filter))) ++plain;
        pdf_drop_obj(c, o);
      }
    });
    // Having no plain streams would mean nothing if the loop had met none, so at least three must
    // have been seen.
    EXPECT_GT(streams, 2);
    EXPECT_EQ(plain, 0);
  }
  EXPECT_EQ(testing::pdf_text(compacta), testing::pdf_text(estandar));
  EXPECT_EQ(testing::read_file(estandar).find("/ObjStm"), std::string::npos);
  EXPECT_EQ(testing::read_file(other).find("/ObjStm"), std::string::npos);
  EXPECT_NE(testing::pdf_text(other).find("Juan Perez"), std::string::npos);
}

TEST(Redact, CompactaKeepsPngPredictedPicturesPixelForPixel) {
  // Producers that embed PNG files store their rows as they are, under Flate
  // with a PNG /Predictor; compacta recompresses them from their pixels.
  TempDir tmp;
  const int w = 37, h = 23;
  std::vector<unsigned char> rgb(static_cast<std::size_t>(w * h * 3));
  // A pattern with little repetition but fixed values: byte 15 is 225 and byte 16 is 256 % 251 =
  // 5. A shifted or swapped row or channel would show in the comparison.
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>(i * i % 251);
  testing::PdfBuilder b;
  b.add_page();
  b.text(0, 72, 100, std::string("RUT: ") + kRut);
  // 111 by 69 points, which is 3 points for each of the 37 by 23 pixels.
  b.image(0, w, h, rgb, {300, 300, 411, 369});
  pdf_document* d = b.doc();
  // Prepares the rows as PNG does, each with a leading byte that names its filter. A row holds w *
  // 3 bytes and a pixel 3, the distance that the filters look back.
  const std::string rows = testing::png_predict(std::string(rgb.begin(), rgb.end()), w * 3, 3);
  pdf::guard([&] {
    fz_context* c = pdf::ctx();
    for (int num = 1; num < pdf_xref_len(c, d); ++num) {
      pdf_obj* o = pdf_load_object(c, d, num);
      // Only the page's picture is replaced; the other objects are loaded and dropped unchanged.
      if (pdf_name_eq(c, pdf_dict_get(c, o, PDF_NAME(Subtype)), PDF_NAME(Image))) {
        std::size_t n = 0;
        unsigned char* z = fz_new_deflated_data(
            c, &n, reinterpret_cast<const unsigned char*>(rows.data()), rows.size(),
            FZ_DEFLATE_NONE);  // stored blocks: any recompression is smaller
        // The buffer takes over the deflated data, so z is not freed separately; dropping the
        // buffer releases it once the document lets go of its own reference.
        fz_buffer* packed = fz_new_buffer_from_data(c, z, n);
        // The final 1 says that the data is already encoded, so it is stored as given. Filter and
        // DecodeParms then have to be set by hand to match it.
        pdf_update_stream(c, d, o, packed, 1);
        fz_drop_buffer(c, packed);
        pdf_dict_put(c, o, PDF_NAME(Filter), PDF_NAME(FlateDecode));
        pdf_obj* parms = pdf_dict_put_dict(c, o, PDF_NAME(DecodeParms), 4);
        // 15 stands for PNG prediction in which each row names its own filter. Colors, Columns and
        // BitsPerComponent give the row length; a wrong one would put every row after the first
        // out of step.
        pdf_dict_put_int(c, parms, PDF_NAME(Predictor), 15);
        pdf_dict_put_int(c, parms, PDF_NAME(Colors), 3);
        pdf_dict_put_int(c, parms, PDF_NAME(Columns), w);
        pdf_dict_put_int(c, parms, PDF_NAME(BitsPerComponent), 8);
      }
      pdf_drop_obj(c, o);
    }
  });
  const std::string input = tmp.file("png.pdf");
  b.save(input);
  // Checks the hand-made stream before the redaction: if it did not decode to the original pixels,
  // the later comparison would blame the wrong step.
  ASSERT_EQ(testing::page_images(input, 0).at(0).rgb, rgb);
  const Json findings = Json::array({finding("RUT", kRut, 1, rect_of(input, 1, kRut))});
  const std::string out = redact_pdf(input, tmp.file("c"), findings)["outputPdf"];
  const std::vector<testing::PdfImage> images = testing::page_images(out, 0);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].rgb, rgb);
  // Compared with the predicted rows, whose stored blocks the input holds at slightly more than
  // that size, so a picture copied over as it was would fail.
  EXPECT_LT(images[0].raw.size(), rows.size()) << "recompressed";
  EXPECT_EQ(testing::pdf_text(out).find(kRut), std::string::npos);
}

// Pages without an area look exactly as they did, pixel for pixel: the
// zero-advance Type 3 dots drawn inside a clip, text cut by a clip and a
// tiling pattern (glifos.pdf), and a picture whose hidden half the
// redaction blanks on each page that draws it, beside one that shows whole
// (compartida.pdf; under the sanitizers, a reference the blanking keeps to
// the whole one shows as a leak). That picture stays one object, and
// compacta is no larger than its input. On page 1, the zero-advance glyphs
// under an area (which MuPDF's redaction misses, their box having no width)
// go with the text there.
TEST(Redact, PagesWithoutAreasLookAsTheyDid) {
  const std::string data = std::string(XOV_TEST_DATA) + "/untouched/";
  // The place of the zero-advance glyphs on page 1 of glifos.pdf. Their area is given by hand
  // because it comes from no search hit.
  const Json digits = {{"x", 295}, {"y", 78}, {"width", 90}, {"height", 20}};
  for (const char* name : {"glifos.pdf", "compartida.pdf"}) {
    const std::string in = data + name;
    Json findings = Json::array({finding("RUT", kRut, 1, rect_of(in, 1, kRut))});
    if (std::string(name) == "glifos.pdf") {
      findings.push_back(finding("otro", "", 1, digits, "aprobado", "manual"));
    }
    std::vector<pdf::PixmapHandle> before;
    pdf::Document original = pdf::open_pdf(in);
    // Starts at index 1: the first page has the areas and is expected to change. The pixmap of
    // page i is therefore kept at i - 1.
    for (int i = 1; i < original.page_count(); ++i) {
      pdf::Page page = original.load_page(i);
      before.push_back(pdf::render_rgb(page, 2.0));
    }
    for (const char* mode : {"estandar", "compacta"}) {
      SCOPED_TRACE(std::string(name) + " " + mode);
      TempDir tmp;
      const std::string out = redact_pdf(in, tmp.path(), findings, false, false, mode)["outputPdf"];
      pdf::Document doc = pdf::open_pdf(out);
      ASSERT_EQ(doc.page_count(), original.page_count());
      const std::string first = doc.load_page(0).text();
      // find_first_of looks for any one of these digits, not for the sequence, so a single
      // surviving digit on page 1 fails the test.
      EXPECT_EQ(first.find_first_of("12345678"), std::string::npos) << first;
      fz_context* c = pdf::ctx();
      for (int i = 1; i < doc.page_count(); ++i) {
        pdf::Page page = doc.load_page(i);
        const pdf::PixmapHandle after = pdf::render_rgb(page, 2.0);
        fz_pixmap* b = before[static_cast<std::size_t>(i - 1)].get();
        // Height and stride must agree before the samples are compared, because the comparison
        // reads the same number of bytes from both pixmaps.
        ASSERT_EQ(fz_pixmap_height(c, after.get()), fz_pixmap_height(c, b));
        ASSERT_EQ(fz_pixmap_stride(c, after.get()), fz_pixmap_stride(c, b));
        const std::size_t size = static_cast<std::size_t>(fz_pixmap_height(c, b)) *
                                 static_cast<std::size_t>(fz_pixmap_stride(c, b));
        const unsigned char* p = fz_pixmap_samples(c, after.get());
        const unsigned char* q = fz_pixmap_samples(c, b);
        // mismatch gives the offset of the first differing byte, which equals size when the pages
        // are identical. On a failure the printed offset tells where the page changed.
        EXPECT_EQ(std::mismatch(p, p + size, q).first - p, static_cast<std::ptrdiff_t>(size))
            << "page " << i + 1 << " changed";
      }
      // The same number of pictures as in the input: blanking a shared picture must not leave a
      // separate copy for each page that draws it.
      EXPECT_EQ(testing::file_images(out).size(), testing::file_images(in).size());
      if (std::string(mode) == "compacta") {
        EXPECT_LE(std::filesystem::file_size(out), std::filesystem::file_size(in));
      }
    }
  }
}

TEST(Redact, FailedWritesLeaveNoPartialFileBehind) {
  TempDir tmp;
  const std::string input = sample_pdf(tmp);
  const std::string out = tmp.file("out");
  // A directory where the output PDF should go: the rename over it fails.
  std::filesystem::create_directories(out + "/doc_censurado.pdf");
  for (const char* mode : {"estandar", "compacta", "maxima"}) {
    const Json r =
        run_redact(input, out, Json::array({finding("RUT", kRut, 1, rect_of(input, 1, kRut))}), tmp,
                   {"--optimization", mode});
    EXPECT_EQ(r.value("code", ""), "unexpected_error") << r.dump();
    // Only the directory put in the way is left, so the temporary file of each mode was removed
    // after the failed rename.
    EXPECT_EQ(entries(out), std::vector<std::string>{"doc_censurado.pdf"}) << mode;
    EXPECT_TRUE(entries(out + "/doc_censurado.pdf").empty());
  }
  // The report cannot be put in place: the new PDF does not stay without it.
  const std::string out2 = tmp.file("out2");
  std::filesystem::create_directories(out2 + "/doc_censurado_auditoria.json");
  const Json r =
      run_redact(input, out2, Json::array({finding("RUT", kRut, 1, rect_of(input, 1, kRut))}), tmp);
  EXPECT_EQ(r.value("code", ""), "unexpected_error") << r.dump();
  // The PDF could have been put in place here, but a failed report takes it along: either both
  // files are delivered or neither.
  EXPECT_EQ(entries(out2), (std::vector<std::string>{"doc_censurado_auditoria.json"}));
  EXPECT_TRUE(entries(out2 + "/doc_censurado_auditoria.json").empty());
}

TEST(Redact, UnusableInputAfterTheDirectoryIsCreated) {
  TempDir tmp;
  const std::string out = tmp.file("out");
  // The rectangle is incomplete on purpose. A missing input file is reported before the findings
  // are looked at, so the code below is "file_not_found" and not "unexpected_error".
  const Json findings = Json::array({finding("RUT", kRut, 1, {{"x", 1}})});
  const Json r = run_redact(tmp.file("falta.pdf"), out, findings, tmp);
  EXPECT_EQ(r.value("code", ""), "file_not_found");
  // The output directory is created before the input is opened, so it exists even though the run
  // failed.
  EXPECT_TRUE(std::filesystem::is_directory(out));
  EXPECT_EQ(_page_count(sample_pdf(tmp)), 1);
}

}  // namespace
}  // namespace xov
