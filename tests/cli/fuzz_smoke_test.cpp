// A seeded, bounded fuzzing run through the real binary: a few hundred
// mutations of small PDFs and findings files, each run under a time limit.
// Every run must end with exactly one JSON line carrying "ok": true or a
// code of the catalogue, leave no scratch file, and either put complete
// outputs at their names or none at all. A redaction that reports success
// has written a PDF that qpdf checks clean and, when it used the unchanged
// findings and its validation found nothing, whose decoded bytes hold none
// of the values those findings approved (each seed document holds them). XOV_FUZZ_SEED and
// XOV_FUZZ_RUNS change the seed (default 20261216) and the number of runs (default 300),
// XOV_FUZZ_ENGINE the binary under test (default: the one just built);
// a failure names the seed and the run, whose inputs it keeps under the
// system's temporary folder.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/pdf_utils.h"
#include "support/support.h"

namespace xov {
namespace {

std::string data(const std::string& name) { return std::string(XOV_TEST_DATA) + "/robust/" + name; }

// An unset or empty variable gives the fallback. Otherwise the leading decimal digits count: "12x"
// reads as 12, and text without digits as 0.
unsigned long env_number(const char* name, unsigned long fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  return std::strtoul(v, nullptr, 10);
}

// A folder that cannot be opened gives an empty list. The analyze and preview runs rely on this,
// since they are given no output folder. The order is whatever readdir returns.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  return names;
}

// Holds the one generator behind every random choice of the test. The sequence of calls therefore
// fixes each run: adding or removing a draw changes all the draws after it for the same seed.
class Mutator {
 public:
  explicit Mutator(unsigned long seed) : rng_(seed) {}

  // Gives a number from 0 to n - 1. Zero is handled apart because n - 1 would wrap to the largest
  // size_t.
  std::size_t below(std::size_t n) {
    return n ? std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_) : 0;
  }

  // One to four edits: flipped bytes, a cut, a chunk repeated or removed,
  // interesting bytes or tokens written over a spot.
  std::string mutate(std::string s) {
    // PDF and JSON fragments share one list because the same edits are applied to both kinds of
    // input.
    static const std::vector<std::string> tokens = {"-5",
                                                    "0",
                                                    "2147483647",
                                                    "-1",
                                                    "1e308",
                                                    "NaN",
                                                    "[",
                                                    "]",
                                                    "{",
                                                    "}",
                                                    "<<",
                                                    ">>",
                                                    "R",
                                                    "obj",
                                                    "endobj",
                                                    "stream",
                                                    "endstream",
                                                    "xref",
                                                    "trailer",
                                                    "/Count",
                                                    "/Kids",
                                                    "/Parent",
                                                    "\"",
                                                    "\\",
                                                    "\xff",
                                                    "\xc3",
                                                    "null",
                                                    "true",
                                                    "\"aprobado\"",
                                                    "\"rect\"",
                                                    "\"page\"",
                                                    "/XStep 0.001",
                                                    "/Length 999999",
                                                    "/FlateDecode",
                                                    "99999 0 R",
                                                    "%%EOF"};
    const int edits = 1 + static_cast<int>(below(4));
    // A cut or a removal can empty the string, and the loop must then stop: the edits below need a
    // byte at position at.
    for (int e = 0; e < edits && !s.empty(); ++e) {
      const std::size_t at = below(s.size());
      switch (below(6)) {
        case 0:
          // Flips a single bit: '5' (0x35) with bit 0 flipped becomes '4' (0x34).
          s[at] = static_cast<char>(s[at] ^ (1 << below(8)));
          break;
        case 1:
          s.resize(at);
          break;
        case 2: {
          // Repeats 1 to 64 bytes, clipped at the end of the string. With "abcdef", at 2 and len 3
          // the result is "abcdecdef".
          const std::size_t len = std::min<std::size_t>(below(64) + 1, s.size() - at);
          s.insert(at, s.substr(at, len));
          break;
        }
        case 3:
          s.erase(at, std::min<std::size_t>(below(32) + 1, s.size() - at));
          break;
        case 4:
          // Inserting moves everything after the spot, so in a PDF the later byte offsets no
          // longer agree with the cross-reference table.
          s.insert(at, tokens[below(tokens.size())]);
          break;
        default: {
          const std::string& t = tokens[below(tokens.size())];
          // Overwrites in place, so the length stays the same unless the token runs past the end:
          // "null" written at 2 over "abc" gives "abnull".
          s.replace(at, std::min(t.size(), s.size() - at), t);
        }
      }
    }
    return s;
  }

