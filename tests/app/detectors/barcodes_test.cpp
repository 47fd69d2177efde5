// Codes printed as pictures: what they carry becomes findings boxed over the
// code, and a redaction leaves nothing a reader can decode.

#include "app/detectors/barcodes.h"

#include <gtest/gtest.h>
#include <qrencode.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/output_files.h"
#include "app/pipeline.h"
#include "app/security.h"
#include "support/support.h"

namespace xov {
namespace {

struct QrFree {
  void operator()(QRcode* q) const { QRcode_free(q); }
};

// An RGB picture with the QR code of `payload` (`scale` pixels a module, with
// its quiet zone), `*_extra` modules wider or taller than the code, the code's
// top-left corner `left_modules` and `top_modules` modules in.
struct Picture {
  int w, h;
  std::vector<unsigned char> rgb;
};
Picture qr_picture(const std::string& payload, int w_modules_extra = 0, int h_modules_extra = 0,
                   int left_modules = 0, int top_modules = 0, int scale = 4) {
  std::unique_ptr<QRcode, QrFree> qr(
      QRcode_encodeString(payload.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  EXPECT_TRUE(qr);
  const int side = qr->width + 8;  // four modules of quiet zone a side
  Picture p{(side + w_modules_extra) * scale, (side + h_modules_extra) * scale, {}};
  p.rgb.assign(static_cast<std::size_t>(p.w) * static_cast<std::size_t>(p.h) * 3, 255);
  for (int y = 0; y < qr->width; ++y) {
    for (int x = 0; x < qr->width; ++x) {
      if (!(qr->data[y * qr->width + x] & 1)) continue;
      for (int dy = 0; dy < scale; ++dy) {
        for (int dx = 0; dx < scale; ++dx) {
          const int px = (left_modules + 4 + x) * scale + dx;
          const int py = (top_modules + 4 + y) * scale + dy;
          unsigned char* s = &p.rgb[(static_cast<std::size_t>(py) * static_cast<std::size_t>(p.w) +
                                     static_cast<std::size_t>(px)) *
                                    3];
          s[0] = s[1] = s[2] = 0;
        }
      }
    }
  }
  return p;
}

const TypeSet kAllTypes = {"RUT",       "correo",        "telefono", "cuenta_bancaria",
                           "direccion", "dato_sensible", "qr"};
const std::string kLink =
    "https://municipalidad-ejemplo.cl/res/4512?rut=16543210-K&c=ana.soto@ejemplo.cl";

class Codes : public ::testing::Test {
 protected:
  // The picture is stored losslessly, or as a JPEG (as scanners store
  // their pages) with `as_jpeg`.
  pdf::Page& page_with(const Picture& pic, fz_rect area, bool as_jpeg = false) {
    page_.reset();
    testing::PdfBuilder b;
    const int p = b.add_page(612, 792);
    b.text(p, 72, 72, "Certificado de residencia");
    if (as_jpeg) {
      const output::Jpeg j =
          output::encode_jpeg_samples(pic.rgb.data(), pic.w, pic.h, 3, pic.w * 3, {});
      b.jpeg(p, std::string(reinterpret_cast<const char*>(j.data.get()), j.size), area);
    } else {
      b.image(p, pic.w, pic.h, pic.rgb, area);
    }
    path_ = dir_.file("codes.pdf");
    b.save(path_);
    doc_ = pdf::open_pdf(path_);
    page_.emplace(doc_.load_page(0));
    return *page_;
  }
  testing::TempDir dir_;
  std::string path_;
  pdf::Document doc_;
  std::optional<pdf::Page> page_;
};

TEST_F(Codes, ValuesInAQrCodeAreBoxedOverTheCode) {
  pdf::Page& pg = page_with(qr_picture(kLink), {300, 400, 420, 520});
  const std::vector<Finding> found = detect_code_findings(pg, &kAllTypes);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].type, "RUT");
  EXPECT_EQ(found[0].text, "16543210-K");
  EXPECT_EQ(found[0].similar_key, "RUT:16543210K");
  EXPECT_EQ(found[0].masked, mask_value("RUT", "16543210-K"));
  EXPECT_EQ(found[1].type, "correo");
  EXPECT_EQ(found[1].text, "ana.soto@ejemplo.cl");
  for (const Finding& f : found) {
    EXPECT_EQ(f.page, 1);
    EXPECT_EQ(f.status, "pendiente");
    EXPECT_EQ(f.rect, found[0].rect);
    // Within the picture, and covering the code (its quiet zone aside).
    const double module = 120.0 / (qr_picture(kLink).w / 4);
    EXPECT_GE(f.rect.x, 300 - 0.01);
    EXPECT_GE(f.rect.y, 400 - 0.01);
    EXPECT_LE(f.rect.x + f.rect.width, 420 + 0.01);
    EXPECT_LE(f.rect.y + f.rect.height, 520 + 0.01);
    EXPECT_LE(f.rect.x, 300 + 4 * module);
    EXPECT_LE(f.rect.y, 400 + 4 * module);
    EXPECT_GE(f.rect.x + f.rect.width, 420 - 4 * module);
    EXPECT_GE(f.rect.y + f.rect.height, 520 - 4 * module);
  }

  // Only the enabled types run; the natural-person filter applies.
  const TypeSet phones = {"telefono"};
  EXPECT_TRUE(detect_code_findings(pg, &phones).empty());
  EXPECT_EQ(detect_code_findings(pg).size(), 2u);  // the defaults: RUT and correo
}

TEST_F(Codes, TheCodesAreaFollowsThePictureOnThePage) {
  // A wide picture with the code in its right half, a tall one with the
  // code in its bottom half: the box lands on that half of the page area.
  const Picture wide = qr_picture(kLink, 60, 0, 60, 0);
  {
    const double width = 100.0 * wide.w / wide.h;
    pdf::Page& pg = page_with(wide, {100, 100, static_cast<float>(100 + width), 200});
    const std::vector<PageCode> codes = read_page_codes(pg);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0].payload, kLink);
    EXPECT_GT(codes[0].area.x0, 100 + width * 0.3);
  }
  const Picture tall = qr_picture(kLink, 0, 60, 0, 60);
  {
    const double height = 100.0 * tall.h / tall.w;
    pdf::Page& pg = page_with(tall, {100, 100, 200, static_cast<float>(100 + height)});
    const std::vector<PageCode> codes = read_page_codes(pg);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_GT(codes[0].area.y0, 100 + height * 0.3);
  }
}

