// End to end: a document that carries a value in its visible text and in one
// hidden channel goes through `analyze` (all seven types), every finding is
// approved, and `redact` runs in each save mode. The value must then be
// absent from everything a PDF tool can read in the output.

#include <gtest/gtest.h>

#include <functional>

#include "app/models.h"
#include "app/output_files.h"
#include "app/pdf_utils.h"
#include "support/annots.h"
#include "support/channels.h"
#include "support/leakcheck.h"
#include "support/support.h"

namespace xov {
namespace {

using pdf::ctx;
using Strings = std::vector<std::string>;

constexpr const char* kRut = "12.345.678-5";
constexpr const char* kAllTypes = "RUT,correo,telefono,cuenta_bancaria,direccion,dato_sensible,qr";
const char* const kModes[] = {"estandar", "compacta", "maxima"};

// The findings of `analyze` (all seven types), every one approved.
Json approved_findings(const std::string& pdf) {
  const testing::RunResult r = testing::run_engine(
      {"analyze", "--input", pdf, "--types", kAllTypes, "--max-preview-pages", "0"});
  const Json result = Json::parse(r.out);
  EXPECT_TRUE(result.value("ok", false)) << r.out;
  Json findings = result.value("findings", Json::array());
  for (Json& f : findings) f["status"] = status::kAprobado;
  return findings;
}

// Redacts `input` with every finding approved; returns the output's path.
std::string redact_all(const testing::TempDir& dir, const std::string& input,
                       const std::string& mode) {
  const Json findings = approved_findings(input);
  EXPECT_FALSE(findings.empty());
  const std::string findings_path = dir.file("hallazgos-" + mode + ".json");
  testing::write_file(findings_path, findings.dump());
  const std::string out_dir = dir.file("salida-" + mode);
  const testing::RunResult r =
      testing::run_engine({"redact", "--input", input, "--output-dir", out_dir, "--findings-json",
                           findings_path, "--optimization", mode, "--no-audit-json"});
  const Json result = Json::parse(r.out);
  EXPECT_TRUE(result.value("ok", false)) << r.out;
  EXPECT_TRUE(result.value("validation", Json::object()).value("ok", false)) << r.out;
  return result.value("outputPdf", std::string());
}

// The /Subtype of every /Annots entry of every page.
Strings annotations(const std::string& path) {
  Strings out;
  pdf::Document doc = pdf::open_pdf(path);
  for (int i = 0; i < doc.page_count(); ++i) {
    pdf_obj* annots =
        pdf_dict_get(ctx(), pdf_lookup_page_obj(ctx(), doc.pdf(), i), PDF_NAME(Annots));
    for (int k = 0; k < pdf_array_len(ctx(), annots); ++k) {
      out.push_back(pdf_to_name(
          ctx(), pdf_dict_get(ctx(), pdf_array_get(ctx(), annots, k), PDF_NAME(Subtype))));
    }
  }
  return out;
}

// The widget of the "form fields" channel: its left end overlaps the end of
// the visible value (which ends near x 200), its text lies beyond.
constexpr fz_rect kFieldWidget = {180, 86, 400, 104};

// Whether the page's picture is blank (light) over `region`, which holds no
// content of its own: nothing of a widget is drawn there.
bool blank(const std::string& path, int page_index, fz_rect region) {
  pdf::Document doc = pdf::open_pdf(path);
  pdf::Page page = doc.load_page(page_index);
  const pdf::PixmapHandle pix = pdf::render_rgb(page, 1.0);
  const fz_pixmap* p = pix.get();
  for (int y = static_cast<int>(region.y0); y < static_cast<int>(region.y1); ++y) {
    for (int x = static_cast<int>(region.x0); x < static_cast<int>(region.x1); ++x) {
      const unsigned char* px = p->samples + static_cast<std::ptrdiff_t>(y - p->y) * p->stride +
                                static_cast<std::ptrdiff_t>(x - p->x) * p->n;
      if (px[0] < 160 || px[1] < 160 || px[2] < 160) return false;
    }
  }
  return true;
}

struct Channel {
  const char* name;
  // Draws the value on page 1 (and may add pages), then puts it in the
  // channel.
  std::function<void(testing::PdfBuilder&, const std::string&)> build;
};

void visible(testing::PdfBuilder& b, const std::string& v) {
  const int p = b.add_page();
  b.text(p, 72, 100, "Titular RUT " + v);
}

// A small JPEG picture whose header also carries the value, as scanners and
// document systems write it: in a comment and in XMP.
std::string jpeg_with_metadata(const std::string& v) {
  std::vector<unsigned char> rgb;
  for (int i = 0; i < 32 * 16; ++i)
    rgb.insert(rgb.end(), {200, 180, static_cast<unsigned char>(i)});
  const output::Jpeg j = output::encode_jpeg_samples(rgb.data(), 32, 16, 3, 32 * 3, {});
  const std::string plain(reinterpret_cast<const char*>(j.data.get()), j.size);
  auto segment = [](unsigned char marker, const std::string& payload) {
    const std::size_t n = payload.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(n >> 8),
                       static_cast<char>(n & 0xFF)} +
           payload;
  };
  return plain.substr(0, 2) + segment(0xFE, "Escaneado para RUT " + v) +
         segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                           "<dc:description>Titular " + v + "</dc:description>") +
         plain.substr(2);
}

