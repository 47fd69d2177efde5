// Pictures of pages: rendering, recorded pages drawn elsewhere, and the
// preview objects with their PNG data.

#include <atomic>
#include <cmath>
#include <string>

#include "app/pdf_utils.h"
#include "app/pdf_utils/internal.h"
#include "app/png.h"

namespace xov::pdf {

namespace {

// MuPDF's draw device paints a tiling pattern cell by cell, without looking
// at the cookie: a pattern whose step is a thousandth of a point covers a
// page with half a trillion cells and never ends. The draw device's
// begin_tile goes through this check, which refuses a pattern of more cells
// than any real page needs. The draw device's own begin_tile is the same
// function for every draw device; it is kept here on first use.
constexpr double kMaxTileCells = 1e7;
using BeginTile = int (*)(fz_context*, fz_device*, fz_rect, fz_rect, float, float, fz_matrix, int);
std::atomic<BeginTile> draw_begin_tile{nullptr};

int bounded_begin_tile(fz_context* c, fz_device* dev, fz_rect area, fz_rect view, float xstep,
                       float ystep, fz_matrix ctm, int id) {
  const double cols = std::ceil((static_cast<double>(area.x1) - area.x0) / std::fabs(xstep));
  const double rows = std::ceil((static_cast<double>(area.y1) - area.y0) / std::fabs(ystep));
  if (!(cols * rows <= kMaxTileCells)) {
    fz_throw(c, FZ_ERROR_GENERIC, "un patron de relleno del PDF se repite demasiadas veces");
  }
  return draw_begin_tile.load()(c, dev, area, view, xstep, ystep, ctm, id);
}

// Refuses a picture of more than kMaxPicturePixels pixels, before anything
// is allocated.
void check_picture_size(const fz_irect& box, int page_number) {
  const double pixels =
      (static_cast<double>(box.x1) - box.x0) * (static_cast<double>(box.y1) - box.y0);
  if (pixels > kMaxPicturePixels) {
    throw std::runtime_error("La p\xC3\xA1gina " + std::to_string(page_number) +
                             " es demasiado grande para convertirla en imagen (" +
                             std::to_string(box.x1 - box.x0) + " x " +
                             std::to_string(box.y1 - box.y0) + " p\xC3\xADxeles).");
  }
}

// A draw device over `pix` whose tiling patterns go through the bound.
fz_device* new_bounded_draw_device(fz_context* c, fz_matrix ctm, fz_pixmap* pix) {
  fz_device* dev = fz_new_draw_device(c, ctm, pix);
  if (dev->begin_tile) {
    draw_begin_tile.store(dev->begin_tile);
    dev->begin_tile = bounded_begin_tile;
  }
  return dev;
}

// An RGB pixmap without alpha over `box`, its pixels not yet set.
PixmapHandle new_rgb_pixmap(const fz_irect& box) {
  return PixmapHandle(call<fz_pixmap*>([&](fz_context* c) {
    return fz_new_pixmap_with_bbox(c, fz_device_rgb(c), box, nullptr, 0);
  }));
}

void paint_white(fz_pixmap* pix) {
  guard([&] { fz_clear_pixmap_with_value(ctx(), pix, 0xFF); });
}

// A draw device over `pix` (see new_bounded_draw_device).
DeviceHandle draw_device(fz_matrix ctm, fz_pixmap* pix) {
  return DeviceHandle(
      call<fz_device*>([&](fz_context* c) { return new_bounded_draw_device(c, ctm, pix); }));
}

}  // namespace

PixmapHandle render_rgb(Page& page, double zoom) {
  const float z = static_cast<float>(zoom);
  const fz_matrix ctm = fz_scale(z, z);
  const fz_irect box = fz_round_rect(fz_transform_rect(page.bounds(), ctm));
  check_picture_size(box, page.number());
  // fz_new_pixmap_from_page, with the page's cookie.
  PixmapHandle pix = new_rgb_pixmap(box);
  paint_white(pix.get());
  DeviceHandle dev = draw_device(ctm, pix.get());
  run_page(page.get(), dev.get(), page.cookie());
  dev.reset();
  page.check_deadline();
  return pix;
}

DisplayListHandle record_page(Page& page) {
  fz_page* p = page.get();
  // fz_new_display_list_from_page, with the page's cookie.
  DisplayListHandle list(call<fz_display_list*>(
      [&](fz_context* c) { return fz_new_display_list(c, fz_bound_page(c, p)); }));
  fz_display_list* raw = list.get();
  DeviceHandle dev(call<fz_device*>([&](fz_context* c) { return fz_new_list_device(c, raw); }));
  run_page(p, dev.get(), page.cookie());
  dev.reset();
  page.check_deadline();
  return list;
}

fz_pixmap* render_list_rgb(PixmapHandle& canvas, fz_display_list* list, double zoom,
                           int page_number) {
  fz_context* c = ctx();
  const float z = static_cast<float>(zoom);
  const fz_matrix ctm = fz_scale(z, z);
  fz_irect box{};
  guard([&] { box = fz_round_rect(fz_transform_rect(fz_bound_display_list(c, list), ctm)); });
  check_picture_size(box, page_number);
  if (canvas) {
    const fz_irect have = fz_pixmap_bbox(c, canvas.get());
    if (have.x0 != box.x0 || have.y0 != box.y0 || have.x1 != box.x1 || have.y1 != box.y1) {
      canvas.reset();
    }
  }
  if (!canvas) canvas = new_rgb_pixmap(box);
  fz_pixmap* pix = canvas.get();
  Deadline deadline(page_seconds());
  paint_white(pix);
  DeviceHandle dev = draw_device(ctm, pix);
  run_display_list(list, dev.get(), deadline.cookie());
  dev.reset();
  if (deadline.expired()) throw_timeout(page_number, deadline.seconds());
  return pix;
}

std::string base64(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < size; i += 3) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == size) {
    const unsigned v = data[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == size) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

Json page_preview(Page& page, double zoom) {
  const fz_rect b = page.bounds();
  std::string png;
  {
    const PixmapHandle pix = render_rgb(page, zoom);
    png = png::encode_rgb(pix.get());
  }
  Json j = Json::object();
  j["page"] = page.number();
  j["width"] = static_cast<double>(b.x1 - b.x0);
  j["height"] = static_cast<double>(b.y1 - b.y0);
  j["imageData"] = "data:image/png;base64," +
                   base64(reinterpret_cast<const unsigned char*>(png.data()), png.size());
  return j;
}

}  // namespace xov::pdf
