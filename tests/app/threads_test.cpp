// The number of threads changes nothing that leaves the engine: the binary
// runs every operation with XOV_QEL_THREADS=1 (strictly serial) and =4, and
// the result lines, progress lines, redacted files and audit reports must be
// the same. Also: an OCR pass that fails on one page while later pages are
// still being read kills their Tesseract children and leaves no folder
// behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/output_files.h"
#include "support/support.h"

namespace xov {
namespace {

using testing::RunResult;
using testing::TempDir;

constexpr const char* kAllTypes = "RUT,correo,telefono,cuenta_bancaria,direccion,dato_sensible,qr";

// Finding ids are random UUIDs: every run draws new ones.
Json without_ids(Json result) {
  if (result.contains("findings")) {
    for (Json& f : result["findings"]) f["id"] = "";
  }
  return result;
}

std::string executable(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir.file(name);
  testing::write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// A Tesseract stand-in whose answers depend on the page and whose early
// pages take longest, so that with several children later pages finish
// first.
std::string slow_fake_tesseract(const TempDir& dir) {
  return executable(
      dir, "tesseract",
      "n=${1##*page-}; n=${n%.png}\n"
      "sleep 0.0$(( (40 - n) % 10 ))\n"
      "printf 'level\\tpage_num\\tblock_num\\tpar_num\\tline_num\\tword_num\\tleft\\ttop\\t"
      "width\\theight\\tconf\\ttext\\n'\n"
      "printf '5\\t1\\t1\\t1\\t1\\t1\\t100\\t%d\\t300\\t40\\t96\\tp%d@example.org\\n' "
      "$((n * 10)) $n\n"
      "printf '5\\t1\\t1\\t1\\t2\\t1\\t100\\t400\\t300\\t40\\t96\\tRUT\\n'\n"
      "printf '5\\t1\\t1\\t1\\t2\\t2\\t180\\t400\\t300\\t40\\t96\\t12.345.678-5\\n'");
}

// Fourteen pages: RUTs, e-mail addresses and phones in the text, a picture
// on some pages, a JPEG picture under the RUT on others (blanked and encoded
// back as JPEG while the next page is redacted), a link on one.
std::string multi_page_pdf(const TempDir& dir) {
  testing::PdfBuilder b;
  std::vector<unsigned char> picture(40 * 30 * 3);
  for (std::size_t k = 0; k < picture.size(); ++k) picture[k] = static_cast<unsigned char>(k * 7);
  std::vector<unsigned char> shade(64 * 16 * 3);
  for (std::size_t k = 0; k < shade.size(); ++k)
    shade[k] = static_cast<unsigned char>(160 + k % 90);
  const output::Jpeg jpeg = output::encode_jpeg_samples(shade.data(), 64, 16, 3, 64 * 3, {});
  const std::string jpeg_bytes(reinterpret_cast<const char*>(jpeg.data.get()), jpeg.size);
  const char* ruts[] = {"12.345.678-5", "9.876.543-3", "11.111.111-1", "7.654.321-6"};
  for (int i = 0; i < 14; ++i) {
    const int p = b.add_page();
    const std::string n = std::to_string(i + 1);
    b.text(p, 72, 80, "Expediente, hoja " + n);
    b.text(p, 72, 110, std::string("RUT del titular: ") + ruts[i % 4]);
    b.text(p, 72, 140, "Correo: persona" + n + "@example.cl");
    b.text(p, 72, 170, "Telefono: +56 9 8765 43" + std::to_string(10 + i));
    if (i % 3 == 0) b.image(p, 40, 30, picture, {300, 60, 420, 150});
    if (i % 3 == 1) b.jpeg(p, jpeg_bytes, {150, 96, 260, 114});
  }
  const std::string path = dir.file("expediente.pdf");
  b.save(path);
  return path;
}

std::vector<std::string> progress_lines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("XOV_QEL_PROGRESS ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// Everything one thread count produces for one document.
struct Outputs {
  std::vector<Json> results;
  std::vector<std::vector<std::string>> progress;
  std::vector<std::string> files;
};

// `findings` is the reviewed list that every redaction reads (the same for
// both thread counts: finding ids differ from one analysis to the next).
Outputs run_everything(const std::string& pdf, const std::string& tesseract,
                       const std::string& findings, const std::string& threads,
                       const TempDir& work) {
  Outputs o;
  const std::map<std::string, std::string> env{{"XOV_QEL_THREADS", threads},
                                               {"XOV_QEL_TESSERACT", tesseract}};
  auto run = [&](const std::vector<std::string>& args) {
    const RunResult r = testing::run_engine(args, env);
    EXPECT_EQ(r.status, 0) << r.err;
    Json result = Json::parse(r.out);
    EXPECT_EQ(result["ok"], true) << r.out;
    o.results.push_back(without_ids(result));
    o.progress.push_back(progress_lines(r.err));
    return result;
  };
  run({"analyze", "--input", pdf, "--types", kAllTypes});
  run({"analyze", "--input", pdf, "--types", kAllTypes, "--ocr", "--max-preview-pages", "3"});
  for (const std::string mode : {"estandar", "compacta", "maxima"}) {
    const std::string out = work.file(mode + threads);
    run({"redact", "--input", pdf, "--output-dir", out, "--findings-json", findings,
         "--optimization", mode});
    const std::string stem = std::filesystem::path(pdf).stem().string();
    o.files.push_back(testing::read_file(out + "/" + stem + "_censurado.pdf"));
    Json audit = Json::parse(testing::read_file(out + "/" + stem + "_censurado_auditoria.json"));
    audit["fecha_hora_procesamiento"] = "";
    o.files.push_back(audit.dump());
  }
  // Output paths name the thread count's folder.
  for (Json& r : o.results) {
    if (r.contains("outputPdf")) r["outputPdf"] = r["auditJson"] = "";
  }
  return o;
}

TEST(Threads, OneAndFourThreadsGiveTheSameEverything) {
  TempDir dir;
  const std::string fixture = dir.file("fixture.pdf");
  ASSERT_EQ(testing::run_engine({"fixture", "--output", fixture}).status, 0);
  const std::string tesseract = slow_fake_tesseract(dir);
  const struct {
    const char* name;
    std::string pdf;
    std::size_t pages;
  } docs[] = {{"fixture", fixture, 1}, {"14 pages", multi_page_pdf(dir), 14}};
  for (const auto& d : docs) {
    const RunResult analysis = testing::run_engine(
        {"analyze", "--input", d.pdf, "--types", kAllTypes, "--max-preview-pages", "0"});
    Json approved = Json::parse(analysis.out)["findings"];
    ASSERT_GE(approved.size(), d.pages) << d.name;
    for (Json& f : approved) f["status"] = "aprobado";
    const std::string findings = dir.file("findings.json");
    testing::write_file(findings, approved.dump());

    const Outputs serial = run_everything(d.pdf, tesseract, findings, "1", dir);
    const Outputs parallel = run_everything(d.pdf, tesseract, findings, "4", dir);
    ASSERT_EQ(serial.results.size(), parallel.results.size());
    for (std::size_t k = 0; k < serial.results.size(); ++k) {
      EXPECT_EQ(serial.results[k], parallel.results[k]) << d.name << ", run " << k;
      EXPECT_EQ(serial.progress[k], parallel.progress[k]) << d.name << ", run " << k;
    }
    ASSERT_EQ(serial.files.size(), parallel.files.size());
    for (std::size_t k = 0; k < serial.files.size(); ++k) {
      EXPECT_TRUE(serial.files[k] == parallel.files[k]) << d.name << ", file " << k;
    }
    // The runs did what they should: a progress line per page and pass,
    // OCR applied with two findings on every page (which stand for none of
    // the text layer's), nothing left over.
    EXPECT_EQ(serial.progress[0].size(), d.pages) << d.name;
    EXPECT_EQ(serial.progress[1].size(), 2 * d.pages) << d.name;
    EXPECT_EQ(serial.results[1]["ocrApplied"], true) << d.name;
    EXPECT_EQ(serial.results[1]["findings"].size(),
              2 * d.pages + serial.results[0]["findings"].size())
        << d.name;
    for (std::size_t k = 2; k < serial.results.size(); ++k) {
      EXPECT_EQ(serial.results[k]["validation"]["ok"], true) << d.name << ", run " << k;
    }
  }
}

TEST(Threads, FailingOcrPageKillsTheChildrenOfLaterPages) {
  TempDir dir;
  const std::string pdf = dir.file("seis.pdf");
  testing::write_lines_pdf(pdf, std::vector<std::vector<std::string>>(6, {"sin datos"}));
  const std::string tmp = dir.file("tmp");
  std::filesystem::create_directory(tmp);
  const std::string pids = dir.file("pids");
  // Page 1 answers, page 2 fails once a later page has started (or after
  // five seconds), later pages hang for a minute, each recording its pid
  // first.
  const std::string tesseract = executable(dir, "tesseract",
                                           "case \"$1\" in\n"
                                           "  *page-1.png) printf 'level\\ttext\\n5\\thola\\n';;\n"
                                           "  *page-2.png) i=0; while [ ! -s " +
                                               pids +
                                               " ] && [ $i -lt 100 ]; do\n"
                                               "      sleep 0.05; i=$((i + 1)); done\n"
                                               "    echo 'pagina ilegible' >&2; exit 1;;\n"
                                               "  *) echo $$ >> " +
                                               pids +
                                               "; exec sleep 60;;\n"
                                               "esac");
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = testing::run_engine(
      {"analyze", "--input", pdf, "--ocr"},
      {{"XOV_QEL_THREADS", "4"}, {"XOV_QEL_TESSERACT", tesseract}, {"TMPDIR", tmp}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ASSERT_EQ(r.status, 0) << r.err;
  const Json result = Json::parse(r.out);
  EXPECT_EQ(result["ocrApplied"], false);
  EXPECT_EQ(result["warnings"].back(),
            "OCR local no pudo ejecutarse con Tesseract: pagina ilegible");
  std::vector<std::string> ocr;
  for (const std::string& line : progress_lines(r.err)) {
    if (line.find("\"phase\": \"ocr\"") != std::string::npos) ocr.push_back(line);
  }
  ASSERT_EQ(ocr.size(), 1u);  // page 1 only, as a serial run
  EXPECT_NE(ocr[0].find("\"page\": 1,"), std::string::npos);

  // The hanging children were started (with four workers, pages 3 and 4
  // were in flight) and none of them is alive any more.
  std::istringstream in(testing::exists(pids) ? testing::read_file(pids) : "");
  int started = 0;
  for (int pid = 0; in >> pid;) {
    ++started;
    EXPECT_NE(::kill(pid, 0), 0) << "child " << pid << " is still running";
  }
  EXPECT_GE(started, 1);
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "a page folder was left behind";
}

}  // namespace
}  // namespace xov
