#include "app/host_stderr.h"

#include <stdio.h>  // fopencookie
#include <sys/types.h>

namespace xov::host_stderr {

namespace {

// Set once, before any thread starts, and only read afterwards.
std::FILE* host = nullptr;

ssize_t drop(void*, const char*, std::size_t size) { return static_cast<ssize_t>(size); }

}  // namespace

void keep_libraries_off() {
  if (host) return;
  cookie_io_functions_t sink{};
  sink.write = drop;
  std::FILE* s = fopencookie(nullptr, "w", sink);
  if (!s) return;  // out of memory at start-up: diagnostics stay where they were
  host = stderr;
  stderr = s;
}

std::FILE* stream() { return host ? host : stderr; }

}  // namespace xov::host_stderr
