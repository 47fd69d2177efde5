#include "app/detectors/barcodes.h"

#include <zbar.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <tuple>

#include "app/unicode.h"

namespace xov {

namespace {

// zbar.h declares its C interface inside namespace zbar when read as C++.
using namespace zbar;

// Pictures smaller than this on either side cannot hold a code a reader
// decodes (a QR code has at least 21 modules a side).
constexpr int kMinSide = 16;
// Pictures are enlarged (by whole factors) until their smaller side reaches
// this many pixels: ZBar wants a few pixels per module.
constexpr int kMinScanSide = 240;
// White added around a picture, in scanned pixels, for a code cropped
// without its quiet zone.
constexpr int kBorder = 16;
// Larger pictures (whole scanned pages) are reduced, by whole factors, until
// their larger side is at most this many pixels: a code printed large enough
// to be scanned keeps a few pixels a module, and the scan costs a quarter.
constexpr int kMaxScanSide = 2000;
// Pictures up to this many pixels are also scanned in negative when nothing
// is found.
constexpr long kMaxNegativePixels = 1L << 20;

// ---- Decoding ------------------------------------------------------------------

// An 8-bit gray picture, dark where the page paints, reduced when large.
struct Gray {
  int w = 0, h = 0;
  std::vector<unsigned char> pixels;
};

Gray gray_of(fz_image* image) {
  // A picture larger than the scan is decoded at a power-of-two fraction of
  // its size when that still leaves the scan's size: a JPEG decoder then
  // scales in its transform, much faster than decoding every pixel and
  // averaging them afterwards.
  const int reduce = (std::max(image->w, image->h) + kMaxScanSide - 1) / kMaxScanSide;
  fz_matrix want = fz_scale(static_cast<float>(std::max(1, image->w / reduce - 2)),
                            static_cast<float>(std::max(1, image->h / reduce - 2)));
  fz_matrix* hint = reduce > 1 ? &want : nullptr;
  fz_pixmap* raw = nullptr;
  pdf::guard(
      [&] { raw = fz_get_pixmap_from_image(pdf::ctx(), image, nullptr, hint, nullptr, nullptr); });
  pdf::PixmapHandle pix(raw);
  if (pix.get()->colorspace && fz_colorspace_n(pdf::ctx(), pix.get()->colorspace) != 1) {
    fz_pixmap* g = nullptr;
    fz_pixmap* src = pix.get();
    pdf::guard([&] {
      fz_context* c = pdf::ctx();
      g = fz_convert_pixmap(c, src, fz_device_gray(c), nullptr, nullptr, fz_default_color_params,
                            1);
    });
    pix.reset(g);
  }
  const fz_pixmap* p = pix.get();
  Gray out;
  out.w = p->w;
  out.h = p->h;
  out.pixels.resize(static_cast<std::size_t>(out.w) * static_cast<std::size_t>(out.h));
  const bool has_color = p->colorspace != nullptr;
  for (int y = 0; y < out.h; ++y) {
    const unsigned char* row = p->samples + static_cast<std::ptrdiff_t>(y) * p->stride;
    for (int x = 0; x < out.w; ++x) {
      const unsigned char* s = row + static_cast<std::ptrdiff_t>(x) * p->n;
      int v;
      if (!has_color) {
        v = 255 - s[0];  // an image mask: painted where its alpha is set
      } else if (p->alpha) {
        const int a = s[p->n - 1];  // over white paper (samples are premultiplied)
        v = s[0] + (255 - a);
      } else {
        v = s[0];
      }
      out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(out.w) +
                 static_cast<std::size_t>(x)] = static_cast<unsigned char>(std::clamp(v, 0, 255));
    }
  }
  const int d = (std::max(out.w, out.h) + kMaxScanSide - 1) / kMaxScanSide;
  if (d <= 1) return out;
  Gray small;
  small.w = out.w / d;
  small.h = out.h / d;
  small.pixels.resize(static_cast<std::size_t>(small.w) * static_cast<std::size_t>(small.h));
  for (int y = 0; y < small.h; ++y) {
    for (int x = 0; x < small.w; ++x) {
      int sum = 0;
      for (int dy = 0; dy < d; ++dy) {
        const unsigned char* row =
            &out.pixels[static_cast<std::size_t>(y * d + dy) * static_cast<std::size_t>(out.w)];
        for (int dx = 0; dx < d; ++dx) sum += row[x * d + dx];
      }
      small.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(small.w) +
                   static_cast<std::size_t>(x)] = static_cast<unsigned char>(sum / (d * d));
    }
  }
  return small;
}