const Channel kChannels[] = {
    {"form fields",
     [](testing::PdfBuilder& b, const std::string& v) {
       visible(b, v);
       b.add_page();
       pdf_document* d = b.doc();
       // A field whose widget starts over the end of the value and shows it
       // further right, one elsewhere holding it, and the form's XFA data.
       testing::add_field(d, "rut", v, {{0, kFieldWidget}});
       testing::add_field(d, "respaldo", v, {{1, {72, 700, 260, 720}}});
       testing::add_xfa(d, v);
     }},
    {"notes and popups",
     [](testing::PdfBuilder& b, const std::string& v) {
       visible(b, v);
       pdf_document* d = b.doc();
       pdf_obj* note = testing::add_note_with_popup(d, 0, "Paciente " + v, {400, 300, 420, 320});
       // The structure tree keeps the deleted note reachable.
       testing::add_structure(d, 0, "Nota", note);
     }},
    {"information and XMP",
     [](testing::PdfBuilder& b, const std::string& v) {
       visible(b, v);
       pdf_document* d = b.doc();
       testing::put_info(d, "Title", "Ficha " + v);
       testing::put_info(d, "Paciente", v);
       testing::add_page_xmp(d, 0, v);
       testing::add_piece_info(d, 0, v);
       testing::add_thumbnail(d, 0);
     }},
    {"outline and page labels",
     [](testing::PdfBuilder& b, const std::string& v) {
       visible(b, v);
       pdf_document* d = b.doc();
       testing::add_outline(d, {{"Resumen", {}, true}, {"Paciente " + v, {}, true}});
       testing::set_page_labels(d, {{0, v + "-"}});
     }},
    {"attachments and scripts",
     [](testing::PdfBuilder& b, const std::string& v) {
       visible(b, v);
       pdf_document* d = b.doc();
       testing::add_attachment(d, "ficha.txt", "RUT " + v);
       testing::add_scripts(d, "app.alert('" + v + "');");
     }},
    {"a deleted page that an outline item still names",
     [](testing::PdfBuilder& b, const std::string& v) {
       visible(b, v);
       const int p = b.add_page();
       b.text(p, 72, 100, "Anexo borrado: paciente " + v);
       testing::detach_page(b.doc(), p);
     }},
    {"text drawn at no size",
     [](testing::PdfBuilder& b, const std::string& v) {
       visible(b, v);
       // A horizontal scaling of zero, then a font size of zero: no box
       // that an area could meet.
       b.raw(0, "q 0 Tz " + testing::show_text(72, 500, "Oculto " + v) + " Q");
       b.raw(0, "BT /F1 0 Tf 72 450 Td (Sin cuerpo " + v + ") Tj ET");
     }},
    {"picture metadata",
     [](testing::PdfBuilder& b, const std::string& v) {
       visible(b, v);
       b.jpeg(0, jpeg_with_metadata(v), {72, 300, 272, 400});
     }},
    {"optional content off and text off the page",
     [](testing::PdfBuilder& b, const std::string& v) {
       visible(b, v);
       b.raw(0, "/OC /Oc1 BDC " + testing::show_text(72, 500, "Oculto " + v) + " EMC");
       b.raw(0, testing::show_text(72, 900, "Fuera " + v));
       testing::add_off_layer(b.doc(), 0, "Oc1", "Borrador");
     }},
    {"resources never drawn",
     [](testing::PdfBuilder& b, const std::string& v) {
       visible(b, v);
       const int p = b.add_page();
       b.text(p, 72, 72, "Anexo");
       // A form in the resources of the page with the areas and of one
       // without, drawn by neither.
       testing::add_form_text(b.doc(), 0, 72, 300, "Forma " + v, nullptr, false);
       testing::add_form_text(b.doc(), p, 72, 300, "Forma " + v, nullptr, false);
     }},
    {"replacement texts",
     [](testing::PdfBuilder& b, const std::string& v) {
       visible(b, v);
       b.raw(0, "/Span <</ActualText (" + v + ")>> BDC " + testing::show_text(72, 400, "firma") +
                    " EMC");
       pdf_document* d = b.doc();
       testing::add_structure(d, 0, v, nullptr);
       testing::add_marked_form(d, 0, "sello", v);
     }},
};

