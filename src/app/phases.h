#pragma once
// Where a run spends its time, for benchmarks. When the environment variable
// XOV_QEL_PHASES is set to a non-empty value other than "0", every scoped
// Phase adds its wall time and the process's CPU time to a total per phase
// name, and report() prints the totals to standard error, one line each in
// the order the phases first ran:
//   xov-phase <name> wall=<seconds> cpu=<seconds> n=<count>
// Otherwise a Phase costs one test of a cached flag, and report() prints
// nothing. Standard output is never touched. Phases may nest (the outer one
// then includes the inner) and may run on several threads at once.

#include <chrono>
#include <ctime>

namespace xov::phases {

bool enabled();

class Phase {
 public:
  // `name` must be a string literal (it is kept by address).
  explicit Phase(const char* name);
  ~Phase();
  Phase(const Phase&) = delete;
  Phase& operator=(const Phase&) = delete;

 private:
  const char* name_;
  std::chrono::steady_clock::time_point wall_{};
  std::clock_t cpu_ = 0;
};

// Prints the totals gathered so far and clears them.
void report();

}  // namespace xov::phases
