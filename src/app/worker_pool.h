#pragma once
// The engine's worker pool: the page passes (analysis, OCR, previews,
// rasterising, validation) run their pages on several threads and hand the
// results back in page order, so that findings, progress lines and output
// bytes are the same whatever the number of threads.
//
// A pass is `run_ordered(count, workers, prepare, work, consume)`:
//   prepare(i)          on the calling thread, in index order;
//   work(w, i, input)   on worker w (0 <= w < workers), any order;
//   consume(i, result)  on the calling thread, in index order.
// With one worker nothing is started: every item is prepared, worked and
// consumed on the calling thread, one after the other. Otherwise the calling
// thread only prepares and consumes, at most `window x workers` items are
// between prepare and consume at any time (memory flat in the item count;
// `window` is 2 unless given), and at most `workers` items are being worked.
// The form without a prepare step, for passes whose results are small,
// allows 8 per worker: a slow page (a picture read for codes) then holds up
// the other workers only after they have done eight pages beyond it.
//
// Failures: the pass ends with the failure of the first item, in index
// order, whose prepare, work or consume fails, exactly as the serial run
// would; items after it are abandoned (never consumed) and every worker has
// been joined before the failure leaves run_ordered. Work that waits on
// something outside the process (a child program) should wait on
// `cancel_fd()` too, and give up with `Cancelled` when it turns readable.
//
// MuPDF: every worker thread gets its own MuPDF context (pdf::ctx() is per
// thread). A document is used by one thread at a time, so a read-only pass
// gives each worker thread a document of its own, opened under a context
// that shares nothing with the others (WorkerDocuments), and a pass over an
// edited document prepares display lists on the calling thread for the
// workers to render under contexts cloned from the caller's.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace xov::pool {

// The number of workers a pass uses: XOV_QEL_THREADS when it holds a whole
// number from 1 up (values above 256 count as 256), otherwise the number of
// processors this process may run on (at least 1). Read on every call.
int size();

// What a worker's item throws when its pass is being abandoned.
class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "pass cancelled"; }
};

// Whether the pass of the calling worker is being abandoned; false on a
// thread that is not a worker of a pass with several workers.
bool cancelled();
// A descriptor that turns readable when the calling worker's pass is being
// abandoned, for poll(); -1 on a thread that is not such a worker.
int cancel_fd();

namespace detail {

// The state of one pass with workers that does not depend on the item
// types: the lock, the wake-up, the cancel flag and its descriptor.
class Pass {
 public:
  Pass();
  ~Pass();
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;

  // Sets the cancel flag, makes the descriptor readable and wakes everyone.
  // Call without holding `mutex`.
  void cancel();
  bool is_cancelled() const { return cancelled_; }

  std::mutex mutex;
  std::condition_variable changed;

  // Makes the pass the calling thread's for cancelled() and cancel_fd().
  class Bind {
   public:
    explicit Bind(Pass* pass);
    ~Bind();
    Bind(const Bind&) = delete;
    Bind& operator=(const Bind&) = delete;
  };

 private:
  bool cancelled_ = false;  // written under `mutex`
  int fd_ = -1;
  friend int xov::pool::cancel_fd();
  friend bool xov::pool::cancelled();
};

}  // namespace detail

template <class Prepare, class Work, class Consume>
void run_ordered(int count, int workers, Prepare&& prepare, Work&& work, Consume&& consume,
                 int window_per_worker = 2) {
  using Input = std::invoke_result_t<Prepare&, int>;
  using Result = std::invoke_result_t<Work&, int, int, Input&&>;
  if (count <= 0) return;
  workers = std::clamp(workers, 1, count);
  if (workers == 1) {
    for (int i = 0; i < count; ++i) consume(i, work(0, i, prepare(i)));
    return;
  }

  struct Slot {
    std::optional<Input> input;
    std::optional<Result> result;
    std::exception_ptr error;
    bool done = false;
  };
  const int window = std::max(1, window_per_worker) * workers;
  std::vector<Slot> slots(static_cast<std::size_t>(window));
  auto slot = [&](int i) -> Slot& { return slots[static_cast<std::size_t>(i % window)]; };
  detail::Pass pass;
  int prepared = 0;          // items handed to the workers
  int claimed = 0;           // items taken by a worker
  int first_failed = count;  // lowest index whose prepare or work failed

  auto worker = [&](int w) {
    detail::Pass::Bind bind(&pass);
    for (;;) {
      std::unique_lock lock(pass.mutex);
      pass.changed.wait(lock, [&] {
        return pass.is_cancelled() || claimed < prepared || claimed >= count ||
               claimed > first_failed;
      });
      if (pass.is_cancelled() || claimed >= count || claimed > first_failed) return;
      const int i = claimed++;
      if (!slot(i).input) continue;  // its prepare failed: the slot holds the failure
      Input input = std::move(*slot(i).input);
      slot(i).input.reset();
      lock.unlock();
      std::optional<Result> result;
      std::exception_ptr error;
      try {
        result.emplace(work(w, i, std::move(input)));
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      Slot& s = slot(i);
      s.result = std::move(result);
      s.error = error;
      s.done = true;
      if (error) first_failed = std::min(first_failed, i);
      pass.changed.notify_all();
    }
  };

  std::vector<std::thread> threads;
  // Cancels and joins on every way out, so that no worker outlives the
  // state it works on.
  struct Joiner {
    detail::Pass& pass;
    std::vector<std::thread>& threads;
    bool finished = false;
    ~Joiner() {
      if (!finished) pass.cancel();
      for (std::thread& t : threads) {
        if (t.joinable()) t.join();
      }
    }
  } joiner{pass, threads};
  threads.reserve(static_cast<std::size_t>(workers));
  for (int w = 0; w < workers; ++w) threads.emplace_back(worker, w);

  for (int next = 0; next < count; ++next) {
    // Keep the window full, then wait for the next item in order.
    for (;;) {
      {
        std::lock_guard lock(pass.mutex);
        if (prepared >= count || prepared - next >= window || prepared > first_failed) break;
      }
      std::optional<Input> input;
      std::exception_ptr error;
      try {
        input.emplace(prepare(prepared));
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard lock(pass.mutex);
      Slot& s = slot(prepared);
      if (error) {
        // Reported when its turn comes, after the items before it.
        s.error = error;
        s.done = true;
        first_failed = std::min(first_failed, prepared);
      } else {
        s.input = std::move(input);
      }
      ++prepared;
      pass.changed.notify_all();
    }
    std::unique_lock lock(pass.mutex);
    pass.changed.wait(lock, [&] { return slot(next).done; });
    Slot& s = slot(next);
    std::exception_ptr error = std::exchange(s.error, nullptr);
    std::optional<Result> result = std::move(s.result);
    s.result.reset();
    s.done = false;
    lock.unlock();
    if (error) std::rethrow_exception(error);
    consume(next, std::move(*result));
  }
  joiner.finished = true;
}

// run_ordered without a prepare step: work(w, i) -> result.
template <class Work, class Consume>
void run_ordered(int count, int workers, Work&& work, Consume&& consume) {
  run_ordered(
      count, workers, [](int) { return 0; }, [&](int w, int i, int&&) { return work(w, i); },
      consume, 8);
}

}  // namespace xov::pool