 private:
  std::mt19937_64 rng_;
};

// The codes a failing run may report. A missing code is read as an empty string, which is not in
// the set, so it fails the run too.
const std::set<std::string> kCodes = {"invalid_file_type", "file_not_found",    "pdf_open_error",
                                      "password_required", "page_out_of_range", "no_redactions",
                                      "unexpected_error"};

TEST(FuzzSmoke, MutatedInputsThroughTheBinary) {
  const unsigned long seed = env_number("XOV_FUZZ_SEED", 20261216);
  const unsigned long runs = env_number("XOV_FUZZ_RUNS", 300);
  const char* engine = std::getenv("XOV_FUZZ_ENGINE");
  if (!engine || !*engine) engine = XOV_ENGINE_BIN;
  // One Mutator serves all runs, so a given run can be replayed from the seed only by going
  // through the runs before it; the kept input files avoid that.
  Mutator m(seed);
  std::vector<std::string> pdfs;
  for (const char* name :
       {"good.pdf", "xref_broken.pdf", "email_2000.pdf", "tiling_zero_step.pdf",
        // Page trees that hide pages, and a page deleted from its tree.
        "pages_missing.pdf", "pages_in_array.pdf", "pages_is_page.pdf", "root_is_pages.pdf",
        "pages_count_zero.pdf", "pages_count_short.pdf", "prev_self.pdf", "head_mangled.pdf",
        "page_stream.pdf", "page_deleted.pdf"}) {
    pdfs.push_back(testing::read_file(data(name)));
  }
  // These must stay equal to the texts of the first two findings below, whose statuses are
  // aprobado and modificado. The rejected one has no text to look for.
  const char* const approved[] = {"12.345.678-5", "ana.perez@correo.cl"};
  const std::string findings =
      R"([{"id": "a", "type": "RUT", "text": "12.345.678-5", "masked": "", "page": 1,
           "rect": {"x": 300, "y": 60, "width": 90, "height": 20}, "confidence": "alta",
           "status": "aprobado", "source": "deteccion_automatica", "similarKey": "RUT:1"},
          {"type": "correo", "text": "ana.perez@correo.cl", "page": "1",
           "rect": {"x": "72", "y": 60, "width": 200, "height": 20}, "status": "modificado",
           "source": "manual"},
          {"type": "telefono", "status": "rechazado", "page": 2.9}])";
  const char* const modes[] = {"estandar", "compacta", "maxima"};

  std::map<std::string, int> outcomes;
  for (unsigned long run = 0; run < runs; ++run) {
    testing::TempDir tmp;
    const std::string in = tmp.file("in.pdf");
    const std::string json = tmp.file("f.json");
    const std::string out = tmp.file("out");
    // Three runs in four mutate the PDF, and half of those keep the findings unchanged. When the
    // PDF is left as it is, the findings are mutated, so every run passes at least one input
    // through mutate.
    const bool mutate_pdf = m.below(4) != 0;
    const std::string& base = pdfs[m.below(pdfs.size())];
    const std::string pdf_bytes = mutate_pdf ? m.mutate(base) : base;
    const std::string json_bytes = mutate_pdf && m.below(2) ? findings : m.mutate(findings);
    testing::write_file(in, pdf_bytes);
    testing::write_file(json, json_bytes);

    std::vector<std::string> args;
    // Two of the four draws fall to the default, so about half of the runs are redactions.
    switch (m.below(4)) {
      case 0:
        args = {"analyze", "--input", in, "--types",
                "RUT,correo,telefono,cuenta_bancaria,direccion,dato_sensible,qr"};
        break;
      case 1:
        args = {"preview", "--input", in, "--page", std::to_string(1 + m.below(2))};
        break;
      default:
        args = {
            "redact",         "--input",        in, "--output-dir", out, "--findings-json", json,
            "--optimization", modes[m.below(3)]};
    }
    // A hung engine is killed after 30 seconds and fails the status check below. The page limit of
    // 10 seconds is shorter, which leaves the engine time to report a slow page itself.
    std::vector<std::string> argv = {"/usr/bin/timeout", "-s", "KILL", "30", engine};
    argv.insert(argv.end(), args.begin(), args.end());
    const testing::RunResult r = testing::run_process(argv, {{"XOV_QEL_PAGE_SECONDS", "10"}});

    const std::string where =
        "seed " + std::to_string(seed) + " run " + std::to_string(run) + " (" + args[0] + ")";
    std::string failure;
    // The engine exits with 0 for reported errors as well, so any other status is a failure.
    // Accepting the text first keeps the parse below from throwing.
    bool good =
        r.status == 0 && std::count(r.out.begin(), r.out.end(), '\n') == 1 && Json::accept(r.out);
    Json line;
    if (good) line = Json::parse(r.out);
    // The object test has to come first, because value() throws on any other kind of JSON.
    good = good && line.is_object() &&
           (line.value("ok", false) || kCodes.count(line.value("code", "")) != 0);
    if (good && args[0] == "redact") {
      const std::string pdf = out + "/in_censurado.pdf";
      const std::string audit = out + "/in_censurado_auditoria.json";
      if (line.value("ok", false)) {
        // An exception here only marks the run as bad, so that its inputs are still kept and the
        // later runs still happen.
        try {
          pdf::Document doc = pdf::open_pdf(pdf);
          good = doc.pdf() && !pdf_was_repaired(pdf::ctx(), doc.pdf()) &&
                 Json::accept(testing::read_file(audit));
        } catch (const std::exception&) {
          good = false;
        }
        // A second opinion from another PDF library. qpdf also exits with a nonzero status when it
        // has only warnings.
        const testing::RunResult check = testing::run_process({"/usr/bin/qpdf", "--check", pdf});
        if (check.status != 0) {
          good = false;
          failure = "qpdf --check: " + check.out.substr(0, 300);
        }
        const Json& validation = line["validation"];
        // Mutated findings may approve other texts or none, so the search for the two values makes
        // sense only with the original ones.
        if (json_bytes == findings && validation.is_object() && validation.value("ok", false)) {
          // The qdf form expands compressed streams, and disabling object streams writes their
          // objects out plainly, so that a byte search can see the values.
          const std::string bytes =
              testing::run_process({"/usr/bin/qpdf", "--qdf", "--object-streams=disable", pdf, "-"})
                  .out;
          for (const char* value : approved) {
            if (bytes.find(value) != std::string::npos) {
              good = false;
              failure += std::string(" the output holds ") + value;
            }
          }
        }
      } else {
        good = !testing::exists(pdf) && !testing::exists(audit);
      }
    }
    // rfind with position 0 tests for a prefix: a result of 0 means the name begins like a scratch
    // file.
    for (const std::string& e : entries(out)) good = good && e.rfind(".xov-qel-", 0) != 0;
    // Counts by command and result, under keys such as "redact ok" or "analyze pdf_open_error".
    if (line.is_object()) ++outcomes[args[0] + " " + line.value("code", "ok")];
    if (!good) {
      // The inputs are copied out of the run's own temporary folder, under a name made of seed and
      // run. ADD_FAILURE does not end the test, so one pass can report several bad runs.
      const std::string keep = (std::filesystem::temp_directory_path() /
                                ("xov-fuzz-" + std::to_string(seed) + "-" + std::to_string(run)))
                                   .string();
      ::mkdir(keep.c_str(), 0777);
      testing::write_file(keep + "/in.pdf", pdf_bytes);
      testing::write_file(keep + "/f.json", json_bytes);
      ADD_FAILURE() << where << ": " << failure << " status " << r.status << " out "
                    << r.out.substr(0, 300) << " err " << r.err.substr(0, 300) << " kept in "
                    << keep;
    }
  }
  // Printed on success too, to show how many runs got as far as a result and how many ended in
  // each error.
  std::string summary;
  for (const auto& [what, n] : outcomes) summary += what + ": " + std::to_string(n) + "\n";
  std::cout << summary;
}

}  // namespace
}  // namespace xov
