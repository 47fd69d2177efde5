/*
 * Checks the synthetic PDF that create_fixture_pdf writes, first on its own and then as input to
 * the engine's analyze and redact commands. One table holds the expected text lines and another
 * the expected findings, and the tests compare extracted text, layout and engine output with them,
 * so a change to the fixture's wording must reach both. Drawing that text extraction cannot show
 * is captured by a custom MuPDF device that counts and records strokes, text colours and image
 * places. The FixtureFile tests share one generated PDF, while the other tests each work in a
 * temporary folder of their own.
 */
#include "app/fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "app/pdf_utils.h"
#include "app/unicode.h"
#include "support/support.h"

namespace xov {
namespace {

using pdf::ctx;
using pdf::guard;
using testing::TempDir;

const char* const kEmail = "persona.ficticia@example.org";
const char* const kUrl = "https://example.org/xov-qel/fixture";

struct Line {
  std::string text;
  double y;  // baseline, measured down from the page's top edge
  const char* font;
  double size;
};

// Kept in the order text extraction returns them, because the tests compare by position as well as
// by content.
const std::vector<Line>& expected_lines() {
  static const std::vector<Line> lines = {
      {"Documento sintetico para pruebas XOV QEL", 72, "Helvetica-Bold", 14},
      {"Funcionario de prueba: Persona Ficticia", 110, "Helvetica", 11},
      {"RUT: 12.345.678-5", 132, "Helvetica", 11},
      {std::string("Correo personal: ") + kEmail, 154, "Helvetica", 11},
      {"Tel\u00E9fono: +56 9 1234 5678", 176, "Helvetica", 11},
      {"Direcci\u00F3n: calle Los Robles 1234, comuna de Concepci\u00F3n", 198, "Helvetica", 11},
      {"Banco de prueba - numero de cuenta 12345678901 para transferencia.", 220, "Helvetica", 11},
      {"Antecedente sensible: licencia medica y diagnostico reservado.", 242, "Helvetica", 11},
      {"C\u00F3digo QR de prueba ubicado en el anexo.", 264, "Helvetica", 11},
      {"Firma simulada", 326, "Helvetica", 11},
  };
  return lines;
}

// The loop condition admits i == size so that a last line without a newline is still taken. For
// "a\n\nb" the pieces are "a", an empty one that j > i drops, and "b"; i then becomes 5, past the
// size of 4, and the loop ends.
std::vector<std::string> non_empty_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t j = text.find('\n', i);
    if (j == std::string::npos) j = text.size();
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Names only, without descending into subfolders. Hidden entries are included, so a leftover
// temporary file shows up in the comparisons; a missing folder throws.
std::set<std::string> listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// Opens a file as PDF whatever its name (open_pdf insists on ".pdf").
pdf::Document open_any(const std::string& path) {
  pdf_document* raw = nullptr;
  const char* p = path.c_str();
  guard([&] { raw = pdf_open_document(ctx(), p); });
  return pdf::Document(pdf::DocumentHandle(&raw->super));
}

std::string metadata(const pdf::Document& doc, const char* key) {
  // Zeroed so that a key the document lacks reads as an empty string. Values longer than 255 bytes
  // come back cut.
  char buf[256] = {0};
  fz_document* d = doc.get();
  guard([&] { fz_lookup_metadata(ctx(), d, key, buf, sizeof buf); });
  return buf;
}

// Records what a page draws: its strokes, the colours of its text and the
// places of its images. Allocated zeroed by MuPDF, so plain data only.
struct Probe {
  // Must stay the first member: MuPDF hands the callbacks an fz_device pointer, and they cast it
  // straight back to Probe.
  fz_device base;
  // Set by probe_stroke before it walks a path, since the walker callbacks receive only the Probe
  // and need the matrix to reach page coordinates.
  fz_matrix ctm;
  int strokes;
  int points;
  fz_point point[8];
  float linewidth;
  int stroke_n;
  float stroke_color[FZ_MAX_COLORS];
  int texts;
  int coloured_texts;
  int images;
  fz_rect image_rect;
};
// Guards the memory handling in probe_page, where no constructor or destructor runs on the
// device's Probe. A std::string member, for example, would stop the build here.
static_assert(std::is_trivial_v<Probe>);

void probe_point(fz_context*, void* arg, float x, float y) {
  auto* p = static_cast<Probe*>(arg);
  // Points past the eighth are counted but not stored, so the array cannot overflow and the count
  // still reveals a longer path.
  if (p->points < 8) p->point[p->points] = fz_transform_point(fz_make_point(x, y), p->ctm);
  ++p->points;
}
// Keeps only the end point of a curve; the control points are ignored.
void probe_curve(fz_context*, void* arg, float, float, float, float, float x, float y) {
  probe_point(nullptr, arg, x, y);
}
// MuPDF calls the close callback without a null check, so an empty function is needed. The four
// null entries in the walker are optional, and MuPDF falls back on the basic callbacks for them.
void probe_close(fz_context*, void*) {}

// Width, colour and matrix describe the last stroke only, whereas points pile up over all strokes.
// The recorded values are therefore unambiguous only when strokes is 1, which the test asserts
// first.
void probe_stroke(fz_context* c, fz_device* dev, const fz_path* path, const fz_stroke_state* st,
                  fz_matrix ctm, fz_colorspace* cs, const float* color, float, fz_color_params) {
  auto* p = reinterpret_cast<Probe*>(dev);
  ++p->strokes;
  p->ctm = ctm;
  p->linewidth = st->linewidth;
  p->stroke_n = fz_colorspace_n(c, cs);
  for (int i = 0; i < p->stroke_n && i < FZ_MAX_COLORS; ++i) p->stroke_color[i] = color[i];
  static const fz_path_walker walker = {probe_point, probe_point, probe_curve, probe_close,
                                        nullptr,     nullptr,     nullptr,     nullptr};
  fz_walk_path(c, path, &walker, p);
}

void probe_text(fz_context* c, fz_device* dev, const fz_text*, fz_matrix, fz_colorspace* cs,
                const float* color, float, fz_color_params) {
  auto* p = reinterpret_cast<Probe*>(dev);
  ++p->texts;
  const bool rgb = fz_colorspace_n(c, cs) == 3;
  for (int i = 0; i < fz_colorspace_n(c, cs); ++i) {
    // Black is 0 in gray and RGB, 1 in the K of CMYK.
    const float black = (!rgb && fz_colorspace_n(c, cs) == 4 && i == 3) ? 1.0f : 0.0f;
    // One differing component is enough, and the break keeps a text from being counted twice. CMYK
    // 0, 0, 0, 1 passes as black, while RGB 0.1, 0.1, 0.1 counts as coloured.
    if (color[i] != black) {
      ++p->coloured_texts;
      break;
    }
  }
}

void probe_image(fz_context*, fz_device* dev, fz_image*, fz_matrix ctm, float, fz_color_params) {
  auto* p = reinterpret_cast<Probe*>(dev);
  ++p->images;
  // MuPDF draws an image into the unit square, so transforming that square by the matrix gives the
  // place on the page.
  p->image_rect = fz_transform_rect(fz_unit_rect, ctm);
}

// Runs the page through a Probe device and returns a copy of what it recorded. The device is
// created before fz_try, so fz_always can drop it on success and on error alike; the copy has to
// be taken before that drop. Callbacks left null are skipped by MuPDF, so filled paths, for
// instance, go unrecorded.
Probe probe_page(pdf::Page& page) {
  Probe result{};
  fz_page* pg = page.get();
  Probe* out = &result;
  guard([&] {
    fz_context* c = ctx();
    auto* dev = reinterpret_cast<Probe*>(fz_new_device_of_size(c, sizeof(Probe)));
    dev->base.stroke_path = probe_stroke;
    dev->base.fill_text = probe_text;
    dev->base.fill_image = probe_image;
    fz_try(c) {
      // With the identity matrix, coordinates arrive in points with y growing downward from the
      // top of the page, the same measure expected_lines uses.
      fz_run_page(c, pg, &dev->base, fz_identity, nullptr);
      fz_close_device(c, &dev->base);
      *out = *dev;
    }
    fz_always(c) { fz_drop_device(c, &dev->base); }
    // Passes the error on, so that a half-filled Probe is never returned as a result.
    fz_catch(c) { fz_rethrow(c); }
  });
  return result;
}

// Generates the PDF once for the whole suite. Tests must only read it and put their own output in
// another folder: a second file in this one would fail the directory listing check.
class FixtureFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    path_ = dir_->file("fixture.pdf");
    ASSERT_EQ(create_fixture_pdf(path_), path_);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Static because GoogleTest builds a new fixture object for each test, while the folder and path
  // have to outlast them all.
  static TempDir* dir_;
  static std::string path_;
};
TempDir* FixtureFile::dir_ = nullptr;
std::string FixtureFile::path_;

TEST_F(FixtureFile, ExtractsExactlyItsLines) {
  std::vector<std::string> want;
  for (const Line& l : expected_lines()) want.push_back(l.text);
  EXPECT_EQ(non_empty_lines(testing::pdf_text(path_)), want);
}

TEST_F(FixtureFile, IsOneLetterPageWithItsMetadataAndNothingBeside) {
  pdf::Document doc = pdf::open_pdf(path_);
  ASSERT_EQ(doc.page_count(), 1);
  pdf::Page page = doc.load_page(0);
  const fz_rect b = page.bounds();
  // US Letter is 8.5 by 11 inches, which at 72 points to the inch gives 612 by 792.
  EXPECT_EQ(b.x1 - b.x0, 612.0f);
  EXPECT_EQ(b.y1 - b.y0, 792.0f);
  EXPECT_EQ(metadata(doc, FZ_META_INFO_TITLE), "PDF sintetico XOV QEL");
  EXPECT_EQ(metadata(doc, FZ_META_INFO_AUTHOR), "Fixture");
  EXPECT_EQ(listing(dir_->path()), std::set<std::string>{"fixture.pdf"});
}

TEST_F(FixtureFile, DrawsEveryElementInPlace) {
  pdf::Document doc = pdf::open_pdf(path_);
  pdf::Page page = doc.load_page(0);

  // Text: each line's baseline origin, font and size.
  std::size_t n = 0;
  const auto& want = expected_lines();
  for (fz_stext_block* block = page.stext()->first_block; block; block = block->next) {
    if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
      std::u32string u;
      for (fz_stext_char* ch = line->first_char; ch; ch = ch->next)
        u += static_cast<char32_t>(ch->c);
      // Stops before want is indexed past its end and prints the surplus line. Missing lines are
      // caught after the loops, where n must equal the table's size.
      ASSERT_LT(n, want.size()) << text::to_utf8(u);
      const Line& w = want[n++];
      const fz_stext_char* first = line->first_char;
      EXPECT_EQ(text::to_utf8(u), w.text);
      EXPECT_NEAR(first->origin.x, 72.0, 0.01) << w.text;
      EXPECT_NEAR(first->origin.y, w.y, 0.01) << w.text;
      EXPECT_STREQ(fz_font_name(ctx(), first->font), w.font) << w.text;
      EXPECT_NEAR(first->size, w.size, 0.01) << w.text;
    }
  }
  EXPECT_EQ(n, want.size());

