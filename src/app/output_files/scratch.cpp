// Scratch files renamed into place, and plain and atomic file writes.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <system_error>

#include "app/output_files.h"
#include "app/output_files/internal.h"
#include "app/paths.h"

namespace xov::output {

void fail_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

namespace {

mode_t new_file_mode() {
  // The engine runs one thread, so reading the umask by setting it back is
  // safe here.
  static const mode_t mask = [] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return static_cast<mode_t>(0666 & ~mask);
}

constexpr std::string_view kScratchPrefix = ".xov-qel-";

// The process id in a scratch file's name, or 0 when the name is not one of
// this writer's (older names carried no process id and are left alone).
long scratch_owner(std::string_view name) {
  if (name.substr(0, kScratchPrefix.size()) != kScratchPrefix) return 0;
  name.remove_prefix(kScratchPrefix.size());
  long pid = 0;
  const auto res = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (res.ec != std::errc() || res.ptr == name.data() || *res.ptr != '-') return 0;
  // The random part of mkstemps follows: six characters.
  if (static_cast<std::size_t>(name.data() + name.size() - res.ptr) < 7) return 0;
  return pid;
}

}  // namespace

ScratchFile::ScratchFile(const std::string& dir, const std::string& suffix) {
  held_ = termination::hold_path([&] {
    std::string tmpl = paths::join(
        dir, std::string(kScratchPrefix) + std::to_string(::getpid()) + "-XXXXXX" + suffix);
    const int fd = ::mkstemps(tmpl.data(), static_cast<int>(suffix.size()));
    if (fd < 0) fail_errno("No se pudo crear un archivo temporal en '" + paths::normal(dir) + "'");
    ::close(fd);
    path_ = tmpl;
    return tmpl;
  });
}

ScratchFile::~ScratchFile() {
  if (!committed_) ::unlink(path_.c_str());
}

void ScratchFile::commit(const std::string& target) {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail_errno("No se pudo abrir '" + path_ + "'");
  const bool synced = ::fsync(fd) == 0 && ::fchmod(fd, new_file_mode()) == 0;
  const int err = errno;
  const bool closed = ::close(fd) == 0;
  if (!synced || !closed) {
    errno = synced ? errno : err;
    fail_errno("No se pudo completar la escritura de '" + target + "'");
  }
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    fail_errno("No se pudo escribir '" + target + "'");
  }
  committed_ = true;
  held_.release();
  // The rename itself reaches the disk with the directory. Some file systems
  // cannot sync a directory (EINVAL); the file is in place all the same.
  const int dfd = ::open(paths::parent(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

void remove_orphan_scratch_files(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const long self = static_cast<long>(::getpid());
  while (const dirent* e = ::readdir(d)) {
    const long pid = scratch_owner(e->d_name);
    if (pid <= 0 || pid == self) continue;
    // ESRCH: no such process. EPERM means it lives under another user.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

void write_file(const std::string& path, std::string_view data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) fail_errno("No se pudo escribir '" + path + "'");
  const bool written =
      std::fwrite(data.data(), 1, data.size(), f) == data.size() && std::fflush(f) == 0;
  const int err = errno;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    if (!written) errno = err;
    fail_errno("No se pudo escribir '" + path + "'");
  }
}

void write_file_atomically(const std::string& path, std::string_view data,
                           const std::string& suffix,
                           const std::function<void(const std::string&)>& check) {
  ScratchFile scratch(paths::parent(path), suffix);
  write_file(scratch.path(), data);
  if (check) check(scratch.path());
  scratch.commit(path);
}

}  // namespace xov::output
