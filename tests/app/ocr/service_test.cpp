#include "app/ocr/service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/ocr/internal.h"
#include "app/pdf_utils.h"
#include "app/unicode.h"
#include "support/support.h"

namespace xov {
namespace {

using testing::TempDir;

const std::string kHeader =
    "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext";

// A word row of Tesseract's table.
std::string row(const std::string& block, const std::string& par, const std::string& line,
                const std::string& left, const std::string& top, const std::string& width,
                const std::string& height, const std::string& conf, const std::string& text) {
  return "5\t1\t" + block + "\t" + par + "\t" + line + "\t1\t" + left + "\t" + top + "\t" + width +
         "\t" + height + "\t" + conf + "\t" + text;
}

std::string word(const std::string& text, const std::string& line = "1",
                 const std::string& conf = "90") {
  return row("1", "1", line, "10", "20", "30", "40", conf, text);
}

std::string tsv(const std::vector<std::string>& rows, const std::string& eol = "\n") {
  std::string s = kHeader + eol;
  for (const auto& r : rows) s += r + eol;
  return s;
}

std::vector<std::string> region_texts(const std::vector<OcrRegion>& regions) {
  std::vector<std::string> out;
  for (const OcrRegion& r : regions) out.push_back(r.text);
  return out;
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

bool dir_is_empty(const std::string& path) { return std::filesystem::is_empty(path); }

void write_script(const std::string& path, const std::string& body, bool executable = true) {
  testing::write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), executable ? 0755 : 0644);
}

// ---- The table ----

TEST(TsvToRegions, ConfidenceFilter) {
  const struct {
    const char* conf;
    bool kept;
  } cases[] = {
      {"24.99", false}, {"0", false},  {"25", true},   {"-1", true},
      {"", true},       {"abc", true}, {" 30 ", true}, {"-0.5", true},
  };
  for (const auto& c : cases) {
    const std::vector<OcrRegion> regions =
        _tsv_to_regions(tsv({word("hola", "1", c.conf)}), 1, 2.0);
    EXPECT_EQ(regions.size(), c.kept ? 1u : 0u) << "conf '" << c.conf << "'";
  }
  // A row cut short of its "conf" column counts as -1 and is kept; fields
  // beyond the header are ignored.
  const std::string short_rows =
      "level\tblock_num\tpar_num\tline_num\ttext\tconf\n"
      "5\t1\t1\t1\tfoo\n"
      "5\t1\t1\t2\tbar\t10\t95\n";
  EXPECT_EQ(region_texts(_tsv_to_regions(short_rows, 1, 2.0)), std::vector<std::string>{"foo"});
}

// The words the filter drops come back, read in their lines with the
// words kept, only for the detectors that ask for them: the regions do not
// change.
TEST(TsvToRegions, FaintWordsAreReadInTheirLines) {
  const std::string table =
      tsv({row("1", "1", "1", "20", "40", "60", "10", "91", "RUT:"),
           row("1", "1", "1", "90", "40", "100", "10", "3.7", "(20.550.734-5"),
           row("1", "1", "2", "20", "60", "60", "10", "0", "hotmail."),
           row("1", "1", "3", "20", "80", "60", "10", "-1", "com")});
  EXPECT_EQ(region_texts(_tsv_to_regions(table, 1, 2.0)),
            (std::vector<std::string>{"RUT:", "com"}));
  const OcrFaintWords faint = _tsv_faint_words(table, 1, 2.0);
  EXPECT_EQ(region_texts(faint.lines),
            (std::vector<std::string>{"RUT: (20.550.734-5", "hotmail.", "com"}));
  ASSERT_EQ(faint.lines[0].tokens.size(), 2u);
  EXPECT_EQ(faint.lines[0].tokens[1].start, 5);
  EXPECT_EQ(faint.boxes, (std::vector<PdfRect>{{45, 20, 50, 5}, {10, 30, 30, 5}}));

  // Without such words there is nothing to read again.
  const OcrFaintWords none = _tsv_faint_words(tsv({word("hola"), word("chao", "2", "-1")}), 1, 2.0);
  EXPECT_TRUE(none.lines.empty());
  EXPECT_TRUE(none.boxes.empty());
}

TEST(TsvToRegions, GroupsByLineTextInFirstAppearanceOrder) {
  const std::vector<OcrRegion> regions = _tsv_to_regions(
      tsv({word("uno", "1"), word("dos", "2"), word("tres", "1"), word("cuatro", "01")}), 4, 2.0);
  EXPECT_EQ(region_texts(regions), (std::vector<std::string>{"uno tres", "dos", "cuatro"}));
  for (const OcrRegion& r : regions) EXPECT_EQ(r.page, 4);
  // Rows without text (Tesseract's block, paragraph and line rows) or with
  // white space only are not words.
  EXPECT_TRUE(_tsv_to_regions(tsv({word(""), word(" \xC2\xA0 ")}), 1, 2.0).empty());
  EXPECT_TRUE(_tsv_to_regions(kHeader + "\n", 1, 2.0).empty());
}

TEST(TsvToRegions, ExactRegionObject) {
  // Code-point offsets, words trimmed, coordinates divided by the zoom.
  const std::vector<OcrRegion> regions =
      _tsv_to_regions(tsv({row("1", "1", "1", "200", "100", "60", "20", "96", "Jos\xC3\xA9"),
                           row("1", "1", "1", "270", "104", "70", "22", "91", " P\xC3\xA9rez ")}),
                      2, 2.0);
  const std::vector<OcrRegion> expected = {
      {2,
       "Jos\xC3\xA9 P\xC3\xA9rez",
       {100, 50, 70, 13},
       {{"Jos\xC3\xA9", 0, 4, {100, 50, 30, 10}}, {"P\xC3\xA9rez", 5, 10, {135, 52, 35, 11}}}}};
  EXPECT_EQ(regions, expected);
}

TEST(TsvToRegions, RegionBoxIsDividedBeforeSubtracting) {
  const std::vector<OcrRegion> r =
      _tsv_to_regions(tsv({row("1", "1", "1", "1", "0", "7", "6", "90", "a")}), 1, 6.0);
  EXPECT_EQ(r[0].rect.width, 8.0 / 6.0 - 1.0 / 6.0);
  EXPECT_NE(r[0].rect.width, 7.0 / 6.0);
}

TEST(TsvToRegions, MissingOrBadNumbersCountAsZero) {
  // A word without "left" stretches its line's box to the left edge.
  const std::vector<OcrRegion> r =
      _tsv_to_regions(tsv({row("1", "1", "1", "40", "10", "10", "10", "90", "a"),
                           row("1", "1", "1", "", "10", "10", "10", "90", "b")}),
                      1, 2.0);
  EXPECT_EQ(r[0].rect.x, 0.0);
  EXPECT_EQ(r[0].rect.width, 25.0);
  EXPECT_EQ(r[0].tokens[1].rect.x, 0.0);

  const struct {
    std::optional<std::string> value;
    double expected;
  } cases[] = {
      {std::nullopt, 0}, {"", 0},    {" 12.5\t", 12.5}, {"abc", 0}, {"1e2", 100},
      {"12px", 0},       {"nan", 0}, {"inf", 0},        {"+3", 3},  {"0x10", 0},
  };
  for (const auto& c : cases) {
    TsvRow tsv_row;
    if (c.value) tsv_row["left"] = *c.value;
    EXPECT_EQ(_num(tsv_row, "left"), c.expected) << c.value.value_or("<absent>");
  }
  EXPECT_EQ(_clean_text(std::nullopt), "");
  EXPECT_EQ(_clean_text("\x1f hola\xE2\x80\x83\n"), "hola");
}

TEST(TsvToRegions, HeaderTest) {
  const std::string good_row = "\n" + word("hola") + "\n";
  // Leading white space before "level" passes; the first column's name then
  // carries it. Blank lines before the header are skipped.
  for (const std::string lead : {"  ", "\n\n", " \r\n\t\n  "}) {
    EXPECT_EQ(region_texts(_tsv_to_regions(lead + kHeader + good_row, 1, 2.0)),
              std::vector<std::string>{"hola"})
        << "lead '" << lead << "'";
  }
  for (const std::string& bad :
       {std::string("Hola mundo\n"), std::string(""), std::string("   \n"),
        std::string("level text\n"), std::string("Level\tx\n"), std::string("levels\tx\n")}) {
    try {
      _tsv_to_regions(bad, 1, 2.0);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const OcrUnavailableError& e) {
      EXPECT_STREQ(e.what(),
                   "OCR local no devolvi\xC3\xB3 datos TSV; falta la configuraci\xC3\xB3n TSV de "
                   "Tesseract.");
    }
  }
}

TEST(TsvToRegions, EveryLineBoundary) {
  for (const std::string eol : {"\n", "\r\n", "\r", "\v", "\f", "\x1c", "\x1d", "\x1e", "\xC2\x85",
                                "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    const std::vector<OcrRegion> regions =
        _tsv_to_regions(tsv({word("uno"), word("dos", "2")}, eol), 1, 2.0);
    EXPECT_EQ(region_texts(regions), (std::vector<std::string>{"uno", "dos"}))
        << "boundary " << ::testing::PrintToString(eol);
  }
  // U+001F is white space but does not end a line.
  const std::string joined = std::string("a") + '\x1f' + "b";
  EXPECT_EQ(region_texts(_tsv_to_regions(tsv({word(joined)}), 1, 2.0)),
            std::vector<std::string>{joined});
}

TEST(TsvToRegions, DoubleQuotesAreOrdinaryCharacters) {
  // Tesseract does not quote its fields: a recognised word that begins with
  // a double quote (QR modules and stains read as '"y' do) must not swallow
  // the rows after it, or the personal data on those lines goes unseen.
  const struct {
    std::vector<std::string> rows;
    std::vector<std::string> texts;
  } cases[] = {
      {{word("\"hola\"")}, {"\"hola\""}},
      {{word("\"a\"\"b\"")}, {"\"a\"\"b\""}},
      {{word("a\"b"), word("c\"", "2")}, {"a\"b", "c\""}},
      {{word("\"abre"), word("medio", "2"), word("cierra\"", "3"), word("fin", "4")},
       {"\"abre", "medio", "cierra\"", "fin"}},
      {{word("uno"), word("\"y", "2"), word("12.345.678-5", "3")}, {"uno", "\"y", "12.345.678-5"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(region_texts(_tsv_to_regions(tsv(c.rows), 1, 2.0)), c.texts) << c.rows[0];
  }
  // The columns after a quoted word keep their places.
  const std::vector<OcrRegion> r =
      _tsv_to_regions(tsv({row("1", "1", "1", "\"8", "10", "30", "40", "90", "\"x"),
                           row("1", "1", "1", "50", "10", "30", "40", "10", "bajo")}),
                      1, 2.0);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].text, "\"x");
  EXPECT_EQ(r[0].tokens[0].rect.x, 0.0);  // '"8' is not a number
}

TEST(TsvToRegions, RejectsUnusableZoom) {
  EXPECT_THROW(_tsv_to_regions(tsv({word("a")}), 1, 0.0), std::invalid_argument);
}

// ---- Rows across blocks ----

// Automatic segmentation reads each table cell as a block of its own; the
// rows put a label back beside its value, left to right, whatever order the
// blocks came in, and leave out lines that face no other line.
TEST(RowRegions, JoinCellsThatFaceEachOther) {
  const std::vector<OcrRegion> lines =
      _tsv_to_regions(tsv({row("1", "1", "1", "800", "200", "220", "24", "95", "00045678912"),
                           row("2", "1", "1", "200", "196", "120", "30", "95", "Cuenta"),
                           row("2", "1", "1", "330", "198", "160", "26", "95", "corriente"),
                           // Slightly lower on the right (a skewed scan), in the next row.
                           row("3", "1", "1", "200", "260", "130", "24", "95", "Nombre"),
                           row("4", "1", "1", "800", "266", "100", "24", "95", "Ana"),
                           row("4", "1", "1", "910", "266", "100", "24", "95", "Soto"),
                           // A paragraph below: its lines face nothing.
                           row("5", "1", "1", "200", "400", "300", "24", "95", "Declaro"),
                           row("5", "1", "2", "200", "440", "300", "24", "95", "fidedignos")}),
                      2, 2.0);
  ASSERT_EQ(lines.size(), 6u);
  const std::vector<OcrRegion> rows = _row_regions(lines);
  ASSERT_EQ(region_texts(rows),
            (std::vector<std::string>{"Cuenta corriente 00045678912", "Nombre Ana Soto"}));
  EXPECT_EQ(rows[0].page, 2);
  EXPECT_EQ(rows[0].rect, (PdfRect{100, 98, 410, 15}));
  const std::vector<OcrToken>& t = rows[0].tokens;
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[2], (OcrToken{"00045678912", 17, 28, {400, 100, 110, 12}}));
  EXPECT_TRUE(_row_regions({}).empty());

  // A page read sideways: each line runs down the page, and the words of
  // neighbouring lines face each other across it. They make no rows; a
  // one-character line (taller than wide, yet read across) still joins one.
  const std::vector<OcrRegion> sideways =
      _tsv_to_regions(tsv({row("1", "1", "1", "200", "200", "24", "160", "95", "Pasaje"),
                           row("1", "1", "1", "200", "370", "24", "90", "95", "Los"),
                           row("2", "1", "1", "240", "190", "24", "180", "95", "informamos"),
                           row("2", "1", "1", "240", "380", "24", "60", "95", "del"),
                           row("3", "1", "1", "600", "500", "14", "24", "95", "N"),
                           row("4", "1", "1", "630", "500", "80", "24", "95", "1482")}),
                      1, 2.0);
  EXPECT_EQ(region_texts(_row_regions(sideways)), (std::vector<std::string>{"N 1482"}));
}

// ---- Finding the executable ----

TEST(TesseractCandidates, ListForAnEngineFolderInstall) {
  const std::vector<std::string> expected = {
      "/srv/tool/engine/tesseract/x64/bin/tesseract",
      "/srv/tool/engine/tesseract/bin/tesseract",
      "/srv/tool/engine/tesseract/tesseract",
      "/srv/tool/tesseract/x64/bin/tesseract",
      "/srv/tool/tesseract/bin/tesseract",
      "/srv/tool/tesseract/tesseract",
      "/opt/homebrew/bin/tesseract",
      "/usr/local/bin/tesseract",
      "/usr/bin/tesseract",
      "C:/Program Files/Tesseract-OCR/tesseract.exe",
      "C:/Program Files (x86)/Tesseract-OCR/tesseract.exe",
      "/srv/tool/engine/tesseract/tesseract.exe",
      "/srv/tool/engine/tesseract/Tesseract-OCR/tesseract.exe",
      "/srv/tool/tesseract/tesseract.exe",
      "/srv/tool/tesseract/Tesseract-OCR/tesseract.exe",
  };
  EXPECT_EQ(_tesseract_candidates(std::nullopt, std::nullopt, "/srv/tool/engine/cli/run", "x86_64"),
            expected);
  // An empty setting is ignored; a set one and the PATH hit come first.
  EXPECT_EQ(_tesseract_candidates("", std::nullopt, "/srv/tool/engine/cli/run", "x86_64"),
            expected);
  std::vector<std::string> with_both = {"rel/tess", "/bin/tesseract"};
  with_both.insert(with_both.end(), expected.begin(), expected.end());
  EXPECT_EQ(
      _tesseract_candidates("rel/tess", "/bin/tesseract", "/srv/tool/engine/cli/run", "AMD64"),
      with_both);
  // Without the engine's location only the fixed paths remain.
  EXPECT_EQ(_tesseract_candidates(std::nullopt, std::nullopt, std::nullopt, "x86_64"),
            std::vector<std::string>(expected.begin() + 6, expected.begin() + 11));
  // The architecture folder.
  EXPECT_EQ(_tesseract_candidates(std::nullopt, std::nullopt, "/a/b/run", "aarch64")[0],
            "/a/tesseract/arm64/bin/tesseract");
}

TEST(TesseractCandidates, ResourceRoots) {
  const struct {
    const char* exe;
    std::vector<std::string> roots;
  } cases[] = {
      {"/srv/tool/engine/cli/run", {"/srv/tool/engine", "/srv/tool"}},
      {"/srv/tool/engine/x/bin/run", {"/srv/tool/engine/x", "/srv/tool"}},
      {"/srv/tool/Engine/cli/run", {"/srv/tool/Engine"}},
      {"/srv/Engine/x/bin/run", {"/srv/Engine/x"}},
      {"/engine/engine/x/run", {"/engine/engine", "/engine", "/"}},
      {"/opt/app/bin/run", {"/opt/app"}},
      {"/run", {"/"}},
  };
  for (const auto& c : cases) EXPECT_EQ(_resource_roots(c.exe), c.roots) << c.exe;
}

TEST(TesseractCandidates, ArchitectureFolder) {
  for (const char* m : {"AMD64", "amd64", "x86_64", "X86_64"}) {
    EXPECT_EQ(_arch_folder(m), "x64") << m;
  }
  for (const char* m : {"aarch64", "arm64", "i686", "", "x86"}) {
    EXPECT_EQ(_arch_folder(m), "arm64") << m;
  }
}

TEST(TesseractCandidates, PathLookup) {
  TempDir a;
  TempDir b;
  write_script(a.file("tesseract"), "exit 0\n", /*executable=*/false);
  std::filesystem::create_directory(b.file("sub"));
  std::filesystem::create_directory(b.file("sub/tesseract"));
  write_script(b.file("tesseract"), "exit 0\n");
  // Not executable, a directory: passed over; the executable file is found.
  EXPECT_EQ(_which("tesseract", a.path() + ":" + b.file("sub") + ":" + b.path()),
            b.file("tesseract"));
  EXPECT_EQ(_which("tesseract", a.path()), std::nullopt);
  EXPECT_EQ(_which("tesseract", std::string()), std::nullopt);
}

TEST(TesseractPath, SettingAndSearchOrder) {
  TempDir t;
  TempDir on_path;
  write_script(on_path.file("tesseract"), "exit 0\n");
  const std::string file = t.file("mi-tesseract");
  write_script(file, "exit 0\n", /*executable=*/false);
  ScopedEnv path("PATH", on_path.path());

  const struct {
    std::optional<std::string> setting;
    std::string expected;
  } cases[] = {
      {file, file},                                  // wins over PATH, even if not executable
      {t.path(), t.path()},                          // a directory is returned as it is
      {t.file("falta"), on_path.file("tesseract")},  // missing: skipped
      {"", on_path.file("tesseract")},               // empty: ignored
      {std::nullopt, on_path.file("tesseract")},
  };
  for (const auto& c : cases) {
    ScopedEnv setting("XOV_QEL_TESSERACT", c.setting);
    EXPECT_EQ(tesseract_path(), c.expected) << c.setting.value_or("<unset>");
    EXPECT_TRUE(ocr_available());
  }
  // A link counts through its target; a dangling one does not exist.
  const std::string link = t.file("enlace");
  std::filesystem::create_symlink(t.file("nada"), link);
  ScopedEnv setting("XOV_QEL_TESSERACT", link);
  EXPECT_EQ(tesseract_path(), on_path.file("tesseract"));
  testing::write_file(t.file("nada"), "");
  EXPECT_EQ(tesseract_path(), link);
}

// ---- Running it ----

// Fake Tesseract executables: each is a shell script that logs its
// arguments, one call per line, to "calls" beside itself.
class FakeTesseract : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_dir_ = tools_.file("bin");
    std::filesystem::create_directory(bin_dir_);
    log_ = tools_.file("calls");
  }

  std::string make(const std::string& body) {
    const std::string path = bin_dir_ + "/tesseract";
    write_script(path, "echo \"$*\" >> '" + log_ + "'\n" + body);
    return path;
  }

  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    if (!testing::exists(log_)) return lines;
    std::string all = testing::read_file(log_);
    std::size_t start = 0;
    for (std::size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
      lines.push_back(all.substr(start, nl - start));
    }
    return lines;
  }

  // Runs extract_ocr_regions on the third page of a small document with the
  // given executable, the temporary folder pointed at an empty directory.
  std::vector<OcrRegion> run_page(const std::string& binary) {
    testing::PdfBuilder b;
    for (int i = 0; i < 3; ++i) b.add_page(200, 100);
    const std::string pdf_path = tools_.file("doc.pdf");
    b.save(pdf_path);
    pdf::Document doc = pdf::open_pdf(pdf_path);
    pdf::Page page = doc.load_page(2);
    ScopedEnv setting("XOV_QEL_TESSERACT", binary);
    ScopedEnv tmpdir("TMPDIR", tmp_.path());
    return extract_ocr_regions(page);
  }

  // Runs the page and returns the failure message.
  std::string failure(const std::string& binary) {
    try {
      run_page(binary);
    } catch (const OcrUnavailableError& e) {
      return e.what();
    }
    ADD_FAILURE() << "no OcrUnavailableError";
    return "";
  }

  TempDir tools_;
  TempDir tmp_;
  std::string bin_dir_;
  std::string log_;
};