TEST(LeakProof, NoApprovedValueSurvivesInAnyChannel) {
  for (const Channel& channel : kChannels) {
    testing::TempDir dir;
    const std::string input = dir.file("documento.pdf");
    {
      testing::PdfBuilder b;
      channel.build(b, kRut);
      b.save(input);
    }
    ASSERT_TRUE(testing::file_contains(input, kRut)) << channel.name;
    for (const char* mode : kModes) {
      SCOPED_TRACE(std::string(channel.name) + ", " + mode);
      const std::string out = redact_all(dir, input, mode);
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(testing::leak_places(out, kRut), Strings{});
      const std::string text = testing::pdf_text(out);
      EXPECT_EQ(text.find("12.345"), std::string::npos);
      // The page stays, and in the vector modes its words with it.
      EXPECT_EQ(pdf::open_pdf(out).page_count(), pdf::open_pdf(input).page_count());
      if (std::string(mode) != "maxima") {
        EXPECT_NE(text.find("Titular RUT"), std::string::npos);
      }
      EXPECT_EQ(annotations(out), Strings{});
      EXPECT_TRUE(blank(out, 0, {210, kFieldWidget.y0, kFieldWidget.x1, kFieldWidget.y1}));
    }
  }
}

// What the trailer keeps besides the document: a LibreOffice hybrid PDF
// carries its whole source there. A save drops the key but, unless it goes
// first, writes the stream as an object nothing refers to.
TEST(LeakProof, TheSourceDocumentKeptByTheTrailerGoes) {
  testing::TempDir dir;
  const std::string input = dir.file("hibrido.pdf");
  {
    testing::PdfBuilder b;
    visible(b, kRut);
    b.save(input);
  }
  testing::add_trailer_stream(input, std::string("<text:p>RUT ") + kRut + "</text:p>");
  {
    pdf::Document doc = pdf::open_pdf(input);
    ASSERT_NE(pdf_dict_gets(pdf::ctx(), pdf_trailer(pdf::ctx(), doc.pdf()), "AdditionalStreams"),
              nullptr);
  }
  for (const char* mode : kModes) {
    SCOPED_TRACE(mode);
    const std::string out = redact_all(dir, input, mode);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(testing::leak_places(out, kRut), Strings{});
  }
}

