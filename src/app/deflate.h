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
};

// Compresses every job's data at `level` (libdeflate's 0-12) in the zlib
// format. Result i is job i's compressed bytes, or empty when they would not
// be smaller than its limit. Runs on up to `workers` threads (at least one;
// the calling thread is one of them). Throws std::bad_alloc when a
// compressor cannot be made.
std::vector<std::string> compress_all(const std::vector<Job>& jobs, int level, int workers);

}  // namespace xov::deflate
