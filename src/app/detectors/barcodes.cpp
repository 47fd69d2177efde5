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
// Larger pictures are reduced, by whole factors, until they hold at most this
// many pixels. A whole page scanned at up to 400 dpi is read at its own
// resolution: a code printed small (a verification link of a hundred
// characters in two centimetres, under three pixels a module at 200 dpi)
// keeps every pixel a reader of a 200 dpi rendering has, and a larger
// picture keeps at least that. It also bounds a page's decoding: a page
// that is one picture of 64 million pixels is read (halved) in about a third
// of a second, the whole analysis within 80 MB.
constexpr long kMaxScanPixels = 16L << 20;
// Pictures up to this many pixels are also scanned in negative when nothing
// is found.
constexpr long kMaxNegativePixels = 1L << 20;

// ---- Decoding ------------------------------------------------------------------

// An 8-bit gray picture, dark where the page paints, reduced when large.
struct Gray {
  int w = 0, h = 0;
  std::vector<unsigned char> pixels;
};

// The smallest whole factor that brings a picture of w x h pixels within
// kMaxScanPixels.
int reduction(int w, int h) {
  int d = 1;
  while (static_cast<long>(w / d) * static_cast<long>(h / d) > kMaxScanPixels) ++d;
  return d;
}

Gray gray_of(fz_image* image) {
  // A picture larger than the scan is decoded at a power-of-two fraction of
  // its size when that still leaves the scan's size: a JPEG decoder then
  // scales in its transform, much faster than decoding every pixel and
  // averaging them afterwards.
  const int reduce = reduction(image->w, image->h);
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
  const int d = reduction(p->w, p->h);
  Gray out;
  out.w = p->w / d;
  out.h = p->h / d;
  out.pixels.resize(static_cast<std::size_t>(out.w) * static_cast<std::size_t>(out.h));
  const bool has_color = p->colorspace != nullptr;
  // A sample as gray over white paper.
  const auto gray = [&](const unsigned char* s) -> int {
    if (!has_color) return 255 - s[0];  // an image mask: painted where its alpha is set
    if (p->alpha) return std::min(255, s[0] + (255 - s[p->n - 1]));  // premultiplied
    return s[0];
  };
  if (d == 1) {
    for (int y = 0; y < out.h; ++y) {
      const unsigned char* row = p->samples + static_cast<std::ptrdiff_t>(y) * p->stride;
      unsigned char* dst =
          &out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(out.w)];
      for (int x = 0; x < out.w; ++x) {
        dst[x] = static_cast<unsigned char>(gray(row + static_cast<std::ptrdiff_t>(x) * p->n));
      }
    }
    return out;
  }
  // Each pixel averages a d x d block.
  std::vector<int> sums(static_cast<std::size_t>(out.w));
  for (int y = 0; y < out.h; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    for (int dy = 0; dy < d; ++dy) {
      const unsigned char* row = p->samples + static_cast<std::ptrdiff_t>(y * d + dy) * p->stride;
      for (int x = 0; x < out.w * d; ++x) {
        sums[static_cast<std::size_t>(x / d)] += gray(row + static_cast<std::ptrdiff_t>(x) * p->n);
      }
    }
    unsigned char* dst = &out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(out.w)];
    for (int x = 0; x < out.w; ++x) {
      dst[x] = static_cast<unsigned char>(sums[static_cast<std::size_t>(x)] / (d * d));
    }
  }
  return out;
}

struct Symbol {
  std::string data;
  bool two_d;
  // A 1-D code read along the picture's rows (its bars upright or upside
  // down), not along its columns; whether the reader said which.
  bool along_rows;
  bool orientation_known;
  // Found in the picture's negative: its bars are light.
  bool inverted;
  float x0, y0, x1, y1;  // bounds of its location, in picture pixels
  // Where the reader met a 1-D code: one point a scan line, at the code's
  // end in the line's direction.
  std::vector<std::pair<float, float>> points;
  // The bounds are the code's whole extent, measured on the picture.
  bool measured = false;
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
      if (!sym.two_d) sym.points.emplace_back(x, y);
    }
    const zbar_orientation_t orient = zbar_symbol_get_orientation(s);
    sym.orientation_known = orient != ZBAR_ORIENT_UNKNOWN;
    sym.along_rows =
        orient == ZBAR_ORIENT_UP || orient == ZBAR_ORIENT_DOWN || !sym.orientation_known;
    sym.inverted = inverted;
    out.push_back(std::move(sym));
  }
  return out;
}

