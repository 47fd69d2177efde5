/*
 * Exercises the PDF helpers on small files built in a temporary folder and, where the written file
 * matters, saved and opened again. Opening is checked by its error codes, previews by decoding the
 * PNG back to pixels, and changes to a document by reading the saved result through MuPDF. The
 * tests share no files; the functions between them build inputs or turn a result into something
 * that compares easily. MuPDF calls that load, decode or save run inside guard.
 */
#include "app/pdf_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "cli/cli.h"
#include "support/annots.h"
#include "support/pdf_extras.h"
#include "support/support.h"

namespace xov {
namespace {

using pdf::ctx;
using pdf::guard;
using testing::PdfBuilder;
using testing::TempDir;

// An owner password with an empty user password gives a file that opens without asking for one,
// which is the owner.pdf case below.
void write_letter_pdf(const std::string& path, const std::string& user_password = "",
                      const std::string& owner_password = "") {
  PdfBuilder b;
  const int p = b.add_page();
  b.text(p, 72, 72, "RUT: 12.345.678-5");
  b.save(path, user_password, owner_password);
}

// The code of the engine error that opening `path` raises, "" when it opens.
std::string open_outcome(const std::string& path) {
  // Only EngineError becomes a code; another exception leaves the function and fails the test. A
  // wrong page count also gives a non-empty string, so a file that opens with the wrong content
  // cannot pass for a good one.
  try {
    pdf::Document doc = pdf::open_pdf(path);
    return doc.page_count() == 1 ? "" : "wrong page count";
  } catch (const EngineError& e) {
    return e.code();
  }
}

TEST(OpenPdf, ChecksNameThenExistenceThenContentThenPassword) {
  TempDir tmp;
  write_letter_pdf(tmp.file("ok.pdf"));
  const std::string valid = testing::read_file(tmp.file("ok.pdf"));
  // These all hold valid PDF bytes, so a rejection can come only from the name. Mayus.PDF is
  // accepted below: the suffix matches in upper case too.
  for (const char* name : {"Mayus.PDF", "doc.pdf.bak", ".pdf", "doc.pdf.", "plain"}) {
    testing::write_file(tmp.file(name), valid);
  }
  testing::write_file(tmp.file("empty.pdf"), "");
  std::string noise;
  // Fixed noise, the same on each run: the bytes start 13, 151, 38 and repeat after 251 values.
  for (int i = 0; i < 4096; ++i) noise += static_cast<char>((i * 7919 + 13) % 251);
  testing::write_file(tmp.file("noise.pdf"), noise);
  std::filesystem::create_directory(tmp.file("folder.pdf"));
  // The target gone.pdf is never created, so the link itself exists while what it points to does
  // not.
  std::filesystem::create_symlink(tmp.file("gone.pdf"), tmp.file("dangling.pdf"));
  std::filesystem::create_symlink(tmp.file("ok.pdf"), tmp.file("link.pdf"));
  {
    // A wrong cross-reference offset: MuPDF rebuilds the table on opening.
    std::string damaged = valid;
    // The last startxref is the one a reader begins from. Everything from there to the end is
    // replaced, while the objects before it stay whole for the rebuild.
    const std::size_t at = damaged.rfind("startxref");
    ASSERT_NE(at, std::string::npos);
    damaged.replace(at, std::string::npos, "startxref\n7\n%%EOF\n");
    testing::write_file(tmp.file("repaired.pdf"), damaged);
  }
  write_letter_pdf(tmp.file("user.pdf"), "abrir", "duenio");
  write_letter_pdf(tmp.file("owner.pdf"), "", "duenio");

  // Some rows fail more than one check and so fix the order: missing.txt is absent too, yet its
  // name is reported first. ok.pdf/inside.pdf treats a file as a folder and counts as not found.
  // folder.pdf has a good name and exists, so it gets as far as the opening step.
  const struct {
    const char* name;
    const char* code;
  } cases[] = {
      {"ok.pdf", ""},
      {"Mayus.PDF", ""},
      {"link.pdf", ""},
      {"repaired.pdf", ""},
      {"doc.pdf.bak", "invalid_file_type"},
      {".pdf", "invalid_file_type"},
      {"doc.pdf.", "invalid_file_type"},
      {"plain", "invalid_file_type"},
      {"missing.txt", "invalid_file_type"},
      {"missing.pdf", "file_not_found"},
      {"dangling.pdf", "file_not_found"},
      {"ok.pdf/inside.pdf", "file_not_found"},
      {"folder.pdf", "pdf_open_error"},
      {"empty.pdf", "pdf_open_error"},
      {"noise.pdf", "pdf_open_error"},
      {"user.pdf", "password_required"},
      {"owner.pdf", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(open_outcome(tmp.file(c.name)), c.code) << c.name;
}

TEST(OpenPdf, UnsearchableFolderIsAnOrdinaryFailure) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir tmp;
  std::filesystem::create_directory(tmp.file("closed"));
  // Written before the folder is closed, as no file could be created in it afterwards.
  write_letter_pdf(tmp.file("closed/a.pdf"));
  ::chmod(tmp.file("closed").c_str(), 0);
  // The file exists but its folder cannot be searched, so the existence check gets no answer. The
  // system's error comes out as it is.
  EXPECT_THROW(pdf::open_pdf(tmp.file("closed/a.pdf")), std::system_error);
}

// Decodes a preview's data URL back to its PNG bytes.
std::string png_of(const Json& preview) {
  const std::string url = preview["imageData"];
  const std::string prefix = "data:image/png;base64,";
  EXPECT_EQ(url.rfind(prefix, 0), 0u);
  const std::string b64 = url.substr(prefix.size());
  // Alphabet and padding are checked on the text itself, so a fault there shows even if the
  // decoder would tolerate it.
  EXPECT_EQ(
      b64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
      std::string::npos);
  EXPECT_EQ(b64.size() % 4, 0u);
  fz_buffer* raw = nullptr;
  const char* data = b64.data();
  const std::size_t len = b64.size();
  guard([&] { raw = fz_new_buffer_from_base64(ctx(), data, len); });
  pdf::BufferHandle buf(raw);
  unsigned char* bytes = nullptr;
  const std::size_t n = fz_buffer_storage(ctx(), buf.get(), &bytes);
  // The bytes belong to the buffer, which buf drops on return, so they are copied into the string
  // first.
  return std::string(reinterpret_cast<const char*>(bytes), n);
}

// Decodes PNG bytes with MuPDF.
pdf::PixmapHandle decode_png(const std::string& png) {
  fz_pixmap* pix = nullptr;
  const unsigned char* data = reinterpret_cast<const unsigned char*>(png.data());
  const std::size_t len = png.size();
  guard([&] {
    fz_context* c = ctx();
    fz_buffer* buf = fz_new_buffer_from_copied_data(c, data, len);
    fz_image* img = nullptr;
    // MuPDF reports errors by longjmp. Without fz_var the compiler could keep img in a register,
    // and the cleanup might then see an old value instead of the image to drop.
    fz_var(img);
    fz_try(c) {
      img = fz_new_image_from_buffer(c, buf);
      pix = fz_get_pixmap_from_image(c, img, nullptr, nullptr, nullptr, nullptr);
    }
    // Runs on success and on failure alike. The pixmap does not need the image or the buffer once
    // it is decoded, so it alone is handed to the caller.
    fz_always(c) {
      fz_drop_image(c, img);
      fz_drop_buffer(c, buf);
    }
    // Passes the error on to guard; swallowing it here would return a null pixmap as if decoding
    // had worked.
    fz_catch(c) { fz_rethrow(c); }
  });
  return pdf::PixmapHandle(pix);
}

TEST(PagePreview, RendersTheBoundsAtOnePointFourAsRgbPng) {
  TempDir tmp;
  {
    PdfBuilder b;
    const int first = b.add_page();
    b.text(first, 72, 72, "Documento de prueba");
    const int rotated = b.add_page(612, 792, 90);
    b.text(rotated, 72, 72, "Girada");
    b.save(tmp.file("doc.pdf"));
  }
  pdf::Document doc = pdf::open_pdf(tmp.file("doc.pdf"));
  // At 1.4 pixels a point, 612 gives 856.8 and 792 gives 1108.8, hence 857 by 1109 pixels. The
  // second page is turned by 90 degrees, which swaps both pairs.
  const struct {
    int index;
    double width, height;
    int pixels_w, pixels_h;
  } cases[] = {{0, 612.0, 792.0, 857, 1109}, {1, 792.0, 612.0, 1109, 857}};
  for (const auto& c : cases) {
    pdf::Page page = doc.load_page(c.index);
    const Json preview = pdf::page_preview(page);
    std::vector<std::string> keys;
    // Collected in iteration order, so the comparison fails for a key that moved as well as for
    // one added or lost.
    for (auto it = preview.begin(); it != preview.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"page", "width", "height", "imageData"}));
    EXPECT_EQ(preview["page"], c.index + 1);
    // get<double> would convert an integer as well, so the stored type has to be checked on its
    // own.
    ASSERT_TRUE(preview["width"].is_number_float());
    ASSERT_TRUE(preview["height"].is_number_float());
    EXPECT_EQ(preview["width"].get<double>(), c.width);
    EXPECT_EQ(preview["height"].get<double>(), c.height);

    const std::string png = png_of(preview);
    // The PNG signature takes 8 bytes, the length and name of the header chunk 8 more, and width
    // and height another 8. That puts the bit depth at offset 24 and the colour type at 25, and
    // this size check keeps both reads in range.
    ASSERT_GT(png.size(), 26u);
    ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png[24], 8) << "bits per channel";
    EXPECT_EQ(png[25], 2) << "colour type RGB without alpha";
    pdf::PixmapHandle pix = decode_png(png);
    fz_pixmap* pm = pix.get();
    EXPECT_EQ(fz_pixmap_width(ctx(), pm), c.pixels_w);
    EXPECT_EQ(fz_pixmap_height(ctx(), pm), c.pixels_h);
    ASSERT_EQ(fz_pixmap_components(ctx(), pm), 3);
    EXPECT_EQ(fz_pixmap_alpha(ctx(), pm), 0);
    // White paper with dark text on it.
    const unsigned char* s = fz_pixmap_samples(ctx(), pm);
    EXPECT_EQ(s[0] + s[1] + s[2], 3 * 255);
    int dark = 0;
    // Three bytes a pixel, as asserted above. Stepping by 3 reads the red value of each pixel, and
    // the count of dark ones fails for a page rendered blank.
    const std::size_t n = static_cast<std::size_t>(c.pixels_w) * c.pixels_h * 3;
    for (std::size_t i = 0; i < n; i += 3) dark += s[i] < 64;
    EXPECT_GT(dark, 50);
  }
  // The host reads the sizes as floating-point numbers.
  pdf::Page page = doc.load_page(0);
  EXPECT_NE(cli::to_json_line(pdf::page_preview(page)).find("\"width\": 612.0, \"height\": 792.0"),
            std::string::npos);
}