TEST_F(Codes, ACodeOnAWholeScannedPage) {
  // 6 pixels a module, lower right on a picture of about 2550 pixels a side,
  // read at its own resolution, and on one of about 4500, past the pixels
  // read at once and so read halved (3 pixels a module); stored losslessly
  // and as a JPEG (whose decoder does the halving).
  for (const int extra : {380, 700}) {
    const Picture scan = qr_picture(kLink, extra, extra, extra - 50, extra - 40, 6);
    for (const bool as_jpeg : {false, true}) {
      SCOPED_TRACE(std::to_string(scan.w) + (as_jpeg ? " jpeg" : " flate"));
      pdf::Page& pg =
          page_with(scan, {0, 0, 612, static_cast<float>(612.0 * scan.h / scan.w)}, as_jpeg);
      const std::vector<PageCode> codes = read_page_codes(pg);
      ASSERT_EQ(codes.size(), 1u);
      EXPECT_EQ(codes[0].payload, kLink);
      const double module = 612.0 / (scan.w / 6);
      EXPECT_NEAR(codes[0].area.x0, (extra - 50 + 4) * module, 4 * module);
      EXPECT_NEAR(codes[0].area.y0, (extra - 40 + 4) * module, 4 * module);
      EXPECT_LT(codes[0].area.x1 - codes[0].area.x0, 0.2 * 612);
    }
  }
}

TEST_F(Codes, CompanyRutsAndPlainPicturesGiveNothing) {
  pdf::Page& company = page_with(qr_picture("https://x.cl/v?rut=76543210-3"), {72, 300, 162, 390});
  const TypeSet rut = {"RUT"};
  EXPECT_TRUE(detect_code_findings(company, &rut).empty());
  EXPECT_EQ(detect_code_findings(company, &rut, false).size(), 1u);

  Picture gray{64, 64, std::vector<unsigned char>(64 * 64 * 3, 128)};
  pdf::Page& plain = page_with(gray, {72, 300, 162, 390});
  EXPECT_TRUE(read_page_codes(plain).empty());

  testing::PdfBuilder b;
  b.add_page();
  b.text(0, 72, 72, "Sin imagenes: RUT 16.543.210-K");
  b.save(dir_.file("text.pdf"));
  pdf::Document doc = pdf::open_pdf(dir_.file("text.pdf"));
  pdf::Page text_only = doc.load_page(0);
  EXPECT_TRUE(read_page_codes(text_only).empty());
}

TEST_F(Codes, AnalyzeFindsTheCodeAndRedactionLeavesNothingToDecode) {
  page_with(qr_picture(kLink), {300, 400, 420, 520});
  Json analysis = analyze_pdf(path_, 0, false, &kAllTypes);
  int from_code = 0;
  for (Json& f : analysis["findings"]) {
    if (f["text"] == "16543210-K" || f["text"] == "ana.soto@ejemplo.cl") ++from_code;
    f["status"] = "aprobado";
  }
  EXPECT_EQ(from_code, 2);
  const Json result =
      redact_pdf(path_, dir_.file("out"), analysis["findings"], false, false, "estandar");
  pdf::Document out = pdf::open_pdf(result["outputPdf"].get<std::string>());
  pdf::Page pg = out.load_page(0);
  EXPECT_TRUE(read_page_codes(pg).empty());
  EXPECT_NE(pg.text().find("Certificado de residencia"), std::string::npos);
}

