/*
 * Checks what is left on disk, and how processes died, after a run is ended by a signal or an
 * earlier run was killed. The first two tests fork a run that takes holds on paths and a child and
 * then signal it; the last two run the engine binary with a shell script in place of Tesseract.
 * The signal tests call adopt_orphans before starting a run, because wait_status can reap a
 * grandchild only once it has been handed to this process. Checks for leftovers come after the run
 * has ended, so removal must be finished by then.
 */
#include "app/termination.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "support/support.h"

extern char** environ;

namespace xov {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Orphans of the processes a test ends are handed to this process, so that
// it can tell how they ended.
void adopt_orphans() { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

// Starts argv[0] as a path, with no PATH search, and returns its pid without waiting. An empty env
// means the child inherits this process's environment; otherwise env replaces it whole. The
// pointer arrays borrow from argv and env and end in the null that posix_spawn needs.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // Its output streams go nowhere.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, args[0], &quiet, nullptr, args.data(),
                          env.empty() ? environ : envp.data()),
            0);
  posix_spawn_file_actions_destroy(&quiet);
  return pid;
}

// Returns the raw wait status, retrying when a signal interrupts the wait. If waitpid fails
// otherwise, the status stays 0, which reads as a normal exit and so fails the WIFSIGNALED checks.
int wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A forked run that holds a file, a folder with a file in it, a released
// path and a child, then waits; the test sends it a signal.
struct HeldRun {
  pid_t pid = -1;
  pid_t child = -1;
};

// Forks the run and returns once it has taken all its holds: the parent blocks on the pipe until
// the child writes the pid of its sleep process.
HeldRun start_run(const TempDir& tmp, bool ignore_hangup) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    // Must come before watch(), so that the signal is already ignored when watching starts.
    if (ignore_hangup) ::signal(SIGHUP, SIG_IGN);
    termination::watch();
    // Keeps the holds alive while the run waits for its signal.
    std::vector<termination::Hold> held;
    held.push_back(termination::hold_path([&] {
      testing::write_file(tmp.file("file"), "x");
      return tmp.file("file");
    }));
    held.push_back(termination::hold_path([&] {
      fs::create_directory(tmp.file("folder"));
      testing::write_file(tmp.file("folder/page-1.png"), "x");
      return tmp.file("folder");
    }));
    termination::Hold released = termination::hold_path([&] {
      testing::write_file(tmp.file("released"), "x");
      return tmp.file("released");
    });
    released.release();
    pid_t child = -1;
    held.push_back(termination::hold_child([&] {
      child = spawn({"/bin/sleep", "30"});
      return child;
    }));
    [[maybe_unused]] ssize_t n = ::write(ready[1], &child, sizeof child);
    // 50 waits of 20 ms give the test about one second to send its signal.
    for (int i = 0; i < 50; ++i) ::usleep(20000);
    ::_exit(0);  // no signal came, or it was ignored
  }
  ::close(ready[1]);
  HeldRun run;
  run.pid = pid;
  EXPECT_EQ(::read(ready[0], &run.child, sizeof run.child), static_cast<ssize_t>(sizeof run.child));
  ::close(ready[0]);
  return run;
}

TEST(Termination, SignalRemovesWhatIsHeldKillsChildrenAndEndsTheRun) {
  adopt_orphans();
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    TempDir tmp;
    const HeldRun run = start_run(tmp, false);
    ASSERT_EQ(::kill(run.pid, sig), 0);
    const int status = wait_status(run.pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << sig;
    // The run has to die of the signal itself, not exit with a code, so that its parent sees the
    // real cause.
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_FALSE(testing::exists(tmp.file("file"))) << sig;
    EXPECT_FALSE(testing::exists(tmp.file("folder"))) << sig;
    EXPECT_TRUE(testing::exists(tmp.file("released"))) << sig;
    // The run has been reaped, so its child is now an orphan of this process and can be waited
    // for.
    const int child = wait_status(run.child);
    ASSERT_TRUE(WIFSIGNALED(child)) << sig;
    EXPECT_EQ(WTERMSIG(child), SIGKILL);
  }
}