TEST(PageText, LinesAndEverySearchHit) {
  TempDir tmp;
  std::vector<std::string> lines;
  for (int i = 0; i < 30; ++i) lines.push_back("qr uno qr dos qr tres");
  testing::write_lines_pdf(tmp.file("doc.pdf"), {lines});
  pdf::Document doc = pdf::open_pdf(tmp.file("doc.pdf"));
  pdf::Page page = doc.load_page(0);
  EXPECT_EQ(page.text().rfind("qr uno qr dos qr tres\n", 0), 0u);
  // More hits than the first buffer holds: none is lost.
  const std::vector<fz_quad> hits = page.search("qr");
  // 30 lines with three "qr" in each make 90 hits.
  EXPECT_EQ(hits.size(), 90u);
  // Page coordinates grow downwards, so hits come in reading order from the top line to the bottom
  // one.
  EXPECT_LT(hits.front().ul.y, hits.back().ul.y);
  EXPECT_TRUE(page.search("ausente").empty());
}

TEST(Base64, StandardAlphabetWithPadding) {
  const struct {
    // A std::string with an explicit length, because the last input has a zero byte inside that
    // would end a C string. Its first three bytes split into the values 62, 63, 62, 63, the two
    // characters "+" and "/"; the remaining two bytes need one "=".
    std::string in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFB\xFF\xBF\x00\x01", 5), "+/+/AAE="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pdf::base64(reinterpret_cast<const unsigned char*>(c.in.data()), c.in.size()), c.out);
  }
}