TEST_F(Codes, CodeFindingsStayWhenOcrFindingsReplaceTheTextLayers) {
  // OCR reads words, not codes: a fake Tesseract that finds an e-mail.
  page_with(qr_picture(kLink), {300, 400, 420, 520});
  const std::string tess = dir_.file("tess");
  testing::write_file(tess,
                      "#!/bin/sh\nprintf 'level\\tpage_num\\tblock_num\\tpar_num\\tline_num\\t"
                      "word_num\\tleft\\ttop\\twidth\\theight\\tconf\\ttext\\n"
                      "5\\t1\\t1\\t1\\t1\\t1\\t100\\t200\\t300\\t40\\t96\\t"
                      "pedro@ejemplo.cl\\n'\n");
  ::chmod(tess.c_str(), 0755);
  const testing::RunResult r =
      testing::run_engine({"analyze", "--input", path_, "--ocr", "--max-preview-pages", "0"},
                          {{"XOV_QEL_TESSERACT", tess}});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json result = Json::parse(r.out);
  EXPECT_EQ(result["ocrApplied"], true);
  std::vector<std::string> values;
  for (const Json& f : result["findings"]) values.push_back(f["text"]);
  EXPECT_EQ(values,
            (std::vector<std::string>{"pedro@ejemplo.cl", "16543210-K", "ana.soto@ejemplo.cl"}));
}

// A medical-leave form printed and scanned at 200 dpi (tests/data/scans:
// licencia_scan.pdf; licencia_ocr.pdf with a copier's OCR layer;
// licencia_girada.pdf fed sideways, its picture turned a quarter): its QR
// code's link carries the worker's RUT, its Code 39 bar code the
// professional's, both printed small (under three pixels a module in the
// scan). Both are found, boxed over the code and not much wider, and no
// output of any mode leaves a code that zbarimg reads on a 200 dpi
// rendering, as it reads both on the input.
std::string zbarimg_of(const std::string& pdf, const std::string& base) {
  const testing::RunResult r =
      testing::run_process({"/usr/bin/pdftoppm", "-r", "200", "-gray", "-singlefile", pdf, base});
  EXPECT_EQ(r.status, 0) << r.err;
  return testing::run_process({"/usr/bin/zbarimg", "-q", base + ".pgm"}).out;
}

TEST(ScannedCodes, SmallCodesOnAScanAreFoundAndRedacted) {
  // Where each code's modules are printed (page space): the QR code, 48 pt
  // a side; the bar code, 150 by 30 pt. Each box covers its code, with a
  // margin of at most a sixth of it.
  const fz_rect qr_upright{521.6f, 38.2f, 569.5f, 86.0f}, bars_upright{69.8f, 230, 219.2f, 260};
  const fz_rect qr_turned{762.1f, 522, 809.6f, 569.9f}, bars_turned{588, 70.2f, 618.5f, 219.6f};
  const struct {
    const char* name;
    fz_rect qr, bars;
  } cases[] = {{"licencia_scan", qr_upright, bars_upright},
               {"licencia_ocr", qr_upright, bars_upright},
               {"licencia_girada", qr_turned, bars_turned}};
  const std::string data = std::string(XOV_TEST_DATA) + "/scans/";
  testing::TempDir dir;
  for (const auto& c : cases) {
    const std::string name = c.name;
    SCOPED_TRACE(name);
    const std::string in = data + name + ".pdf";
    const std::string read = zbarimg_of(in, dir.file(name));
    ASSERT_NE(read.find("QR-Code:https://verificador.example.cl/licencia?rut=12345678-5"),
              std::string::npos);
    ASSERT_NE(read.find("CODE-39:15324761-7"), std::string::npos);

    Json analysis = analyze_pdf(in, 0, false, &kAllTypes);
    for (const auto& [text, printed] : {std::pair{"12345678-5", c.qr}, {"15324761-7", c.bars}}) {
      SCOPED_TRACE(text);
      int found = 0;
      for (const Json& f : analysis["findings"]) {
        if (f["text"] != text) continue;
        ++found;
        const Json& r = f["rect"];
        const double x = r["x"], y = r["y"], w = r["width"], h = r["height"];
        const double mx = (printed.x1 - printed.x0) / 6 + 2;
        const double my = (printed.y1 - printed.y0) / 6 + 2;
        EXPECT_LE(x, printed.x0 + 0.5);
        EXPECT_LE(y, printed.y0 + 0.5);
        EXPECT_GE(x + w, printed.x1 - 0.5);
        EXPECT_GE(y + h, printed.y1 - 0.5);
        EXPECT_GE(x, printed.x0 - mx);
        EXPECT_GE(y, printed.y0 - my);
        EXPECT_LE(x + w, printed.x1 + mx);
        EXPECT_LE(y + h, printed.y1 + my);
      }
      EXPECT_EQ(found, 1);
    }
    for (Json& f : analysis["findings"]) f["status"] = "aprobado";
    for (const std::string mode : {"estandar", "compacta", "maxima"}) {
      SCOPED_TRACE(mode);
      const Json result =
          redact_pdf(in, dir.file(name + "_" + mode), analysis["findings"], false, false, mode);
      EXPECT_EQ(zbarimg_of(result["outputPdf"], dir.file(name + "_" + mode + "_out")), "");
    }
  }
}

