#include "app/fixtures.h"

#include <hpdf.h>
#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/output_files.h"
#include "app/paths.h"
#include "app/pdf_utils.h"
#include "app/unicode.h"

namespace xov {

namespace {

// ---- Page layout -----------------------------------------------------------
// libharu's canvas has its origin at the page's bottom-left corner; the
// layout is reckoned downwards from the top edge and converted once here.

constexpr HPDF_REAL kPageWidth = 612;
constexpr HPDF_REAL kPageHeight = 792;
constexpr HPDF_REAL kLeft = 72;

constexpr HPDF_REAL canvas_y(HPDF_REAL below_top) { return kPageHeight - below_top; }

constexpr HPDF_REAL kHeadingBelowTop = 72;
constexpr HPDF_REAL kFirstBodyBelowTop = 110;
constexpr HPDF_REAL kLineStep = 22;
constexpr HPDF_REAL kHeadingSize = 14;
constexpr HPDF_REAL kBodySize = 11;

// The signature block hangs from the position one line step below the last
// body line.
constexpr HPDF_REAL kStrokeStartX = 72;
constexpr HPDF_REAL kStrokeEndX = 260;
constexpr HPDF_REAL kStrokeStartDrop = 20;
constexpr HPDF_REAL kStrokeEndDrop = 5;
constexpr HPDF_REAL kSignatureDrop = 40;
constexpr HPDF_REAL kStrokeGray = 0.1f;

constexpr HPDF_REAL kQrLeft = 430;
constexpr HPDF_REAL kQrBottomBelowTop = 240;
constexpr HPDF_REAL kQrSide = 90;

// The QR picture: four modules of quiet zone around the symbol, as the
// standard asks, and several pixels per module so that the picture keeps
// sharp module edges however a viewer scales it.
constexpr int kQuietZoneModules = 4;
constexpr int kPixelsPerModule = 8;

constexpr const char* kHeading = "Documento sintetico para pruebas XOV QEL";
constexpr const char* kSignatureLabel = "Firma simulada";

std::vector<std::string> body_lines() {
  return {
      "Funcionario de prueba: Persona Ficticia",
      "RUT: 12.345.678-5",
      std::string("Correo personal: ") + kFixtureEmail,
      "Tel\u00E9fono: +56 9 1234 5678",
      "Direcci\u00F3n: calle Los Robles 1234, comuna de Concepci\u00F3n",
      "Banco de prueba - numero de cuenta 12345678901 para transferencia.",
      "Antecedente sensible: licencia medica y diagnostico reservado.",
      "C\u00F3digo QR de prueba ubicado en el anexo.",
  };
}

// UTF-8 to the bytes of WinAnsiEncoding (Windows code page 1252). The
// fixture's text is printable ASCII and Latin-1 letters, whose code points
// are their CP1252 bytes; anything else is a fault in the fixture's text.
std::string win_ansi(std::string_view utf8) {
  std::string out;
  for (const char32_t c : text::to_u32(utf8)) {
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) {
      out += static_cast<char>(static_cast<unsigned char>(c));
    } else {
      throw std::invalid_argument("texto del PDF de prueba fuera de WinAnsiEncoding");
    }
  }
  return out;
}

// ---- libharu ---------------------------------------------------------------

// libharu reports errors through a C callback and then returns a status from
// the failing call. The callback only records the error (throwing through
// libharu's C frames is not safe); every step checks the record and its
// status afterwards. Once an error is recorded libharu refuses further calls
// on the document, so the first error is the one reported.
struct HaruError {
  HPDF_STATUS error = HPDF_OK;
  HPDF_STATUS detail = 0;
};

void record_haru_error(HPDF_STATUS error_no, HPDF_STATUS detail_no, void* user_data) {
  auto* e = static_cast<HaruError*>(user_data);
  if (e->error == HPDF_OK) {
    e->error = error_no;
    e->detail = detail_no;
  }
}

class HaruDoc {
 public:
  HaruDoc() : doc_(HPDF_New(record_haru_error, &error_)) {
    if (!doc_)
      throw std::runtime_error(
          "No se pudo generar el PDF de prueba: libharu no pudo crear el documento");
  }
  ~HaruDoc() { HPDF_Free(doc_); }
  HaruDoc(const HaruDoc&) = delete;  // libharu keeps a pointer to error_
  HaruDoc& operator=(const HaruDoc&) = delete;

