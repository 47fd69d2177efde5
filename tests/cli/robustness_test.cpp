// Damaged inputs, hostile findings files and a full disk, through the real
// binary: one result line every time, and nothing at the output names unless
// it is a good, complete file.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/pdf_utils.h"
#include "support/support.h"

namespace xov {
namespace {

using testing::exists;
using testing::run_engine;
using testing::TempDir;

std::string data(const std::string& name) { return std::string(XOV_TEST_DATA) + "/robust/" + name; }

Json result_line(const testing::RunResult& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  return Json::parse(r.out);
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// One approved finding over the RUT of the small fixtures.
const char* const kFindings =
    R"([{"status": "aprobado", "page": 1, "type": "RUT", "text": "12.345.678-5",
         "rect": {"x": 300, "y": 60, "width": 90, "height": 20}}])";

// The decoded bytes of a PDF: every object and stream as qpdf reads them.
std::string decoded(const std::string& pdf) {
  return testing::run_process({"/usr/bin/qpdf", "--qdf", "--object-streams=disable", pdf, "-"}).out;
}

// Page trees that cannot be walked, and page trees that MuPDF follows to
// fewer pages than the file holds (no page at all, fewer than the kids, or
// a page whose contents a repair took for the page's own stream data):
// the pages it does not reach would be neither analysed nor redacted, while
// a reader that rebuilds the tree its own way shows them.
TEST(DamagedPdf, ImpossiblePageTreesDoNotOpen) {
  TempDir tmp;
  testing::write_file(tmp.file("f.json"), kFindings);
  for (const char* name :
       {"count_negative.pdf", "count_huge.pdf", "pages_cycle.pdf", "pages_missing.pdf",
        "pages_not_dict.pdf", "pages_in_array.pdf", "pages_dangling.pdf", "pages_is_page.pdf",
        "pages_is_catalog.pdf", "root_is_pages.pdf", "pages_count_zero.pdf",
        "pages_count_short.pdf", "prev_self.pdf", "head_mangled.pdf", "page_stream.pdf"}) {
    const std::string in = data(name);
    const std::vector<std::vector<std::string>> runs = {
        {"analyze", "--input", in},
        {"preview", "--input", in, "--page", "1"},
        {"redact", "--input", in, "--output-dir", tmp.file("out"), "--findings-json",
         tmp.file("f.json")},
    };
    for (const auto& args : runs) {
      const Json r = result_line(run_engine(args));
      EXPECT_EQ(r.value("code", ""), "pdf_open_error") << name << " " << args[0] << " " << r.dump();
    }
    EXPECT_TRUE(entries(tmp.file("out")).empty()) << name;
  }
}

// Whatever MuPDF makes of a damaged input, a redaction that reports success
// has written a file that opens without repair and has the input's pages.
TEST(DamagedPdf, RepairedInputsGiveGoodOutputsOrClearErrors) {
  TempDir tmp;
  testing::write_file(tmp.file("f.json"), kFindings);
  for (const char* name : {"truncated_half.pdf", "truncated_tail.pdf", "xref_broken.pdf",
                           "xref_missing.pdf", "pages_deep.pdf", "good.pdf"}) {
    for (const char* mode : {"estandar", "compacta", "maxima"}) {
      const std::string out = tmp.file(std::string("out_") + mode);
      const Json r =
          result_line(run_engine({"redact", "--input", data(name), "--output-dir", out,
                                  "--findings-json", tmp.file("f.json"), "--optimization", mode}));
      const std::string stem = std::string(name).substr(0, std::string(name).size() - 4);
      const std::string pdf = out + "/" + stem + "_censurado.pdf";
      if (r.value("ok", false)) {
        EXPECT_NO_THROW(pdf::verify_saved_pdf(pdf, 1)) << name << " " << mode;
        const auto check = testing::run_process({"/usr/bin/qpdf", "--check", pdf});
        EXPECT_EQ(check.status, 0) << name << " " << mode << check.out;
      } else {
        EXPECT_FALSE(exists(pdf)) << name << " " << mode << " " << r.dump();
      }
      for (const std::string& e : entries(out)) {
        EXPECT_EQ(e.rfind(".xov-qel-", 0), std::string::npos) << name << " left " << e;
      }
    }
  }
}