// A signed document: the signer's certificate inside the binary signature
// holds the RUT without dots, after NUL bytes, and the reason is UTF-16
// written without its byte-order mark. Text decoding stops at the first NUL
// in both; the signature field lies away from every area, so only the scrub
// of the file's strings reaches them.
TEST(LeakProof, ValuesInsideASignatureGo) {
  testing::TempDir dir;
  const std::string input = dir.file("firmado.pdf");
  {
    testing::PdfBuilder b;
    visible(b, kRut);
    const std::string der = std::string("\x30\x82\x01\x00\x06\x03\x55\x04\x05\x13\x0a", 11) +
                            "12345678-5" + std::string(24, '\0');
    std::string reason;
    for (char ch : std::string("Firma de RUT ") + kRut) reason += std::string(1, '\0') + ch;
    testing::add_signature(b.doc(), {0, {300, 600, 500, 650}}, der, reason);
    b.save(input);
  }
  for (const char* mode : kModes) {
    SCOPED_TRACE(mode);
    const std::string out = redact_all(dir, input, mode);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(testing::leak_places(out, kRut), Strings{});
  }
}

TEST(LeakProof, ADocumentWithoutSuchChannelsKeepsItsOutlineAndFields) {
  testing::TempDir dir;
  const std::string input = dir.file("sin_canales.pdf");
  const std::vector<testing::OutlineNode> outline = {{"Resumen", {{"Detalle", {}, true}}, false},
                                                     {"Anexos", {}, true}};
  {
    testing::PdfBuilder b;
    visible(b, kRut);
    pdf_document* d = b.doc();
    testing::add_outline(d, outline);
    testing::set_page_labels(d, {{0, "Anexo "}});
    testing::add_field(d, "nombre", "Ana Soto", {{0, {100, 300, 250, 320}}});
    b.save(input);
  }
  for (const char* mode : {"estandar", "compacta"}) {
    SCOPED_TRACE(mode);
    const std::string out = redact_all(dir, input, mode);
    EXPECT_EQ(testing::leak_places(out, kRut), Strings{});
    pdf::Document doc = pdf::open_pdf(out);
    EXPECT_EQ(testing::read_outline(doc.pdf()), outline);
    EXPECT_EQ(testing::page_label_prefixes(doc.pdf()), Strings{"Anexo "});
    EXPECT_EQ(testing::field_names(doc.pdf()), Strings{"nombre=Ana Soto"});
    pdf::Page page = doc.load_page(0);
    EXPECT_NE(testing::drawn_text(page.get()).find("Ana Soto"), std::string::npos);
  }
}

// ---- Pictures --------------------------------------------------------------

constexpr testing::Rgb kRed = {230, 20, 20};
constexpr testing::Rgb kBlue = {20, 20, 230};

// A w x h picture in two colours: red (the part that holds the value) in
// its lowest two fifths, or in its left half; blue elsewhere.
std::vector<unsigned char> two_parts(int w, int h, bool red_below) {
  std::vector<unsigned char> rgb;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool red = red_below ? y >= h * 3 / 5 : x < w / 2;
      const testing::Rgb c = red ? kRed : kBlue;
      rgb.insert(rgb.end(), {static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                             static_cast<unsigned char>(c.b)});
    }
  }
  return rgb;
}

// Redacts `input` with one approved area; returns the output's path.
std::string redact_area(const testing::TempDir& dir, const std::string& input, PdfRect area,
                        const std::string& mode) {
  const Json findings = Json::array(
      {{{"id", "a"},
        {"type", "RUT"},
        {"text", kRut},
        {"page", 1},
        {"rect", {{"x", area.x}, {"y", area.y}, {"width", area.width}, {"height", area.height}}},
        {"status", status::kAprobado},
        {"source", source::kManual}}});
  const std::string findings_path = dir.file("area-" + mode + ".json");
  testing::write_file(findings_path, findings.dump());
  const testing::RunResult r = testing::run_engine(
      {"redact", "--input", input, "--output-dir", dir.file("salida-" + mode), "--findings-json",
       findings_path, "--optimization", mode, "--no-audit-json"});
  const Json result = Json::parse(r.out);
  EXPECT_TRUE(result.value("ok", false)) << r.out;
  return result.value("outputPdf", std::string());
}

