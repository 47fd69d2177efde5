/*
 * Exercises the scrub functions on small PDFs that each test builds in a temporary folder: the
 * text matching, the page-level removal of fields, annotations and hidden text, and the
 * document-wide pass over outline, labels, scripts and similar places. Apart from the matcher's
 * test, the path is the same: a builder saves a file and goes out of scope, the file is reopened,
 * and the function under test edits the loaded page or document. Results are then read from the
 * live objects, from a collected save searched for the approved text, or from both. Removal alone
 * is not enough to pass, since the tests also require that unrelated content survives, in two
 * cases down to an identical object dump.
 */
#include "app/scrub.h"

#include <gtest/gtest.h>

#include "support/channels.h"
#include "support/leakcheck.h"
#include "support/support.h"

namespace xov::scrub {
namespace {

using pdf::ctx;
using pdf::guard;
using testing::OutlineNode;

// The approved value in most tests. The operator strings in TextDrawnAtNoSizeIsToldAndRemoved
// spell it out again, so a change here must be made there too.
constexpr const char* kRut = "12.345.678-5";

using Strings = std::vector<std::string>;
using Rects = std::vector<fz_rect>;

// Returns a borrowed object, as pdf_dict_get does, so callers must not drop it. It is null when
// the page has no Annots entry.
pdf_obj* page_annots(pdf::Page& page) {
  return pdf_dict_get(ctx(), page.pdf()->obj, PDF_NAME(Annots));
}

// Reads the raw Annots array instead of MuPDF's annotation list, so entries that MuPDF would not
// load as annotations are counted as well. An entry that is no dictionary gives an empty name, and
// a missing array gives an empty result.
std::vector<std::string> annot_subtypes(pdf::Page& page) {
  std::vector<std::string> out;
  pdf_obj* annots = page_annots(page);
  for (int i = 0; i < pdf_array_len(ctx(), annots); ++i) {
    out.push_back(pdf_to_name(
        ctx(), pdf_dict_get(ctx(), pdf_array_get(ctx(), annots, i), PDF_NAME(Subtype))));
  }
  return out;
}

// Marks the areas as redaction annotations and applies them in one pass, which is how a test
// removes the text that hidden_text_areas only locates.
void redact(pdf::Page& page, const std::vector<fz_rect>& areas) {
  pdf_page* pp = page.pdf();
  for (const fz_rect& r : areas) {
    guard([&] {
      pdf_annot* a = pdf_create_annot(ctx(), pp, PDF_ANNOT_REDACT);
      pdf_set_annot_rect(ctx(), a, r);
      // pdf_create_annot hands back a reference of its own. Dropping it leaves the annotation on
      // the page, where pdf_redact_page finds it.
      pdf_drop_annot(ctx(), a);
    });
  }
  guard([&] {
    // The first member asks for black boxes, the second for blanking only the covered pixels of an
    // image instead of removing the whole image. Members not listed are zero-initialized.
    pdf_redact_options opts = {1, PDF_REDACT_IMAGE_PIXELS};
    pdf_redact_page(ctx(), pp->doc, pp, &opts);
  });
  // Text taken from the page before the redaction no longer matches its content.
  page.forget_text();
}

std::vector<fz_rect> rects_of(const std::vector<fz_quad>& quads) {
  std::vector<fz_rect> out;
  for (const fz_quad& q : quads) out.push_back(fz_rect_from_quad(q));
  return out;
}

TEST(TextMatcher, ComparesTheWayAPersonReads) {
  // Each pair settles one rule: separators inside a number do not count but its digits do, case is
  // folded for accented letters too, an accent still tells two names apart, a no-break space
  // equals a space, and the "fi" ligature equals its two letters in either direction. Some
  // literals are split because a hex escape swallows the hex digits after it: "\xAD" followed
  // directly by "a" would be read as one longer escape.
  const struct {
    const char* approved;
    const char* candidate;
    bool holds;
  } cases[] = {
      {"12.345.678-5", "RUT 12345678-5 (titular)", true},
      {"12.345.678-5", "12 345 678-5", true},
      {"12.345.678-5", "12.345.678-6", false},
      {"Juan.Perez@Correo.CL", "escribir a juan.perez@correo.cl", true},
      {"Mar\xC3\xAD"
       "a Jos\xC3\xA9 Soto",
       "MAR\xC3\x8D"
       "A JOS\xC3\x89 SOTO",
       true},
      {"Mar\xC3\xAD"
       "a Soto",
       "Maria Soto", false},
      {"licencia m\xC3\xA9"
       "dica",
       "Licencia\xC2\xA0M\xC3\xA9"
       "dica N\xC2\xBA 4",
       true},
      // A typeset page's value, with its ligature, in a bookmark without one.
      {"\xEF\xAC\x81"
       "cha cl\xC3\xADnica",
       "Ficha cl\xC3\xADnica del paciente", true},
      {"ficha",
       "\xEF\xAC\x81"
       "cha",
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextMatcher({c.approved}).holds(c.candidate), c.holds)
        << c.approved << " in " << c.candidate;
  }
  // Texts with nothing to compare, blank or bare punctuation, are dropped when the matcher is
  // built.
  EXPECT_TRUE(TextMatcher({"", " \t", "."}).empty());
  // An empty text is contained in every string, so keeping it would make the matcher report a hit
  // everywhere, even in an empty candidate.
  EXPECT_FALSE(TextMatcher({"", kRut}).holds(""));
}

TEST(RemoveOverlappingFields, RemovesTheWholeFieldEverywhereAndKeepsTheOthers) {
  testing::TempDir dir;
  const std::string in = dir.file("form.pdf");
  {
    testing::PdfBuilder b;
    b.add_page();
    b.add_page();
    pdf_document* d = b.doc();
    // One field with a widget on each page, a field under a group, and a
    // field that no area touches.
    testing::add_field(d, "rut", kRut, {{0, {100, 100, 250, 120}}, {1, {100, 100, 250, 120}}});
    pdf_obj* group = testing::add_field_group(d, "contacto");
    testing::add_field(d, "telefono", "+56 9 8765 4321", {{0, {100, 200, 250, 220}}}, group);
    testing::add_field(d, "nombre", "Ana Soto", {{0, {100, 300, 250, 320}}});
    b.save(in);
  }
  pdf::Document doc = pdf::open_pdf(in);
  pdf::Page page = doc.load_page(0);
  // Shows that the field's value is drawn before the removal, so that its absence afterwards means
  // something.
  ASSERT_NE(testing::drawn_text(page.get()).find(kRut), std::string::npos);

  // The first area lies inside the "rut" widget. The second only clips the corner of "telefono": x
  // 240 to 250 and y 210 to 220 are common to both. Partial overlap must be enough. Neither
  // reaches "nombre", which starts at y 300.
  const std::vector<fz_rect> areas = {{120, 105, 200, 115}, {240, 210, 300, 230}};
  // Three widgets disappear but the result is 2, because the second widget of "rut", on the other
  // page, does not add to the count.
  EXPECT_EQ(remove_overlapping_fields(doc, page, areas), 2);

  // The loaded page no longer draws them; the kept field still shows.
  const std::string drawn = testing::drawn_text(page.get());
  EXPECT_EQ(drawn.find(kRut), std::string::npos);
  EXPECT_EQ(drawn.find("8765"), std::string::npos);
  EXPECT_NE(drawn.find("Ana Soto"), std::string::npos);
  EXPECT_EQ(annot_subtypes(page), (Strings{"Widget"}));
  EXPECT_EQ(testing::field_names(doc.pdf()), (Strings{"nombre=Ana Soto"}));

  const std::string out = dir.file("out.pdf");
  testing::save_collected(doc.pdf(), out);
  EXPECT_EQ(testing::leak_places(out, kRut), Strings{});
  EXPECT_EQ(testing::leak_places(out, "+56 9 8765 4321"), Strings{});
  // The group's only child was removed, so the emptied parent must go as well, name included.
  EXPECT_EQ(testing::leak_places(out, "contacto"), Strings{});
  EXPECT_TRUE(testing::file_contains(out, "Ana Soto"));
  // Only the first page was handed to the removal, yet the widget of "rut" on the second page must
  // be gone from that page's own array.
  pdf::Document saved = pdf::open_pdf(out);
  pdf::Page second = saved.load_page(1);
  EXPECT_EQ(annot_subtypes(second), Strings{});
}

TEST(StripAnnotations, KeepsOnlyWidgets) {
  testing::TempDir dir;
  const std::string in = dir.file("notes.pdf");
  {
    testing::PdfBuilder b;
    b.add_page();
    pdf_document* d = b.doc();
    testing::add_note_with_popup(d, 0, "Paciente " + std::string(kRut), {300, 100, 320, 120});
    testing::add_web_link(d, 0, {72, 400, 200, 420}, "https://example.org/");
    testing::add_field(d, "nombre", "Ana Soto", {{0, {100, 300, 250, 320}}});
    // A broken entry, which no annotation list holds.
    pdf_obj* annots = pdf_dict_get(ctx(), pdf_lookup_page_obj(ctx(), d, 0), PDF_NAME(Annots));
    // A bare integer in the array. It appears as the empty name in the list of subtypes below.
    guard([&] { pdf_array_push_drop(ctx(), annots, pdf_new_int(ctx(), 7)); });
    b.save(in);
  }
  pdf::Document doc = pdf::open_pdf(in);
  pdf::Page page = doc.load_page(0);
  ASSERT_EQ(annot_subtypes(page), (Strings{"Text", "Popup", "Link", "Widget", ""}));

  // The note goes through MuPDF, the popup, the link and the broken entry
  // directly.
  EXPECT_EQ(strip_annotations(page), 4);
  EXPECT_EQ(annot_subtypes(page), (Strings{"Widget"}));
  EXPECT_EQ(testing::drawn_text(page.get()).find("Paciente"), std::string::npos);
  // A second run has nothing left to take, and the widget that stays is not counted.
  EXPECT_EQ(strip_annotations(page), 0);

  const std::string out = dir.file("out.pdf");
  testing::save_collected(doc.pdf(), out);
  EXPECT_EQ(testing::leak_places(out, kRut), Strings{});
  EXPECT_TRUE(testing::file_contains(out, "Ana Soto"));
}

TEST(HiddenTextAreas, FindsTextNotShownAndTheRedactionRemovesIt) {
  testing::TempDir dir;
  const std::string in = dir.file("layers.pdf");
  {
    testing::PdfBuilder b;
    const int p = b.add_page();
    b.text(p, 72, 72, std::string("Titular ") + kRut);
    // The three hidden copies differ in the reason they do not show: this one is marked content in
    // a switched-off layer, the next is drawn at y 900, above the page's top edge at 792, and the
    // last sits in a form XObject whose own dictionary names the layer.
    b.raw(p, "/OC /Oc1 BDC " + testing::show_text(72, 600, std::string("Oculto ") + kRut) + " EMC");
    b.raw(p, testing::show_text(72, 900, std::string("Fuera ") + kRut));
    b.text(p, 72, 300, "Sin datos");
    pdf_obj* layer = testing::add_off_layer(b.doc(), p, "Oc1", "Borrador");
    // A form XObject that belongs to the group by its own /OC.
    testing::add_form_text(b.doc(), p, 72, 200, std::string("Forma ") + kRut, layer);
    b.save(in);
  }
  pdf::Document doc = pdf::open_pdf(in);
  pdf::Page page = doc.load_page(0);
  // An ordinary search sees only the visible copy. Its rectangle is the reference that the hidden
  // areas must not touch.
  const std::vector<fz_rect> shown = rects_of(page.search(kRut));
  ASSERT_EQ(shown.size(), 1u);

  // The blank second text must add no areas, so the three results are one for each hidden copy.
  std::vector<fz_rect> hidden = hidden_text_areas(page, {kRut, "  "});
  ASSERT_EQ(hidden.size(), 3u);
  for (const fz_rect& r : hidden) {
    EXPECT_TRUE(fz_is_empty_rect(fz_intersect_rect(r, shown[0])));
  }
  // Text that shows is not reported, even on a page that also has hidden text.
  EXPECT_TRUE(hidden_text_areas(page, {"Sin datos"}).empty());

  // hidden_text_areas leaves the visible copy out, so its area has to be added or the leak check
  // below would find it.
  hidden.push_back(shown[0]);
  redact(page, hidden);
  const std::string out = dir.file("out.pdf");
  testing::save_collected(doc.pdf(), out);
  EXPECT_EQ(testing::leak_places(out, kRut), Strings{});

  // The layer configuration is what it was: the group is still off.
  pdf::Document saved = pdf::open_pdf(out);
  // Follows Root, OCProperties and the default configuration D to its OFF array, which must still
  // hold the one group.
  pdf_obj* ocp =
      pdf_dict_get(ctx(), pdf_dict_get(ctx(), pdf_trailer(ctx(), saved.pdf()), PDF_NAME(Root)),
                   PDF_NAME(OCProperties));
  EXPECT_EQ(pdf_array_len(
                ctx(), pdf_dict_get(ctx(), pdf_dict_get(ctx(), ocp, PDF_NAME(D)), PDF_NAME(OFF))),
            1);
  pdf::Page again = saved.load_page(0);
  EXPECT_NE(again.text().find("Sin datos"), std::string::npos);
}

// The file has no optional content at all, so text outside the page must be found without any
// layer to prompt the search. There is one case for each side, plus a control inside the page that
// must give no area.
TEST(HiddenTextAreas, WithoutLayersTextOffThePageOnAnySideIsFound) {
  // (x, y) in PDF user space of a 612 x 792 page.
  const struct {
    const char* name;
    double x, y;
    std::size_t hidden;
  } cases[] = {
      {"inside", 72, 400, 0},
      {"above the top", 72, 800, 1},
      {"below the bottom", 72, -30, 1},
      {"past the right edge", 640, 400, 1},
      {"left of the page", -300, 400, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string in = dir.file("page.pdf");
    {
      testing::PdfBuilder b;
      const int p = b.add_page();
      b.text(p, 72, 72, "Titular");
      b.raw(p, testing::show_text(c.x, c.y, kRut));
      b.save(in);
    }
    pdf::Document doc = pdf::open_pdf(in);
    pdf::Page page = doc.load_page(0);
    EXPECT_EQ(hidden_text_areas(page, {kRut}).size(), c.hidden);
  }
}

// Glyphs drawn at no size (a horizontal scaling or a font size of zero, a
// matrix that flattens them) cover nothing and no redaction area removes
// them. The probe tells when they hold an
// approved text; their removal takes them all and leaves every other word.
TEST(HiddenTextAreas, TextDrawnAtNoSizeIsToldAndRemoved) {
  // The flag is expected only when both conditions hold: the glyphs have no size and they contain
  // an approved text. "Nota interna" fails the second, the 0.05 point font fails the first. For
  // the matrices the determinant decides: 1 * 0 - 5000 * 0 is 0, so the text is flat, while 0.7 *
  // 0.7 + 0.7 * 0.7 is 0.98, so it is merely turned.
  const struct {
    const char* name;
    const char* operators;
    bool holds;
  } cases[] = {
      {"zero scaling", "q 0 Tz BT /F1 11 Tf 72 500 Td (Oculto 12.345.678-5) Tj ET Q", true},
      {"zero size", "BT /F1 0 Tf 72 500 Td (Oculto 12.345.678-5) Tj ET", true},
      {"zero scaling, no value", "q 0 Tz BT /F1 11 Tf 72 500 Td (Nota interna) Tj ET Q", false},
      {"tiny but not zero", "BT /F1 0.05 Tf 72 500 Td (Oculto 12.345.678-5) Tj ET", false},
      // A text matrix that flattens the glyphs onto a line: their boxes on
      // the page are tall, meet areas, and cover nothing.
      {"flattened", "BT /F1 11 Tf 1 5000 0 0 72 500 Tm (Oculto 12.345.678-5) Tj ET", true},
      {"turned, not flattened",
       "BT /F1 11 Tf 0.7 0.7 -0.7 0.7 300 300 Tm (Oculto 12.345.678-5) Tj ET", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string in = dir.file("page.pdf");
    {
      testing::PdfBuilder b;
      const int p = b.add_page();
      b.text(p, 72, 72, "Titular visible");
      b.raw(p, c.operators);
      b.text(p, 72, 400, "Cierre visible");
      b.save(in);
    }
    pdf::Document doc = pdf::open_pdf(in);
    pdf::Page page = doc.load_page(0);
    // Starts at the opposite of the expected answer, so a call that never writes the flag fails in
    // either direction.
    bool zero_size = !c.holds;
    // No areas are expected in any case: the flat glyphs are reported through the flag alone, and
    // the tiny and turned ones are drawn on the page, so they are not hidden.
    EXPECT_TRUE(hidden_text_areas(page, {kRut}, &zero_size).empty());
    EXPECT_EQ(zero_size, c.holds);
    // The remaining cases have nothing for the removal to do, and two of them still contain the
    // value, so the leak check would not apply.
    if (!zero_size) continue;
    remove_zero_size_text(page);
    const std::string out = dir.file("out.pdf");
    testing::save_collected(doc.pdf(), out);
    EXPECT_EQ(testing::leak_places(out, kRut), Strings{});
    const std::string text = testing::pdf_text(out);
    EXPECT_NE(text.find("Titular visible"), std::string::npos) << text;
    EXPECT_NE(text.find("Cierre visible"), std::string::npos) << text;
  }
}

// Removes the matching entries at the start, middle, end and inside nested levels. An entry that
// matches takes its children with it, even harmless ones: in "subtree" the copies of a and c under
// the matching title go while those beside it stay, and in "all" nothing is left. The parents'
// open or closed state must survive the change.
TEST(ScrubDocument, PrunesTheOutlineAndRelinksWhatStays) {
  // Written without the dots of the approved value, so these entries are found only if titles go
  // through the same tolerant comparison as other text.
  const std::string rut_title = "Rut 12345678-5";
  const OutlineNode a{"Antecedentes", {}, true};
  const OutlineNode c{"Conclusiones", {}, true};
  const OutlineNode hit{rut_title, {}, true};
  const struct {
    const char* name;
    std::vector<OutlineNode> before;
    std::vector<OutlineNode> after;
  } cases[] = {
      {"middle", {a, hit, c}, {a, c}},
      {"first and last", {hit, a, c, hit}, {a, c}},
      {"nested open",
       {{"Anexos", {hit, a, {"Notas", {c, hit}, false}}, true}, c},
       {{"Anexos", {a, {"Notas", {c}, false}}, true}, c}},
      {"nested closed", {{"Anexos", {a, hit, c}, false}}, {{"Anexos", {a, c}, false}}},
      {"subtree", {a, {rut_title, {a, c}, true}, c}, {a, c}},
      {"all", {hit, {rut_title, {a}, false}}, {}},
      {"none", {a, {"Anexos", {c}, false}}, {a, {"Anexos", {c}, false}}},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    testing::TempDir dir;
    const std::string in = dir.file("outline.pdf");
    {
      testing::PdfBuilder b;
      b.add_page();
      testing::add_outline(b.doc(), cs.before);
      b.save(in);
    }
    pdf::Document doc = pdf::open_pdf(in);
    // Taken before the scrub so that the "none" case can show that an outline without matches is
    // not rewritten, not even into an equal one.
    const std::string before = testing::dump_objects(doc.pdf());
    scrub_document(doc, {kRut});
    EXPECT_EQ(testing::read_outline(doc.pdf()), cs.after);
    if (cs.after == cs.before) {
      EXPECT_EQ(testing::dump_objects(doc.pdf()), before);
    }
    const std::string out = dir.file("out.pdf");
    testing::save_collected(doc.pdf(), out);
    EXPECT_EQ(testing::leak_places(out, kRut), Strings{});
  }
}

TEST(ScrubDocument, LeavesNoApprovedValueInAnyDocumentChannel) {
  testing::TempDir dir;
  const std::string in = dir.file("channels.pdf");
  const std::string rut(kRut);
  {
    testing::PdfBuilder b;
    const int p = b.add_page();
    b.add_page();
    b.text(p, 72, 72, "Informe de licencia");
    // The value is in the property list only. The drawn word "firma" must outlive the removal.
    b.raw(p, "/Span <</ActualText (RUT " + rut + ") /Alt (" + rut + ") /Lang (es)>> BDC " +
                 testing::show_text(72, 500, "firma") + " EMC");
    pdf_document* d = b.doc();
    testing::put_info(d, "Title", "Licencia " + rut);
    testing::put_info(d, "Paciente", rut);
    testing::add_page_xmp(d, p, rut);
    testing::add_attachment(d, "ficha.txt", "RUT " + rut);
    testing::add_scripts(d, "app.alert('" + rut + "');");
    testing::add_xfa(d, rut);
    testing::add_outline(d, {{"Resumen", {}, true}, {"Paciente " + rut, {}, true}});
    // The second range starts at page index 1 and carries the value in its prefix. The range
    // itself must stay, since dropping it would extend "Portada " to the second page.
    testing::set_page_labels(d, {{0, "Portada "}, {1, rut + "-"}});
    pdf_obj* note = testing::add_note_with_popup(d, p, "Ver " + rut, {300, 100, 320, 120});
    testing::add_structure(d, p, rut, note);
    testing::add_marked_form(d, p, "sello", rut);
    testing::add_thumbnail(d, p);
    testing::add_piece_info(d, p, rut);
    // A field off every redaction area whose value holds the text, and one
    // without it.
    testing::add_field(d, "oculto", rut, {{1, {72, 700, 200, 720}}});
    testing::add_field(d, "nombre", "Ana Soto", {{0, {72, 300, 200, 320}}});
    b.save(in);
  }
  // The value is findable in the input, so the clean result at the end is not due to a search that
  // could never match.
  ASSERT_TRUE(testing::file_contains(in, rut));

  pdf::Document doc = pdf::open_pdf(in);
  // The leak check judges three steps together: annotations are stripped page by page, then the
  // metadata is cleared, then scrub_document handles the rest. Each page is released before the
  // document-wide steps start.
  for (int i = 0; i < doc.page_count(); ++i) {
    pdf::Page page = doc.load_page(i);
    strip_annotations(page);
  }
  pdf::clear_metadata(doc);
  scrub_document(doc, {rut});
  const std::string out = dir.file("out.pdf");
  testing::save_collected(doc.pdf(), out);

  EXPECT_EQ(testing::leak_places(out, rut), Strings{});
  // The script goes as a whole, not just the number inside it.
  EXPECT_FALSE(testing::file_contains(out, "app.alert"));
  // This word is the name of an Info entry and part of an outline title, so both must vanish
  // entirely instead of keeping a label without its value.
  EXPECT_FALSE(testing::file_contains(out, "Paciente"));

  // What held no approved text is still there.
  pdf::Document saved = pdf::open_pdf(out);
  pdf_document* d = saved.pdf();
  EXPECT_EQ(testing::read_outline(d), (std::vector<OutlineNode>{{"Resumen", {}, true}}));
  // The label that held the value is now empty, and the other one is unchanged.
  EXPECT_EQ(testing::page_label_prefixes(d), (Strings{"Portada ", ""}));
  EXPECT_EQ(testing::field_names(d), (Strings{"nombre=Ana Soto"}));
  pdf_obj* root = pdf_dict_get(ctx(), pdf_trailer(ctx(), d), PDF_NAME(Root));
  pdf_obj* open = pdf_dict_gets(ctx(), root, "OpenAction");
  // The opening action still jumps to its destination, but the action chained after it through
  // Next is gone.
  EXPECT_TRUE(pdf_name_eq(ctx(), pdf_dict_get(ctx(), open, PDF_NAME(S)), PDF_NAME(GoTo)));
  EXPECT_FALSE(pdf_dict_get(ctx(), open, PDF_NAME(Next)));
  pdf_obj* first = pdf_lookup_page_obj(ctx(), d, 0);
  for (const char* key : {"AA", "Thumb", "PieceInfo", "Metadata"}) {
    EXPECT_FALSE(pdf_dict_gets(ctx(), first, key)) << key;
  }
  // Extracted text must still contain what the marked form and the tagged span draw.
  pdf::Page page = saved.load_page(0);
  EXPECT_NE(page.text().find("sello"), std::string::npos);
  EXPECT_NE(page.text().find("firma"), std::string::npos);
}

TEST(ScrubDocument, RewritesInlinePropertyListsWithoutChangingThePicture) {
  testing::TempDir dir;
  const std::string in = dir.file("inline.pdf");
  {
    testing::PdfBuilder b;
    const int p = b.add_page(200, 200);
    // An inline image whose samples hold the bytes "EI " and ">>".
    const std::string samples = std::string("EI >>\x00\xff\x00", 8) + std::string(4, '\x7f');
    b.raw(p, "q 50 0 0 50 20 20 cm BI /W 2 /H 2 /CS /RGB /BPC 8 ID " + samples + " EI Q");
    b.raw(p, "/Span <</ActualText (" + std::string(kRut) + ")>> BDC " +
                 testing::show_text(20, 150, "X") + " EMC");
    // A property list without approved text. Its MCID is what links marked content to the
    // structure tree, so it must survive the rewriting of its neighbour.
    b.raw(p, "/P <</MCID 0>> BDC " + testing::show_text(20, 120, "Y") + " EMC");
    b.save(in);
  }
  pdf::Document doc = pdf::open_pdf(in);
  // Loads the page anew on each call, so the second picture comes from the rewritten content
  // stream. The samples are copied out because the pixmap is released on return.
  auto render = [&] {
    pdf::Page page = doc.load_page(0);
    pdf::PixmapHandle pix = pdf::render_rgb(page, 1.0);
    return std::string(reinterpret_cast<const char*>(pix.get()->samples),
                       static_cast<std::size_t>(pix.get()->stride) * pix.get()->h);
  };
  const std::string before = render();
  scrub_document(doc, {kRut});
  // Byte-for-byte equality, so a shifted image or a lost glyph would fail here.
  EXPECT_EQ(render(), before);

  const std::string out = dir.file("out.pdf");
  testing::save_collected(doc.pdf(), out);
  EXPECT_EQ(testing::leak_places(out, kRut), Strings{});
  EXPECT_EQ(testing::pdf_text(out), testing::pdf_text(in));
  EXPECT_TRUE(testing::file_contains(out, "MCID"));
}

// The document has an outline, labels, a field, a layer, a structure tree and tagged text, none of
// which holds an approved value. The value is only in visible page text, which these functions do
// not redact.
TEST(Scrub, LeavesADocumentWithoutSuchChannelsUntouched) {
  testing::TempDir dir;
  const std::string in = dir.file("plain.pdf");
  {
    testing::PdfBuilder b;
    const int p = b.add_page();
    b.text(p, 72, 72, std::string("Titular ") + kRut);
    b.raw(p, "/Span <</ActualText (Firma)>> BDC " + testing::show_text(72, 500, "F.") + " EMC");
    b.raw(p, "/OC /Oc1 BDC " + testing::show_text(72, 400, "Borrador") + " EMC");
    pdf_document* d = b.doc();
    testing::add_off_layer(d, p, "Oc1", "Borrador");
    testing::add_outline(d, {{"Resumen", {{"Detalle", {}, true}}, false}, {"Anexos", {}, true}});
    testing::set_page_labels(d, {{0, "Anexo "}});
    testing::add_field(d, "nombre", "Ana Soto", {{p, {100, 300, 250, 320}}});
    testing::add_structure(d, p, "Logo", nullptr);
    b.save(in);
  }
  pdf::Document doc = pdf::open_pdf(in);
  // Done before the reference dump, so changes made by clearing the metadata do not count as
  // differences.
  pdf::clear_metadata(doc);
  const std::string before = testing::dump_objects(doc.pdf());
  {
    pdf::Page page = doc.load_page(0);
    // The field's widget is the page's only annotation, and widgets are not stripped.
    EXPECT_EQ(strip_annotations(page), 0);
    const std::vector<fz_rect> areas = rects_of(page.search(kRut));
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_TRUE(hidden_text_areas(page, {kRut}).empty());
    // The only area surrounds the printed value and does not meet the field's rectangle.
    EXPECT_EQ(remove_overlapping_fields(doc, page, areas), 0);
  }
  // The field holds "Ana Soto", which is only the beginning of the approved "Ana Soto Perez". A
  // match needs the whole approved text inside the candidate, not the reverse, so the field stays.
  scrub_document(doc, {kRut, "Ana Soto Perez"});
  // Compares the objects themselves, so rewriting one to different content fails even where the
  // outline and fields still read the same.
  EXPECT_EQ(testing::dump_objects(doc.pdf()), before);
  EXPECT_EQ(testing::read_outline(doc.pdf()),
            (std::vector<OutlineNode>{{"Resumen", {{"Detalle", {}, true}}, false},
                                      {"Anexos", {}, true}}));
  EXPECT_EQ(testing::field_names(doc.pdf()), (Strings{"nombre=Ana Soto"}));
}

}  // namespace
}  // namespace xov::scrub