// ZBar's DataBar decoder meets a failed internal check on these bars (found
// by feeding random bars to ZBar 0.23.92) and prints
// "WARNING: decoder/databar.c:...: _zbar_decode_databar: Assertion ..." with
// fprintf on stdio's stderr. In the engine's process that goes to a sink:
// the host's standard error carries progress lines only.
TEST(LibraryDiagnostics, StayOffTheHostsStandardError) {
  const int widths[] = {
      2, 3, 5, 1, 3, 3, 1, 2, 1, 1, 1, 4, 5, 1, 6, 5, 1, 1, 1, 1, 3, 5, 6, 1, 3, 3, 2, 1, 1, 5,
      1, 4, 3, 2, 7, 3, 3, 5, 4, 7, 3, 1, 2, 7, 1, 5, 5, 1, 2, 5, 3, 6, 2, 4, 1, 4, 2, 2, 5, 8,
      4, 5, 3, 4, 4, 1, 2, 1, 1, 1, 1, 4, 5, 6, 1, 1, 1, 4, 1, 3, 5, 2, 3, 4, 1, 3, 1, 8, 3, 1,
      1, 7, 2, 4, 3, 5, 1, 2, 4, 2, 1, 2, 4, 2, 2, 1, 2, 2, 1, 2, 1, 2, 1, 1, 1, 1, 1, 2, 2, 3,
      2, 5, 1, 1, 1, 1, 3, 1, 4, 6, 6, 1, 1, 3, 4, 3, 3, 1, 1, 5, 2, 2, 1, 4, 2, 1, 3, 1, 1, 2,
      1, 1, 1, 1, 7, 7, 1, 2, 2, 2, 4, 1, 1, 2, 1, 1, 1, 1, 1, 3, 6, 1, 2, 3, 1, 2, 6, 1, 2, 1};
  // Starting with light, 16 light pixels either side, 240 rows.
  std::vector<unsigned char> row(16, 255);
  unsigned char shade = 255;
  for (const int w : widths) {
    row.insert(row.end(), static_cast<std::size_t>(w), shade);
    shade = static_cast<unsigned char>(255 - shade);
  }
  row.insert(row.end(), 16, 255);
  Picture bars{static_cast<int>(row.size()), 240, {}};
  for (int y = 0; y < bars.h; ++y) {
    for (const unsigned char v : row) bars.rgb.insert(bars.rgb.end(), 3, v);
  }
  testing::TempDir dir;
  testing::PdfBuilder b;
  const int p = b.add_page(612, 792);
  b.text(p, 72, 72, "Planilla de productos");
  b.image(p, bars.w, bars.h, bars.rgb,
          {72, 200, 72 + static_cast<float>(bars.w) / 2, 200 + static_cast<float>(bars.h) / 2});
  const std::string path = dir.file("barras.pdf");
  b.save(path);

  // The bars do trip ZBar in a process that keeps its stderr as it is.
  {
    pdf::Document doc = pdf::open_pdf(path);
    pdf::Page pg = doc.load_page(0);
    ::testing::internal::CaptureStderr();
    read_page_codes(pg);
    const std::string warned = ::testing::internal::GetCapturedStderr();
    if (warned.find("_zbar_decode_databar") == std::string::npos) {
      GTEST_SKIP() << "this ZBar no longer warns on these bars: " << warned;
    }
  }
  const testing::RunResult r =
      testing::run_engine({"analyze", "--input", path, "--max-preview-pages", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out)["ok"], true);
  std::istringstream lines(r.err);
  int progress = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.rfind("XOV_QEL_PROGRESS ", 0), 0u) << line;
    ++progress;
  }
  EXPECT_EQ(progress, 1);
}

}  // namespace
}  // namespace xov
