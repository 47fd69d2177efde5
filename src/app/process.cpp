#include "app/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "app/worker_pool.h"

// posix_spawn must report a failed exec as its own return value (not only as
// a child exit status of 127), or a directory or a non-program would pass for
// a program that failed. glibc does so from 2.24 on, as do musl and macOS.
#if defined(__GLIBC__) && !(__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 24))
#error "posix_spawn of this C library does not report exec failures"
#endif

namespace xov::process {

namespace {

[[noreturn]] void throw_errno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

// A close-on-exec pipe whose ends lie above the standard streams, so that
// dup2 onto 1 and 2 in the child always makes a fresh, inheritable copy.
std::pair<Fd, Fd> make_pipe() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) throw_errno(errno, "pipe");
  std::array<Fd, 2> ends{Fd(p[0]), Fd(p[1])};
  for (Fd& end : ends) {
    if (end.get() > 2) continue;
    const int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) throw_errno(errno, "fcntl");
    end = Fd(moved);
  }
  return {std::move(ends[0]), std::move(ends[1])};
}

class SpawnActions {
 public:
  SpawnActions() {
    if (const int rc = ::posix_spawn_file_actions_init(&fa_)) throw_errno(rc, "posix_spawn");
  }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&fa_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  void dup2(int from, int to) {
    if (const int rc = ::posix_spawn_file_actions_adddup2(&fa_, from, to)) {
      throw_errno(rc, "posix_spawn");
    }
  }
  // Keeps the engine's other descriptors (the open document among them) out
  // of the child, where the C library can do so.
  void close_from(int lowest) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    if (const int rc = ::posix_spawn_file_actions_addclosefrom_np(&fa_, lowest)) {
      throw_errno(rc, "posix_spawn");
    }
#else
    (void)lowest;
#endif
  }
  const posix_spawn_file_actions_t* get() const { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (std::string& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Child::Child(std::vector<std::string> argv, std::vector<std::string> env) {
  auto [out_r, out_w] = make_pipe();
  auto [err_r, err_w] = make_pipe();
  SpawnActions actions;
  actions.dup2(out_w.get(), STDOUT_FILENO);
  actions.dup2(err_w.get(), STDERR_FILENO);
  actions.close_from(STDERR_FILENO + 1);
  std::vector<char*> args = c_strings(argv);
  std::vector<char*> envp = c_strings(env);
  pid_t pid = -1;
  held_ = termination::hold_child([&] {
    const int rc = ::posix_spawn(&pid, args[0], actions.get(), nullptr, args.data(), envp.data());
    if (rc != 0) throw_errno(rc, argv[0]);
    return pid;
  });
  pid_ = pid;
  out_ = std::move(out_r);
  err_ = std::move(err_r);
}

Child::~Child() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    held_.release();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

Result Child::communicate() {
  Result r;
  std::array<pollfd, 3> fds{pollfd{out_.get(), POLLIN, 0}, pollfd{err_.get(), POLLIN, 0},
                            pollfd{pool::cancel_fd(), POLLIN, 0}};
  std::array<std::string*, 2> sinks{&r.out, &r.err};
  std::array<Fd*, 2> owners{&out_, &err_};
  std::vector<char> buf(65536);
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno, "poll");
    }
    if (fds[2].revents != 0) throw pool::Cancelled();
    for (std::size_t k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const ssize_t n = ::read(fds[k].fd, buf.data(), buf.size());
      if (n > 0) {
        sinks[k]->append(buf.data(), static_cast<std::size_t>(n));
      } else if (n == 0) {
        owners[k]->reset();
        fds[k].fd = -1;  // poll skips negative descriptors
      } else if (errno != EINTR && errno != EAGAIN) {
        throw_errno(errno, "read");
      }
    }
  }
  held_.release();
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) throw_errno(errno, "waitpid");
  }
  pid_ = -1;
  r.exited_zero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

}  // namespace xov::process