const std::string kOneWordTsv =
    "printf 'level\\tblock_num\\tpar_num\\tline_num\\tleft\\ttop\\twidth\\theight\\tconf\\ttext\\n"
    "5\\t1\\t1\\t1\\t20\\t40\\t60\\t10\\t95\\thola\\n'\n";

TEST_F(FakeTesseract, SecondAttemptSucceeds) {
  const std::string bin = make(
      "case \"$*\" in *spa+eng*) echo 'sin spa' >&2; exit 1;; esac\n"
      "test -f \"$1\" || exit 3\n" +
      kOneWordTsv);
  const std::vector<OcrRegion> regions = run_page(bin);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].page, 3);
  EXPECT_EQ(regions[0].text, "hola");
  EXPECT_EQ(regions[0].rect, (PdfRect{10, 20, 30, 5}));

  const std::vector<std::string> c = calls();
  ASSERT_EQ(c.size(), 2u);
  const std::string image = c[0].substr(0, c[0].find(' '));
  const std::filesystem::path p(image);
  EXPECT_EQ(p.filename(), "page-3.png");
  EXPECT_EQ(p.parent_path().parent_path(), std::filesystem::path(tmp_.path()));
  EXPECT_EQ(p.parent_path().filename().string().rfind("xov-qel-ocr-", 0), 0u) << image;
  EXPECT_EQ(c[0], image + " stdout --psm 3 -l spa+eng tsv");
  EXPECT_EQ(c[1], image + " stdout --psm 3 -l eng tsv");
  EXPECT_TRUE(dir_is_empty(tmp_.path()));
}

