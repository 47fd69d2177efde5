#include "app/png.h"

#include <libdeflate.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "app/mupdf.h"

namespace xov::png {

namespace {

// libdeflate's level 4: within 4 % of the size of MuPDF's zlib output on
// rendered pages (text pages, scans), for about a third of its time; level
// 5 is 3 % smaller and 15 % slower.
constexpr int kLevel = 4;

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

void put32(std::string& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
  out.append(b, 4);
}

// Appends a chunk: length, type, data, CRC of type and data.
void chunk(std::string& out, const char type[4], const unsigned char* data, std::size_t size) {
  put32(out, static_cast<std::uint32_t>(size));
  const std::size_t at = out.size();
  out.append(type, 4);
  if (size) out.append(reinterpret_cast<const char*>(data), size);
  const std::uint32_t crc = libdeflate_crc32(0, out.data() + at, size + 4);
  put32(out, crc);
}

}  // namespace

std::string encode_rgb(fz_pixmap* pix) {
  fz_context* c = pdf::ctx();  // the accessors below only read fields
  const int w = fz_pixmap_width(c, pix);
  const int h = fz_pixmap_height(c, pix);
  if (fz_pixmap_components(c, pix) != 3 || fz_pixmap_alpha(c, pix) != 0 || w <= 0 || h <= 0) {
    throw std::invalid_argument("PNG: the picture is not RGB without alpha");
  }
  const std::size_t row = static_cast<std::size_t>(w) * 3;
  const std::ptrdiff_t stride = fz_pixmap_stride(c, pix);
  const unsigned char* samples = fz_pixmap_samples(c, pix);

  // The compressor and both buffers stay with the thread: a preview's
  // megabytes of fresh memory cost as much in page faults as in deflating.
  thread_local std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor;
  thread_local std::vector<unsigned char> raw;
  thread_local std::vector<unsigned char> idat;
  if (!compressor) {
    compressor.reset(libdeflate_alloc_compressor(kLevel));
    if (!compressor) throw std::bad_alloc();
  }

  // Each row behind its filter byte 0 (none).
  raw.resize((row + 1) * static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) {
    unsigned char* d = raw.data() + (row + 1) * static_cast<std::size_t>(y);
    d[0] = 0;
    std::memcpy(d + 1, samples + stride * y, row);
  }
  idat.resize(libdeflate_zlib_compress_bound(compressor.get(), raw.size()));
  const std::size_t packed =
      libdeflate_zlib_compress(compressor.get(), raw.data(), raw.size(), idat.data(), idat.size());
  if (packed == 0) throw std::runtime_error("PNG: deflate failed");

  unsigned char ihdr[13];
  const auto be32 = [](unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
  };
  be32(ihdr, static_cast<std::uint32_t>(w));
  be32(ihdr + 4, static_cast<std::uint32_t>(h));
  ihdr[8] = 8;   // bits per channel
  ihdr[9] = 2;   // RGB
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering (each row names its filter)
  ihdr[12] = 0;  // not interlaced

  std::string out;
  out.reserve(8 + 25 + 12 + packed + 12);
  out.append("\x89PNG\r\n\x1a\n", 8);
  chunk(out, "IHDR", ihdr, sizeof ihdr);
  chunk(out, "IDAT", idat.data(), packed);
  chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace xov::png