struct Symbol {
  std::string data;
  bool two_d;
  float x0, y0, x1, y1;  // bounds of its location, in picture pixels
};

struct ScannerDeleter {
  void operator()(zbar_image_scanner_t* s) const { zbar_image_scanner_destroy(s); }
};
struct ZImageDeleter {
  void operator()(zbar_image_t* i) const { zbar_image_destroy(i); }
};

// The symbols of a gray picture, enlarged and framed in white first.
std::vector<Symbol> scan(const Gray& g, bool inverted) {
  const int k = std::max(1, (kMinScanSide + std::min(g.w, g.h) - 1) / std::min(g.w, g.h));
  const int sw = g.w * k + 2 * kBorder;
  const int sh = g.h * k + 2 * kBorder;
  std::vector<unsigned char> big(static_cast<std::size_t>(sw) * static_cast<std::size_t>(sh), 255);
  for (int y = 0; y < g.h * k; ++y) {
    const unsigned char* src =
        &g.pixels[static_cast<std::size_t>(y / k) * static_cast<std::size_t>(g.w)];
    unsigned char* dst =
        &big[static_cast<std::size_t>(y + kBorder) * static_cast<std::size_t>(sw) + kBorder];
    for (int x = 0; x < g.w * k; ++x) {
      const unsigned char v = src[x / k];
      dst[x] = inverted ? static_cast<unsigned char>(255 - v) : v;
    }
  }
  std::unique_ptr<zbar_image_scanner_t, ScannerDeleter> scanner(zbar_image_scanner_create());
  zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 1);
  std::unique_ptr<zbar_image_t, ZImageDeleter> image(zbar_image_create());
  zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image.get(), static_cast<unsigned>(sw), static_cast<unsigned>(sh));
  zbar_image_set_data(image.get(), big.data(), big.size(), nullptr);
  std::vector<Symbol> out;
  if (zbar_scan_image(scanner.get(), image.get()) <= 0) return out;
  for (const zbar_symbol_t* s = zbar_image_first_symbol(image.get()); s; s = zbar_symbol_next(s)) {
    Symbol sym;
    sym.data.assign(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
    const zbar_symbol_type_t type = zbar_symbol_get_type(s);
    sym.two_d = type == ZBAR_QRCODE || type == ZBAR_SQCODE;
    const unsigned n = zbar_symbol_get_loc_size(s);
    if (n == 0) continue;
    sym.x0 = sym.y0 = 1e9f;
    sym.x1 = sym.y1 = -1e9f;
    for (unsigned i = 0; i < n; ++i) {
      const float x =
          static_cast<float>(zbar_symbol_get_loc_x(s, i) - kBorder) / static_cast<float>(k);
      const float y =
          static_cast<float>(zbar_symbol_get_loc_y(s, i) - kBorder) / static_cast<float>(k);
      sym.x0 = std::min(sym.x0, x), sym.x1 = std::max(sym.x1, x);
      sym.y0 = std::min(sym.y0, y), sym.y1 = std::max(sym.y1, y);
    }
    out.push_back(std::move(sym));
  }
  return out;
}

