// Wall time of local OCR per page: render, PNG, Tesseract, TSV regions.
//
//   ocr_bench [pdf] [rounds]
//
// Without a PDF it writes a letter-size page of twenty text lines to the
// temporary folder. Run it with and without OMP_THREAD_LIMIT in the
// environment to see what the engine's single-thread default buys.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/ocr/service.h"
#include "app/pdf_utils.h"

namespace {

// Times extract_ocr_regions over the pages of one PDF and prints the mean per page. main takes the
// PDF named on the command line or has write_sample build one with MuPDF, opens it once, then goes
// through its pages for the given number of rounds, adding up seconds and regions. The clock
// covers the extraction alone; opening the document and loading the pages stay outside it.
std::string write_sample(const std::string& path) {
  std::string content = "BT /F1 12 Tf 14 TL 60 740 Td\n";
  for (int i = 0; i < 20; ++i) {
    content += "(Linea " + std::to_string(i + 1) +
               ": RUT 12.345.678-5, correo juan.perez@ejemplo.cl, fono +56 9 1234 5678) '\n";
  }
  content += "ET\n";
  const char* out = path.c_str();
  const std::string& c = content;
  // MuPDF reports errors by longjmp, which skips C++ destructors, so the strings are built before
  // this lambda and it works on raw pointers to them.
  xov::pdf::guard([&] {
    fz_context* ctx = xov::pdf::ctx();
    pdf_document* doc = pdf_create_document(ctx);
    fz_font* font = fz_new_base14_font(ctx, "Helvetica");
    pdf_obj* f = pdf_add_simple_font(ctx, doc, font, PDF_SIMPLE_ENCODING_LATIN);
    pdf_obj* res = pdf_new_dict(ctx, doc, 1);
    // The returned dictionary is borrowed from res, so it has no drop of its own below.
    pdf_obj* fonts = pdf_dict_put_dict(ctx, res, PDF_NAME(Font), 1);
    pdf_dict_puts(ctx, fonts, "F1", f);
    fz_buffer* buf = fz_new_buffer_from_copied_data(
        ctx, reinterpret_cast<const unsigned char*>(c.data()), c.size());
    pdf_obj* page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 612, 792), 0, res, buf);
    pdf_insert_page(ctx, doc, -1, page);
    pdf_save_document(ctx, doc, out, &pdf_default_write_options);
    pdf_drop_obj(ctx, page);
    fz_drop_buffer(ctx, buf);
    pdf_drop_obj(ctx, res);
    pdf_drop_obj(ctx, f);
    fz_drop_font(ctx, font);
    pdf_drop_document(ctx, doc);
  });
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string sample =
      (std::filesystem::temp_directory_path() / "xov-qel-ocr-bench.pdf").string();
  const std::string input = argc > 1 ? argv[1] : write_sample(sample);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const char* omp = std::getenv("OMP_THREAD_LIMIT");
  std::printf("tesseract: %s, OMP_THREAD_LIMIT: %s\n", xov::tesseract_path().value_or("-").c_str(),
              omp ? omp : "(unset: engine passes 1)");

  xov::pdf::Document doc = xov::pdf::open_pdf(input);
  double total = 0;
  std::size_t regions = 0;
  // Counts page visits, not distinct pages: a PDF of 4 pages over 3 rounds prints 12, and regions
  // likewise adds up over the rounds.
  int pages = 0;
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < doc.page_count(); ++i) {
      xov::pdf::Page page = doc.load_page(i);
      const auto t0 = std::chrono::steady_clock::now();
      regions += xov::extract_ocr_regions(page).size();
      total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      ++pages;
    }
  }
  std::printf("%d pages, %zu regions, %.3f s per page\n", pages, regions, total / pages);
  // The sample is written just when no argument is given, so a PDF named by the user is not
  // deleted.
  if (argc <= 1) std::filesystem::remove(sample);
  return 0;
}