// ---- Where a 1-D code lies ---------------------------------------------------

// The reader gives a 1-D code's place only as the points where its scan
// lines left the code: one end of it, or both when lines in both directions
// read it, and nothing of the bars' height. The code's extent is measured on
// the picture from each point: along the scan line, over the bars until a
// light gap wider than any inside a code (the quiet zone is at least ten
// narrow bars, the widest space inside four); across it, along the bars
// until they end.
void measure_linear(Symbol& sym, const Gray& g) {
  const int along = sym.along_rows ? g.w : g.h;   // length of a scan line
  const int across = sym.along_rows ? g.h : g.w;  // number of scan lines
  // Pixel u of scan line v.
  const auto at = [&](int u, int v) -> int {
    const int x = sym.along_rows ? u : v;
    const int y = sym.along_rows ? v : u;
    return g.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(g.w) +
                    static_cast<std::size_t>(x)];
  };
  float u0 = 1e9f, u1 = -1e9f, v0 = 1e9f, v1 = -1e9f;
  // A few of the points, spread over the lines that read the code.
  const std::size_t n = sym.points.size();
  const std::size_t step = std::max<std::size_t>(1, n / 8);
  for (std::size_t i = 0; i < n; i += step) {
    const auto [px, py] = sym.points[i];
    const int u = std::clamp(static_cast<int>(sym.along_rows ? px : py), 0, along - 1);
    const int v = std::clamp(static_cast<int>(sym.along_rows ? py : px), 0, across - 1);
    int lo = 255, hi = 0;
    for (int t = 0; t < along; ++t) lo = std::min(lo, at(t, v)), hi = std::max(hi, at(t, v));
    if (hi - lo < 48) continue;
    const int threshold = (lo + hi) / 2;
    const auto dark = [&](int t, int line) { return (at(t, line) < threshold) != sym.inverted; };
    // The narrow bar's width: the median of the dark runs near the point.
    std::vector<int> runs;
    for (int t = std::max(0, u - 64), run = 0; t <= std::min(along - 1, u + 64); ++t) {
      if (dark(t, v)) {
        ++run;
      } else if (run > 0) {
        runs.push_back(run);
        run = 0;
      }
    }
    if (runs.empty()) continue;
    std::nth_element(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(runs.size() / 2),
                     runs.end());
    const int quiet = std::max(3, 7 * runs[runs.size() / 2]);
    int a = u, b = u;
    for (int t = u, gap = 0; t >= 0 && gap <= quiet; --t) {
      if (dark(t, v))
        a = t, gap = 0;
      else
        ++gap;
    }
    for (int t = u, gap = 0; t < along && gap <= quiet; ++t) {
      if (dark(t, v))
        b = t, gap = 0;
      else
        ++gap;
    }
    if (b - a < 2 * quiet) continue;  // no code along this line after all
    // The bars' height: from this line along a few bars, each followed
    // (within a pixel either side) as long as it stays dark; the median of
    // their ends, so that a bar touching a ruled line does not count.
    std::vector<int> tops, bottoms;
    for (int k = 1; k <= 7; ++k) {
      int c = a + (b - a) * k / 8;
      while (c <= b && !dark(c, v)) ++c;
      if (c > b) continue;
      const auto follow = [&](int dir) {
        int line = v, col = c;
        for (;;) {
          const int next = line + dir;
          if (next < 0 || next >= across) return line;
          int best = col;
          for (int t = std::max(0, col - 1); t <= std::min(along - 1, col + 1); ++t) {
            if ((at(t, next) < at(best, next)) != sym.inverted) best = t;
          }
          if (!dark(best, next)) return line;
          line = next, col = best;
        }
      };
      tops.push_back(follow(-1));
      bottoms.push_back(follow(1));
    }
    if (tops.empty()) continue;
    const auto median = [](std::vector<int>& xs) {
      std::nth_element(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(xs.size() / 2),
                       xs.end());
      return xs[xs.size() / 2];
    };
    u0 = std::min(u0, static_cast<float>(a)), u1 = std::max(u1, static_cast<float>(b));
    v0 = std::min(v0, static_cast<float>(median(tops)));
    v1 = std::max(v1, static_cast<float>(median(bottoms)));
  }
  if (u0 > u1) return;  // nothing measured: the reader's points stay the bounds
  if (sym.along_rows) {
    sym.x0 = std::min(sym.x0, u0), sym.x1 = std::max(sym.x1, u1);
    sym.y0 = std::min(sym.y0, v0), sym.y1 = std::max(sym.y1, v1);
  } else {
    sym.x0 = std::min(sym.x0, v0), sym.x1 = std::max(sym.x1, v1);
    sym.y0 = std::min(sym.y0, u0), sym.y1 = std::max(sym.y1, u1);
  }
  sym.measured = true;
}