// Whether some picture of the file, drawn or not, has a pixel of `c`.
bool file_shows(const std::string& path, testing::Rgb c) {
  for (const testing::PdfImage& image : testing::file_images(path)) {
    if (testing::any_pixel_near(image, c)) return true;
  }
  return false;
}

// LibreOffice writes the document's resources on the page tree's root, and
// its pages inherit them. The redaction blanks the picture under its area;
// the original, still named by the root, must not stay in the file.
TEST(LeakProof, TheOriginalOfABlankedPictureGoes) {
  testing::TempDir dir;
  const std::string input = dir.file("heredado.pdf");
  {
    testing::PdfBuilder b;
    b.add_page();
    b.add_page();
    b.image(0, 40, 20, two_parts(40, 20, false), {100, 100, 300, 200});
    b.text(1, 72, 72, "Segunda hoja");
    pdf_document* d = b.doc();
    pdf::guard([&] {
      fz_context* c = ctx();
      pdf_obj* page = pdf_lookup_page_obj(c, d, 0);
      pdf_obj* root = pdf_dict_getl(c, pdf_trailer(c, d), PDF_NAME(Root), PDF_NAME(Pages), nullptr);
      pdf_dict_put(c, root, PDF_NAME(Resources), pdf_dict_get(c, page, PDF_NAME(Resources)));
      pdf_dict_del(c, page, PDF_NAME(Resources));
    });
    b.save(input);
  }
  ASSERT_TRUE(file_shows(input, kRed));
  for (const char* mode : {"estandar", "compacta"}) {
    SCOPED_TRACE(mode);
    const std::string out = redact_area(dir, input, {95, 95, 110, 110}, mode);
    EXPECT_FALSE(file_shows(out, kRed));
    EXPECT_TRUE(file_shows(out, kBlue));
  }
}

// A picture in a layer that is switched off (the scan an editor keeps
// under its own text) shows as soon as a reader turns the layer on: an
// area over it blanks it as it does a picture that shows.
TEST(LeakProof, APictureInALayerSwitchedOffIsBlankedToo) {
  testing::TempDir dir;
  const std::string input = dir.file("capa.pdf");
  {
    testing::PdfBuilder b;
    b.add_page();
    b.raw(0, "/OC /oc1 BDC\n");
    b.image(0, 40, 20, two_parts(40, 20, false), {100, 100, 300, 200});
    b.raw(0, "EMC\n");
    pdf_document* d = b.doc();
    pdf::guard([&] {
      fz_context* c = ctx();
      pdf_obj* ocg = pdf_add_new_dict(c, d, 2);
      pdf_dict_put(c, ocg, PDF_NAME(Type), PDF_NAME(OCG));
      pdf_dict_put_text_string(c, ocg, PDF_NAME(Name), "Original");
      pdf_obj* page = pdf_lookup_page_obj(c, d, 0);
      pdf_obj* props =
          pdf_dict_put_dict(c, pdf_dict_get(c, page, PDF_NAME(Resources)), PDF_NAME(Properties), 1);
      pdf_dict_puts(c, props, "oc1", ocg);
      pdf_obj* ocp = pdf_dict_put_dict(c, pdf_dict_get(c, pdf_trailer(c, d), PDF_NAME(Root)),
                                       PDF_NAME(OCProperties), 2);
      pdf_array_push(c, pdf_dict_put_array(c, ocp, PDF_NAME(OCGs), 1), ocg);
      pdf_obj* config = pdf_dict_put_dict(c, ocp, PDF_NAME(D), 1);
      pdf_array_push(c, pdf_dict_put_array(c, config, PDF_NAME(OFF), 1), ocg);
      pdf_drop_obj(c, ocg);
    });
    b.save(input);
  }
  ASSERT_TRUE(file_shows(input, kRed));
  EXPECT_GT(testing::pixel_at(input, 0, 120, 150).g, 240);  // not shown
  for (const char* mode : {"estandar", "compacta"}) {
    SCOPED_TRACE(mode);
    const std::string out = redact_area(dir, input, {95, 95, 110, 110}, mode);
    EXPECT_FALSE(file_shows(out, kRed));
    EXPECT_TRUE(file_shows(out, kBlue));
  }
}