// One list both fills the dictionary and checks it afterwards, so a key added here is covered on
// both sides.
const std::vector<std::string>& info_keys() {
  static const std::vector<std::string> keys = {"Title",        "Author",  "Subject",
                                                "Keywords",     "Creator", "Producer",
                                                "CreationDate", "ModDate", "Trapped"};
  return keys;
}

// Pages 1 and 3 draw the same text, so their content streams are equal;
// page 2's differs. After the merge a level-2 save holds one stream for
// pages 1 and 3, is smaller than the save without it, and every page still
// reads as it did. Merged again, pages 1 and 3 (now equal dictionaries)
// stay two page objects.
TEST(MergeDuplicateObjects, EqualObjectsShareOneCopyOthersStay) {
  TempDir tmp;
  const std::vector<std::vector<std::string>> pages = {
      {"RUT 12.345.678-5"}, {"Correo juan@example.org"}, {"RUT 12.345.678-5"}};
  testing::write_lines_pdf(tmp.file("in.pdf"), pages);
  pdf_write_options options = pdf_default_write_options;
  // Level 2 drops unreferenced objects and renumbers the rest, but MuPDF does not merge equal
  // objects below level 3. A smaller file is therefore due to merge_duplicate_objects.
  options.do_garbage = 2;
  // Opens the source afresh on each call, so a merge in one run cannot reach the next. Returns the
  // number merged, 0 when the merge is skipped.
  auto save = [&](bool merge, const std::string& name, const std::string& from = "in.pdf") {
    pdf::Document doc = pdf::open_pdf(tmp.file(from));
    const int merged = merge ? pdf::merge_duplicate_objects(doc) : 0;
    pdf::save_document(doc.pdf(), tmp.file(name), options);
    return merged;
  };
  EXPECT_EQ(save(false, "plain.pdf"), 0);
  EXPECT_GE(save(true, "merged.pdf"), 1);
  EXPECT_LT(std::filesystem::file_size(tmp.file("merged.pdf")),
            std::filesystem::file_size(tmp.file("plain.pdf")));

  save(true, "again.pdf", "merged.pdf");
  for (const char* name : {"merged.pdf", "again.pdf"}) {
    pdf::Document doc = pdf::open_pdf(tmp.file(name));
    ASSERT_EQ(doc.page_count(), 3) << name;
    // Were both pages one object, a change made to page 1 would appear on page 3 too.
    EXPECT_NE(pdf::obj::page_obj(doc.pdf(), 0), pdf::obj::page_obj(doc.pdf(), 2)) << name;
    for (int i = 0; i < 3; ++i) {
      EXPECT_NE(doc.load_page(i).text().find(pages[static_cast<std::size_t>(i)][0]),
                std::string::npos)
          << name << " page " << i + 1;
    }
  }
}

