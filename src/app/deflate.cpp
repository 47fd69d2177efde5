#include "app/deflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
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

// Takes jobs off the shared counter until none is left.
void drain(const std::vector<Job>& jobs, std::vector<std::string>& out, int level,
           std::atomic<std::size_t>& next) {
  const Compressor c(libdeflate_alloc_compressor(level));
  if (!c) throw std::bad_alloc();
  std::string buffer;
  for (std::size_t i = next++; i < jobs.size(); i = next++) {
    const Job& job = jobs[i];
    if (job.limit <= 1) continue;
    // Room for one byte less than the limit: libdeflate gives up (returns 0)
    // as soon as the result cannot fit.
    const std::size_t room =
        std::min(job.limit - 1, libdeflate_zlib_compress_bound(c.get(), job.data.size()));
    buffer.resize(room);
    const std::size_t n =
        libdeflate_zlib_compress(c.get(), job.data.data(), job.data.size(), buffer.data(), room);
    if (n > 0) out[i].assign(buffer.data(), n);
  }
}

}  // namespace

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
