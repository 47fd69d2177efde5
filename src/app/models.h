#pragma once
// The records every module speaks in: rectangles, OCR regions, findings,
// their vocabularies, and the engine's own error with its catalogue of codes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace xov {

// JSON values keep their members in insertion order: every object the engine
// writes lists its members in a fixed order.
using Json = nlohmann::ordered_json;

// The nearest integer, ties to the even one (36.5 -> 36, 37.5 -> 38),
// whatever the floating-point rounding mode; -0.0 becomes 0.0, infinities
// and NaN stay as they are.
double round_half_even(double value);

// A rectangle in PDF points, in MuPDF's page space (origin top-left, y down).
struct PdfRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const PdfRect&) const = default;
  // {"x", "y", "width", "height"}, always written as floating-point numbers.
  Json to_dict() const;
};

// One word of an OCR region: its text, its span in the region's text (code
// points, end exclusive) and its box in page points.
struct OcrToken {
  std::string text;
  std::int64_t start = 0;
  std::int64_t end = 0;
  PdfRect rect;

  bool operator==(const OcrToken&) const = default;
};

// A stretch of text that OCR read on a page (a line, or a row across lines):
// the words joined by single spaces, the box around them all, and the words.
struct OcrRegion {
  int page = 0;  // 1-based
  std::string text;
  PdfRect rect;
  std::vector<OcrToken> tokens;

  bool operator==(const OcrRegion&) const = default;
};

// The words of a page that OCR recognised with too little confidence to
// stand among its regions, read with the rest of their page: `lines` are
// the page's lines with every recognised word (as regions are, the faint
// words included), `boxes` the faint words' own boxes. Both are empty when
// the page has no such word.
struct OcrFaintWords {
  std::vector<OcrRegion> lines;
  std::vector<PdfRect> boxes;
};

namespace confidence {
inline constexpr const char* kAlta = "alta";
inline constexpr const char* kMedia = "media";
inline constexpr const char* kBaja = "baja";
}  // namespace confidence

namespace status {
inline constexpr const char* kPendiente = "pendiente";
inline constexpr const char* kAprobado = "aprobado";
inline constexpr const char* kRechazado = "rechazado";
inline constexpr const char* kModificado = "modificado";
}  // namespace status

namespace source {
inline constexpr const char* kDeteccionAutomatica = "deteccion_automatica";
inline constexpr const char* kManual = "manual";
inline constexpr const char* kVisual = "visual";
}  // namespace source

namespace types {
inline constexpr const char* kRut = "RUT";
inline constexpr const char* kCorreo = "correo";
inline constexpr const char* kTelefono = "telefono";
inline constexpr const char* kCuentaBancaria = "cuenta_bancaria";
inline constexpr const char* kDireccion = "direccion";
inline constexpr const char* kDatoSensible = "dato_sensible";
inline constexpr const char* kQr = "qr";
// Opt-in: natural persons' names (app/detectors/names.h); never a default.
inline constexpr const char* kNombre = "nombre";
}  // namespace types

// Finding types by name, as a caller enables them.
using TypeSet = std::set<std::string>;

// One occurrence of personal data on a page, as the detectors create it.
struct Finding {
  std::string id;
  std::string type;
  int page = 0;  // 1-based
  PdfRect rect;
  std::string confidence;
  std::string status;
  std::string source;
  std::string text;
  std::string masked;
  std::string similar_key;

  // Members: id, type, text, masked, page, rect, confidence, status, source,
  // similarKey.
  Json to_dict() const;
};

// One finding of the reviewed list that the host sends back for redaction,
// read leniently: every member has a default, nothing but the list's shape
// is checked on reading, and a member that cannot be used as what it should
// be keeps the reason, for the step that needs it to report.
struct ReviewedFinding {
  // How "text" was written: missing, a string, null, another empty value
  // (false, 0, an empty array or object), or another value.
  enum class TextForm { kMissing, kString, kNull, kEmpty, kOther };

  std::size_t position = 0;  // 0-based place in the list
  // "status" when it is a string; empty otherwise.
  std::string status;
  // "text" when it is a string, and how it was written.
  std::string text;
  TextForm text_form = TextForm::kMissing;
  // "masked" when it is a non-empty string; empty otherwise.
  std::string masked;
  // Members as written, for the reports to copy; a missing one reads as its
  // default ("page" as null).
  Json type = "otro";
  Json page = nullptr;
  Json source = source::kDeteccionAutomatica;
  Json confidence = confidence::kMedia;
  // "page" as a page number: a whole number as it is, a fractional one
  // truncated towards zero, a whole decimal text as its number, a missing
  // page as 0 (no page); magnitudes beyond the range saturate. For anything
  // else `page_error` holds the error to raise.
  long long page_number = 0;
  std::string page_error;
  // Whether "rect" is present and not empty (null, false, 0, "", [] and {}
  // are empty), and the rectangle, each member a number or a decimal text.
  // When it cannot be read, `rect_error` holds the error to raise.
  bool has_rect = false;
  PdfRect rect;
  std::string rect_error;

  // Status "aprobado" or "modificado".
  bool approved() const;
  // Approved with a rectangle: the findings the redaction applies.
  bool applied() const { return approved() && has_rect; }
};

// Reads the reviewed list. An empty object or string is an empty list; any
// other value that is not an array, or an element that is not an object,
// throws std::runtime_error.
std::vector<ReviewedFinding> read_reviewed_findings(const Json& findings);
// Whether some step reads this member of a reviewed finding: "status",
// "text", "masked", "type", "source", "confidence", "page" and "rect".
// "id", "similarKey" and anything else a host adds are not read.
bool is_reviewed_member(std::string_view key);

// An error a person can act on: a Spanish message and a snake_case code for
// the host. what() is the message alone.
class EngineError : public std::runtime_error {
 public:
  explicit EngineError(const std::string& message, std::string code = "engine_error")
      : std::runtime_error(message), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

// The catalogue of engine errors: every code that reaches the host.
struct ErrorSpec {
  const char* code;
  const char* message;
};
namespace errors {
inline constexpr ErrorSpec kInvalidFileType{"invalid_file_type", "Solo se aceptan archivos PDF."};
inline constexpr ErrorSpec kFileNotFound{"file_not_found", "El archivo PDF no existe."};
inline constexpr ErrorSpec kPdfOpenError{
    "pdf_open_error", "No se pudo abrir el PDF. Puede estar corrupto o protegido."};
inline constexpr ErrorSpec kPasswordRequired{
    "password_required", "El PDF tiene contrasena o restricciones de apertura."};
inline constexpr ErrorSpec kPageOutOfRange{
    "page_out_of_range", "La p\xC3\xA1gina solicitada est\xC3\xA1 fuera del rango del documento."};
inline constexpr ErrorSpec kNoRedactions{"no_redactions",
                                         "No hay censuras aprobadas para aplicar."};
}  // namespace errors

[[noreturn]] inline void raise(const ErrorSpec& error) {
  throw EngineError(error.message, error.code);
}

}  // namespace xov