// What opens is what is written: a page that an editor took out of the
// page tree is not shown and its contents go, so does what a page keeps
// under a key no reader knows, misspelt types are written as readers expect
// them, and a document that truly has no pages is analysed and redacted as
// one.
TEST(DamagedPdf, OnlyWhatThePageTreeReachesIsWritten) {
  TempDir tmp;
  testing::write_file(tmp.file("f.json"), kFindings);
  for (const std::string name : {"page_deleted", "page_key_mangled", "types_mangled"}) {
    for (const char* mode : {"estandar", "compacta"}) {
      const std::string out = tmp.file(name + mode);
      const Json r =
          result_line(run_engine({"redact", "--input", data(name + ".pdf"), "--output-dir", out,
                                  "--findings-json", tmp.file("f.json"), "--optimization", mode}));
      ASSERT_TRUE(r.value("ok", false)) << name << mode << r.dump();
      const std::string pdf = out + "/" + name + "_censurado.pdf";
      const testing::RunResult check = testing::run_process({"/usr/bin/qpdf", "--check", pdf});
      EXPECT_EQ(check.status, 0) << name << mode << check.out << check.err;
      EXPECT_EQ(decoded(pdf).find("12.345.678-5"), std::string::npos) << name << mode;
    }
  }
  const Json a = result_line(run_engine({"analyze", "--input", data("no_pages.pdf")}));
  EXPECT_TRUE(a.value("ok", false)) << a.dump();
  EXPECT_EQ(a.value("pages", -1), 0) << a.dump();
  const Json r = result_line(run_engine({"redact", "--input", data("no_pages.pdf"), "--output-dir",
                                         tmp.file("none"), "--findings-json", tmp.file("f.json")}));
  EXPECT_TRUE(r.value("ok", false)) << r.dump();
}

// Failures after the PDF is saved (the validation or the audit report
// rejects a finding) leave nothing at the output names.
TEST(OutputFiles, FailureAfterSavingLeavesNothing) {
  TempDir tmp;
  const struct {
    const char* what;
    const char* findings;
  } cases[] = {
      {"validation", R"([{"status": "aprobado", "page": 1, "text": 5,
                         "rect": {"x": 300, "y": 60, "width": 90, "height": 20}}])"},
      {"audit", R"([{"status": "aprobado", "page": 1, "type": ["RUT"], "text": "x",
                    "rect": {"x": 300, "y": 60, "width": 90, "height": 20}}])"},
  };
  for (const auto& c : cases) {
    testing::write_file(tmp.file("f.json"), c.findings);
    const std::string out = tmp.file(c.what);
    const Json r = result_line(run_engine({"redact", "--input", data("good.pdf"), "--output-dir",
                                           out, "--findings-json", tmp.file("f.json")}));
    EXPECT_EQ(r.value("code", ""), "unexpected_error") << c.what << r.dump();
    EXPECT_TRUE(entries(out).empty()) << c.what;
  }
}

// A file system that takes only so many bytes: every run either succeeds with
// complete outputs or fails with nothing left behind. The limit is set with
// RLIMIT_FSIZE (writes past it fail with EFBIG), which needs no privilege.
TEST(OutputFiles, FullDiskNeverReportsSuccessOverATruncatedFile) {
  TempDir tmp;
  testing::write_file(tmp.file("f.json"), kFindings);
  const std::string input = tmp.file("in.pdf");
  testing::write_lines_pdf(input, {{"RUT 12.345.678-5", "Texto de relleno para el archivo."}});
  int failures = 0;
  int successes = 0;
  for (const char* mode : {"estandar", "compacta", "maxima"}) {
    for (int blocks : {1, 2, 4, 8, 16, 64, 4096}) {
      const std::string out = tmp.file(std::string(mode) + std::to_string(blocks));
      ::mkdir(out.c_str(), 0777);
      const std::string cmd = "ulimit -f " + std::to_string(blocks) + "; trap '' XFSZ; exec " +
                              XOV_ENGINE_BIN + " redact --input " + input + " --output-dir " + out +
                              " --findings-json " + tmp.file("f.json") + " --optimization " + mode;
      const Json r = result_line(testing::run_process({"/bin/sh", "-c", cmd}));
      const std::string pdf = out + "/in_censurado.pdf";
      const std::string audit = out + "/in_censurado_auditoria.json";
      if (r.value("ok", false)) {
        ++successes;
        EXPECT_NO_THROW(pdf::verify_saved_pdf(pdf, 1)) << mode << blocks;
        EXPECT_TRUE(Json::accept(testing::read_file(audit))) << mode << blocks;
      } else {
        ++failures;
        EXPECT_TRUE(entries(out).empty()) << mode << " " << blocks << " " << r.dump();
      }
    }
  }
  EXPECT_GT(failures, 0);
  EXPECT_GT(successes, 0);
}

