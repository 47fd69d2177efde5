// The deadline of the work on a page: its length, its watchdog and the
// error that reports an overrun.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/pdf_utils.h"
#include "app/pdf_utils/internal.h"

namespace xov::pdf {

double page_seconds() {
  if (const char* v = std::getenv("XOV_QEL_PAGE_SECONDS")) {
    char* end = nullptr;
    const double s = std::strtod(v, &end);
    if (end != v && *end == '\0' && s > 0 && std::isfinite(s)) return s;
  }
  return 30;
}

Deadline::Deadline(double seconds) : seconds_(seconds) {
  watchdog_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto limit = std::chrono::duration<double>(seconds_);
    if (!wake_.wait_for(lock, limit, [this] { return done_; })) {
      expired_.store(true);
      // MuPDF polls this flag between operators of the content it runs.
      cookie_.abort = 1;
    }
  });
}

Deadline::~Deadline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  wake_.notify_one();
  watchdog_.join();
}

namespace {

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

}  // namespace

[[noreturn]] void throw_timeout(int page_number, double seconds) {
  throw PassTimeout("El procesamiento de la p\xC3\xA1gina " + std::to_string(page_number) +
                    " super\xC3\xB3 el tiempo m\xC3\xA1ximo de " + seconds_text(seconds) +
                    " segundos; el PDF puede estar da\xC3\xB1"
                    "ado.");
}

void Page::check_deadline() const {
  if (deadline_->expired()) throw_timeout(number(), deadline_->seconds());
}

}  // namespace xov::pdf