// A fake that prints `words` one-word lines of confidence `conf`, reading
// "upright" under orientation detection and "turned" otherwise.
std::string words_tsv(int words, int conf) {
  return "printf "
         "'level\\tblock_num\\tpar_num\\tline_num\\tleft\\ttop\\twidth\\theight\\tconf\\ttext\\n'\n"
         "w=turned; case \"$*\" in *'--psm 1 '*) w=upright;; esac\n"
         "for i in $(seq " +
         std::to_string(words) + "); do printf '5\\t1\\t1\\t%s\\t20\\t40\\t60\\t10\\t" +
         std::to_string(conf) + "\\t%s\\n' $i $w; done\n";
}

// Tesseract sizes its reading by the resolution the picture records: a
// picture at two pixels a point must say 144 pixels an inch, not the 96
// that a picture says by default.
TEST_F(FakeTesseract, PageImageRecordsItsResolution) {
  const std::string copy = tools_.file("seen.png");
  run_page(make("cp \"$1\" '" + copy + "'\n" + kOneWordTsv));
  const std::string png = testing::read_file(copy);
  const std::size_t at = png.find("pHYs");
  ASSERT_NE(at, std::string::npos);
  ASSERT_GE(png.size(), at + 13);
  const auto be32 = [&](std::size_t i) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = v << 8 | static_cast<unsigned char>(png[i + k]);
    return v;
  };
  EXPECT_EQ(png[at + 12], 1);  // per metre
  EXPECT_EQ(std::lround(be32(at + 4) * 0.0254), 144);
  EXPECT_EQ(std::lround(be32(at + 8) * 0.0254), 144);
}

