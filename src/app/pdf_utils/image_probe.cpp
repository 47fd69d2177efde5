// Which pictures a page draws over given areas.

#include <vector>

#include "app/pdf_utils.h"

namespace xov::pdf {

namespace {

// A device that only watches where images land, and keeps the pictures
// (not masks) that reach an area, up to a fixed number.
constexpr int kKeptImages = 64;

struct ImageProbe {
  fz_device super;
  const fz_rect* areas;
  std::size_t count;
  int hit;
  int collect;
  int kept;
  fz_image* images[kKeptImages];
};

int probe(fz_device* dev, fz_matrix ctm) {
  auto* p = reinterpret_cast<ImageProbe*>(dev);
  const fz_rect box = fz_transform_rect(fz_unit_rect, ctm);
  for (std::size_t i = 0; i < p->count; ++i) {
    if (!fz_is_empty_rect(fz_intersect_rect(box, fz_expand_rect(p->areas[i], 1)))) {
      p->hit = 1;
      return 1;
    }
  }
  return 0;
}

void probe_fill_image(fz_context* c, fz_device* dev, fz_image* image, fz_matrix ctm, float,
                      fz_color_params) {
  auto* p = reinterpret_cast<ImageProbe*>(dev);
  if (probe(dev, ctm) && p->collect && p->kept < kKeptImages) {
    p->images[p->kept++] = fz_keep_image(c, image);
  }
}

void probe_fill_image_mask(fz_context*, fz_device* dev, fz_image*, fz_matrix ctm, fz_colorspace*,
                           const float*, float, fz_color_params) {
  probe(dev, ctm);
}

void probe_clip_image_mask(fz_context*, fz_device* dev, fz_image*, fz_matrix ctm, fz_rect) {
  probe(dev, ctm);
}

// Drops the pictures still kept, those of a run that did not finish.
void probe_drop(fz_context* c, fz_device* dev) {
  auto* p = reinterpret_cast<ImageProbe*>(dev);
  for (int i = 0; i < p->kept; ++i) fz_drop_image(c, p->images[i]);
  p->kept = 0;
}

}  // namespace

bool images_reach(Page& page, const std::vector<fz_rect>& areas,
                  std::vector<ImageHandle>* reached) {
  if (areas.empty()) return false;
  // Room for the images first, so that handing them over cannot fail.
  std::vector<ImageHandle> owned(reached ? static_cast<std::size_t>(kKeptImages) : 0);
  auto* dev = reinterpret_cast<ImageProbe*>(
      call<fz_device*>([](fz_context* c) { return fz_new_device_of_size(c, sizeof(ImageProbe)); }));
  DeviceHandle owner(&dev->super);
  dev->areas = areas.data();
  dev->count = areas.size();
  dev->hit = 0;
  dev->collect = reached != nullptr;
  dev->kept = 0;
  dev->super.fill_image = probe_fill_image;
  dev->super.fill_image_mask = probe_fill_image_mask;
  dev->super.clip_image_mask = probe_clip_image_mask;
  dev->super.drop_device = probe_drop;
  if (pdf_page* pp = page.pdf()) {
    run_page_every_layer(pp, &dev->super, page.cookie());
  } else {
    run_page(page.get(), &dev->super, page.cookie());
  }
  const int hit = dev->hit;
  const int kept = dev->kept;
  for (int i = 0; i < kept; ++i) owned[static_cast<std::size_t>(i)].reset(dev->images[i]);
  dev->kept = 0;  // handed over
  owner.reset();
  owned.resize(static_cast<std::size_t>(kept));
  page.check_deadline();
  if (reached) *reached = std::move(owned);
  return hit != 0;
}

}  // namespace xov::pdf
