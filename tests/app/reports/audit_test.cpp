/*
 * Checks the audit report of a redaction and the text it is saved as. Json findings go through
 * read_reviewed_findings into build_audit_report, which counts them by status and source, tallies
 * the redacted types and writes one event per finding with a masked value and a keyed hash. The
 * tests compare whole dumps as well as single fields, so the order of keys is part of what they
 * hold. Later tests cover input that must throw, timestamps and the layout from dump_report.
 */
#include "app/reports/audit.h"

#include <gtest/gtest.h>

#include "app/security.h"
#include "app/version.h"

namespace xov {
namespace {

using std::chrono::microseconds;
using std::chrono::sys_days;

// Builds a UTC instant, since sys_days carries no time zone. The last argument is in whole
// microseconds, so 4210 means 0.004210 s.
Timestamp at(int y, unsigned m, unsigned d, int hh, int mm, int ss, long long us) {
  using namespace std::chrono;
  return Timestamp(sys_days(year(y) / month(m) / day(d))) + hours(hh) + minutes(mm) + seconds(ss) +
         microseconds(us);
}

// The empty "masked" makes the report work out the mask from the text, hence 12.***.***-5 in the
// first event below.
Json item(const char* type, const char* status, const char* source = "deteccion_automatica") {
  return {{"id", "x"},        {"type", type},     {"text", "12.345.678-5"},
          {"masked", ""},     {"page", 1},        {"confidence", "alta"},
          {"status", status}, {"source", source}, {"similarKey", "k"}};
}

const std::string kKey = "a key of this installation";

const Json kValidation = Json::parse(
    R"({"ok": false, "warnings": ["uno"], "remainingTextMatches": 1, "metadataClean": true})");

// Three findings are approved from an automatic source, one is modified by hand, one rejected and
// two pending: 3 + 1 + 1 + 2 = 7. Approved and modified both count as redacted, so the type tally
// adds up to 4 and leaves out the rejected RUT.
TEST(Audit, SevenFindingsCountsTypesAndActions) {
  const Json findings = Json::array({
      item("RUT", "aprobado"),
      item("RUT", "aprobado"),
      item("correo", "aprobado"),
      item("direccion", "modificado", "manual"),
      item("RUT", "rechazado"),
      item("telefono", "pendiente"),
      item("correo", "pendiente"),
  });
  const Json r = build_audit_report("dir/Informe.PDF", "out/Informe_censurado.pdf", kAppVersion,
                                    at(2025, 3, 7, 14, 5, 9, 4210),
                                    read_reviewed_findings(findings), 3, true, kValidation, kKey);
  // Iteration gives the keys in the order they were inserted. The expected list is not
  // alphabetical, so a Json type that sorts its keys would fail here.
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "archivo_original", "archivo_salida", "fecha_hora_procesamiento",
                      "version_aplicacion", "numero_paginas", "ocr_aplicado",
                      "cantidad_hallazgos_detectados", "cantidad_censuras_automaticas",
                      "cantidad_censuras_manuales", "cantidad_hallazgos_rechazados",
                      "tipos_datos_censurados", "advertencias_generadas",
                      "resultado_validacion_final", "eventos"}));
  EXPECT_EQ(r["archivo_original"], "Informe.PDF");
  EXPECT_EQ(r["archivo_salida"], "Informe_censurado.pdf");
  EXPECT_EQ(r["fecha_hora_procesamiento"], "2025-03-07T14:05:09.004210+00:00");
  EXPECT_EQ(r["numero_paginas"], 3);
  EXPECT_EQ(r["ocr_aplicado"], true);
  EXPECT_EQ(r["cantidad_hallazgos_detectados"], 7);
  EXPECT_EQ(r["cantidad_censuras_automaticas"], 3);
  EXPECT_EQ(r["cantidad_censuras_manuales"], 1);
  EXPECT_EQ(r["cantidad_hallazgos_rechazados"], 1);
  EXPECT_EQ(r["tipos_datos_censurados"].dump(), R"({"RUT":2,"correo":1,"direccion":1})");
  EXPECT_EQ(r["advertencias_generadas"], Json::array({"uno"}));
  EXPECT_EQ(r["resultado_validacion_final"].dump(), kValidation.dump());
  std::string actions;
  for (const Json& e : r["eventos"]) actions += e["accion"].get<std::string>() + " ";
  EXPECT_EQ(actions, "censurado censurado censurado censurado rechazado pendiente pendiente ");
  EXPECT_EQ(r["eventos"][0].dump(),
            R"({"tipo":"RUT","pagina":1,"valor_enmascarado":"12.***.***-5","valor_hash":")" +
                keyed_hash(kKey, "12.345.678-5") +
                R"(","accion":"censurado","origen":"deteccion_automatica","confianza":"alta"})");
}