TEST_F(FakeTesseract, TurnedPageIsReadAgainWithOrientationDetection) {
  const struct {
    const char* name;
    std::string body;
    const char* text;                // of the first region
    std::vector<std::string> calls;  // arguments after the image
  } cases[] = {
      {"low confidence: read again, the better reading wins",
       "case \"$*\" in *'--psm 1 '*) " + words_tsv(12, 90) + ";; *) " + words_tsv(12, 40) +
           ";; esac",
       "upright",
       {"stdout --psm 3 -l spa+eng tsv", "stdout --psm 1 -l spa+eng tsv"}},
      {"the second reading is no better",
       words_tsv(12, 40),
       "turned",
       {"stdout --psm 3 -l spa+eng tsv", "stdout --psm 1 -l spa+eng tsv"}},
      {"the second reading fails",
       "case \"$*\" in *'--psm 1 '*) exit 1;; esac\n" + words_tsv(12, 40),
       "turned",
       {"stdout --psm 3 -l spa+eng tsv", "stdout --psm 1 -l spa+eng tsv"}},
      {"too few words to judge", words_tsv(9, 40), "turned", {"stdout --psm 3 -l spa+eng tsv"}},
      {"confident reading", words_tsv(12, 60), "turned", {"stdout --psm 3 -l spa+eng tsv"}},
      {"read again with the attempt that worked",
       "case \"$*\" in *spa+eng*) exit 1;; *'--psm 1 '*) " + words_tsv(12, 90) + ";; *) " +
           words_tsv(12, 40) + ";; esac",
       "upright",
       {"stdout --psm 3 -l spa+eng tsv", "stdout --psm 3 -l eng tsv", "stdout --psm 1 -l eng tsv"}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(log_);
    const std::vector<OcrRegion> regions = run_page(make(c.body));
    ASSERT_FALSE(regions.empty()) << c.name;
    EXPECT_EQ(regions[0].text, c.text) << c.name;
    std::vector<std::string> args;
    for (const std::string& call : calls()) args.push_back(call.substr(call.find(' ') + 1));
    EXPECT_EQ(args, c.calls) << c.name;
    EXPECT_TRUE(dir_is_empty(tmp_.path())) << c.name;
  }
}

TEST_F(FakeTesseract, AllAttemptsFail) {
  const struct {
    const char* body;
    const char* detail;
  } cases[] = {
      {"exit 1\n", ""},
      {"echo \"  fallo $# \" >&2; echo ruido; exit 2\n", "fallo 5"},
      // Only the third attempt (the one without "-l") writes to standard
      // error. The option is matched as a word of its own: the page image's
      // folder has a random name that may hold "-l" too.
      {"case \" $* \" in *\" -l \"*) exit 1;; esac\necho '  falta tsv  ' >&2; exit 1\n",
       "falta tsv"},
      // Without standard error the trimmed standard output is the detail.
      {"printf '\\n salida %s \\n' $#; exit 1\n", "salida 5"},
      // Exit status 0 with white space only is a failure too.
      {"printf ' \\n\\t\\r\\n'\n", ""},
  };
  for (const auto& c : cases) {
    const std::string bin = make(c.body);
    std::filesystem::remove(log_);
    EXPECT_EQ(failure(bin), std::string("OCR local no pudo ejecutarse con Tesseract: ") + c.detail)
        << c.body;
    EXPECT_EQ(calls().size(), 3u) << c.body;
    EXPECT_TRUE(dir_is_empty(tmp_.path())) << c.body;
  }
}

TEST_F(FakeTesseract, PlainTextInsteadOfTsv) {
  EXPECT_EQ(failure(make("echo 'Hola mundo'\n")),
            "OCR local no devolvi\xC3\xB3 datos TSV; falta la configuraci\xC3\xB3n TSV de "
            "Tesseract.");
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_TRUE(dir_is_empty(tmp_.path()));
}

TEST_F(FakeTesseract, ChildThatCannotStartIsAGeneralFailure) {
  const std::string not_executable = tools_.file("no-exec");
  write_script(not_executable, "exit 0\n", /*executable=*/false);
  const std::string not_a_program = tools_.file("garbage");
  testing::write_file(not_a_program, std::string("\x7f"
                                                 "ELF\x01\x02 basura",
                                                 12));
  ::chmod(not_a_program.c_str(), 0755);
  const std::string bad_interpreter = tools_.file("bad-interp");
  testing::write_file(bad_interpreter, "#!/no/such/shell\n");
  ::chmod(bad_interpreter.c_str(), 0755);

  for (const std::string& bin : {bin_dir_, not_executable, not_a_program, bad_interpreter}) {
    try {
      run_page(bin);
      ADD_FAILURE() << bin << " ran";
    } catch (const OcrUnavailableError& e) {
      ADD_FAILURE() << bin << ": " << e.what();
    } catch (const std::system_error& e) {
      EXPECT_NE(std::string(e.what()).find(bin), std::string::npos) << e.what();
    }
    EXPECT_TRUE(dir_is_empty(tmp_.path())) << bin;
  }
}

TEST_F(FakeTesseract, OutputDecodingAndLargeStreams) {
  // More than a pipe's buffer on both streams, standard error first: a
  // reader that drained one stream at a time would stall.
  const std::string bin = make(
      "head -c 3000000 /dev/zero | tr '\\0' e >&2\n"
      "printf 'a\\r\\nb\\rc\\377\\n'\n"
      "head -c 3000000 /dev/zero | tr '\\0' o\n"
      "head -c 1000 /dev/zero | tr '\\0' e >&2\n");
  const std::string out = _run_tesseract(bin, "img.png");
  ASSERT_EQ(out.size(), 9u + 3000000u);
  EXPECT_EQ(out.substr(0, 9), "a\nb\nc\xEF\xBF\xBD\n");
  EXPECT_EQ(out.find_first_not_of('o', 9), std::string::npos);
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(FakeTesseract, ChildEnvironment) {
  // A packaged layout: T/bin/tesseract, T/lib, T/tessdata and
  // T/bin/tessdata; the folder beside the executable wins.
  const std::string root = tools_.path();
  std::filesystem::create_directory(root + "/lib");
  std::filesystem::create_directory(root + "/tessdata");
  const std::string report =
      "printf 'L=%s|T=%s|O=%s|' \"${LD_LIBRARY_PATH-unset}\" \"${TESSDATA_PREFIX-unset}\" "
      "\"${OMP_THREAD_LIMIT-unset}\"\n";
  const std::string bin = make(report);
  {
    ScopedEnv ld("LD_LIBRARY_PATH", "/prev");
    ScopedEnv data("TESSDATA_PREFIX", std::nullopt);
    ScopedEnv omp("OMP_THREAD_LIMIT", std::nullopt);
    EXPECT_EQ(_run_tesseract(bin, "x.png"),
              "L=" + root + "/lib:/prev|T=" + root + "/tessdata|O=1|");
    std::filesystem::create_directory(bin_dir_ + "/tessdata");
    EXPECT_EQ(_run_tesseract(bin, "x.png"),
              "L=" + root + "/lib:/prev|T=" + bin_dir_ + "/tessdata|O=1|");
  }
  {
    // Nothing packaged beside it: both inherited as they are; a user's
    // thread limit passes unchanged, even an empty one.
    TempDir elsewhere;
    std::filesystem::create_directory(elsewhere.file("d"));
    const std::string plain = elsewhere.file("d/t");
    write_script(plain, report);
    ScopedEnv ld("LD_LIBRARY_PATH", std::nullopt);
    ScopedEnv data("TESSDATA_PREFIX", "/mine");
    ScopedEnv omp("OMP_THREAD_LIMIT", "");
    EXPECT_EQ(_run_tesseract(plain, "x.png"), "L=unset|T=/mine|O=|");
    ScopedEnv omp4("OMP_THREAD_LIMIT", "4");
    ScopedEnv ld_empty("LD_LIBRARY_PATH", "");
    EXPECT_EQ(_run_tesseract(bin, "x.png"), "L=" + root + "/lib|T=" + bin_dir_ + "/tessdata|O=4|");
  }
}

// ---- The real Tesseract ----

TEST(RealTesseract, FindsALineWithARutAndAnEmail) {
  ASSERT_TRUE(ocr_available()) << "Tesseract is part of the set-up";
  TempDir work;
  TempDir tmp;
  testing::PdfBuilder b;
  const int p = b.add_page(612, 300);
  b.text(p, 60, 120, "RUT 12.345.678-5 correo juan.perez@ejemplo.cl", 20);
  const std::string path = work.file("scan.pdf");
  b.save(path);
  pdf::Document doc = pdf::open_pdf(path);
  pdf::Page page = doc.load_page(p);

  ScopedEnv tmpdir("TMPDIR", tmp.path());
  const std::vector<OcrRegion> regions = extract_ocr_regions(page);
  EXPECT_TRUE(dir_is_empty(tmp.path()));

  const OcrRegion* line = nullptr;
  for (const OcrRegion& r : regions) {
    EXPECT_EQ(r.page, 1);
    // Offsets: 0 first, previous end + 1 after, the last at the text's end,
    // and each token's text cut from the line.
    const std::u32string text = text::to_u32(r.text);
    std::int64_t expected_start = 0;
    ASSERT_FALSE(r.tokens.empty());
    for (const OcrToken& t : r.tokens) {
      EXPECT_EQ(t.start, expected_start);
      EXPECT_EQ(text::to_utf8(text.substr(static_cast<std::size_t>(t.start),
                                          static_cast<std::size_t>(t.end - t.start))),
                t.text);
      expected_start = t.end + 1;
    }
    EXPECT_EQ(expected_start - 1, static_cast<std::int64_t>(text.size()));
    if (r.text.find("12.345.678-5") != std::string::npos) line = &r;
  }
  ASSERT_NE(line, nullptr) << ::testing::PrintToString(region_texts(regions));
  EXPECT_NE(line->text.find("juan.perez@ejemplo.cl"), std::string::npos) << line->text;

  // Each word's box lies where the text layer puts the same word.
  for (const char* needle : {"12.345.678-5", "juan.perez@ejemplo.cl"}) {
    const std::vector<fz_quad> hits = page.search(needle);
    ASSERT_EQ(hits.size(), 1u) << needle;
    const fz_rect drawn = fz_rect_from_quad(hits[0]);
    const OcrToken* token = nullptr;
    for (const OcrToken& t : line->tokens) {
      if (t.text == needle) token = &t;
    }
    ASSERT_NE(token, nullptr) << needle;
    const PdfRect& r = token->rect;
    EXPECT_NEAR(r.x, drawn.x0, 4) << needle;
    EXPECT_NEAR(r.x + r.width, drawn.x1, 4) << needle;
    EXPECT_GE(r.y, drawn.y0 - 2) << needle;
    EXPECT_LE(r.y + r.height, drawn.y1 + 2) << needle;
  }
}

}  // namespace
}  // namespace xov
