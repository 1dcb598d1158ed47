// The tosser's lock (TOSSERLOCK, TOSSERWAIT): a run, a dry run and a
// renumbering wait while the tosser holds it and go on once it is let go,
// give up with status 75 after TOSSERWAIT seconds, and never leave behind a
// .busy file they made, whether the run ends normally, with an error, a
// fatal I/O error or a signal; a .busy file another program made is never
// removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "run/driver.h"
#include "support/fakes.h"
#include "support/mail_corpus.h"
#include "support/node.h"
#include "support/scratch.h"

namespace halvek::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr char kForeign[] = "made by CrashMail\n";

// True once `done` holds, trying for up to ten seconds.
template <typename Pred>
bool Eventually(Pred done) {
  const Clock::time_point end = Clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

// True while the process `pid` has not ended (it is not reaped).
bool Running(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

// What ended a process: its exit status, or the signal.
struct End {
  int status = -1;
  int signal = 0;
};
End Reap(pid_t pid) {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0)
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  return WIFSIGNALED(raw) ? End{-1, WTERMSIG(raw)} : End{WEXITSTATUS(raw), 0};
}

// A process that holds an fcntl write lock on the whole of `path` until it
// is killed; returns once the lock is held.
pid_t HoldFcntlLock(const std::string& path) {
  int ready[2];
  if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(ready[0]);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_SETLK, &fl) != 0) ::_exit(1);
    if (::write(ready[1], "x", 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c;
  ssize_t n;
  do n = ::read(ready[0], &c, 1);
  while (n < 0 && errno == EINTR);
  ::close(ready[0]);
  if (n != 1) throw std::runtime_error("the lock holder did not take the lock");
  return pid;
}

void StopHolder(pid_t pid) {
  ::kill(pid, SIGKILL);
  Reap(pid);
}

// Whether another process could take an fcntl write lock on `path` now.
bool FcntlLockFree(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) return false;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  bool free = ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type == F_UNLCK;
  ::close(fd);
  return free;
}

// A node whose tosser's lock is `lock` in the scratch directory, with a log
// and three messages (the first and the last matched by a rule).
struct LockNode {
  explicit LockNode(const char* form, int wait = 10) {
    lock = node.root() + (std::string(form) == "BUSY" ? "crashmail.prefs.busy" : "husky.lock");
    // The tosser's configuration, beside which CrashMail makes its lock.
    if (std::string(form) == "BUSY") WriteFile(node.root() + "crashmail.prefs", "");
    node.WriteConfig("TOSSERLOCK " + std::string(form) + " " + lock + "\r\nTOSSERWAIT " +
                     std::to_string(wait) + "\r\n");
    node.WriteRoute("LOGFILE run.log\r\nIN Sysop@* Point@2:240/5.7\r\n");
    WriteFile(node.net() + "2.msg", MakeMessage({}));
    MsgSpec hub;
    hub.to = "Hub";
    WriteFile(node.net() + "3.msg", MakeMessage(hub));
    WriteFile(node.net() + "5.msg", MakeMessage({}));
  }
  std::string Out(pid_t pid) const {
    return ReadFile(node.root() + "out-" + std::to_string(pid) + ".txt");
  }
  std::string Log() const { return ReadFile(node.prog() + "run.log"); }

  ScratchNode node;
  std::string lock;
};

struct Command {
  const char* name;
  std::vector<std::string> args;
};
const Command kCommands[] = {{"full run", {}}, {"dry run", {"--dry-run"}}, {"renumbering", {"-r"}}};

