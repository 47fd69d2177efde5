/*
 * Sums wall and CPU time per phase name in one process-wide list guarded by a mutex: a Phase reads
 * both clocks when built, its destructor merges the differences, and report() prints and empties
 * the list.
 */
#include "app/phases.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "app/host_stderr.h"

namespace xov::phases {

namespace {

struct Total {
  const char* name;
  double wall;
  double cpu;
  long count;
};

// The totals of the phases that ran, in first-run order; only touched when
// timing is enabled.
std::mutex& totals_mutex() {
  static std::mutex m;
  return m;
}
std::vector<Total>& totals() {
  static std::vector<Total> t;
  return t;
}

}  // namespace

bool enabled() {
  // Read once, so a Phase's constructor and destructor agree even if the environment changes
  // between them.
  static const bool on = [] {
    const char* v = std::getenv("XOV_QEL_PHASES");
    return v && *v && std::strcmp(v, "0") != 0;
  }();
  return on;
}

Phase::Phase(const char* name) : name_(name) {
  if (!enabled()) return;
  wall_ = std::chrono::steady_clock::now();
  cpu_ = std::clock();
}

Phase::~Phase() {
  if (!enabled()) return;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
  const double cpu = static_cast<double>(std::clock() - cpu_) / CLOCKS_PER_SEC;
  // Taken after both clocks are read, so waiting for the lock is not counted.
  const std::lock_guard<std::mutex> lock(totals_mutex());
  for (Total& t : totals()) {
    // Equal literals may have different addresses, so the text decides when the pointers differ.
    if (t.name == name_ || std::strcmp(t.name, name_) == 0) {
      t.wall += wall;
      t.cpu += cpu;
      ++t.count;
      return;
    }
  }
  totals().push_back(Total{name_, wall, cpu, 1});
}

void report() {
  if (!enabled()) return;
  const std::lock_guard<std::mutex> lock(totals_mutex());
  for (const Total& t : totals()) {
    std::fprintf(host_stderr::stream(), "xov-phase %s wall=%.4f cpu=%.4f n=%ld\n", t.name, t.wall,
                 t.cpu, t.count);
  }
  std::fflush(host_stderr::stream());
  // A phase still open now is counted whole in the next report.
  totals().clear();
}

}  // namespace xov::phases