TEST(ClearMetadata, EveryInfoEntryReadsBackEmptyAndTheXmpIsGone) {
  for (const bool with_info : {true, false}) {
    SCOPED_TRACE(with_info ? "with information and XMP" : "without information");
    TempDir tmp;
    {
      PdfBuilder b;
      b.add_page();
      if (with_info) {
        std::map<std::string, std::string> entries;
        for (const std::string& k : info_keys()) entries[k] = "Juan Perez " + k;
        // A key outside the standard list: this one has to be gone altogether, not just emptied.
        entries["Paciente"] = "Juan Perez 12.345.678-5";
        testing::set_info(b.doc(), entries);
        testing::set_xmp(b.doc(), "<x:xmpmeta xmlns:x='adobe:ns:meta/'>Juan Perez</x:xmpmeta>");
      }
      b.save(tmp.file("in.pdf"));
    }
    // Shows that the name can be found in the raw bytes of the input. Without this, not finding it
    // in the output would prove nothing.
    ASSERT_EQ(testing::read_file(tmp.file("in.pdf")).find("Juan Perez") != std::string::npos,
              with_info);
    {
      pdf::Document doc = pdf::open_pdf(tmp.file("in.pdf"));
      pdf::clear_metadata(doc);
      // A plain save, without collecting unreferenced objects.
      pdf_document* pd = doc.pdf();
      const std::string out_path = tmp.file("out.pdf");
      const char* out = out_path.c_str();
      guard([&] { pdf_save_document(ctx(), pd, out, &pdf_default_write_options); });
    }
    // The whole file is searched, not just what the trailer reaches, so an old value left in an
    // unreferenced object would be found.
    EXPECT_EQ(testing::read_file(tmp.file("out.pdf")).find("Juan Perez"), std::string::npos);

    pdf::Document doc = pdf::open_pdf(tmp.file("out.pdf"));
    pdf_obj* info = pdf_dict_get(ctx(), pdf_trailer(ctx(), doc.pdf()), PDF_NAME(Info));
    for (const std::string& k : info_keys()) {
      // Zeroed so that a key the lookup does not find reads as empty.
      char buf[128] = {0};
      const std::string key = "info:" + k;
      fz_document* d = doc.get();
      guard([&] { fz_lookup_metadata(ctx(), d, key.c_str(), buf, sizeof buf); });
      EXPECT_STREQ(buf, "") << k;
      // The stored object itself, whatever its type, is empty or absent.
      pdf_obj* entry = pdf_dict_gets(ctx(), info, k.c_str());
      if (entry) {
        // The length of a non-string is reported as 0, so the type is checked before the length
        // means anything.
        EXPECT_TRUE(pdf_is_string(ctx(), entry)) << k;
        EXPECT_EQ(pdf_to_str_len(ctx(), entry), 0u) << k;
      }
    }
    EXPECT_EQ(pdf_dict_gets(ctx(), info, "Paciente"), nullptr);
    pdf_obj* root = pdf_dict_get(ctx(), pdf_trailer(ctx(), doc.pdf()), PDF_NAME(Root));
    EXPECT_EQ(pdf_dict_get(ctx(), root, PDF_NAME(Metadata)), nullptr);
  }
}