TEST(TosserLockTest, RunsWaitWhileTheTosserHoldsTheLockAndGoOnOnceItIsLetGo) {
  for (const char* form : {"BUSY", "FCNTL"}) {
    for (const Command& command : kCommands) {
      SCOPED_TRACE(std::string(form) + ", " + command.name);
      LockNode n(form);
      pid_t holder = 0;
      if (std::string(form) == "BUSY") WriteFile(n.lock, kForeign);
      else holder = HoldFcntlLock(n.lock);
      const Snapshot before = TakeSnapshot(n.node.net());

      pid_t pid = n.node.Start(command.args);
      EXPECT_TRUE(Eventually([&] { return n.Out(pid).find("Waiting") != std::string::npos; }))
          << n.Out(pid);
      std::this_thread::sleep_for(milliseconds(500));
      EXPECT_TRUE(Running(pid));
      EXPECT_NE(n.Out(pid).find("   Waiting for the tosser's lock " + n.lock + "...\n"),
                std::string::npos)
          << n.Out(pid);
      EXPECT_EQ(TakeSnapshot(n.node.net()), before) << "worked on the directory while waiting";

      if (holder != 0) StopHolder(holder);
      else ASSERT_EQ(::unlink(n.lock.c_str()), 0);
      RunResult r = n.node.Wait(pid);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      if (command.args.empty()) {
        EXPECT_NE(TakeSnapshot(n.node.net()), before);
      }
      if (holder != 0) EXPECT_TRUE(FcntlLockFree(n.lock)) << "the lock file stays, unlocked";
      else EXPECT_FALSE(Exists(n.lock)) << "the run left its .busy file behind";
    }
  }
}

TEST(TosserLockTest, ALockStillHeldAfterTheWaitEndsTheRunWithStatus75) {
  for (const char* form : {"BUSY", "FCNTL"}) {
    for (const Command& command : kCommands) {
      SCOPED_TRACE(std::string(form) + ", " + command.name);
      LockNode n(form, 1);
      pid_t holder = 0;
      if (std::string(form) == "BUSY") WriteFile(n.lock, kForeign);
      else holder = HoldFcntlLock(n.lock);
      // A renumbering takes no busy marker: one that is there belongs to
      // another run and stays.
      if (command.name == std::string("renumbering")) WriteFile(n.node.prog() + "HVBUSY.1", "1\n");
      const Snapshot before = TakeSnapshot(n.node.net());

      const Clock::time_point start = Clock::now();
      RunResult r = n.node.Run(command.args);
      const auto waited = Clock::now() - start;
      if (holder != 0) StopHolder(holder);

      EXPECT_EQ(r.status, 75) << r.out << r.err;
      EXPECT_GE(waited, milliseconds(1000));
      const std::string line =
          "Error: The tosser's lock " + n.lock + " is still held after 1 s. Aborting...";
      EXPECT_NE(r.out.find("\n   " + line + "\n"), std::string::npos) << r.out;
      EXPECT_EQ(TakeSnapshot(n.node.net()), before);
      if (command.name == std::string("full run")) {
        EXPECT_NE(n.Log().find(line + "\n"), std::string::npos) << n.Log();
        EXPECT_NE(n.Log().find("end, Halvek"), std::string::npos) << n.Log();
      }
      EXPECT_EQ(Exists(n.node.prog() + "HVBUSY.1"), command.name == std::string("renumbering"));
      if (holder == 0) {
        EXPECT_EQ(ReadFile(n.lock), kForeign) << "the tosser's .busy file was touched";
      }
    }
  }
}