// The page area of a symbol found in a picture drawn with `ctm`. A 2-D code
// is located by its corners; a 1-D code only by the line the reader crossed
// it on, so its box reaches as far up and down as the code is wide. Grown by
// a tenth on every side, within the picture.
fz_rect symbol_area(const Symbol& s, const Gray& g, fz_matrix ctm) {
  float w = s.x1 - s.x0;
  float h = s.y1 - s.y0;
  float x0 = s.x0, y0 = s.y0, x1 = s.x1 + 1, y1 = s.y1 + 1;
  if (!s.two_d) {
    y0 -= 0.6f * w;
    y1 += 0.6f * w;
    h = y1 - y0;
  }
  x0 -= 0.1f * w, x1 += 0.1f * w;
  y0 -= 0.1f * h, y1 += 0.1f * h;
  const auto gw = static_cast<float>(g.w), gh = static_cast<float>(g.h);
  x0 = std::clamp(x0, 0.0f, gw), x1 = std::clamp(x1, 0.0f, gw);
  y0 = std::clamp(y0, 0.0f, gh), y1 = std::clamp(y1, 0.0f, gh);
  // The picture's pixels span the unit square, first row at the top.
  const fz_rect unit{x0 / gw, y0 / gh, x1 / gw, y1 / gh};
  return fz_transform_rect(unit, ctm);
}

}  // namespace

std::vector<PageCode> read_page_codes(const pdf::PageDrawing& drawing) {
  std::vector<PageCode> out;
  struct Decoded {
    fz_image* image;
    Gray gray;
    std::vector<Symbol> symbols;
  };
  std::vector<Decoded> decoded;
  for (const pdf::PageDrawing::Picture& s : drawing.pictures) {
    fz_image* image = s.image.get();
    if (image->w < kMinSide || image->h < kMinSide) continue;
    auto it = std::find_if(decoded.begin(), decoded.end(),
                           [&](const Decoded& d) { return d.image == image; });
    if (it == decoded.end()) {
      Decoded d{image, gray_of(image), {}};
      d.symbols = scan(d.gray, false);
      // A mask or a negative can print the code light on dark.
      if (d.symbols.empty() &&
          static_cast<long>(d.gray.w) * static_cast<long>(d.gray.h) <= kMaxNegativePixels) {
        d.symbols = scan(d.gray, true);
      }
      decoded.push_back(std::move(d));
      it = decoded.end() - 1;
    }
    for (const Symbol& sym : it->symbols) {
      out.push_back({sym.data, symbol_area(sym, it->gray, s.ctm)});
    }
  }
  return out;
}

std::vector<PageCode> read_page_codes(pdf::Page& page) {
  return read_page_codes(pdf::page_drawing(page));
}

std::vector<Finding> detect_code_findings(pdf::Page& page, const TypeSet* enabled_types,
                                          bool natural_person_rut_only) {
  return detect_code_findings(page.number(), pdf::page_drawing(page), enabled_types,
                              natural_person_rut_only);
}

std::vector<Finding> detect_code_findings(int page_number, const pdf::PageDrawing& drawing,
                                          const TypeSet* enabled_types,
                                          bool natural_person_rut_only) {
  std::vector<Finding> out;
  for (const PageCode& code : read_page_codes(drawing)) {
    const std::u32string payload = text::to_u32(code.payload);
    const PdfRect rect{code.area.x0, code.area.y0, static_cast<double>(code.area.x1) - code.area.x0,
                       static_cast<double>(code.area.y1) - code.area.y0};
    for (const Detection& d : _detect_text(payload, enabled_types, natural_person_rut_only)) {
      const bool repeated = std::any_of(out.begin(), out.end(), [&](const Finding& f) {
        return f.type == d.type && f.text == d.value && f.rect == rect;
      });
      if (!repeated) {
        out.push_back(
            _make_region_finding(page_number, rect, d.type, d.value, d.confidence, d.key));
      }
    }
  }
  return out;
}

}  // namespace xov