  HPDF_Doc get() const { return doc_; }

  // Throws when `status` is not HPDF_OK or libharu recorded an error.
  void check(HPDF_STATUS status, const char* step) const {
    if (status != HPDF_OK || error_.error != HPDF_OK)
      fail(error_.error != HPDF_OK ? error_.error : status, step);
  }
  // Throws when `ok` is false or libharu recorded an error.
  void require(bool ok, const char* step) const {
    if (!ok || error_.error != HPDF_OK) fail(error_.error, step);
  }
  // For calls that return a handle: null or a recorded error throws.
  template <class T>
  T handle(T made, const char* step) const {
    require(made != nullptr, step);
    return made;
  }

 private:
  [[noreturn]] void fail(HPDF_STATUS code, const char* step) const {
    std::string message =
        std::string("No se pudo generar el PDF de prueba: libharu fall\u00F3 al ") + step;
    if (code != HPDF_OK) {
      char detail[64];
      std::snprintf(detail, sizeof detail, " (error 0x%04lX, detalle %lu)",
                    static_cast<unsigned long>(code), static_cast<unsigned long>(error_.detail));
      message += detail;
    }
    throw std::runtime_error(message);
  }

  HaruError error_;  // declared first: it outlives doc_
  HPDF_Doc doc_;
};

void draw_text(const HaruDoc& doc, HPDF_Page page, HPDF_REAL x, HPDF_REAL y,
               const std::string& utf8) {
  const std::string bytes = win_ansi(utf8);
  doc.check(HPDF_Page_BeginText(page), "abrir un objeto de texto");
  doc.check(HPDF_Page_TextOut(page, x, y, bytes.c_str()), "dibujar texto");
  doc.check(HPDF_Page_EndText(page), "cerrar un objeto de texto");
}

// ---- QR code ---------------------------------------------------------------

struct QrFree {
  void operator()(QRcode* q) const { QRcode_free(q); }
};

struct GrayImage {
  int side = 0;
  std::vector<unsigned char> pixels;  // row-major, 0 black, 255 white
};

// The QR code of `url` with libqrencode's usual settings (automatic version,
// level L, 8-bit data), as an 8-bit grayscale picture with its quiet zone.
GrayImage qr_image(const char* url) {
  errno = 0;
  std::unique_ptr<QRcode, QrFree> qr(QRcode_encodeString(url, 0, QR_ECLEVEL_L, QR_MODE_8, 1));
  if (!qr) {
    throw std::system_error(errno ? errno : EINVAL, std::generic_category(),
                            "No se pudo generar el c\u00F3digo QR del PDF de prueba");
  }
  const int width = qr->width;
  GrayImage img;
  img.side = (width + 2 * kQuietZoneModules) * kPixelsPerModule;
  const auto side = static_cast<std::size_t>(img.side);
  img.pixels.assign(side * side, 255);
  for (int my = 0; my < width; ++my) {
    for (int mx = 0; mx < width; ++mx) {
      if (!(qr->data[my * width + mx] & 1)) continue;  // bit 0: dark module
      const auto x0 = static_cast<std::size_t>((mx + kQuietZoneModules) * kPixelsPerModule);
      const auto y0 = static_cast<std::size_t>((my + kQuietZoneModules) * kPixelsPerModule);
      for (std::size_t y = y0; y < y0 + kPixelsPerModule; ++y) {
        std::fill_n(img.pixels.begin() + static_cast<std::ptrdiff_t>(y * side + x0),
                    kPixelsPerModule, static_cast<unsigned char>(0));
      }
    }
  }
  return img;
}

// ---- Document --------------------------------------------------------------

std::string build_document() {
  HaruDoc doc;
  HPDF_Doc d = doc.get();
  doc.check(HPDF_SetCompressionMode(d, HPDF_COMP_ALL), "fijar la compresi\u00F3n");
  doc.check(HPDF_SetInfoAttr(d, HPDF_INFO_TITLE, "PDF sintetico XOV QEL"), "fijar el t\u00EDtulo");
  doc.check(HPDF_SetInfoAttr(d, HPDF_INFO_AUTHOR, "Fixture"), "fijar el autor");

  HPDF_Page page = doc.handle(HPDF_AddPage(d), "agregar la p\u00E1gina");
  doc.check(HPDF_Page_SetWidth(page, kPageWidth), "fijar el ancho de la p\u00E1gina");
  doc.check(HPDF_Page_SetHeight(page, kPageHeight), "fijar el alto de la p\u00E1gina");
  HPDF_Font bold =
      doc.handle(HPDF_GetFont(d, "Helvetica-Bold", "WinAnsiEncoding"), "cargar Helvetica-Bold");
  HPDF_Font regular =
      doc.handle(HPDF_GetFont(d, "Helvetica", "WinAnsiEncoding"), "cargar Helvetica");

  doc.check(HPDF_Page_SetFontAndSize(page, bold, kHeadingSize), "fijar la fuente del t\u00EDtulo");
  draw_text(doc, page, kLeft, canvas_y(kHeadingBelowTop), kHeading);

  doc.check(HPDF_Page_SetFontAndSize(page, regular, kBodySize), "fijar la fuente del cuerpo");
  HPDF_REAL below_top = kFirstBodyBelowTop;
  for (const std::string& line : body_lines()) {
    draw_text(doc, page, kLeft, canvas_y(below_top), line);
    below_top += kLineStep;
  }

  // The line width stays the PDF default of 1 point.
  doc.check(HPDF_Page_SetRGBStroke(page, kStrokeGray, kStrokeGray, kStrokeGray),
            "fijar el color del trazo");
  doc.check(HPDF_Page_MoveTo(page, kStrokeStartX, canvas_y(below_top + kStrokeStartDrop)),
            "iniciar el trazo de la firma");
  doc.check(HPDF_Page_LineTo(page, kStrokeEndX, canvas_y(below_top + kStrokeEndDrop)),
            "dibujar el trazo de la firma");
  doc.check(HPDF_Page_Stroke(page), "trazar la firma");
  draw_text(doc, page, kLeft, canvas_y(below_top + kSignatureDrop), kSignatureLabel);

  {
    const GrayImage qr = qr_image(kFixtureQrUrl);
    const auto side = static_cast<HPDF_UINT>(qr.side);
    HPDF_Image image = doc.handle(
        HPDF_LoadRawImageFromMem(d, qr.pixels.data(), side, side, HPDF_CS_DEVICE_GRAY, 8),
        "cargar la imagen QR");
    doc.check(
        HPDF_Page_DrawImage(page, image, kQrLeft, canvas_y(kQrBottomBelowTop), kQrSide, kQrSide),
        "dibujar la imagen QR");
  }

  doc.check(HPDF_SaveToStream(d), "escribir el documento");
  const HPDF_UINT32 size = HPDF_GetStreamSize(d);
  doc.require(size > 0, "medir el documento");
  doc.check(HPDF_ResetStream(d), "rebobinar el documento");
  std::string bytes(size, '\0');
  HPDF_UINT32 got = size;
  doc.check(HPDF_ReadFromStream(d, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &got),
            "leer el documento");
  doc.require(got == size, "leer el documento completo");
  return bytes;
}

// ---- Output ----------------------------------------------------------------

// Writes `bytes` over `target` through a scratch file beside it that must
// read back as the one-page document without repair, so that readers see
// either the old file or the whole new one.
void write_replacing(const std::string& target, const std::string& bytes) {
  output::remove_orphan_scratch_files(paths::parent(target));
  output::write_file_atomically(
      target, bytes, ".pdf", [](const std::string& scratch) { pdf::verify_saved_pdf(scratch, 1); });
}

}  // namespace

std::string create_fixture_pdf(const std::string& output) {
  const std::filesystem::path target(output);
  if (target.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) {
      throw std::system_error(
          ec, "No se pudo crear la carpeta '" + target.parent_path().string() + "'");
    }
  }
  const std::string bytes = build_document();
  write_replacing(output, bytes);
  return output;
}

}  // namespace xov