TEST(TosserLockTest, WaitZeroTriesOnce) {
  LockNode n("BUSY", 0);
  WriteFile(n.lock, kForeign);
  RunResult r = n.node.Run();
  EXPECT_EQ(r.status, 75);
  EXPECT_NE(r.out.find("is still held after 0 s. Aborting..."), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Waiting"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(n.lock), kForeign);
}

TEST(TosserLockTest, TheRuleCheckTakesNoLock) {
  LockNode n("BUSY");
  WriteFile(n.lock, kForeign);
  RunResult r = n.node.Run({"--check"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Waiting"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(n.lock), kForeign);
}

TEST(TosserLockTest, AMissingFcntlLockFileIsMadeAndStays) {
  LockNode n("FCNTL");
  RunResult r = n.node.Run();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Exists(n.lock));
  EXPECT_TRUE(FcntlLockFree(n.lock));
}

// Every end of a run that took the .busy file removes it.
TEST(TosserLockTest, TheBusyFileGoesOnEveryEnd) {
  struct Case {
    const char* name;
    std::string route;
    bool noNetmail;
    int status;
  } cases[] = {
      {"normal end", "LOGFILE run.log\r\nIN Sysop@* Point@2:240/5.7\r\n", false, 0},
      {"route file error", "LOGFILE run.log\r\nIN nonsense\r\n", false, 78},
      {"no netmail directory", "LOGFILE run.log\r\n", true, 66},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LockNode n("BUSY");
    n.node.WriteRoute(c.route);
    if (c.noNetmail) std::filesystem::remove_all(n.node.net());
    RunResult r = n.node.Run();
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_FALSE(Exists(n.lock));
    EXPECT_FALSE(Exists(n.node.prog() + "HVBUSY.1"));
  }
}

// An Env whose rewrite of a message fails with EIO, or runs out of memory
// (std::bad_alloc, as a library's allocation does): a fatal error while
// the lock is held (a run takes it for its first change). It notes whether
// the lock was there then.
class FailingRewrite final : public EnvWrapper {
 public:
  FailingRewrite(Env& target, std::string lock, bool noMemory)
      : EnvWrapper(target), lock_(std::move(lock)), noMemory_(noMemory) {}
  IoError ReplaceFileIn(const Dir& dir, std::string_view name, std::string_view data,
                        const FileTime* mtime, uint32_t mode, const FileInfo* ifSame,
                        const FileOwner* owner) override {
    if (!name.ends_with(".msg"))
      return EnvWrapper::ReplaceFileIn(dir, name, data, mtime, mode, ifSame, owner);
    lockHeld = Exists(lock_);
    if (noMemory_) throw std::bad_alloc();
    return EIO;
  }
  bool lockHeld = false;

 private:
  std::string lock_;
  bool noMemory_;
};

// Memory that runs out anywhere is told as memory that runs out for the
// message buffers is, with its exit status (ENOMEM).
TEST(TosserLockTest, AFatalIoErrorOrMemoryThatRanOutLetsTheLockGo) {
  struct Case {
    bool noMemory;
    int status;
    std::string report;
  } cases[] = {
      {false, EIO, "I/O error 5 (Input/output error) while writing message "},
      {true, ENOMEM, "I/O error 12 (Cannot allocate memory) while allocating memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    LockNode n("BUSY");
    FailingRewrite env(*DefaultEnv(), n.lock, c.noMemory);
    RecordingConsole console;
    FixedClock clock;
    int status;
    StderrCapture capture;
    {
      halvek::Run run(env, console, clock, kProfile32);
      run.home.programDir = run.home.configDir = run.home.stateDir = n.node.prog();
      status = RunProgram(run, nullptr);
      EXPECT_FALSE(run.tosserLock.held());
    }
    const std::string standardError = capture.Finish();
    EXPECT_EQ(status, c.status) << console.screen;
    EXPECT_TRUE(env.lockHeld) << "the message was rewritten without the lock";
    EXPECT_FALSE(Exists(n.lock));
    // A fatal error leaves the busy marker as ever.
    EXPECT_TRUE(Exists(n.node.prog() + "HVBUSY.1"));
    // On standard error and in the log, once each.
    EXPECT_TRUE(standardError.starts_with("halvek2: fatal " + c.report)) << standardError;
    EXPECT_EQ(std::count(standardError.begin(), standardError.end(), '\n'), 1) << standardError;
    const std::string log = n.Log();
    EXPECT_NE(log.find("Fatal " + c.report), std::string::npos) << log;
  }
}

// Starts the program of `node` with `args`, standard output into `out`, the
// end signals at their default action whatever the test runner set.
pid_t Spawn(const ScratchNode& node, const std::vector<std::string>& args, int out) {
  std::vector<std::string> argv{node.prog() + "halvek2"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDWR);
    if (in < 0 || ::chdir(node.root().c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(in, 2);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::unsetenv("HALVEK_DIR");
    ::setenv("LC_ALL", "C", 1);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  return pid;
}

// Reaps a process sent a signal; one still running after ten seconds (it
// did not end by the signal) is killed.
End ReapSignalled(pid_t pid) {
  if (!Eventually([&] { return !Running(pid); })) ::kill(pid, SIGKILL);
  return Reap(pid);
}

TEST(TosserLockTest, ASignalRemovesTheBusyFileTheRunMadeAndNoOther) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(std::string("signal ") + ::strsignal(sig));
    {
      SCOPED_TRACE("while waiting for the tosser");
      LockNode n("BUSY");
      WriteFile(n.lock, kForeign);
      const std::string outPath = n.node.root() + "out.txt";
      int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(out, 0);
      pid_t pid = Spawn(n.node, {}, out);
      ::close(out);
      EXPECT_TRUE(
          Eventually([&] { return ReadFile(outPath).find("Waiting") != std::string::npos; }));
      ::kill(pid, sig);
      End end = ReapSignalled(pid);
      EXPECT_EQ(end.signal, sig) << "exit status " << end.status;
      EXPECT_EQ(ReadFile(n.lock), kForeign) << "the tosser's .busy file was removed";
    }
    {
      // The run writes a line for every message with actions into a pipe
      // nobody reads, so it stops at work, holding the lock, until the
      // signal comes.
      SCOPED_TRACE("while working");
      LockNode n("BUSY");
      n.node.WriteRoute(corpus::RouteFile());
      for (int i = 0; i < 400; ++i)
        WriteFile(n.node.net() + corpus::FileName(i), corpus::Message(i));
      int pipe[2];
      ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
      ::fcntl(pipe[1], F_SETPIPE_SZ, 4096);
      pid_t pid = Spawn(n.node, {}, pipe[1]);
      ::close(pipe[1]);
      EXPECT_TRUE(Eventually([&] { return Exists(n.lock); }));
      std::this_thread::sleep_for(milliseconds(50));
      ::kill(pid, sig);
      End end = ReapSignalled(pid);
      ::close(pipe[0]);
      EXPECT_EQ(end.signal, sig) << "exit status " << end.status;
      EXPECT_FALSE(Exists(n.lock)) << "the run's .busy file was left behind";
    }
  }
}

}  // namespace
}  // namespace halvek::testing

namespace halvek::testing {
namespace {

// CrashMail II looks whether its .busy file is there and then opens it with
// O_TRUNC, which does not fail on a file made in between. A CrashMail that
// looked just before Halvek made the file empties it: Halvek sees that,
// leaves the file to CrashMail (never removes it) and waits.
TEST(TosserLockTest, ATosserThatTookTheBusyFileAtTheSameMomentKeepsIt) {
  class TosserAtTheSameMoment final : public EnvWrapper {
   public:
    TosserAtTheSameMoment() : EnvWrapper(*DefaultEnv()) {}
    // CrashMail's open with O_TRUNC lands after Halvek made the file and
    // took its status, before Halvek looks again.
    IoError StatIn(const Dir& dir, std::string_view name, FileInfo* info) override {
      const std::string path = dir.path() + std::string(name);
      if (path.ends_with(".busy") && ++looks_ == 2) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd >= 0) ::close(fd);
      }
      return EnvWrapper::StatIn(dir, name, info);
    }

   private:
    int looks_ = 0;
  };
  ScratchDir scratch;
  const std::string busy = scratch.path() + "crashmail.prefs.busy";
  TosserAtTheSameMoment env;
  TosserLock lock(env);
  int waited = 0;
  EXPECT_EQ(lock.Take(TosserLockForm::kBusyFile, busy, 1, [&] { ++waited; }), EWOULDBLOCK);
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(waited, 1);
  EXPECT_TRUE(Exists(busy));
  EXPECT_EQ(ReadFile(busy), "");
  EXPECT_EQ(lock.Release(), 0);
  EXPECT_TRUE(Exists(busy));

  // Once CrashMail has removed it at its end, Halvek takes it.
  ASSERT_EQ(::unlink(busy.c_str()), 0);
  TosserLock next(*DefaultEnv());
  EXPECT_EQ(next.Take(TosserLockForm::kBusyFile, busy, 1, nullptr), 0);
  EXPECT_TRUE(next.held());
  EXPECT_EQ(next.Release(), 0);
  EXPECT_FALSE(Exists(busy));
}

}  // namespace
}  // namespace halvek::testing
