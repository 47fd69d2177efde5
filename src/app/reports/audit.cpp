#include "app/reports/audit.h"

#include <array>
#include <cstdio>
#include <stdexcept>

#include "app/paths.h"
#include "app/security.h"
#include "app/unicode.h"

namespace xov {

namespace {

bool is_redacted(const Json& item) {
  const auto it = item.find("status");
  return it != item.end() && it->is_string() &&
         (*it == status::kAprobado || *it == status::kModificado);
}

bool has_string(const Json& item, const char* key, const char* value) {
  const auto it = item.find(key);
  return it != item.end() && it->is_string() && *it == value;
}

// A member's value, or `fallback` when the key is missing (a null stays).
Json member_or(const Json& item, const char* key, const Json& fallback) {
  const auto it = item.find(key);
  return it == item.end() ? fallback : *it;
}

const Json& require_object(const Json& item) {
  if (!item.is_object()) throw std::runtime_error("Un hallazgo del informe no es un objeto.");
  return item;
}

// The key under which the types map counts a redacted finding: its type
// text, "otro" when missing, the JSON text of any other scalar.
std::string type_key(const Json& item) {
  const auto it = item.find("type");
  if (it == item.end()) return "otro";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_array() || it->is_object()) {
    throw std::runtime_error("Un hallazgo censurado tiene un \"type\" que no es texto.");
  }
  return dump_report(*it);
}

void write_string(std::string& out, const std::string& s) {
  out += '"';
  for (const char32_t c : text::to_u32(s)) {
    const std::string_view e = c < 0x80 ? json_text::short_escape(static_cast<char>(c)) : "";
    if (!e.empty()) {
      out += e;
    } else if (c < 0x20) {
      const std::array<char, 6> u = json_text::unicode_escape(static_cast<unsigned>(c));
      out.append(u.data(), u.size());
    } else {
      out += text::to_utf8(c);
    }
  }
  out += '"';
}

void newline_indent(std::string& out, int level) {
  out += '\n';
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

void write_value(std::string& out, const Json& j, int level) {
  switch (j.type()) {
    case Json::value_t::null:
    case Json::value_t::boolean:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      out += json_text::scalar(j);
      break;
    case Json::value_t::string:
      write_string(out, j.get_ref<const std::string&>());
      break;
    case Json::value_t::array: {
      if (j.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const Json& e : j) {
        if (!first) out += ',';
        first = false;
        newline_indent(out, level + 1);
        write_value(out, e, level + 1);
      }
      newline_indent(out, level);
      out += ']';
      break;
    }
    case Json::value_t::object: {
      if (j.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!first) out += ',';
        first = false;
        newline_indent(out, level + 1);
        write_string(out, it.key());
        out += ": ";
        write_value(out, it.value(), level + 1);
      }
      newline_indent(out, level);
      out += '}';
      break;
    }
    default:
      throw std::runtime_error("cannot serialise a binary JSON value");
  }
}

}  // namespace

std::string _action(const Json& item) {
  if (is_redacted(item)) return "censurado";
  if (has_string(item, "status", status::kRechazado)) return "rechazado";
  return "pendiente";
}

Json _event_for(const Json& item) {
  require_object(item);
  const Json type = member_or(item, "type", "otro");
  const auto masked_it = item.find("masked");
  const bool own_mask = masked_it != item.end() && masked_it->is_string() &&
                        !masked_it->get_ref<const std::string&>().empty();

  std::string text;
  const auto text_it = item.find("text");
  if (text_it != item.end()) {
    if (text_it->is_string()) {
      text = text_it->get<std::string>();
    } else if (!(text_it->is_null() && own_mask)) {
      throw std::runtime_error("Un hallazgo tiene un \"text\" que no es texto.");
    }
  }

  Json event = Json::object();
  event["tipo"] = type;
  event["pagina"] = member_or(item, "page", nullptr);
  event["valor_enmascarado"] =
      own_mask ? masked_it->get<std::string>()
               : mask_value(type.is_string() ? type.get_ref<const std::string&>() : "", text);
  event["valor_hash"] = text.empty() ? std::string() : stable_hash(text);
  event["accion"] = _action(item);
  event["origen"] = member_or(item, "source", source::kDeteccionAutomatica);
  event["confianza"] = member_or(item, "confidence", confidence::kMedia);
  return event;
}

Json build_audit_report(const std::string& original_path, const std::string& output_pdf,
                        const std::string& app_version, Timestamp processed_at,
                        const Json& findings, long long pages, bool ocr_applied,
                        const Json& validation) {
  long long detected = 0;
  long long redacted = 0;
  long long manual = 0;
  long long rejected = 0;
  Json types = Json::object();
  Json events = Json::array();
  for (const Json& item : findings) {
    require_object(item);
    ++detected;
    if (is_redacted(item)) {
      ++redacted;
      if (has_string(item, "source", source::kManual)) ++manual;
      const std::string key = type_key(item);
      const auto it = types.find(key);
      if (it == types.end()) {
        types[key] = 1;
      } else {
        *it = it->get<long long>() + 1;
      }
    } else if (has_string(item, "status", status::kRechazado)) {
      ++rejected;
    }
    events.push_back(_event_for(item));
  }

  Json warnings = Json::array();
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
  if (micros != 0) {
    std::snprintf(buf, sizeof buf, ".%06lld", micros);
    out += buf;
  }
  return out + "+00:00";
}

std::string dump_report(const Json& report) {
  std::string out;
  write_value(out, report, 0);
  return out;
}

}  // namespace xov
