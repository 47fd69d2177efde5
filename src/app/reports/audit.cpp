/*
 * Turns the reviewed findings of one document into a JSON audit report with counts, a tally of
 * redacted types and one event per finding, in the order given. build_audit_report walks the
 * findings once, counting each and passing it to _event_for, which writes a masked value and a
 * keyed hash. A finding whose text or type has an unusable form throws, so no partial report comes
 * back. format_timestamp and dump_report turn the time and the finished report into text.
 */
#include "app/reports/audit.h"

#include <cstdio>
#include <stdexcept>

#include "app/json_text.h"
#include "app/paths.h"
#include "app/security.h"

namespace xov {

namespace {

// The key under which the types map counts a redacted finding: its type
// text, "otro" when missing, the JSON text of any other scalar.
std::string type_key(const ReviewedFinding& f) {
  if (f.type.is_string()) return f.type.get<std::string>();
  // Reached only for approved findings; a pending or rejected one keeps such a type in its event.
  if (f.type.is_array() || f.type.is_object()) {
    throw std::runtime_error("Un hallazgo censurado tiene un \"type\" que no es texto.");
  }
  return json_text::scalar(f.type);
}

}  // namespace

// Approval is tested first; any status other than approved or rejected reads as pending.
std::string _action(const ReviewedFinding& f) {
  if (f.approved()) return "censurado";
  if (f.status == status::kRechazado) return "rechazado";
  return "pendiente";
}

Json _event_for(const ReviewedFinding& f, const std::string& hash_key) {
  using Form = ReviewedFinding::TextForm;
  const bool own_mask = !f.masked.empty();
  // A null text passes only if the finding brings its own mask; a missing one passes either way.
  if (f.text_form != Form::kMissing && f.text_form != Form::kString &&
      !(f.text_form == Form::kNull && own_mask)) {
    throw std::runtime_error("Un hallazgo tiene un \"text\" que no es texto.");
  }
  const std::string& text = f.text;

  Json event = Json::object();
  event["tipo"] = f.type;
  event["pagina"] = f.page;
  event["valor_enmascarado"] =
      own_mask ? f.masked
               : mask_value(f.type.is_string() ? f.type.get_ref<const std::string&>() : "", text);
  // An empty text gets an empty string, which can't be taken for the hash of a real value.
  event["valor_hash"] = text.empty() ? std::string() : keyed_hash(hash_key, text);
  event["accion"] = _action(f);
  event["origen"] = f.source;
  event["confianza"] = f.confidence;
  return event;
}

Json build_audit_report(const std::string& original_path, const std::string& output_pdf,
                        const std::string& app_version, Timestamp processed_at,
                        const std::vector<ReviewedFinding>& findings, long long pages,
                        bool ocr_applied, const Json& validation, const std::string& hash_key) {
  // Pending findings get no counter: 10 detected, 6 redacted and 1 rejected leave 3 pending.
  long long detected = 0;
  long long redacted = 0;
  long long manual = 0;
  long long rejected = 0;
  Json types = Json::object();
  Json events = Json::array();
  for (const ReviewedFinding& f : findings) {
    ++detected;
    if (f.approved()) {
      ++redacted;
      if (f.source == source::kManual) ++manual;
      const std::string key = type_key(f);
      const auto it = types.find(key);
      if (it == types.end()) {
        types[key] = 1;
      } else {
        *it = it->get<long long>() + 1;
      }
    } else if (f.status == status::kRechazado) {
      ++rejected;
    }
    events.push_back(_event_for(f, hash_key));
  }

  Json warnings = Json::array();
  // Without a warnings array in the validation result, the list stays empty rather than null.
  if (const auto it = validation.find("warnings"); it != validation.end() && it->is_array()) {
    warnings = *it;
  }

  Json report = Json::object();
  report["archivo_original"] = paths::name(original_path);
  report["archivo_salida"] = paths::name(output_pdf);
  report["fecha_hora_procesamiento"] = format_timestamp(processed_at);
  report["version_aplicacion"] = app_version;
  report["numero_paginas"] = pages;
  report["ocr_aplicado"] = ocr_applied;
  report["cantidad_hallazgos_detectados"] = detected;
  // Manual findings are counted only among approved ones, so this can't go negative: 5 redacted, 2
  // manual, 3 automatic.
  report["cantidad_censuras_automaticas"] = redacted - manual;
  report["cantidad_censuras_manuales"] = manual;
  report["cantidad_hallazgos_rechazados"] = rejected;
  report["tipos_datos_censurados"] = std::move(types);
  report["advertencias_generadas"] = std::move(warnings);
  report["resultado_validacion_final"] = validation;
  report["eventos"] = std::move(events);
  return report;
}

std::string format_timestamp(Timestamp t) {
  using namespace std::chrono;
  // floor rounds to the earlier day, so times before 1970 also get a non-negative time of day.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> hms{t - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02lld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<long long>(hms.seconds().count()));
  std::string out = buf;
  const long long micros = hms.subseconds().count();
  // Whole seconds carry no fraction; otherwise it is padded to six digits, 5 microseconds giving
  // ".000005".
  if (micros != 0) {
    std::snprintf(buf, sizeof buf, ".%06lld", micros);
    out += buf;
  }
  return out + "+00:00";
}

std::string dump_report(const Json& report) { return json_text::indented(report); }

}  // namespace xov
