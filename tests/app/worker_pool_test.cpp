// The worker pool: order of results, where each step runs, which failure
// ends a pass, and the cancel signal that in-flight work receives.
#include "app/worker_pool.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace xov {
namespace {

using namespace std::chrono_literals;

// Sets or removes XOV_QEL_THREADS for one scope.
class ThreadsEnv {
 public:
  // Null removes the variable, which is a different case from setting it to an empty string.
  explicit ThreadsEnv(const char* value) {
    if (value) {
      ::setenv("XOV_QEL_THREADS", value, 1);
    } else {
      ::unsetenv("XOV_QEL_THREADS");
    }
  }
  // Leaves the variable unset whatever it held before, so objects of this class should not be
  // nested.
  ~ThreadsEnv() { ::unsetenv("XOV_QEL_THREADS"); }
};

TEST(WorkerPool, SizeFollowsTheEnvironment) {
  // The size chosen without the variable, which is also the expected answer for each value the
  // pool does not accept.
  int machine = 0;
  {
    ThreadsEnv env(nullptr);
    machine = pool::size();
  }
  ASSERT_GE(machine, 1);
  // Only plain decimal digits above zero count: "007" gives 7, and "100000" is cut to 256. Zero,
  // an empty text, a sign, a blank, a fraction or a trailing letter falls back to the machine's
  // size.
  const struct {
    const char* value;
    int expected;
  } cases[] = {
      {"1", 1},      {"4", 4},        {"007", 7},      {"100000", 256}, {"0", machine},
      {"", machine}, {"-2", machine}, {"3x", machine}, {" 2", machine}, {"2.5", machine},
  };
  for (const auto& c : cases) {
    ThreadsEnv env(c.value);
    EXPECT_EQ(pool::size(), c.expected) << "XOV_QEL_THREADS=\"" << c.value << "\"";
  }
}

TEST(WorkerPool, ResultsComeInIndexOrderWhateverFinishesFirst) {
  for (const int workers : {1, 2, 3, 8}) {
    // With 40 items the work step pauses (40 - i) % 7 * 300 microseconds: 1500 for item 0, none
    // for item 5 and 1800 for item 6. With several workers the finishing order therefore differs
    // from the index order.
    const int count = 40;
    // These need no lock, as the prepare and consume steps must run on the calling thread. The
    // counters touched by the work step are atomic because several workers change them at once.
    std::vector<int> prepared, consumed;
    std::vector<std::atomic<int>> worked(count);
    std::atomic<int> in_flight{0}, most_in_flight{0};
    const auto caller = std::this_thread::get_id();
    pool::run_ordered(
        count, workers,
        [&](int i) {
          EXPECT_EQ(std::this_thread::get_id(), caller);
          prepared.push_back(i);
          return i * 10;
        },
        [&](int w, int i, int&& input) {
          EXPECT_EQ(input, i * 10);
          // The worker number lies in 0 to workers - 1, so work could use it to index per-worker
          // state.
          EXPECT_GE(w, 0);
          EXPECT_LT(w, workers);
          if (workers > 1) {
            EXPECT_NE(std::this_thread::get_id(), caller);
          }
          const int now = ++in_flight;
          int seen = most_in_flight.load();
          // Raises the maximum without a lock. If now is 3 and seen is 2, the exchange stores 3,
          // unless another thread has stored 4 meanwhile; then seen becomes 4 and the loop ends.
          while (now > seen && !most_in_flight.compare_exchange_weak(seen, now)) {
          }
          // Early items take longest, so later ones finish first.
          std::this_thread::sleep_for(std::chrono::microseconds((count - i) % 7 * 300));
          ++worked[static_cast<std::size_t>(i)];
          --in_flight;
          return std::to_string(i);
        },
        [&](int i, std::string&& result) {
          EXPECT_EQ(std::this_thread::get_id(), caller);
          EXPECT_EQ(result, std::to_string(i));
          consumed.push_back(i);
        });
    std::vector<int> all(count);
    for (int i = 0; i < count; ++i) all[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(prepared, all) << workers << " workers";
    EXPECT_EQ(consumed, all) << workers << " workers";
    for (const auto& n : worked) EXPECT_EQ(n.load(), 1) << workers << " workers";
    // Only an upper bound is checked, since how many items really overlap depends on the
    // scheduler.
    EXPECT_LE(most_in_flight.load(), workers);
  }
}

TEST(WorkerPool, OneWorkerRunsEverythingOnTheCallingThreadStepByStep) {
  // The plain vector is enough here, because a single worker means that all three steps share the
  // calling thread.
  std::vector<std::string> steps;
  const auto caller = std::this_thread::get_id();
  pool::run_ordered(
      3, 1,
      [&](int i) {
        steps.push_back("p" + std::to_string(i));
        return i;
      },
      [&](int, int i, int&&) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        // Work on the calling thread gets no cancel descriptor, so code that polls it must cope
        // with -1.
        EXPECT_EQ(pool::cancel_fd(), -1);
        steps.push_back("w" + std::to_string(i));
        return i;
      },
      [&](int i, int&&) { steps.push_back("c" + std::to_string(i)); });
  EXPECT_EQ(steps,
            (std::vector<std::string>{"p0", "w0", "c0", "p1", "w1", "c1", "p2", "w2", "c2"}));
}

// Which failure ends a pass: the first in index order, whatever step it
// comes from and whenever it happens; everything before it is consumed,
// nothing after it.
TEST(WorkerPool, FirstFailureInIndexOrderEndsThePass) {
  const struct {
    const char* name;
    int prepare_fails;  // -1: never
    int work_fails;
    int consume_fails;
    // Equals the index of the failing item: if item 5 fails, items 0 to 4 have been consumed,
    // which makes five.
    int expected_consumed;
    std::string expected_error;
  } cases[] = {
      {"work of item 5", -1, 5, -1, 5, "work 5"},
      {"work of item 0", -1, 0, -1, 0, "work 0"},
      {"prepare of item 4 before work of item 6", 4, 6, -1, 4, "prepare 4"},
      {"work of item 3 before prepare of item 7", 7, 3, -1, 3, "work 3"},
      {"consume of item 2", -1, -1, 2, 2, "consume 2"},
      {"work of the last item", -1, 11, -1, 11, "work 11"},
  };
  // The outcome must be the same whether the steps run one after another or in parallel.
  for (const int workers : {1, 4}) {
    for (const auto& c : cases) {
      std::vector<int> consumed;
      std::string error;
      try {
        pool::run_ordered(
            12, workers,
            [&](int i) {
              if (i == c.prepare_fails) throw std::runtime_error("prepare " + std::to_string(i));
              return i;
            },
            [&](int, int i, int&&) {
              // The failing item fails at once; the ones before it take a
              // while, so that the failure is seen first.
              if (i == c.work_fails) throw std::runtime_error("work " + std::to_string(i));
              std::this_thread::sleep_for(2ms);
              return i;
            },
            [&](int i, int&&) {
              // Throws before the item is recorded, so a failure at item 2 leaves just items 0 and
              // 1.
              if (i == c.consume_fails) throw std::runtime_error("consume " + std::to_string(i));
              consumed.push_back(i);
            });
      } catch (const std::runtime_error& e) {
        error = e.what();
      }
      EXPECT_EQ(error, c.expected_error) << c.name << ", " << workers << " workers";
      EXPECT_EQ(consumed.size(), static_cast<std::size_t>(c.expected_consumed))
          << c.name << ", " << workers << " workers";
    }
  }
}

TEST(WorkerPool, FailureWakesWorkStillWaitingAndJoinsIt) {
  // Item 1 fails once item 2 has started; item 2 would wait for ten seconds
  // unless the pass's cancel descriptor wakes it.
  std::atomic<bool> started{false}, woken{false};
  const auto start = std::chrono::steady_clock::now();
  // This form takes no prepare step. Item 1 waits until item 2 has started, so at least two
  // workers are needed; a single one would never get past item 1.
  EXPECT_THROW(pool::run_ordered(
                   3, 3,
                   [&](int, int i) {
                     if (i == 1) {
                       while (!started) std::this_thread::sleep_for(1ms);
                       throw std::logic_error("boom");
                     }
                     if (i == 2) {
                       EXPECT_FALSE(pool::cancelled());
                       // The descriptor becomes readable when the pass is cancelled. poll then
                       // returns 1, whereas a timeout after 10000 ms would return 0 and leave
                       // woken false.
                       pollfd fd{pool::cancel_fd(), POLLIN, 0};
                       EXPECT_GE(fd.fd, 0);
                       // Set only after the check that nothing is cancelled yet. Set any earlier,
                       // item 1 could fail first and make that check unreliable.
                       started = true;
                       if (::poll(&fd, 1, 10000) == 1) woken = true;
                       EXPECT_TRUE(pool::cancelled());
                       // This must not replace the error of item 1, which has the lower index and
                       // is the one the caller receives.
                       throw pool::Cancelled();
                     }
                     return i;
                   },
                   [](int, int&&) {}),
               std::logic_error);
  EXPECT_TRUE(woken.load());  // joined before run_ordered returned
  // Half the poll timeout, so a pass that merely waited for the poll to run out would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(pool::cancelled());  // outside any pass
  EXPECT_EQ(pool::cancel_fd(), -1);
}

TEST(WorkerPool, ExceptionsOfAnyTypeReachTheCaller) {
  // Has no base class, so it reaches the caller only if the pool passes on exceptions that are not
  // std::exception.
  struct Failure {};
  EXPECT_THROW(pool::run_ordered(
                   6, 3, [](int, int i) { return i; },
                   [](int i, int&&) {
                     if (i == 4) throw Failure();
                   }),
               Failure);
  // With no items the throwing work step is never called and the pass returns normally. The
  // explicit int return type is needed because the body has no return statement and would
  // otherwise be deduced as void.
  pool::run_ordered(
      0, 4, [](int, int) -> int { throw Failure(); }, [](int, int&&) {});
}

}  // namespace
}  // namespace xov
