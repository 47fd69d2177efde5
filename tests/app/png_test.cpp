// The preview PNG encoder: what a decoder reads back is exactly the pixmap
// MuPDF rendered, and the file is not much larger than MuPDF's own PNG.
#include "app/png.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/pdf_utils.h"
#include "support/support.h"

namespace xov {
namespace {

using testing::TempDir;

// Decodes PNG bytes with MuPDF's own reader.
pdf::PixmapHandle decode(const std::string& png) {
  // Each raw pointer is declared outside its guarded lambda so that the result outlives it, and
  // goes into a handle before the next MuPDF call, which keeps it owned if that later call fails.
  fz_context* c = pdf::ctx();
  fz_buffer* buf = nullptr;
  pdf::guard([&] {
    buf = fz_new_buffer_from_copied_data(c, reinterpret_cast<const unsigned char*>(png.data()),
                                         png.size());
  });
  pdf::BufferHandle keep(buf);
  fz_image* img = nullptr;
  pdf::guard([&] { img = fz_new_image_from_buffer(c, buf); });
  pdf::ImageHandle image(img);
  fz_pixmap* pix = nullptr;
  // The four nulls ask for the whole image, untransformed, at its own pixel size, so no scaling
  // can hide or cause a difference.
  pdf::guard([&] { pix = fz_get_pixmap_from_image(c, img, nullptr, nullptr, nullptr, nullptr); });
  return pdf::PixmapHandle(pix);
}

// Copies the samples row by row without the padding a stride may add, so two pixmaps with equal
// pixels but different strides compare equal.
std::vector<unsigned char> rows_of(fz_pixmap* pix) {
  fz_context* c = pdf::ctx();
  const int w = fz_pixmap_width(c, pix), h = fz_pixmap_height(c, pix);
  const int n = fz_pixmap_components(c, pix);
  const std::size_t row = static_cast<std::size_t>(w) * static_cast<std::size_t>(n);
  std::vector<unsigned char> out;
  for (int y = 0; y < h; ++y) {
    const unsigned char* s = fz_pixmap_samples(c, pix) + fz_pixmap_stride(c, pix) * y;
    out.insert(out.end(), s, s + row);
  }
  return out;
}

std::size_t mupdf_png_size(fz_pixmap* pix) {
  fz_buffer* raw = nullptr;
  pdf::guard(
      [&] { raw = fz_new_buffer_from_pixmap_as_png(pdf::ctx(), pix, fz_default_color_params); });
  pdf::BufferHandle buf(raw);
  unsigned char* data = nullptr;
  return fz_buffer_storage(pdf::ctx(), buf.get(), &data);
}

// Pages that stress different parts of the picture: text, flat colour,
// a noisy photograph, and a size whose pixel width is odd.
std::string sample_pdf(const TempDir& dir) {
  testing::PdfBuilder b;
  int p = b.add_page();
  // The literal is cut after the escapes because a hex escape swallows every hex digit that
  // follows: \xAD joined to the next "a" would become one escape too large for a char.
  b.text(p, 72, 100,
         "Se\xC3\xB1"
         "ora Mar\xC3\xAD"
         "a P\xC3\xA9"
         "rez, RUT 12.345.678-5",
         14);
  b.raw(p, "0.9 0.2 0.1 rg 72 300 200 80 re f 0 0.5 1 rg 300 500 100 100 re f");
  p = b.add_page(300, 200);
  std::vector<unsigned char> noise(64 * 48 * 3);
  unsigned state = 12345;
  for (unsigned char& v : noise) {
    // A fixed seed gives the same noise on every run, and unsigned overflow simply wraps. The byte
    // is taken from bits 16 to 23 because the low bits of such a generator repeat after short
    // periods.
    state = state * 1103515245u + 12345u;
    v = static_cast<unsigned char>(state >> 16);
  }
  b.image(p, 64, 48, noise, {10, 10, 290, 190});
  // At zoom 1.4 the width is 140.42, rounded out to 141 pixels, and at 0.5 it is 50.15, rounded
  // out to 51, so both renderings have an odd width.
  p = b.add_page(100.3, 50.7);
  b.text(p, 5, 30, "impar", 12);
  const std::string path = dir.file("png.pdf");
  b.save(path);
  return path;
}

TEST(Png, DecodesToExactlyTheRenderedPixmap) {
  TempDir dir;
  pdf::Document doc = pdf::open_pdf(sample_pdf(dir));
  for (int i = 0; i < doc.page_count(); ++i) {
    pdf::Page page = doc.load_page(i);
    for (const double zoom : {1.4, 0.5}) {
      const pdf::PixmapHandle pix = pdf::render_rgb(page, zoom);
      const std::string png = png::encode_rgb(pix.get());
      const pdf::PixmapHandle back = decode(png);
      fz_context* c = pdf::ctx();
      const std::string where = "page " + std::to_string(i + 1) + " zoom " + std::to_string(zoom);
      // Sizes and layout are asserted first, since comparing samples means little once they
      // differ.
      ASSERT_EQ(fz_pixmap_width(c, back.get()), fz_pixmap_width(c, pix.get())) << where;
      ASSERT_EQ(fz_pixmap_height(c, back.get()), fz_pixmap_height(c, pix.get())) << where;
      // MuPDF counts alpha among the components, so 3 together with alpha 0 means three colour
      // channels and nothing else.
      ASSERT_EQ(fz_pixmap_components(c, back.get()), 3) << where;
      ASSERT_EQ(fz_pixmap_alpha(c, back.get()), 0) << where;
      // Comparing to a bool keeps sample bytes out of the failure message; the page and zoom in it
      // tell which picture differed.
      EXPECT_TRUE(rows_of(back.get()) == rows_of(pix.get())) << where;
      // The host gets it as Base64: no more than 1.3 times MuPDF's PNG.
      EXPECT_LE(static_cast<double>(png.size()),
                1.3 * static_cast<double>(mupdf_png_size(pix.get())))
          << where;
    }
  }
}

TEST(Png, PreviewCarriesTheSamePicture) {
  TempDir dir;
  pdf::Document doc = pdf::open_pdf(sample_pdf(dir));
  // Index 2 is the third sample page, the one with the fractional size.
  pdf::Page page = doc.load_page(2);
  const Json preview = pdf::page_preview(page);
  const std::string url = preview["imageData"];
  const std::string prefix = "data:image/png;base64,";
  // A search from the end limited to position 0 can match only at the very start. It is asserted
  // because the substr below relies on the prefix being there.
  ASSERT_EQ(url.rfind(prefix, 0), 0u);
  const pdf::PixmapHandle pix = pdf::render_rgb(page, 1.4);
  const std::string png = png::encode_rgb(pix.get());
  // Equal Base64 means the preview used the same zoom, 1.4, and the same encoder output, byte for
  // byte.
  EXPECT_EQ(url.substr(prefix.size()),
            pdf::base64(reinterpret_cast<const unsigned char*>(png.data()), png.size()));
  EXPECT_EQ(fz_pixmap_width(pdf::ctx(), pix.get()), 141);  // 100.3 x 1.4, rounded outwards
}

TEST(Png, RefusesOtherLayouts) {
  fz_context* c = pdf::ctx();
  fz_pixmap* raw = nullptr;
  pdf::guard([&] { raw = fz_new_pixmap(c, fz_device_gray(c), 4, 4, nullptr, 0); });
  const pdf::PixmapHandle gray(raw);
  EXPECT_THROW(png::encode_rgb(gray.get()), std::invalid_argument);
  // Same size as before but RGB with alpha, four components a pixel. The variable can be reused
  // because the gray handle already holds the first pixmap.
  pdf::guard([&] { raw = fz_new_pixmap(c, fz_device_rgb(c), 4, 4, nullptr, 1); });
  const pdf::PixmapHandle alpha(raw);
  EXPECT_THROW(png::encode_rgb(alpha.get()), std::invalid_argument);
}

}  // namespace
}  // namespace xov