// The page area of a symbol found in a picture drawn with `ctm`. A 2-D code
// is located by its corners, a 1-D code by its measured extent; one that
// could not be measured only by the lines the reader crossed it on, so its
// box reaches as far on both sides of them as the code is long. Grown by a
// tenth on every side, within the picture.
fz_rect symbol_area(const Symbol& s, int gray_w, int gray_h, fz_matrix ctm) {
  float w = s.x1 - s.x0;
  float h = s.y1 - s.y0;
  float x0 = s.x0, y0 = s.y0, x1 = s.x1 + 1, y1 = s.y1 + 1;
  if (!s.two_d && !s.measured) {
    const float length = std::max(w, h);
    if (s.along_rows) {
      x0 -= length, x1 += length;
      y0 -= 0.6f * length, y1 += 0.6f * length;
    } else {
      y0 -= length, y1 += length;
      x0 -= 0.6f * length, x1 += 0.6f * length;
    }
    w = x1 - x0, h = y1 - y0;
  }
  x0 -= 0.1f * w, x1 += 0.1f * w;
  y0 -= 0.1f * h, y1 += 0.1f * h;
  const auto gw = static_cast<float>(gray_w), gh = static_cast<float>(gray_h);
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
    int w, h;  // of the gray picture the symbols were found on
    std::vector<Symbol> symbols;
  };
  std::vector<Decoded> decoded;
  for (const pdf::PageDrawing::Picture& s : drawing.pictures) {
    fz_image* image = s.image.get();
    if (image->w < kMinSide || image->h < kMinSide) continue;
    auto it = std::find_if(decoded.begin(), decoded.end(),
                           [&](const Decoded& d) { return d.image == image; });
    if (it == decoded.end()) {
      const Gray gray = gray_of(image);
      Decoded d{image, gray.w, gray.h, scan(gray, false)};
      // A mask or a negative can print the code light on dark.
      if (d.symbols.empty() &&
          static_cast<long>(gray.w) * static_cast<long>(gray.h) <= kMaxNegativePixels) {
        d.symbols = scan(gray, true);
      }
      for (Symbol& sym : d.symbols) {
        if (sym.two_d) continue;
        measure_linear(sym, gray);
        if (!sym.measured && !sym.orientation_known) {
          sym.along_rows = false;  // then perhaps printed on its side
          measure_linear(sym, gray);
        }
      }
      decoded.push_back(std::move(d));
      it = decoded.end() - 1;
    }
    for (const Symbol& sym : it->symbols) {
      out.push_back({sym.data, symbol_area(sym, it->w, it->h, s.ctm)});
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