// A picture cropped in a word processor is written whole under a clip that
// shows the part kept. The part cut off holds the value: after any
// redaction of the document it is blank in the file, and the page looks as
// it did. Drawn on the page and from a form.
TEST(LeakProof, TheCroppedPartOfAPictureGoes) {
  for (const bool in_form : {false, true}) {
    SCOPED_TRACE(in_form ? "form" : "page");
    testing::TempDir dir;
    const std::string input = dir.file("recorte.pdf");
    {
      testing::PdfBuilder b;
      b.add_page();
      b.text(0, 72, 72, "Ficha de la postulante");
      // The picture spans 200 x 200 points from y 200 (from the top); the
      // clip keeps its top half.
      b.raw(0, "q 100 492 200 100 re W n\n");
      b.image(0, 40, 40, two_parts(40, 40, true), {100, 200, 300, 400});
      b.raw(0, "Q\n");
      pdf_document* d = b.doc();
      if (in_form) {
        pdf::guard([&] {
          fz_context* c = ctx();
          pdf_obj* page = pdf_lookup_page_obj(c, d, 0);
          pdf_obj* xobjects =
              pdf_dict_getl(c, page, PDF_NAME(Resources), PDF_NAME(XObject), nullptr);
          pdf_obj* image = pdf_dict_gets(c, xobjects, "Im0");
          pdf_obj* res = pdf_new_dict(c, d, 1);
          pdf_obj* names = pdf_dict_put_dict(c, res, PDF_NAME(XObject), 1);
          pdf_dict_puts(c, names, "Im0", image);
          fz_buffer* body = fz_new_buffer_from_copied_data(
              c, reinterpret_cast<const unsigned char*>("q 200 0 0 200 0 0 cm /Im0 Do Q"), 30);
          pdf_obj* form =
              pdf_new_xobject(c, d, fz_make_rect(0, 0, 200, 200), fz_identity, res, body);
          pdf_dict_puts(c, xobjects, "Fm0", form);
          pdf_drop_obj(c, form);
          pdf_drop_obj(c, res);
          fz_drop_buffer(c, body);
          fz_buffer* content = fz_new_buffer_from_copied_data(
              c,
              reinterpret_cast<const unsigned char*>(
                  "q 100 492 200 100 re W n q 1 0 0 1 100 392 cm /Fm0 Do Q Q"),
              57);
          pdf_update_stream(c, d, pdf_dict_get(c, page, PDF_NAME(Contents)), content, 0);
          fz_drop_buffer(c, content);
        });
      }
      b.save(input);
    }
    ASSERT_TRUE(file_shows(input, kRed));
    for (const char* mode : {"estandar", "compacta"}) {
      SCOPED_TRACE(mode);
      // An area away from the picture, over the text.
      const std::string out = redact_area(dir, input, {70, 60, 200, 76}, mode);
      EXPECT_FALSE(file_shows(out, kRed));
      EXPECT_TRUE(file_shows(out, kBlue));
      for (const double y : {210.0, 290.0}) {
        const testing::Rgb shown = testing::pixel_at(out, 0, 200, y);
        EXPECT_LT(shown.r, 60);
        EXPECT_GT(shown.b, 180);
      }
      EXPECT_GT(testing::pixel_at(out, 0, 200, 350).r, 240);  // clipped: white paper
    }
  }
}