  const Probe p = probe_page(page);
  // Expects one fill call per line of text, so text drawn twice in the same spot would be noticed
  // here.
  EXPECT_EQ(p.texts, static_cast<int>(want.size()));
  EXPECT_EQ(p.coloured_texts, 0);

  // The signature stroke: one line, default width, dark gray.
  ASSERT_EQ(p.strokes, 1);
  // Fatal on a mismatch, since the checks below read both stored points.
  ASSERT_EQ(p.points, 2);
  EXPECT_NEAR(p.point[0].x, 72, 0.01);
  // Because y grows downward, the stroke climbs 15 points from left to right, from 306 to 291.
  EXPECT_NEAR(p.point[0].y, 306, 0.01);
  EXPECT_NEAR(p.point[1].x, 260, 0.01);
  EXPECT_NEAR(p.point[1].y, 291, 0.01);
  EXPECT_EQ(p.linewidth, 1.0f);
  ASSERT_EQ(p.stroke_n, 3);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(p.stroke_color[i], 0.1, 1e-6);

  // The QR picture: 90 by 90 points, x 430..520, 150..240 below the top.
  ASSERT_EQ(p.images, 1);
  EXPECT_NEAR(p.image_rect.x0, 430, 0.01);
  EXPECT_NEAR(p.image_rect.x1, 520, 0.01);
  EXPECT_NEAR(p.image_rect.y0, 150, 0.01);
  EXPECT_NEAR(p.image_rect.y1, 240, 0.01);
}