TEST(Termination, SignalIgnoredAtStartStaysIgnored) {
  adopt_orphans();
  TempDir tmp;
  const HeldRun run = start_run(tmp, true);
  ASSERT_EQ(::kill(run.pid, SIGHUP), 0);
  const int status = wait_status(run.pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Nothing was cleaned up: the signal had no effect, and _exit runs no destructors. The sleep
  // child also lives on, so the test ends it itself.
  EXPECT_TRUE(testing::exists(tmp.file("file")));
  ::kill(run.child, SIGKILL);
  wait_status(run.child);
}

std::string blank_pages_pdf(const TempDir& tmp, int pages) {
  testing::PdfBuilder b;
  for (int i = 0; i < pages; ++i) b.add_page(200, 100);
  const std::string path = tmp.file("scan.pdf");
  b.save(path);
  return path;
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The host cancelling an OCR analysis: no page image stays in the temporary
// folder, and no Tesseract runs on.
TEST(Termination, CancelledOcrLeavesNoPageImageAndNoTesseract) {
  adopt_orphans();
  TempDir tmp;
  const std::string temp = tmp.file("temp");
  fs::create_directory(temp);
  const std::string pids = tmp.file("pids");
  const std::string fake = tmp.file("tesseract");
  // The exec keeps the shell's pid, so the pid recorded is that of the process that sleeps.
  testing::write_file(fake, "#!/bin/sh\necho $$ >> '" + pids + "'\nexec sleep 30\n");
  fs::permissions(fake, fs::perms::owner_all);
  const std::string input = blank_pages_pdf(tmp, 4);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("TMPDIR=" + temp);
  env.push_back("XOV_QEL_TESSERACT=" + fake);
  env.push_back("XOV_QEL_THREADS=2");
  const pid_t engine = spawn({XOV_ENGINE_BIN, "analyze", "--input", input, "--ocr"}, env);
  // Both workers have a Tesseract running on a page image.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto started = [&] {
    if (!testing::exists(pids)) return std::size_t{0};
    const std::string all = testing::read_file(pids);
    // Counts newlines, so a pid counts once its line is complete.
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n'));
  };
  while (started() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Exactly two of the four pages: both workers are stuck in a 30 second sleep, so no third can
  // start.
  ASSERT_EQ(started(), 2u);
  EXPECT_EQ(names_in(temp).size(), 2u);

  ASSERT_EQ(::kill(engine, SIGTERM), 0);
  const int status = wait_status(engine);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(names_in(temp).empty());
  const std::string all = testing::read_file(pids);
  // Takes one pid per line: for "812\n813\n", start 0 and nl 3 give 812, then start 4 and nl 7
  // give 813, and the next find ends the loop.
  for (std::size_t start = 0, nl; (nl = all.find('\n', start)) != std::string::npos;
       start = nl + 1) {
    const int child = wait_status(static_cast<pid_t>(std::stol(all.substr(start, nl - start))));
    ASSERT_TRUE(WIFSIGNALED(child));
    EXPECT_EQ(WTERMSIG(child), SIGKILL);
  }
}

// A run killed outright leaves its page folders; the next OCR run removes
// those, and only those: a folder still locked by its run, a young one (its
// run may not have locked it yet) and another file of that name stay.
TEST(Termination, OcrRunSweepsPageFoldersOfKilledRuns) {
  TempDir tmp;
  const std::string temp = tmp.file("temp");
  fs::create_directory(temp);
  auto folder = [&](const std::string& name, bool old) {
    const std::string path = temp + "/" + name;
    fs::create_directory(path);
    testing::write_file(path + "/page-1.png", "x");
    // Backdated last, since writing the page file into the folder renews the folder's modification
    // time.
    if (old) fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
    return path;
  };
  folder("xov-qel-ocr-Orphan", true);
  const std::string locked = folder("xov-qel-ocr-Locked", true);
  folder("xov-qel-ocr-Recent", false);
  // Eleven characters follow the prefix here, against six in the other names; being old and
  // unlocked does not get it removed.
  folder("xov-qel-ocr-longer-name", true);
  testing::write_file(temp + "/xov-qel-ocr-AFile1", "x");
  // An flock lasts as long as its open file, so this descriptor stays open until the engine has
  // finished.
  const int lock = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);

  const std::string fake = tmp.file("tesseract");
  // Tesseract fails at once, yet the sweep must still happen and the analysis must still exit with
  // 0.
  testing::write_file(fake, "#!/bin/sh\nexit 1\n");
  fs::permissions(fake, fs::perms::owner_all);
  const testing::RunResult r =
      testing::run_engine({"analyze", "--input", blank_pages_pdf(tmp, 1), "--ocr"},
                          {{"TMPDIR", temp}, {"XOV_QEL_TESSERACT", fake}});
  EXPECT_EQ(r.status, 0) << r.err;
  ::close(lock);
  // Comparing the whole set also shows that this run left no page folder of its own.
  EXPECT_EQ(names_in(temp),
            (std::set<std::string>{"xov-qel-ocr-Locked", "xov-qel-ocr-Recent",
                                   "xov-qel-ocr-longer-name", "xov-qel-ocr-AFile1"}));
}

}  // namespace
}  // namespace xov
