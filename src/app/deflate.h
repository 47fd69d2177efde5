#pragma once
// Flate compression of many independent buffers at once, for the streams of
// a saved PDF: libdeflate (a faster and tighter DEFLATE than zlib's at equal
// settings) in the zlib wrapper that /FlateDecode reads, the buffers shared
// out among worker threads. The output does not depend on the number of
// workers.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace xov::deflate {

// The compression level the engine saves with: on the documents it was
// measured on (LaTeX, groff and Ghostscript output), files are smaller than
// with zlib at level 9, at a fraction of its time.
constexpr int kLevel = 9;

struct Job {
  std::string_view data;
  // The result is kept only when smaller than this many bytes (the size of
  // what the caller would otherwise store).
  std::size_t limit;
  // `data` is itself zlib data (a stored Flate stream): what is compressed
  // is what it inflates to, with its PNG row filters undone when
  // `png_row_bytes` is set.
  bool packed = false;
  // PNG predictor rows (/Predictor 10 to 15): bytes a row holds after its
  // filter-type byte, and bytes a pixel takes (at least 1).
  std::size_t png_row_bytes = 0;
  std::size_t png_pixel_bytes = 1;
};

// A packed job's data is not inflated past this many bytes; such a job (a
// stream that would take that much memory to hold decoded) keeps its stored
// form.
constexpr std::size_t kMaxInflated = std::size_t{256} << 20;

// Compresses every job's data at `level` (libdeflate's 0-12) in the zlib
// format. Result i is job i's compressed bytes, or empty when they would not
// be smaller than its limit, or when job i is packed and its data is not
// whole zlib data (damaged, or a checksum that does not match). Runs on up
// to `workers` threads (at least one; the calling thread is one of them).
// Throws std::bad_alloc when a compressor cannot be made.
std::vector<std::string> compress_all(const std::vector<Job>& jobs, int level, int workers);

// Undoes the PNG row filters of `rows` in place (rows of `row_bytes` bytes,
// each after its filter-type byte, `pixel_bytes` bytes a pixel, both at least
// 1), leaving the rows without their type bytes. As PDF readers do, a short
// last row is completed with zeros and a row of an unknown type is kept as
// it is.
void undo_png_rows(std::string& rows, std::size_t row_bytes, std::size_t pixel_bytes);

}  // namespace xov::deflate
