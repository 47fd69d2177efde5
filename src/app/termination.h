#pragma once
// What a run leaves behind when a signal ends it (the host cancelling an
// operation, a closed terminal): while a termination signal (SIGTERM, SIGINT,
// SIGHUP) is being handled, the run's scratch folders and files are removed
// and its child processes killed; then the process ends the way the signal
// asks, so its parent sees the same exit as before. The page images of an
// OCR pass are renderings of pages that are not yet redacted: none may stay
// on disk.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace xov::termination {

// Installs the handlers and starts the thread that does the cleaning, once
// per process (later calls do nothing); the front end calls it before any
// work. A signal ignored when the process starts (a run under nohup) stays
// ignored. Without this call, what is held is only bookkept.
void watch();

// Something to undo if a signal ends the run; released when it is undone
// another way (or at destruction). Movable, not copyable.
class Hold {
 public:
  Hold() = default;
  ~Hold() { release(); }
  Hold(Hold&& o) noexcept : id_(o.id_) { o.id_ = 0; }
  Hold& operator=(Hold&& o) noexcept;
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  void release();

 private:
  friend Hold hold_path(const std::function<std::string()>& make);
  friend Hold hold_child(const std::function<pid_t()>& spawn);
  explicit Hold(std::uint64_t id) : id_(id) {}
  std::uint64_t id_ = 0;
};

// Runs `make`, which creates a file or a folder and returns its path, and
// holds that path: removed, with all it holds, if a signal ends the run.
// The two happen while the cleaning waits, so nothing made can escape a
// cleaning under way. Whatever `make` throws passes through, nothing held.
Hold hold_path(const std::function<std::string()>& make);
// The same for a child process that `spawn` starts: killed (SIGKILL) if a
// signal ends the run. Release it before the child is reaped, so that a
// later process given the same id is never killed.
Hold hold_child(const std::function<pid_t()>& spawn);

}  // namespace xov::termination
