/*
 * Chooses the number of workers and implements the cancel state that the threads of a pass share.
 * Bind points a thread-local at the pass while a worker runs, which is how cancelled() and
 * cancel_fd() find it. Cancelling reaches workers by flag, condition variable and eventfd.
 */
#include "app/worker_pool.h"

#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>

namespace xov::pool {

namespace {

constexpr int kMaxWorkers = 256;

thread_local detail::Pass* current_pass = nullptr;

int processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace

int size() {
  if (const char* v = std::getenv("XOV_QEL_THREADS")) {
    long long n = 0;
    bool digits = *v != '\0';
    for (const char* p = v; *p; ++p) {
      if (*p < '0' || *p > '9') {
        digits = false;
        break;
      }
      // Capping at each digit keeps long numbers from overflowing: "999" goes 9, 99, 256.
      n = std::min<long long>(n * 10 + (*p - '0'), kMaxWorkers);
    }
    if (digits && n >= 1) return static_cast<int>(n);
  }
  return std::min(processors(), kMaxWorkers);
}

bool cancelled() {
  detail::Pass* pass = current_pass;
  if (!pass) return false;
  std::lock_guard lock(pass->mutex);
  return pass->cancelled_;
}

int cancel_fd() { return current_pass ? current_pass->fd_ : -1; }

namespace detail {

Pass::Pass() {
  fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Pass::~Pass() { ::close(fd_); }

void Pass::cancel() {
  {
    // Setting the flag under the mutex keeps a waiter from missing the wake-up between its check
    // and its sleep.
    std::lock_guard lock(mutex);
    if (cancelled_) return;
    cancelled_ = true;
  }
  const std::uint64_t one = 1;
  // A full counter is readable already; nothing else can fail here.
  [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
  changed.notify_all();
}

Pass::Bind::Bind(Pass* pass) { current_pass = pass; }
Pass::Bind::~Bind() { current_pass = nullptr; }

}  // namespace detail

}  // namespace xov::pool
