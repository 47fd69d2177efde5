#pragma once
// Running an outside program as a child process: started from its path with
// posix_spawn (never through a shell), both output streams drained together
// with poll, and a child that is given up on killed and reaped.

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "app/termination.h"

namespace xov::process {

// A file descriptor closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset();

 private:
  int fd_ = -1;
};

// What a child left behind: whether it exited with status 0, and everything
// it wrote to its standard output and error.
struct Result {
  bool exited_zero = false;
  std::string out;
  std::string err;
};

// One child started from an executable path (no shell, no PATH search) with
// the given argument list (argv[0] is the path) and environment. It inherits
// the working directory and standard input, and none of the engine's other
// descriptors where the C library can keep them out; its standard output and
// error come back through two pipes. A child that cannot be started throws
// std::system_error naming argv[0]. A child that is dropped before it was
// waited for is killed and reaped, and so is one still running when a signal
// ends the engine (termination).
class Child {
 public:
  Child(std::vector<std::string> argv, std::vector<std::string> env);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Reads both streams to their end, whichever has data, then waits for the
  // child. No time limit. When the worker pool abandons the pass this runs
  // in, throws pool::Cancelled; the destructor then kills and reaps the
  // child. A failing system call throws std::system_error.
  Result communicate();

 private:
  pid_t pid_ = -1;
  termination::Hold held_;
  Fd out_;
  Fd err_;
};

}  // namespace xov::process