// Searches the PATH folders in order and returns the first executable match, or an empty string.
// Empty entries are skipped: "/usr/bin::/bin" tries only the two named folders.
std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t i = 0;
  while (i <= dirs.size()) {
    std::size_t j = dirs.find(':', i);
    if (j == std::string::npos) j = dirs.size();
    const std::string candidate = dirs.substr(i, j - i) + "/" + name;
    if (j > i && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    i = j + 1;
  }
  return "";
}

TEST_F(FixtureFile, QrCodeDecodesToItsUrl) {
  const std::string zbarimg = find_program("zbarimg");
  if (zbarimg.empty()) GTEST_SKIP() << "zbarimg is not installed";
  TempDir tmp;
  const std::string png = tmp.file("page.png");
  {
    pdf::Document doc = pdf::open_pdf(path_);
    pdf::Page page = doc.load_page(0);
    pdf::PixmapHandle pix = pdf::render_rgb(page, 1.4);
    fz_pixmap* pm = pix.get();
    const char* out = png.c_str();
    guard([&] { fz_save_pixmap_as_png(ctx(), pm, out); });
  }
  // With --raw the decoded data is printed without the symbol type in front, so the output can be
  // compared directly with the URL.
  const std::string command = "'" + zbarimg + "' --raw -q '" + png + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string decoded;
  char buf[256];
  while (std::size_t got = std::fread(buf, 1, sizeof buf, pipe)) decoded.append(buf, got);
  // The pipe has been read to its end by now, so zbarimg is not cut off while writing and its exit
  // status is meaningful.
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0);
  // Exact equality, with the single newline zbarimg prints after a symbol, also rules out a second
  // code on the page.
  EXPECT_EQ(decoded, std::string(kUrl) + "\n");
}