// The counts come from MuPDF's own lists, which leave out pop-ups; subtypes reads the raw array
// and shows what those lists hide.
struct Extras {
  int annots = 0;
  int links = 0;
  int widgets = 0;
  std::vector<std::string> subtypes;  // of the page's /Annots entries
};

Extras extras_of(pdf::Page& page) {
  Extras e;
  fz_context* c = ctx();
  pdf_page* pp = page.pdf();
  for (pdf_annot* a = pdf_first_annot(c, pp); a; a = pdf_next_annot(c, a)) ++e.annots;
  for (pdf_annot* w = pdf_first_widget(c, pp); w; w = pdf_next_widget(c, w)) ++e.widgets;
  fz_link* raw = nullptr;
  fz_page* p = page.get();
  guard([&] { raw = fz_load_links(c, p); });
  for (fz_link* l = raw; l; l = l->next) ++e.links;
  // The link list is a reference of its own and must be dropped here, after the count; the
  // annotations and widgets stay the page's.
  fz_drop_link(c, raw);
  pdf_obj* annots = pdf_dict_get(c, pp->obj, PDF_NAME(Annots));
  // A page without /Annots has array length 0 and leaves subtypes empty.
  for (int i = 0; i < pdf_array_len(c, annots); ++i) {
    e.subtypes.push_back(
        pdf_to_name(c, pdf_dict_get(c, pdf_array_get(c, annots, i), PDF_NAME(Subtype))));
  }
  return e;
}