// Only no_rect, nulls and untyped count as redacted. The status is compared by letter case, so
// capital is pending, and own_mask, spaced and bare have no status at all. The tally is therefore
// one RUT, one null and one "otro".
TEST(Audit, LooseFindingsTakeTheirDefaults) {
  Json no_rect = {{"type", "RUT"}, {"text", "1"}, {"status", "aprobado"}, {"source", "visual"}};
  Json capital = {{"type", "RUT"}, {"text", "1"}, {"status", "Aprobado"}};
  Json own_mask = {{"type", "correo"}, {"text", "a@b.cl"}, {"masked", "zz"}};
  Json spaced = {{"type", "dato_sensible"}, {"text", "  diabetes  "}};
  Json bare = Json::object();
  // Null differs from absent: type, source and confidence stay null in the event instead of taking
  // defaults. The null text gives an empty hash, and the ready mask is what keeps it from
  // throwing, as the next test shows.
  Json nulls = {{"type", nullptr},   {"text", nullptr},       {"masked", "m"},       {"page", 2.5},
                {"source", nullptr}, {"confidence", nullptr}, {"status", "aprobado"}};
  Json untyped = {{"text", "Calle Uno"}, {"status", "modificado"}, {"source", "manual"}};
  const Json r = build_audit_report(
      "a.pdf", "a_censurado.pdf", kAppVersion, at(2025, 1, 1, 0, 0, 0, 0),
      read_reviewed_findings(
          Json::array({no_rect, capital, own_mask, spaced, bare, nulls, untyped})),
      1, false, Json::object(), kKey);
  EXPECT_EQ(r["cantidad_censuras_automaticas"], 2);  // "visual" and the null source
  EXPECT_EQ(r["cantidad_censuras_manuales"], 1);
  EXPECT_EQ(r["cantidad_hallazgos_rechazados"], 0);
  EXPECT_EQ(r["tipos_datos_censurados"].dump(), R"({"RUT":1,"null":1,"otro":1})");
  EXPECT_EQ(r["advertencias_generadas"], Json::array());
  const Json& e = r["eventos"];
  EXPECT_EQ(e[1]["accion"], "pendiente");
  EXPECT_EQ(e[2]["valor_enmascarado"], "zz");
  // The mask comes from the trimmed text, but the hash from the text as it came, spaces included.
  EXPECT_EQ(e[3]["valor_enmascarado"], "dia***");
  EXPECT_EQ(e[3]["valor_hash"], keyed_hash(kKey, "  diabetes  "));
  EXPECT_NE(e[3]["valor_hash"], keyed_hash(kKey, "diabetes"));
  EXPECT_EQ(e[4].dump(),
            R"({"tipo":"otro","pagina":null,"valor_enmascarado":"","valor_hash":"",)"
            R"("accion":"pendiente","origen":"deteccion_automatica","confianza":"media"})");
  EXPECT_EQ(e[5].dump(), R"({"tipo":null,"pagina":2.5,"valor_enmascarado":"m","valor_hash":"",)"
                         R"("accion":"censurado","origen":null,"confianza":null})");
  EXPECT_EQ(e[6]["tipo"], "otro");
  EXPECT_EQ(e[6]["valor_enmascarado"], "Cal***");
}