TEST(Fixture, WritesIntoMissingFoldersUnderAnyName) {
  TempDir tmp;
  const std::string dir = tmp.file("a/b/c");
  const std::string out = dir + "/muestra";  // no ".pdf"
  ASSERT_EQ(create_fixture_pdf(out), out);
  EXPECT_EQ(listing(dir), std::set<std::string>{"muestra"});
  pdf::Document doc = open_any(out);
  ASSERT_EQ(doc.page_count(), 1);
  pdf::Page page = doc.load_page(0);
  EXPECT_NE(page.text().find(kEmail), std::string::npos);
}

TEST(Fixture, ReplacesAnExistingFileWhole) {
  TempDir tmp;
  const std::string out = tmp.file("fixture.pdf");
  // 1 << 20 is 1,048,576 bytes. Writing over the old file without truncating it would leave a tail
  // of x characters, which the "xxxx" search below would find.
  testing::write_file(out, std::string(1 << 20, 'x'));  // longer than the fixture
  create_fixture_pdf(out);
  const std::string bytes = testing::read_file(out);
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(bytes.rfind("%PDF-", 0), 0u);
  EXPECT_EQ(bytes.find("xxxx"), std::string::npos);
  EXPECT_EQ(non_empty_lines(testing::pdf_text(out)).size(), expected_lines().size());
  EXPECT_EQ(listing(tmp.path()), std::set<std::string>{"fixture.pdf"});
}

TEST(Fixture, FailureLeavesNothingBehind) {
  TempDir tmp;
  // A parent that is a file cannot become a folder.
  testing::write_file(tmp.file("plano"), "x");
  EXPECT_THROW(create_fixture_pdf(tmp.file("plano/f.pdf")), std::system_error);
  // A folder in the output's place cannot be replaced by the file.
  std::filesystem::create_directory(tmp.file("f.pdf"));
  EXPECT_THROW(create_fixture_pdf(tmp.file("f.pdf")), std::system_error);
  // The exact listing shows that neither failed attempt left a partial or temporary file, and the
  // two checks below that the obstacles themselves are untouched.
  EXPECT_EQ(listing(tmp.path()), (std::set<std::string>{"f.pdf", "plano"}));
  EXPECT_TRUE(listing(tmp.file("f.pdf")).empty());
  EXPECT_EQ(testing::read_file(tmp.file("plano")), "x");
}

// ---- The command and the engine's road on the fixture ---------------------

TEST(FixtureCommand, EchoesTheNormalPathRelativeToTheWorkingFolder) {
  TempDir tmp;
  const testing::RunResult r =
      testing::run_engine({"fixture", "--output", "./out//f.pdf"}, {}, {}, tmp.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"ok\": true, \"output\": \"out/f.pdf\"}\n");
  EXPECT_EQ(listing(tmp.file("out")), std::set<std::string>{"f.pdf"});

  testing::write_file(tmp.file("plano"), "x");
  const testing::RunResult bad =
      testing::run_engine({"fixture", "--output", "plano/f.pdf"}, {}, {}, tmp.path());
  // A failure still exits with status 0; only the "ok" field of the JSON tells it apart from
  // success.
  EXPECT_EQ(bad.status, 0);
  const Json j = Json::parse(bad.out);
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["code"], "unexpected_error");
}

