#include "app/deflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <thread>

namespace xov::deflate {

namespace {

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, FreeCompressor>;
struct FreeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
using Decompressor = std::unique_ptr<libdeflate_decompressor, FreeDecompressor>;

// Inflates zlib data into `out`, growing it until the data fits; false when
// the data is not whole zlib data or would inflate past kMaxInflated. Bytes
// after the end of the zlib data are ignored, as PDF readers do.
bool inflate(libdeflate_decompressor* d, std::string_view in, std::string& out) {
  std::size_t room = std::max<std::size_t>(in.size() * 4, 4096);
  for (;;) {
    room = std::min(room, kMaxInflated);
    out.resize(room);
    std::size_t used_in = 0, made = 0;
    const libdeflate_result r =
        libdeflate_zlib_decompress_ex(d, in.data(), in.size(), out.data(), room, &used_in, &made);
    if (r == LIBDEFLATE_SUCCESS) {
      out.resize(made);
      return true;
    }
    if (r != LIBDEFLATE_INSUFFICIENT_SPACE || room == kMaxInflated) return false;
    room *= 2;
  }
}

// Takes jobs off the shared counter until none is left.
void drain(const std::vector<Job>& jobs, std::vector<std::string>& out, int level,
           std::atomic<std::size_t>& next) {
  const Compressor c(libdeflate_alloc_compressor(level));
  const Decompressor d(libdeflate_alloc_decompressor());
  if (!c || !d) throw std::bad_alloc();
  std::string buffer, inflated;
  for (std::size_t i = next++; i < jobs.size(); i = next++) {
    const Job& job = jobs[i];
    if (job.limit <= 1) continue;
    std::string_view data = job.data;
    if (job.packed) {
      if (!inflate(d.get(), data, inflated)) continue;
      if (job.png_row_bytes > 0) undo_png_rows(inflated, job.png_row_bytes, job.png_pixel_bytes);
      data = inflated;
    }
    // Room for one byte less than the limit: libdeflate gives up (returns 0)
    // as soon as the result cannot fit.
    const std::size_t room =
        std::min(job.limit - 1, libdeflate_zlib_compress_bound(c.get(), data.size()));
    buffer.resize(room);
    const std::size_t n =
        libdeflate_zlib_compress(c.get(), data.data(), data.size(), buffer.data(), room);
    if (n > 0) out[i].assign(buffer.data(), n);
  }
}

// Adds modulo 256, as PNG's filters do.
inline void add(unsigned char& byte, int delta) { byte = static_cast<unsigned char>(byte + delta); }

}  // namespace

void undo_png_rows(std::string& rows, std::size_t row_bytes, std::size_t pixel_bytes) {
  const std::size_t stride = row_bytes + 1;
  // A short last row is completed with zeros.
  rows.resize((rows.size() + stride - 1) / stride * stride, '\0');
  auto* data = reinterpret_cast<unsigned char*>(rows.data());
  const std::size_t n = rows.size() / stride;
  const std::vector<unsigned char> zero(row_bytes, 0);
  const unsigned char* up = zero.data();
  for (std::size_t r = 0; r < n; ++r) {
    unsigned char* cur = data + r * stride + 1;
    switch (cur[-1]) {
      case 1:
        for (std::size_t i = pixel_bytes; i < row_bytes; ++i) add(cur[i], cur[i - pixel_bytes]);
        break;
      case 2:
        for (std::size_t i = 0; i < row_bytes; ++i) add(cur[i], up[i]);
        break;
      case 3:
        for (std::size_t i = 0; i < row_bytes; ++i) {
          const int left = i >= pixel_bytes ? cur[i - pixel_bytes] : 0;
          add(cur[i], (left + up[i]) / 2);
        }
        break;
      case 4:
        for (std::size_t i = 0; i < row_bytes; ++i) {
          const int a = i >= pixel_bytes ? cur[i - pixel_bytes] : 0;
          const int b = up[i];
          const int c = i >= pixel_bytes ? up[i - pixel_bytes] : 0;
          const int p = a + b - c;
          const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          add(cur[i], pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
        }
        break;
      default:  // 0, None; an unknown type leaves its row as it is
        break;
    }
    up = cur;
  }
  // Drop the filter-type bytes.
  for (std::size_t r = 0; r < n; ++r) {
    std::memmove(data + r * row_bytes, data + r * stride + 1, row_bytes);
  }
  rows.resize(n * row_bytes);
}

std::vector<std::string> compress_all(const std::vector<Job>& jobs, int level, int workers) {
  std::vector<std::string> out(jobs.size());
  if (jobs.empty()) return out;
  std::atomic<std::size_t> next{0};
  const std::size_t extra =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(workers, 1)), jobs.size()) - 1;
  std::vector<std::exception_ptr> errors(extra + 1);
  std::vector<std::thread> threads;
  threads.reserve(extra);
  for (std::size_t t = 0; t < extra; ++t) {
    threads.emplace_back([&, t] {
      try {
        drain(jobs, out, level, next);
      } catch (...) {
        errors[t + 1] = std::current_exception();
        next = jobs.size();
      }
    });
  }
  try {
    drain(jobs, out, level, next);
  } catch (...) {
    errors[0] = std::current_exception();
    next = jobs.size();
  }
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
  return out;
}

}  // namespace xov::deflate
