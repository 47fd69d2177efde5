// Scanned documents, made as offices make them (tests/data/scans: LibreOffice
// pages printed to a 200 dpi grey picture, slightly skewed, noisy, JPEG, and
// the same scans with an OCR text layer from ocrmypdf; one letter also as a
// copier's 1-bit CCITT G4 scan with that layer, with a copier's own layer
// (over the picture, or beneath it), turned, and stamped; a
// letter with a pasted picture of an identity card, one with the card
// cropped, and a page with the card's number blacked out by a box; tables
// and letters whose values wrap in their cells, also as born-digital
// text). The validation reads
// only the text layer, so these tests read the pixels: each redacted output
// is rendered by poppler and read by Tesseract, and no approved value may
// come back, while the words beside them stay readable.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "app/ocr/service.h"
#include "app/pipeline.h"
#include "support/annots.h"
#include "support/support.h"

namespace xov {
namespace {

using testing::TempDir;

const std::string kData = std::string(XOV_TEST_DATA) + "/scans/";
const TypeSet kTypes = {"RUT", "correo", "telefono", "cuenta_bancaria"};

struct Value {
  std::string type;
  std::string text;
};

// The personal data each source holds (values.tsv), for the given types.
std::vector<Value> values_of(const std::string& doc) {
  std::ifstream in(kData + "values.tsv");
  std::vector<Value> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string d, type, text;
    std::getline(fields, d, '\t');
    std::getline(fields, type, '\t');
    std::getline(fields, text);
    if (d == doc && kTypes.count(type)) out.push_back({type, text});
  }
  return out;
}

// Letters and digits only, lower-cased: how a value is compared with what a
// reader read (punctuation and spacing vary from one reading to the next).
std::string norm(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c)) out += static_cast<char>(std::tolower(c));
  }
  return out;
}

// A grey picture at 200 dpi rendered by poppler, as a PGM file.
struct Picture {
  std::string path;
  int width = 0, height = 0;
  std::string pixels;
  int at(double x_pt, double y_pt) const {
    const int x = static_cast<int>(x_pt * 200 / 72), y = static_cast<int>(y_pt * 200 / 72);
    if (x < 0 || y < 0 || x >= width || y >= height) return 255;
    return static_cast<unsigned char>(pixels[static_cast<std::size_t>(y) * width + x]);
  }
};

Picture render(const std::string& pdf, const std::string& base, int page = 1) {
  const std::string n = std::to_string(page);
  const testing::RunResult r = testing::run_process(
      {"/usr/bin/pdftoppm", "-r", "200", "-gray", "-f", n, "-l", n, "-singlefile", pdf, base});
  EXPECT_EQ(r.status, 0) << r.err;
  Picture p;
  p.path = base + ".pgm";
  const std::string data = testing::read_file(p.path);
  std::istringstream in(data);
  std::string magic;
  int maxval = 0;
  in >> magic >> p.width >> p.height >> maxval;
  in.get();
  EXPECT_EQ(magic, "P5");
  p.pixels = data.substr(static_cast<std::size_t>(in.tellg()));
  EXPECT_EQ(p.pixels.size(), static_cast<std::size_t>(p.width) * p.height);
  return p;
}