// Scratch files carry their writer's process id: those of a process that is
// gone are removed by the next run into the folder, those of a live one stay.
TEST(OutputFiles, OrphanScratchFilesOfDeadWritersAreRemoved) {
  TempDir tmp;
  testing::write_file(tmp.file("f.json"), kFindings);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  const std::string out = tmp.file("out");
  ::mkdir(out.c_str(), 0777);
  const std::string dead = ".xov-qel-" + std::to_string(child) + "-aB3dE9.pdf";
  const std::string live = ".xov-qel-" + std::to_string(::getpid()) + "-aB3dE9";
  const std::string other = ".xov-qel-notes";
  for (const std::string& n : {dead, live, other}) testing::write_file(out + "/" + n, "x");
  const Json r = result_line(run_engine({"redact", "--input", data("good.pdf"), "--output-dir", out,
                                         "--findings-json", tmp.file("f.json")}));
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  EXPECT_FALSE(exists(out + "/" + dead));
  EXPECT_TRUE(exists(out + "/" + live));
  EXPECT_TRUE(exists(out + "/" + other));
}

// Findings files no host writes fail like a malformed file, before the
// input is opened or anything is written; none of them crashes the engine.
TEST(HostileFindings, FailLikeMalformedFilesBeforeAnyWork) {
  TempDir tmp;
  const std::string deep(100000, '[');
  const std::string deep_end(100000, ']');
  std::string many = "[";
  for (int i = 0; i < 300000; ++i) many += i ? ",{}" : "{}";
  many += "]";
  const struct {
    const char* what;
    std::string text;
    const char* message;
  } cases[] = {
      {"deep list", deep + deep_end, "anida mas de 16 niveles"},
      // Deep values inside a finding used to overflow the stack when the
      // audit report or the validation serialised them.
      {"deep member",
       R"([{"status": "aprobado", "page": 1, "rect": {"x": 1, "y": 1, "width": 5, "height": 5},
            "confidence": )" +
           deep + deep_end + "}]",
       "anida mas de 16 niveles"},
      {"many findings", many, "demasiados elementos"},
  };
  for (const auto& c : cases) {
    testing::write_file(tmp.file("f.json"), c.text);
    const std::string out = tmp.file("out");
    const Json r =
        result_line(run_engine({"redact", "--input", tmp.file("missing.pdf"), "--output-dir", out,
                                "--findings-json", tmp.file("f.json")}));
    EXPECT_EQ(r.value("code", ""), "unexpected_error") << c.what;
    EXPECT_NE(r.value("error", "").find(c.message), std::string::npos) << c.what << r.dump();
    EXPECT_FALSE(exists(out)) << c.what;
  }
  // Brackets inside strings are text, not nesting.
  testing::write_file(tmp.file("f.json"),
                      R"([{"status": "pendiente", "text": "[[[[[[[[[[[[[[[[[[[[[[[[\"]"}])");
  const Json r = result_line(run_engine({"redact", "--input", data("good.pdf"), "--output-dir",
                                         tmp.file("o2"), "--findings-json", tmp.file("f.json")}));
  EXPECT_EQ(r.value("code", ""), "no_redactions") << r.dump();
  // A file beyond the size bound is refused before it is read (sparse here).
  const std::string big = tmp.file("big.json");
  testing::write_file(big, "[");
  ASSERT_EQ(::truncate(big.c_str(), 129LL << 20), 0);
  const Json b = result_line(run_engine({"redact", "--input", data("good.pdf"), "--output-dir",
                                         tmp.file("o3"), "--findings-json", big}));
  EXPECT_NE(b.value("error", "").find("demasiado grande"), std::string::npos) << b.dump();
}

// A finding of 200,000 members that no step reads redacts like the finding
// without them (their reading used to compare every member with every
// earlier one: minutes of work).
TEST(HostileFindings, MembersNoStepReadsAreReadPast) {
  TempDir tmp;
  std::string text = kFindings;
  std::string extra;
  for (int k = 0; k < 200000; ++k)
    extra += ", \"k" + std::to_string(k) + "\": " + std::to_string(k);
  text.insert(text.rfind('}'), extra);
  testing::write_file(tmp.file("f.json"), text);
  const Json r = result_line(run_engine({"redact", "--input", data("good.pdf"), "--output-dir",
                                         tmp.file("out"), "--findings-json", tmp.file("f.json")}));
  EXPECT_TRUE(r.value("ok", false)) << r.dump();
  EXPECT_TRUE(r["validation"].value("ok", false)) << r.dump();
}

// Runs the engine under a hard limit of `seconds`, so that a hang fails the
// test instead of stalling the suite (status 124).
testing::RunResult run_bounded(int seconds, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env = {}) {
  std::vector<std::string> argv = {"/usr/bin/timeout", "-s", "KILL", std::to_string(seconds),
                                   XOV_ENGINE_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::run_process(argv, env);
}

// Pages that MuPDF would work on for ever, or that would need gigabytes, give
// a clear error quickly and leave nothing behind.
TEST(BoundedWork, HostilePagesFailCleanly) {
  TempDir tmp;
  testing::write_file(tmp.file("f.json"), kFindings);
  const struct {
    const char* pdf;
    const char* seconds;  // XOV_QEL_PAGE_SECONDS
    const char* message;
  } cases[] = {
      // Ten million path operators: the page's deadline stops MuPDF.
      {"slow_content.pdf", "0.3", "super\xC3\xB3 el tiempo m\xC3\xA1ximo de 0.3 segundos"},
      // A tiling pattern stepping a thousandth of a point.
      {"tiling_zero_step.pdf", "30", "patron de relleno"},
      // 14,400 points square: 406 million pixels for a preview.
      {"page_huge.pdf", "30", "demasiado grande para convertirla en imagen"},
  };
  for (const auto& c : cases) {
    const std::string in = data(c.pdf);
    const std::string out = tmp.file(std::string("out_") + c.pdf);
    const std::vector<std::vector<std::string>> runs = {
        {"analyze", "--input", in},
        {"preview", "--input", in, "--page", "1"},
        {"redact", "--input", in, "--output-dir", out, "--findings-json", tmp.file("f.json"),
         "--optimization", "maxima"},
    };
    for (const auto& args : runs) {
      const Json r = result_line(run_bounded(60, args, {{"XOV_QEL_PAGE_SECONDS", c.seconds}}));
      // "maxima" draws pages recorded on the main thread, and the recording
      // leaves out a pattern no device can draw: the page comes out without
      // that fill, a correct output, or fails with the same error.
      if (args[0] == "redact" && std::string(c.pdf) == "tiling_zero_step.pdf" &&
          r.value("ok", false)) {
        continue;
      }
      EXPECT_EQ(r.value("code", ""), "unexpected_error") << c.pdf << " " << args[0];
      EXPECT_NE(r.value("error", "").find(c.message), std::string::npos)
          << c.pdf << " " << args[0] << " " << r.dump();
    }
    if (std::string(c.pdf) != "tiling_zero_step.pdf") {
      EXPECT_TRUE(entries(out).empty()) << c.pdf;
    }
  }
  // Without previews a huge page is analysed as any other.
  const Json r = result_line(
      run_bounded(60, {"analyze", "--input", data("page_huge.pdf"), "--max-preview-pages", "0"}));
  EXPECT_TRUE(r.value("ok", false)) << r.dump();
}

// One address written 2,000 times on a page: each occurrence found once,
// without searching the page once per occurrence (which took minutes and
// gigabytes). An approved text drawn 8,000 times off the page: all of it
// removed, without one redaction area per occurrence.
TEST(BoundedWork, RepeatedValuesOnOnePage) {
  const Json a = result_line(
      run_bounded(60, {"analyze", "--input", data("email_2000.pdf"), "--max-preview-pages", "0"}));
  ASSERT_TRUE(a.value("ok", false)) << a.dump().substr(0, 300);
  std::set<std::string> places;
  for (const Json& f : a["findings"]) {
    EXPECT_EQ(f["text"], "ana.perez@correo.cl");
    places.insert(f["rect"].dump());
  }
  EXPECT_EQ(a["findings"].size(), 2000u);
  EXPECT_EQ(places.size(), 2000u);

  TempDir tmp;
  testing::write_file(tmp.file("f.json"), kFindings);
  // MuPDF grows a text object's glyph array a few dozen items at a time. An
  // instrumented build copies the array on every growth, and the 8,000
  // glyphs of one text object then take about 27 s of its page deadline
  // (0.2 s in a release build); a loaded machine would push them past it.
  const Json r = result_line(
      run_bounded(120,
                  {"redact", "--input", data("offpage_8000.pdf"), "--output-dir", tmp.path(),
                   "--findings-json", tmp.file("f.json"), "--optimization", "estandar"},
                  {{"XOV_QEL_PAGE_SECONDS", "100"}}));
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  EXPECT_TRUE(r["validation"].value("ok", false)) << r.dump();
  EXPECT_EQ(decoded(tmp.file("offpage_8000_censurado.pdf")).find("12.345.678-5"),
            std::string::npos);
  EXPECT_NE(testing::pdf_text(tmp.file("offpage_8000_censurado.pdf")).find("Documento"),
            std::string::npos);
}

}  // namespace
}  // namespace xov