// Someone blacked out a value on a picture with a box drawn over it, as
// people do by hand; the picture under the box still held the value. After
// any redaction of the document, the covered part is blank in the file and
// the page looks as it did. A box drawn before the picture hides nothing.
TEST(LeakProof, ThePartOfAPictureUnderABoxGoes) {
  // The picture's red part (its lowest two fifths) spans page y 320 to 400.
  const char* box = "0 0 0 rg 95 387 210 90 re f\n";
  // LibreOffice starts a rectangle in the middle of an edge.
  const char* lo_box = "0 0 0 rg 200 387 m 95 387 l 95 477 l 305 477 l 305 387 l 200 387 l h f\n";
  const struct {
    const char* name;
    const char* box;
    bool box_after;  // drawn over the picture, or under it
  } cases[] = {{"box over the picture", box, true},
               {"box as LibreOffice draws it", lo_box, true},
               {"box under the picture", box, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string input = dir.file("tachado.pdf");
    {
      testing::PdfBuilder b;
      b.add_page();
      b.text(0, 72, 72, "Ficha de la postulante");
      if (!c.box_after) b.raw(0, c.box);
      b.image(0, 40, 40, two_parts(40, 40, true), {100, 200, 300, 400});
      if (c.box_after) b.raw(0, c.box);
      b.save(input);
    }
    ASSERT_TRUE(file_shows(input, kRed));
    for (const char* mode : {"estandar", "compacta"}) {
      SCOPED_TRACE(mode);
      const std::string out = redact_area(dir, input, {70, 60, 200, 16}, mode);
      EXPECT_EQ(file_shows(out, kRed), !c.box_after);
      EXPECT_TRUE(file_shows(out, kBlue));
      const testing::Rgb under = testing::pixel_at(out, 0, 200, 360);
      if (c.box_after) {
        EXPECT_LT(under.r + under.g + under.b, 60);
      } else {
        EXPECT_GT(under.r, 180);
      }
      EXPECT_GT(testing::pixel_at(out, 0, 200, 250).b, 180);
    }
  }
}

// A value blacked out in a PDF editor with a filled square annotation, or
// marked for redaction and never applied: the redaction strips every
// annotation, and must not show what they hid. A square that only outlines
// hides nothing.
TEST(LeakProof, WhatAnAnnotationHidStaysHidden) {
  const struct {
    const char* name;
    enum pdf_annot_type type;
    bool filled;
    bool hides;
  } cases[] = {{"filled square", PDF_ANNOT_SQUARE, true, true},
               {"redaction never applied", PDF_ANNOT_REDACT, false, true},
               {"outline square", PDF_ANNOT_SQUARE, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string input = dir.file("anotado.pdf");
    {
      testing::PdfBuilder b;
      b.add_page();
      b.text(0, 110, 150, std::string("RUT ") + kRut);
      b.image(0, 40, 20, two_parts(40, 20, false), {100, 160, 300, 260});
      pdf_document* d = b.doc();
      pdf::guard([&] {
        fz_context* ctx = pdf::ctx();
        pdf_page* page = pdf_load_page(ctx, d, 0);
        fz_try(ctx) {
          pdf_annot* annot = pdf_create_annot(ctx, page, c.type);
          pdf_set_annot_rect(ctx, annot, {95, 135, 205, 265});  // page space
          if (c.filled) {
            const float black[3] = {0, 0, 0};
            pdf_set_annot_interior_color(ctx, annot, 3, black);
          }
          pdf_update_annot(ctx, annot);
          pdf_drop_annot(ctx, annot);
        }
        fz_always(ctx) { fz_drop_page(ctx, &page->super); }
        fz_catch(ctx) { fz_rethrow(ctx); }
      });
      b.save(input);
    }
    for (const char* mode : kModes) {
      SCOPED_TRACE(mode);
      const std::string out = redact_area(dir, input, {400, 600, 50, 20}, mode);
      const bool raster = std::string(mode) == "maxima";  // keeps no text at all
      EXPECT_EQ(testing::leak_places(out, kRut).empty(), c.hides || raster);
      if (!raster) {
        EXPECT_EQ(file_shows(out, kRed), !c.hides);
      }
      const testing::Rgb under = testing::pixel_at(out, 0, 120, 200);
      EXPECT_EQ(under.r > 150, !c.hides) << under.r;
    }
  }
}

}  // namespace
}  // namespace xov