// What makes each case throw: a finding that is no object; a list as the type of a redacted
// finding, where the type has to serve as a tally key; a number as text, even with a mask at hand;
// a null text with no mask.
TEST(Audit, MalformedFindingsThrow) {
  const Json cases[] = {
      Json::array({7}),
      Json::array({{{"type", Json::array({"RUT"})}, {"status", "aprobado"}}}),
      Json::array({{{"type", "RUT"}, {"text", 5}, {"masked", "m"}}}),
      Json::array({{{"type", "RUT"}, {"text", nullptr}}}),
  };
  for (const Json& findings : cases) {
    EXPECT_THROW(
        build_audit_report("a.pdf", "b.pdf", kAppVersion, Timestamp(),
                           read_reviewed_findings(findings), 1, false, Json::object(), kKey),
        std::runtime_error)
        << findings.dump();
  }
  // A pending finding's odd type is only copied.
  EXPECT_NO_THROW(
      build_audit_report("a.pdf", "b.pdf", kAppVersion, Timestamp(),
                         read_reviewed_findings(Json::array({{{"type", Json::array({1})}}})), 1,
                         false, Json::object(), kKey));
}

TEST(Audit, TimestampForms) {
  EXPECT_EQ(format_timestamp(at(2025, 3, 7, 14, 5, 9, 4210)), "2025-03-07T14:05:09.004210+00:00");
  EXPECT_EQ(format_timestamp(at(2025, 3, 7, 14, 5, 9, 0)), "2025-03-07T14:05:09+00:00");
  EXPECT_EQ(format_timestamp(at(2024, 2, 29, 23, 59, 59, 999999)),
            "2024-02-29T23:59:59.999999+00:00");
  // Half a second before the epoch is -500000 microseconds. The seconds must be rounded down, to
  // 23:59:59 plus 500000; rounding toward zero would give 00:00:00 and a negative fraction.
  EXPECT_EQ(format_timestamp(at(1969, 12, 31, 23, 59, 59, 500000)),
            "1969-12-31T23:59:59.500000+00:00");
  EXPECT_EQ(format_timestamp(Timestamp()), "1970-01-01T00:00:00+00:00");
}

TEST(Audit, ReportFileFormat) {
  Json report = Json::object();
  report["archivo_original"] = "Informe a\xC3\xB1o.pdf";
  report["numero_paginas"] = 2;
  report["ocr_aplicado"] = false;
  report["vacio"] = Json::object();
  report["advertencias_generadas"] = Json::array();
  report["texto"] = "\"c\\/\x1b\n\t\x7f\xE2\x82\xAC";
  report["resultado_validacion_final"] = {{"ok", true}, {"warnings", Json::array()}};
  report["eventos"] =
      Json::array({{{"pagina", 36.0}, {"x", 1e-05}, {"n", nullptr}}, Json::array({1})});
  const std::string expected =
      "{\n"
      "  \"archivo_original\": \"Informe a\xC3\xB1o.pdf\",\n"
      "  \"numero_paginas\": 2,\n"
      "  \"ocr_aplicado\": false,\n"
      "  \"vacio\": {},\n"
      "  \"advertencias_generadas\": [],\n"
      "  \"texto\": \"\\\"c\\\\/\\u001b\\n\\t\x7f\xE2\x82\xAC\",\n"
      "  \"resultado_validacion_final\": {\n"
      "    \"ok\": true,\n"
      "    \"warnings\": []\n"
      "  },\n"
      "  \"eventos\": [\n"
      "    {\n"
      "      \"pagina\": 36.0,\n"
      "      \"x\": 1e-05,\n"
      "      \"n\": null\n"
      "    },\n"
      "    [\n"
      "      1\n"
      "    ]\n"
      "  ]\n"
      "}";
  EXPECT_EQ(dump_report(report), expected);
  EXPECT_EQ(dump_report(Json::object()), "{}");
}

}  // namespace
}  // namespace xov
