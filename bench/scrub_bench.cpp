// Cost of the hidden-channel passes of the redaction against reading the
// text layer once, on a generated document.
//
//   scrub_bench [pages] [approved texts]
//
// Every page holds twenty text lines with a RUT, a form field and an outline
// item; the approved texts are RUTs, one of them present on every page.
// Reports seconds per page for the plain text (the floor: the analysis reads
// it once per page), for `hidden_text_areas` and for
// `remove_overlapping_fields`, and seconds for the whole `scrub_document`.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/pdf_utils.h"
#include "app/scrub.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times the hidden-channel functions of xov::scrub on a PDF that write_sample generates in the
// temporary folder. main makes a list of approved texts, opens the sample, and goes through its
// pages timing text extraction, hidden_text_areas and remove_overlapping_fields separately.
// scrub_document then runs once on that same open document, after the page loop, so it works on
// whatever the earlier calls left. The sample is deleted at the end.
double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void write_sample(const std::string& path, int pages) {
  std::string content = "BT /F1 10 Tf 12 TL 60 740 Td\n";
  for (int i = 0; i < 20; ++i) {
    content += "(Linea " + std::to_string(i + 1) +
               ": titular RUT 12.345.678-5, correo juan.perez@ejemplo.cl) '\n";
  }
  content += "ET\n";
  const char* out = path.c_str();
  const std::string& c = content;
  xov::pdf::guard([&] {
    fz_context* ctx = xov::pdf::ctx();
    pdf_document* doc = pdf_create_document(ctx);
    fz_font* font = fz_new_base14_font(ctx, "Helvetica");
    pdf_obj* f = pdf_add_simple_font(ctx, doc, font, PDF_SIMPLE_ENCODING_LATIN);
    pdf_obj* res = pdf_new_dict(ctx, doc, 1);
    pdf_obj* fonts = pdf_dict_put_dict(ctx, res, PDF_NAME(Font), 1);
    pdf_dict_puts(ctx, fonts, "F1", f);
    fz_buffer* buf = fz_new_buffer_from_copied_data(
        ctx, reinterpret_cast<const unsigned char*>(c.data()), c.size());
    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    pdf_obj* form = pdf_dict_put_dict(ctx, root, PDF_NAME(AcroForm), 1);
    pdf_obj* fields = pdf_dict_put_array(ctx, form, PDF_NAME(Fields), pages);
    // An indirect object, so that the items can name it as their parent by reference while it in
    // turn points to the first and last of them.
    pdf_obj* outlines = pdf_add_new_dict(ctx, doc, 4);
    pdf_dict_put(ctx, root, PDF_NAME(Outlines), outlines);
    pdf_obj* prev = nullptr;
    for (int i = 0; i < pages; ++i) {
      pdf_obj* page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 612, 792), 0, res, buf);
      pdf_insert_page(ctx, doc, -1, page);
      // Releases the reference from pdf_add_page. The lookup below returns the page from the page
      // tree as a borrowed object, which is why page is not dropped again.
      pdf_drop_obj(ctx, page);
      page = pdf_lookup_page_obj(ctx, doc, i);
      // One dictionary serves as both form field and page annotation, so it must be listed in the
      // page's Annots and in the form's Fields.
      pdf_obj* w = pdf_add_new_dict(ctx, doc, 8);
      pdf_dict_put(ctx, w, PDF_NAME(Subtype), PDF_NAME(Widget));
      pdf_dict_put(ctx, w, PDF_NAME(FT), PDF_NAME(Tx));
      pdf_dict_put_text_string(ctx, w, PDF_NAME(T), ("campo" + std::to_string(i)).c_str());
      pdf_dict_put_text_string(ctx, w, PDF_NAME(V), "Ana Soto");
      pdf_dict_put_rect(ctx, w, PDF_NAME(Rect), fz_make_rect(400, 50, 550, 70));
      pdf_array_push(ctx, pdf_dict_put_array(ctx, page, PDF_NAME(Annots), 1), w);
      pdf_array_push(ctx, fields, w);
      // Both arrays hold references of their own by now.
      pdf_drop_obj(ctx, w);
      pdf_obj* item = pdf_add_new_dict(ctx, doc, 4);
      pdf_dict_put_text_string(ctx, item, PDF_NAME(Title),
                               ("Capitulo " + std::to_string(i + 1)).c_str());
      pdf_dict_put(ctx, item, PDF_NAME(Parent), outlines);
      // Outline items form a doubly linked list: each one is tied to its predecessor in both
      // directions, and the first becomes First of the outline root. Last is overwritten on every
      // pass and so ends up at the final item.
      if (prev) {
        pdf_dict_put(ctx, item, PDF_NAME(Prev), prev);
        pdf_dict_put(ctx, prev, PDF_NAME(Next), item);
      } else {
        pdf_dict_put(ctx, outlines, PDF_NAME(First), item);
      }
      pdf_dict_put(ctx, outlines, PDF_NAME(Last), item);
      // prev owns a reference to the preceding item, which must live until its Next is set. On the
      // first pass it is null, which the drop accepts.
      pdf_drop_obj(ctx, prev);
      prev = item;
    }
    // A positive count marks the outline as open, with this many items showing.
    pdf_dict_put_int(ctx, outlines, PDF_NAME(Count), pages);
    pdf_drop_obj(ctx, prev);
    pdf_drop_obj(ctx, outlines);
    pdf_save_document(ctx, doc, out, &pdf_default_write_options);
    fz_drop_buffer(ctx, buf);
    pdf_drop_obj(ctx, res);
    pdf_drop_obj(ctx, f);
    fz_drop_font(ctx, font);
    pdf_drop_document(ctx, doc);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 300;
  const int texts = argc > 2 ? std::atoi(argv[2]) : 20;
  const std::string path =
      (std::filesystem::temp_directory_path() / "xov-qel-scrub-bench.pdf").string();
  write_sample(path, pages);
  // This RUT stands on each text line of the sample. The loop below fills up the list with strings
  // that occur nowhere in it: for 20 texts, 10000001-K to 10000019-K. The list has one entry even
  // if fewer are asked for.
  std::vector<std::string> approved = {"12.345.678-5"};
  for (int i = 1; i < texts; ++i) approved.push_back(std::to_string(10000000 + i) + "-K");

  xov::pdf::Document doc = xov::pdf::open_pdf(path);
  double text = 0, hidden = 0, fields = 0;
  std::size_t areas = 0;
  for (int i = 0; i < pages; ++i) {
    xov::pdf::Page page = doc.load_page(i);
    auto t0 = Clock::now();
    // The text itself is not used; the call is there for its time, as the baseline for the other
    // two.
    page.text();
    text += since(t0);
    t0 = Clock::now();
    areas += xov::scrub::hidden_text_areas(page, approved).size();
    hidden += since(t0);
    t0 = Clock::now();
    // The area ends at x = 300 and the sample's field starts at x = 400, so the two do not meet on
    // any page.
    xov::scrub::remove_overlapping_fields(doc, page, {fz_make_rect(60, 40, 300, 300)});
    fields += since(t0);
  }
  const auto t0 = Clock::now();
  // Covers the whole document in one call, so its time is printed as a total and not divided by
  // the pages.
  xov::scrub::scrub_document(doc, approved);
  const double document = since(t0);
  std::printf("%d pages, %zu approved texts, %zu hidden areas\n", pages, approved.size(), areas);
  std::printf("plain text            %.5f s per page\n", text / pages);
  std::printf("hidden_text_areas     %.5f s per page\n", hidden / pages);
  std::printf("overlapping fields    %.5f s per page\n", fields / pages);
  std::printf("scrub_document        %.3f s\n", document);
  std::filesystem::remove(path);
  return 0;
}