const char* const kAllTypes = "RUT,correo,telefono,cuenta_bancaria,direccion,dato_sensible,qr";

using TypeAndText = std::pair<std::string, std::string>;

// The order matters: the analysis is compared as a sequence, and the test of the default types
// picks entries 0 and 1 by index. A single line can yield two findings, as the account number and
// "transferencia" do.
const std::vector<TypeAndText>& all_findings() {
  static const std::vector<TypeAndText> f = {
      {"RUT", "12.345.678-5"},
      {"correo", kEmail},
      {"telefono", "+56 9 1234 5678"},
      {"cuenta_bancaria", "12345678901"},
      {"cuenta_bancaria", "transferencia"},
      {"direccion", "calle Los Robles 1234, comuna de Concepci\u00F3n"},
      {"dato_sensible", "licencia medica"},
      {"dato_sensible", "diagnostico"},
      {"qr", "C\u00F3digo QR"},
  };
  return f;
}

// Runs the engine and parses its successful result line.
#define RUN_OK(result, args)                                   \
  testing::RunResult result##_run = testing::run_engine(args); \
  ASSERT_EQ(result##_run.status, 0) << result##_run.err;       \
  const Json result = Json::parse(result##_run.out);           \
  ASSERT_EQ(result["ok"], true) << result##_run.out

std::vector<TypeAndText> types_and_texts(const Json& analysis) {
  std::vector<TypeAndText> out;
  for (const Json& f : analysis["findings"]) out.emplace_back(f["type"], f["text"]);
  return out;
}

TEST_F(FixtureFile, AnalysisWithDefaultTypesFindsTheRutAndTheEmail) {
  const std::vector<TypeAndText> want = {all_findings()[0], all_findings()[1]};
  // The findings must be the same with and without the company flag, as the fixture's only RUT is
  // a person's.
  for (const bool company : {false, true}) {
    std::vector<std::string> args = {"analyze", "--input", path_, "--max-preview-pages", "0"};
    if (company) args.push_back("--include-company-rut");
    RUN_OK(analysis, args);
    EXPECT_EQ(types_and_texts(analysis), want) << "company RUTs " << company;
    EXPECT_EQ(analysis["needsOcr"], false);
  }
}

TEST_F(FixtureFile, AnalysisWithAllTypesFindsTheNineValues) {
  // The parentheses around the vector are required: the preprocessor does not treat braces as
  // grouping, so the commas inside would otherwise split it into several macro arguments.
  RUN_OK(analysis, (std::vector<std::string>{"analyze", "--input", path_, "--types", kAllTypes,
                                             "--max-preview-pages", "0"}));
  EXPECT_EQ(types_and_texts(analysis), all_findings());
  EXPECT_EQ(analysis["needsOcr"], false);
  EXPECT_TRUE(analysis["warnings"].empty());
}

// Follows the full route: analyze, approve each finding, save them as JSON, redact, then extract
// the text of the result. The search covers text only, so for the qr finding it checks the words
// and not the picture.
TEST_F(FixtureFile, RedactingEveryFindingLeavesNoneOfTheValues) {
  RUN_OK(analysis, (std::vector<std::string>{"analyze", "--input", path_, "--types", kAllTypes,
                                             "--max-preview-pages", "0"}));
  Json findings = analysis["findings"];
  // An analysis that missed something would leave its value unredacted, so the test stops here
  // with the clearer cause.
  ASSERT_EQ(findings.size(), all_findings().size());
  for (Json& f : findings) f["status"] = "aprobado";
  TempDir tmp;
  testing::write_file(tmp.file("hallazgos.json"), findings.dump());
  RUN_OK(redaction,
         (std::vector<std::string>{"redact", "--input", path_, "--output-dir", tmp.file("salida"),
                                   "--findings-json", tmp.file("hallazgos.json")}));
  const std::string redacted = testing::pdf_text(redaction["outputPdf"].get<std::string>());
  for (const auto& [type, value] : all_findings()) {
    EXPECT_EQ(redacted.find(value), std::string::npos) << type << ": " << value;
  }
  // Text outside the findings has to survive; without this check, an output with no text at all
  // would pass.
  EXPECT_NE(redacted.find("Firma simulada"), std::string::npos);
}

}  // namespace
}  // namespace xov