TEST(RemovePageExtras, AnnotationsAndLinksGoFormFieldsStay) {
  TempDir tmp;
  {
    PdfBuilder b;
    b.add_page();
    b.add_page();
    testing::add_annotations(b.doc(), 0, 3);
    testing::add_links(b.doc(), 0, 2);
    testing::add_text_field(b.doc(), 0, {72, 172, 272, 192}, "nombre", "Juan Perez");
    testing::add_orphan_popup(b.doc(), 0, "Juan Perez 12.345.678-5");
    testing::add_annotations(b.doc(), 1, 1);
    b.save(tmp.file("in.pdf"));
  }
  {
    pdf::Document doc = pdf::open_pdf(tmp.file("in.pdf"));
    pdf::Page page = doc.load_page(0);
    const Extras before = extras_of(page);
    ASSERT_EQ(before.annots, 4);  // three, and the pop-up's parent
    ASSERT_EQ(before.links, 2);
    ASSERT_EQ(before.widgets, 1);

    pdf::remove_page_extras(page);
    // Counted on the page that is already loaded, so its lists in memory must have changed along
    // with the dictionary.
    const Extras after = extras_of(page);
    EXPECT_EQ(after.annots, 0);
    EXPECT_EQ(after.links, 0);
    EXPECT_EQ(after.widgets, 1);

    pdf_document* pd = doc.pdf();
    const std::string out_path = tmp.file("out.pdf");
    const char* out = out_path.c_str();
    guard([&] { pdf_save_document(ctx(), pd, out, &pdf_default_write_options); });
  }
  pdf::Document doc = pdf::open_pdf(tmp.file("out.pdf"));
  pdf::Page page = doc.load_page(0);
  const Extras saved = extras_of(page);
  EXPECT_EQ(saved.annots, 0);
  EXPECT_EQ(saved.links, 0);
  EXPECT_EQ(saved.widgets, 1);
  // The orphan pop-up is missing from the counts even before the removal, so only this look at the
  // raw array proves that it is gone.
  EXPECT_EQ(saved.subtypes, std::vector<std::string>{"Widget"});
  // Only the page it was called on changes.
  pdf::Page other = doc.load_page(1);
  EXPECT_EQ(extras_of(other).annots, 1);
}

// Analysis and redaction load pages without their links: the text and the
// picture of the page are the same, annotations and form fields stay.
TEST(LoadPageWithoutLinks, LinksGoTextPictureAndAnnotationsStay) {
  TempDir tmp;
  {
    PdfBuilder b;
    const int p = b.add_page(300, 200);
    b.text(p, 20, 60, "Correo persona@example.cl");
    testing::add_annotations(b.doc(), 0, 2);
    testing::add_links(b.doc(), 0, 3);
    testing::add_text_field(b.doc(), 0, {20, 120, 200, 140}, "nombre", "Juan Perez");
    b.save(tmp.file("in.pdf"));
  }
  // The file is opened twice, so that loading the page one way cannot affect the other.
  pdf::Document with = pdf::open_pdf(tmp.file("in.pdf"));
  pdf::Document without = pdf::open_pdf(tmp.file("in.pdf"));
  pdf::Page full = with.load_page(0);
  pdf::Page bare = without.load_page_without_links(0);
  const Extras a = extras_of(full);
  const Extras b = extras_of(bare);
  ASSERT_EQ(a.links, 3);
  EXPECT_EQ(b.links, 0);
  EXPECT_EQ(b.annots, a.annots);
  EXPECT_EQ(b.widgets, a.widgets);
  EXPECT_EQ(bare.text(), full.text());
  // The preview includes the encoded picture, so this compares the rendered pages as well as their
  // sizes.
  EXPECT_EQ(pdf::page_preview(bare), pdf::page_preview(full));
}

}  // namespace
}  // namespace xov
