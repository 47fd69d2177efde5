#include "app/termination.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace xov::termination {

namespace {

struct Entry {
  bool child = false;
  std::string path;
  pid_t pid = -1;
};

struct Registry {
  std::mutex lock;
  std::map<std::uint64_t, Entry> held;
  std::uint64_t next = 1;
};

// Never destroyed: the cleaning may still run while the process exits.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the pipe that wakes the cleaning thread.
int wake_fd = -1;

// Only what a signal handler may do: one write.
extern "C" void on_signal(int sig) {
  const int saved = errno;
  const auto b = static_cast<unsigned char>(sig);
  [[maybe_unused]] const ssize_t n = ::write(wake_fd, &b, 1);
  errno = saved;
}

// Kills the children and removes the paths held, then ends the process by
// `sig` itself. The registry stays locked to the end, so that no other
// thread makes a file or starts a child after the cleaning.
[[noreturn]] void clean_and_end(int sig) {
  Registry& r = registry();
  r.lock.lock();
  for (const auto& [id, e] : r.held) {
    if (e.child) ::kill(e.pid, SIGKILL);
  }
  for (const auto& [id, e] : r.held) {
    if (e.child) continue;
    std::error_code ec;
    std::filesystem::remove_all(e.path, ec);
  }
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

void clean_on_wake(int fd) {
  for (;;) {
    unsigned char b = 0;
    const ssize_t n = ::read(fd, &b, 1);
    if (n == 1) clean_and_end(b);
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

std::uint64_t add(Entry e) {
  Registry& r = registry();
  const std::uint64_t id = r.next++;
  r.held.emplace(id, std::move(e));
  return id;
}

}  // namespace

void watch() {
  static std::once_flag once;
  std::call_once(once, [] {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return;
    wake_fd = p[1];
    std::thread(clean_on_wake, p[0]).detach();
    for (const int sig : kSignals) {
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
      struct sigaction sa {};
      sa.sa_handler = on_signal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      ::sigaction(sig, &sa, nullptr);
    }
  });
}

Hold& Hold::operator=(Hold&& o) noexcept {
  if (this != &o) {
    release();
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

void Hold::release() {
  if (id_ == 0) return;
  Registry& r = registry();
  const std::lock_guard<std::mutex> guard(r.lock);
  r.held.erase(std::exchange(id_, 0));
}

Hold hold_path(const std::function<std::string()>& make) {
  Registry& r = registry();
  const std::lock_guard<std::mutex> guard(r.lock);
  Entry e;
  e.path = make();
  return Hold(add(std::move(e)));
}

Hold hold_child(const std::function<pid_t()>& spawn) {
  Registry& r = registry();
  const std::lock_guard<std::mutex> guard(r.lock);
  Entry e;
  e.child = true;
  e.pid = spawn();
  return Hold(add(std::move(e)));
}

}  // namespace xov::termination