std::string tesseract(const std::string& image, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv{tesseract_path().value_or("tesseract"), image, "stdout", "-l",
                                "spa"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  const testing::RunResult r = testing::run_process(argv, {{"OMP_THREAD_LIMIT", "1"}});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

struct Word {
  std::string text;
  double x0, y0, x1, y1;  // points, from the page's top-left corner
};

// Every word Tesseract reads on a picture, placed (sparse segmentation).
std::vector<Word> words_of(const Picture& p) {
  std::vector<Word> out;
  std::istringstream in(tesseract(p.path, {"--psm", "11", "tsv"}));
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream cols(line);
    for (std::string c; std::getline(cols, c, '\t');) f.push_back(c);
    if (f.size() < 12 || norm(f[11]).empty()) continue;
    const double k = 72.0 / 200;
    const double l = std::stod(f[6]) * k, t = std::stod(f[7]) * k;
    out.push_back({f[11], l, t, l + std::stod(f[8]) * k, t + std::stod(f[9]) * k});
  }
  return out;
}

// Approves every finding and redacts; returns the output's path.
std::string redact_all(Json findings, const std::string& in, const std::string& out_dir,
                       const std::string& mode = "compacta") {
  for (Json& f : findings) f["status"] = "aprobado";
  const Json result = redact_pdf(in, out_dir, findings, false, false, mode);
  EXPECT_TRUE(result["validation"]["ok"].get<bool>()) << result.dump();
  return result["outputPdf"];
}

// What Tesseract reads in every picture of a file, whether a page draws it
// or not: what a tool that extracts a file's pictures gives.
std::string read_file_pictures(const std::string& pdf, const TempDir& dir) {
  std::string text;
  int i = 0;
  for (const testing::PdfImage& image : testing::file_images(pdf)) {
    const std::string path = dir.file("picture-" + std::to_string(i++) + ".ppm");
    std::string data =
        "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    data.append(image.rgb.begin(), image.rgb.end());
    testing::write_file(path, data);
    text += tesseract(path) + "\n";
  }
  return text;
}

// The approved values Tesseract still reads on the redacted output.
std::vector<std::string> read_back(const Json& findings, const std::string& text) {
  const std::string seen = norm(text);
  std::vector<std::string> out;
  for (const Json& f : findings) {
    const std::string v = f["text"];
    if (seen.find(norm(v)) != std::string::npos) out.push_back(v);
  }
  return out;
}

// On a scan with an OCR layer, MuPDF's character boxes end short of the
// printed words: at their ends (ocrmypdf's layer), and at the digits' tops
// too where a copier sized its font to the words (carta_copiadora), also
// when its layer lies beneath the picture (carta_debajo). The areas must
// cover every printed value to its last character in the picture, and no
// more than the words beside them.
TEST(Scans, OcrLayerAreasCoverThePrintedValues) {
  for (const char* doc : {"carta_ocr.pdf", "carta_copiadora.pdf", "carta_debajo.pdf"}) {
    SCOPED_TRACE(doc);
    TempDir dir;
    const std::string in = kData + doc;
    const Json analysis = analyze_pdf(in, 0, false, &kTypes);
    const Json& findings = analysis["findings"];
    std::set<std::string> found;
    for (const Json& f : findings) found.insert(norm(f["text"]));
    // The layer holds the three RUTs, the phone and the account as printed
    // (OCR misread the e-mail addresses' "@": CopierLayersAreReadThroughOcrConfusions).
    for (const Value& v : values_of("carta")) {
      if (v.type != "correo") {
        EXPECT_TRUE(found.count(norm(v.text))) << v.text;
      }
    }

    // Printed words of the approved values, placed by an independent
    // reading of the unredacted page.
    const Picture before = render(in, dir.file("before"));
    std::vector<Word> printed;
    for (const Word& w : words_of(before)) {
      const std::string n = norm(w.text);
      if (n.size() < 2) continue;
      for (const Json& f : findings) {
        const Json& r = f["rect"];
        const double cy = (w.y0 + w.y1) / 2, x = r["x"], y = r["y"];
        if (norm(f["text"]).find(n) != std::string::npos && cy > y &&
            cy < y + r["height"].get<double>() && w.x0 > x - 30 &&
            w.x0 < x + r["width"].get<double>()) {
          printed.push_back(w);
          break;
        }
      }
    }
    EXPECT_GE(printed.size(), 8u);

    const std::string out = redact_all(findings, in, dir.file("out"));
    const Picture after = render(out, dir.file("after"));
    for (const Word& w : printed) {
      // Every pixel of the printed word, one pixel in from its box, is black.
      int light = 0, all = 0;
      for (double y = w.y0 + 0.5; y < w.y1 - 0.5; y += 0.36) {
        for (double x = w.x0 + 0.5; x < w.x1 - 0.5; x += 0.36) {
          ++all;
          light += after.at(x, y) > 100;
        }
      }
      EXPECT_EQ(light, 0) << w.text << " at " << w.x0 << "," << w.y0 << ": " << light << " of "
                          << all << " pixels not black";
    }
    const std::string text = tesseract(after.path);
    EXPECT_EQ(read_back(findings, text), std::vector<std::string>{}) << text;
    // The words beside the values are still there.
    for (const char* w : {"Santiago", "beneficiario", "titular", "correo", "Personal"}) {
      EXPECT_NE(text.find(w), std::string::npos) << w << " in:\n" << text;
    }
    std::size_t ruts = 0;
    for (std::size_t at = 0; (at = text.find("RUT", at)) != std::string::npos; ++at) ++ruts;
    EXPECT_EQ(ruts, 3u) << text;
  }
}

// Local OCR of image-only scans reads values inside bordered table cells,
// and the redaction of what it found leaves none of them in the picture.
// A copier's layer misreads what identifiers hold ("@" as "(O", "Q" or a
// letter; values wrapped over a cell's lines). Read through those
// confusions, every e-mail of the payroll and the wrapped cells of the
// contact list are found without OCR, each finding showing the printed
// text with the corrected value's key and mask, and the redacted copy
// leaves none of them readable. The same documents as born-digital text
// are read as they stand: nothing is corrected there.
TEST(Scans, CopierLayersAreReadThroughOcrConfusions) {
  const TypeSet all = {"RUT", "correo", "telefono", "direccion"};
  const auto key_of = [](const Json& f) {
    const std::string k = f["similarKey"];
    return k.substr(k.find(':') + 1);
  };
  struct Case {
    const char* doc;
    std::vector<std::string> expected;  // values found by their key
  };
  const std::vector<Case> cases = {
      {"planilla",
       {"drojas@correo-ejemplo.cl", "fsoto@correo-ejemplo.cl", "mherrera@correo-ejemplo.cl",
        "jmorales@correo-ejemplo.cl", "bdiaz@correo-ejemplo.cl", "asilva@correo-ejemplo.cl",
        "vtorres@correo-ejemplo.cl", "inunez@correo-ejemplo.cl"}},
      {"nomina",
       {"alrojas@empresa-ejemplo.cl", "marisol.soto.riquelme@correo-ejemplo.cl",
        "hlagos.cardenas@hotmail.com", "+56 9 5087 3312", "+56 9 7741 2093", "+56 9 8820 1547"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    TempDir dir;
    const std::string in = kData + c.doc + "_ocr.pdf";
    const Json findings = analyze_pdf(in, 0, false, &all)["findings"];
    for (const std::string& v : c.expected) {
      std::vector<const Json*> hits;
      for (const Json& f : findings) {
        if (norm(key_of(f)) == norm(v)) hits.push_back(&f);
      }
      ASSERT_FALSE(hits.empty()) << v;
      if (v.find('@') != std::string::npos) {
        EXPECT_NE(hits.front()->at("masked").get<std::string>().find('@'), std::string::npos);
      } else {
        EXPECT_GE(hits.size(), 2u) << v << ": one finding per line of its cell";
      }
    }
    const std::string out = redact_all(findings, in, dir.file("out"));
    const std::string text = tesseract(render(out, dir.file("after")).path);
    const std::string seen = norm(text);
    for (const std::string& v : c.expected) {
      // An address's local part with its domain's start after it (what OCR
      // reads for the "@" between them); a phone's last eight digits.
      const std::size_t at = v.find('@');
      bool leaked = false;
      if (at == std::string::npos) {
        leaked = seen.find(norm(v).substr(norm(v).size() - 8)) != std::string::npos;
      } else {
        const std::string local = norm(v.substr(0, at)),
                          domain = norm(v.substr(at + 1)).substr(0, 4);
        for (std::size_t p = seen.find(local); p != std::string::npos && !leaked;
             p = seen.find(local, p + 1)) {
          leaked =
              seen.substr(p + local.size(), domain.size() + 2).find(domain) != std::string::npos;
        }
      }
      EXPECT_FALSE(leaked) << v << " in:\n" << text;
    }
  }
  for (const char* doc : {"nomina_texto.pdf", "solicitud_texto.pdf", "comprobante_texto.pdf"}) {
    const Json analysis = analyze_pdf(kData + doc, 0, false, &all);
    for (const Json& f : analysis["findings"]) {
      const std::string text = f["text"];
      if (f["type"] == "correo") {
        EXPECT_EQ(key_of(f), text) << doc;
      } else if (f["type"] == "RUT") {
        EXPECT_EQ(text.find(','), std::string::npos) << doc;
      }
    }
  }
}

// A copier's copy read twice (its layer, and local OCR with --ocr): the
// OCR reading's boxes go onto the layer's words, so a banking number's box
// is the number's, not its phrase's whole window, and the redacted layer
// keeps the ordinary words around the values as the layer's reading alone
// does.
TEST(Scans, CopierCopyReadTwiceKeepsTheWordsBesideValues) {
  TempDir dir;
  const std::string in = kData + "comprobante_ocr.pdf";
  const Json analysis = analyze_pdf(in, 0, true, &kTypes);
  ASSERT_TRUE(analysis["ocrApplied"].get<bool>()) << analysis["warnings"].dump();
  const Json& findings = analysis["findings"];
  for (const Json& f : findings) {
    if (f["type"] == "cuenta_bancaria" && norm(f["text"]).size() == 11) {
      EXPECT_LT(f["rect"]["width"].get<double>(), 80) << f.dump();
    }
  }
  const std::string out = redact_all(findings, in, dir.file("out"));
  const testing::RunResult r = testing::run_process({"/usr/bin/pdftotext", out, "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* w : {"certifica", "siguiente", "realizada", "electrónica", "Cuenta", "origen",
                        "destinatario", "Monto", "consultas", "respaldo"}) {
    EXPECT_NE(r.out.find(w), std::string::npos) << w << " in:\n" << r.out;
  }
  for (const Value& v : values_of("comprobante")) {
    EXPECT_EQ(norm(r.out).find(norm(v.text)), std::string::npos) << v.text << " in:\n" << r.out;
  }
}

TEST(Scans, OcrReadsTablesAndForms) {
  const struct {
    const char* doc;
    std::size_t at_least;  // of the values the source holds
    std::vector<const char*> survivors;
  } cases[] = {
      // A bank transfer receipt: labels and values in separate cells.
      {"formulario", 9, {"Comprobante", "Ignacio", "Valentina", "Martina", "Monto"}},
      // A payroll table: a RUT, an e-mail and a phone in every row.
      {"planilla", 23, {"Nombre", "Diego", "Fernanda", "Isidora", "marzo"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string in = kData + c.doc + "_scan.pdf";
    const Json analysis = analyze_pdf(in, 0, true, &kTypes);
    ASSERT_TRUE(analysis["ocrApplied"].get<bool>()) << c.doc << analysis["warnings"].dump();
    const Json& findings = analysis["findings"];
    std::set<std::pair<std::string, std::string>> found;
    for (const Json& f : findings) found.insert({f["type"], norm(f["text"])});
    std::string missed;
    std::size_t hits = 0;
    const std::vector<Value> values = values_of(c.doc);
    for (const Value& v : values) {
      if (found.count({v.type, norm(v.text)})) {
        ++hits;
      } else {
        missed += " " + v.text;
      }
    }
    EXPECT_GE(hits, c.at_least) << c.doc << " of " << values.size() << ", missed:" << missed;

    const std::string out = redact_all(findings, in, dir.file("out"));
    const std::string text = tesseract(render(out, dir.file("after")).path);
    EXPECT_EQ(read_back(findings, text), std::vector<std::string>{}) << c.doc << ":\n" << text;
    for (const char* w : c.survivors) {
      EXPECT_NE(text.find(w), std::string::npos) << c.doc << ": " << w << " in:\n" << text;
    }
  }
}

// A copier's OCR layer misreads values ("@" as "(D", a digit for another),
// and being text it makes the page look readable; so does the signature
// stamp a court prints over every page of a scanned filing (two lines of
// small print, carta_timbre.pdf), and a letter's text makes a page that is
// only a pasted picture of an identity card look like part of a readable
// letter (anexo_cedula.pdf, page 2). Each must still ask for OCR; OCR then
// finds what the text missed, the layer's own findings stay where OCR missed
// them, and the redaction leaves none of the values the source holds
// readable in the picture.
TEST(Scans, PicturesOfDocumentsAskForOcrAndLoseNoValue) {
  const struct {
    const char* file;
    const char* doc;  // in values.tsv
    int page;         // that holds the values
  } cases[] = {{"carta_ocr", "carta", 1},       {"formulario_ocr", "formulario", 1},
               {"planilla_ocr", "planilla", 1}, {"ficha_ocr", "ficha", 1},
               {"carta_timbre", "carta", 1},    {"anexo_cedula", "anexo_cedula", 2}};
  for (const auto& [file, doc, page] : cases) {
    TempDir dir;
    const std::string in = kData + file + ".pdf";
    const Json layer = analyze_pdf(in, 0, false, &kTypes);
    EXPECT_TRUE(layer["needsOcr"].get<bool>()) << file;
    EXPECT_EQ(layer["warnings"].size(), 1u) << file;

    const Json analysis = analyze_pdf(in, 0, true, &kTypes);
    ASSERT_TRUE(analysis["ocrApplied"].get<bool>()) << file << analysis["warnings"].dump();
    // By the text the page shows, or by the corrected value's key where OCR
    // read the value through a confusion ("@" as "G").
    std::set<std::pair<std::string, std::string>> found;
    for (const Json& f : analysis["findings"]) {
      const std::string key = f["similarKey"];
      found.insert({f["type"], norm(f["text"])});
      found.insert({f["type"], norm(key.substr(key.find(':') + 1))});
    }
    Json values = Json::array();
    for (const Value& v : values_of(doc)) {
      EXPECT_TRUE(found.count({v.type, norm(v.text)})) << file << ": " << v.text;
      values.push_back({{"text", v.text}});
    }
    const std::string out = redact_all(analysis["findings"], in, dir.file("out"));
    const std::string text = tesseract(render(out, dir.file("after"), page).path);
    EXPECT_EQ(read_back(values, text), std::vector<std::string>{}) << file << ":\n" << text;
    const std::string pictures = read_file_pictures(out, dir);
    EXPECT_EQ(read_back(values, pictures), std::vector<std::string>{}) << file << ":\n" << pictures;
  }
}

// Copies of an identity card whose number the author hid: a Writer letter
// with the card cropped to its top, and a Draw page with a black box drawn
// over the number. The file holds the whole card, number included. After a
// redaction of the document, no picture of the file shows what was hidden,
// and what shows is intact.
TEST(Scans, PicturePartsThatNeverShowKeepNothing) {
  const struct {
    const char* file;
    std::vector<const char*> hidden;
    const char* shown;
  } cases[] = {{"recorte_cedula", {"16.866.024-3", "512.345.678"}, "ROJAS PIZARRO"},
               {"tachado_cedula", {"16.866.024-3"}, "512.345.678"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    const std::string in = kData + c.file + ".pdf";
    Json hidden = Json::array();
    for (const char* v : c.hidden) hidden.push_back({{"text", v}});
    ASSERT_EQ(read_back(hidden, read_file_pictures(in, dir)).size(), c.hidden.size());
    const Json findings = analyze_pdf(in, 0, false, &kTypes)["findings"];
    ASSERT_FALSE(findings.empty());  // the e-mail address
    for (const char* mode : {"estandar", "compacta"}) {
      SCOPED_TRACE(mode);
      const std::string out = redact_all(findings, in, dir.file(mode), mode);
      const std::string text = read_file_pictures(out, dir);
      EXPECT_EQ(read_back(hidden, text), std::vector<std::string>{}) << text;
      EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    }
  }
}

// A sheet fed into the scanner upside down, and one turned a quarter, with
// no /Rotate to set them right: OCR reads them as they stand, finds the
// letter's values on both, and the redaction leaves none of them readable
// while the letter's other words stay.
TEST(Scans, TurnedPagesAreReadAndRedacted) {
  TempDir dir;
  const std::string in = kData + "carta_girada.pdf";
  const Json analysis = analyze_pdf(in, 0, true, &kTypes);
  ASSERT_TRUE(analysis["ocrApplied"].get<bool>()) << analysis["warnings"].dump();
  std::set<std::tuple<int, std::string, std::string>> found;
  for (const Json& f : analysis["findings"]) found.insert({f["page"], f["type"], norm(f["text"])});
  Json values = Json::array();
  for (const Value& v : values_of("carta")) {
    for (int page : {1, 2}) {
      EXPECT_TRUE(found.count({page, v.type, norm(v.text)})) << "page " << page << ": " << v.text;
    }
    values.push_back({{"text", v.text}});
  }
  const std::string out = redact_all(analysis["findings"], in, dir.file("out"));
  for (int page : {1, 2}) {
    // Tesseract's own orientation detection reads the output as it stands.
    const std::string text = tesseract(render(out, dir.file("after"), page).path, {"--psm", "1"});
    EXPECT_EQ(read_back(values, text), std::vector<std::string>{}) << page << ":\n" << text;
    for (const char* w : {"Santiago", "consideraci", "beneficiario", "atentamente"}) {
      EXPECT_NE(text.find(w), std::string::npos) << page << ": " << w << " in:\n" << text;
    }
  }
}

// A copier's black-and-white scan keeps its 1-bit picture in CCITT G4. The
// blanked picture is written back as G4 in both vector modes (compacta
// compresses it itself), so that neither output outgrows the scan, and the
// two modes hold the same pixels.
TEST(Scans, BilevelScanStaysCcittNoLargerAndUnreadable) {
  TempDir dir;
  const std::string in = kData + "carta_g4_ocr.pdf";
  const Json findings = analyze_pdf(in, 0, false, &kTypes)["findings"];
  ASSERT_GE(findings.size(), 5u);
  std::map<std::string, testing::PdfImage> pictures;
  for (const char* mode : {"estandar", "compacta"}) {
    SCOPED_TRACE(mode);
    const std::string out = redact_all(findings, in, dir.file(mode), mode);
    EXPECT_LE(testing::read_file(out).size(), testing::read_file(in).size());
    const std::vector<testing::PdfImage> images = testing::page_images(out, 0);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].filter, "CCITTFaxDecode");
    pictures[mode] = images[0];
    const Picture after = render(out, dir.file(std::string(mode) + "-page"));
    const std::string text = tesseract(after.path);
    EXPECT_EQ(read_back(findings, text), std::vector<std::string>{}) << text;
    EXPECT_NE(text.find("Santiago"), std::string::npos) << text;
  }
  EXPECT_EQ(pictures["compacta"].rgb, pictures["estandar"].rgb);
}

}  // namespace
}  // namespace xov
