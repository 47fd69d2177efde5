#pragma once
// A fast PNG encoder for rendered pages: the picture as MuPDF rendered it,
// 8-bit RGB without alpha, rows unfiltered and deflated by libdeflate.
// MuPDF's own PNG writer runs zlib over Sub-filtered rows; on rendered
// pages (large flat areas, antialiased text) unfiltered rows deflate as
// small, and libdeflate does it in a fraction of the time.

#include <mupdf/fitz.h>

#include <string>

namespace xov::png {

// The PNG file of an RGB pixmap without alpha: signature, IHDR, one IDAT,
// IEND. A decoder gives back exactly the pixmap's samples. Throws
// std::invalid_argument for a pixmap of another layout and std::bad_alloc
// when memory runs out.
std::string encode_rgb(fz_pixmap* pix);

}  // namespace xov::png
