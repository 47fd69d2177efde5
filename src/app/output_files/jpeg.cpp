// JPEG encoding with libjpeg-turbo, into one growing block of memory.

#include "app/output_files.h"

// jpeglib.h needs <cstdio> first: output_files.h includes it.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "app/mupdf.h"

namespace xov::output {

namespace {

struct JpegFailure {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_jpeg_error(j_common_ptr cinfo) {
  auto* failure = reinterpret_cast<JpegFailure*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, failure->message);
  std::longjmp(failure->jump, 1);
}

// A destination that grows one malloc'd block; `data` is always the live
// block, so the caller can free it on every path.
struct JpegSink {
  jpeg_destination_mgr pub;
  unsigned char* data;
  std::size_t capacity;
};

void sink_init(j_compress_ptr cinfo) {
  auto* sink = reinterpret_cast<JpegSink*>(cinfo->dest);
  sink->pub.next_output_byte = sink->data;
  sink->pub.free_in_buffer = sink->capacity;
}

boolean sink_grow(j_compress_ptr cinfo) {
  auto* sink = reinterpret_cast<JpegSink*>(cinfo->dest);
  const std::size_t bigger = sink->capacity * 2;
  auto* p = static_cast<unsigned char*>(std::realloc(sink->data, bigger));
  if (!p) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  sink->data = p;
  // Called when the whole block is full.
  sink->pub.next_output_byte = p + sink->capacity;
  sink->pub.free_in_buffer = bigger - sink->capacity;
  sink->capacity = bigger;
  return TRUE;
}

void sink_term(j_compress_ptr) {}

// Plain C-style body: libjpeg reports errors by longjmp, so nothing here has
// a destructor. Returns the encoded size, or 0 with `message` set.
std::size_t encode_rows(const unsigned char* samples, int width, int height, int components,
                        std::ptrdiff_t stride, const JpegSettings* settings, JpegSink* sink,
                        char* message) {
  jpeg_compress_struct cinfo;
  JpegFailure failure;
  cinfo.err = jpeg_std_error(&failure.mgr);
  failure.mgr.error_exit = on_jpeg_error;
  if (setjmp(failure.jump)) {
    std::memcpy(message, failure.message, sizeof failure.message);
    jpeg_destroy_compress(&cinfo);
    return 0;
  }
  jpeg_create_compress(&cinfo);
  sink->pub.init_destination = sink_init;
  sink->pub.empty_output_buffer = sink_grow;
  sink->pub.term_destination = sink_term;
  cinfo.dest = &sink->pub;
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, settings->quality, TRUE);
  for (int k = 0; k < components && k < 3; ++k) {
    if (settings->sampling[k][0] > 0 && settings->sampling[k][1] > 0) {
      cinfo.comp_info[k].h_samp_factor = settings->sampling[k][0];
      cinfo.comp_info[k].v_samp_factor = settings->sampling[k][1];
    }
  }
  cinfo.optimize_coding = TRUE;
  jpeg_start_compress(&cinfo, TRUE);
  JSAMPROW rows[32];
  while (cinfo.next_scanline < cinfo.image_height) {
    const JDIMENSION first = cinfo.next_scanline;
    const JDIMENSION count = std::min<JDIMENSION>(32, cinfo.image_height - first);
    for (JDIMENSION k = 0; k < count; ++k) {
      // libjpeg's row type is not const, but compression only reads rows.
      rows[k] = const_cast<JSAMPROW>(samples + static_cast<std::ptrdiff_t>(first + k) * stride);
    }
    jpeg_write_scanlines(&cinfo, rows, count);
  }
  jpeg_finish_compress(&cinfo);
  const std::size_t size = sink->capacity - sink->pub.free_in_buffer;
  jpeg_destroy_compress(&cinfo);
  return size;
}

}  // namespace

Jpeg encode_jpeg_samples(const unsigned char* samples, int width, int height, int components,
                         std::ptrdiff_t stride, const JpegSettings& settings) {
  if (components != 1 && components != 3) {
    throw std::runtime_error("JPEG encoding needs gray or RGB samples");
  }
  if (width <= 0 || height <= 0) throw std::runtime_error("cannot encode an empty picture as JPEG");
  JpegSink sink{};
  // A page picture compresses to well under a tenth of its raw size.
  sink.capacity = std::max<std::size_t>(16384, static_cast<std::size_t>(width) *
                                                   static_cast<std::size_t>(height) *
                                                   static_cast<std::size_t>(components) / 16);
  sink.data = static_cast<unsigned char*>(std::malloc(sink.capacity));
  if (!sink.data) throw std::bad_alloc();
  char message[JMSG_LENGTH_MAX] = {0};
  const std::size_t size =
      encode_rows(samples, width, height, components, stride, &settings, &sink, message);
  Jpeg out;
  out.data.reset(sink.data);  // the block may have moved while growing
  if (size == 0) throw std::runtime_error(std::string("JPEG encoding failed: ") + message);
  out.size = size;
  out.width = width;
  out.height = height;
  return out;
}

Jpeg encode_jpeg(fz_pixmap* pix, int quality) {
  fz_context* c = pdf::ctx();
  if (fz_pixmap_components(c, pix) != 3 || fz_pixmap_alpha(c, pix) != 0) {
    throw std::runtime_error("JPEG encoding needs an RGB pixmap without alpha");
  }
  JpegSettings settings;
  settings.quality = quality;
  return encode_jpeg_samples(fz_pixmap_samples(c, pix), fz_pixmap_width(c, pix),
                             fz_pixmap_height(c, pix), 3, fz_pixmap_stride(c, pix), settings);
}

}  // namespace xov::output
