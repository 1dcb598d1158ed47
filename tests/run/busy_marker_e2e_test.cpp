// The busy marker through the real binary: a marker left by a run that
// stopped is taken over, one of a copy at work (or of another program)
// keeps the run out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/busy_marker.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/process.h"
#include "run/driver.h"
#include "run/exit.h"
#include "run/run.h"
#include "support/fakes.h"
#include "support/node.h"
#include "support/scratch.h"

namespace halvek::testing {
namespace {

// The screen's header as the C locale of the tests shows it, in ASCII.
const std::string kSeparator = " " + std::string(74, '-') + "\n";
const std::string kHeader = "\n" + kSeparator + "   Halvek V0.93ss\n" + kSeparator + "\n";
const std::string kBusy = "   Error: Another copy of Halvek is currently active. Aborting...\n";
const std::string kLogHeader = "Halvek V0.93\xE1 Log-File.\n";
const std::string kBusyLogged =
    "! dd Mon hh:mm:ss Error: Another copy of Halvek is currently active. Aborting...\n";

// A log with the time of each line ("16 Dec 10:00:00") as "dd Mon hh:mm:ss".
std::string Untimed(std::string log) {
  size_t at = 0;
  while (at < log.size()) {
    if (log.size() >= at + 18 && log[at + 1] == ' ' && log[at + 17] == ' ')
      log.replace(at + 2, 15, "dd Mon hh:mm:ss");
    const size_t end = log.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return log;
}

std::string Msg() {
  MsgSpec spec;
  spec.text = "\x01INTL 2:240/5 2:240/7\rHello\r";
  return MakeMessage(spec);
}

std::string TakeoverLine(long pid, const std::string& marker) {
  return "Process " + std::to_string(pid) + " that made " + marker +
         " no longer runs: its busy marker is taken over.";
}

// The process id of a process that has ended and been reaped.
long EndedProcess() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return pid;
}

// A process that runs and is no Halvek (a copy of this test program
// waiting for its signal), stopped by its process id.
class OtherProgram {
 public:
  OtherProgram() : pid_(::fork()) {
    if (pid_ == 0) {
      for (;;) ::pause();
    }
  }
  ~OtherProgram() {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  long pid() const { return pid_; }

 private:
  pid_t pid_;
};

// A copy of halvek2 at work on a node of its own: it waits for its
// configuration, a pipe this side opens and never writes. Stopped by its
// process id.
class LiveHalvek {
 public:
  LiveHalvek() {
    const std::string cfg = node_.prog() + "HALVEK.CFG";
    EXPECT_EQ(::mkfifo(cfg.c_str(), 0600), 0);
    pid_ = node_.Start();
    // The pipe opens for writing once the program opened it for reading.
    for (int i = 0; i < 1000 && writer_ < 0; ++i) {
      writer_ = ::open(cfg.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(writer_, 0) << "halvek2 never opened its configuration";
  }
  ~LiveHalvek() {
    ::kill(pid_, SIGKILL);
    node_.Wait(pid_);
    if (writer_ >= 0) ::close(writer_);
  }
  long pid() const { return pid_; }

 private:
  ScratchNode node_;
  pid_t pid_ = -1;
  int writer_ = -1;
};

TEST(BusyMarkerTest, TellsAHalvekFromOtherPrograms) {
  EXPECT_TRUE(IsHalvekExecutable("/usr/bin/halvek"));
  EXPECT_TRUE(IsHalvekExecutable("/opt/ftn/halvek2"));
  EXPECT_TRUE(IsHalvekExecutable("/usr/bin/halvek2 (deleted)"));  // replaced by an upgrade
  EXPECT_FALSE(IsHalvekExecutable("/usr/bin/halvek3"));
  EXPECT_FALSE(IsHalvekExecutable("/usr/bin/halvek.sh"));
  EXPECT_FALSE(IsHalvekExecutable("/home/halvek/bin/sleep"));
  EXPECT_FALSE(IsHalvekExecutable("/usr/bin/xhalvek"));

  LiveHalvek halvek;
  OtherProgram other;
  EXPECT_TRUE(IsHalvekProcess(halvek.pid()));
  EXPECT_FALSE(IsHalvekProcess(other.pid()));
  EXPECT_FALSE(IsHalvekProcess(CurrentProcess()));
}

// A marker whose process no longer runs, or is no Halvek, is taken over:
// the run says so on the screen and in the log, does its work and removes
// the marker. One without a process id, or of a Halvek at work, keeps the
// run out and stays as it is. A dry run says the same and changes nothing.
TEST(BusyMarkerTest, StaleMarkersAreTakenOverOthersKeepTheRunOut) {
  OtherProgram other;
  LiveHalvek halvek;
  struct Case {
    const char* what;
    std::string marker;
    long stale;  // the process the marker is taken over from; 0: kept out
  };
  const long ended = EndedProcess();
  const Case cases[] = {
      {"process ended", std::to_string(ended) + "\n", ended},
      {"process id of another program", std::to_string(other.pid()) + "\n", other.pid()},
      {"without a line end", std::to_string(ended), ended},
      {"empty", "", 0},
      {"text of another program", "locked by backup\n", 0},
      {"digits, then text", "123abc\n", 0},
      {"a Halvek at work", std::to_string(halvek.pid()) + "\n", 0},
  };
  for (const Case& c : cases) {
    for (bool dry : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (dry ? ", dry run" : ""));
      ScratchNode node;
      node.WriteConfig();
      node.WriteRoute("LOGFILE run.log\r\n");
      WriteFile(node.net() + "2.MSG", Msg());
      const std::string marker = node.prog() + "HVBUSY.1";
      WriteFile(marker, c.marker);
      RunResult r = node.Run(dry ? std::vector<std::string>{"-n"} : std::vector<std::string>{});
      if (c.stale == 0) {
        EXPECT_EQ(r.status, kExitTempFail);
        EXPECT_EQ(r.out, kHeader + (dry ? "   Dry run: nothing will be changed.\n" : "") + kBusy);
        EXPECT_EQ(ReadFile(marker), c.marker);
        // The reason stands in the log, but a dry run writes none.
        if (dry) EXPECT_FALSE(Exists(node.prog() + "run.log"));
        else EXPECT_EQ(Untimed(ReadFile(node.prog() + "run.log")), kLogHeader + kBusyLogged);
        continue;
      }
      EXPECT_EQ(r.status, 0) << r.err;
      const std::string line = TakeoverLine(c.stale, marker);
      const std::string shown =
          kHeader + (dry ? "   Dry run: nothing will be changed.\n" : "") + "   " + line + "\n";
      EXPECT_EQ(r.out.substr(0, shown.size()), shown);
      EXPECT_NE(r.out.find("1 messages scanned!"), std::string::npos) << r.out;
      if (dry) {
        EXPECT_EQ(ReadFile(marker), c.marker);
        EXPECT_FALSE(Exists(node.prog() + "run.log"));
        continue;
      }
      EXPECT_FALSE(Exists(marker));
      // Right behind the begin line of the run.
      const std::string log = ReadFile(node.prog() + "run.log");
      const size_t begin = log.find(" begin, Halvek ");
      ASSERT_NE(begin, std::string::npos) << log;
      const size_t next = log.find('\n', begin) + 1;
      const std::string logged = log.substr(next, log.find('\n', next) - next);
      EXPECT_TRUE(logged.starts_with("! ")) << log;
      EXPECT_TRUE(logged.ends_with(" " + line)) << log;
    }
  }
}

// A run kept out by a copy at work appends the reason to the log the rules
// name, and nothing else: no begin or end line (it never began, and its
// line may fall among those of the copy at work), and a route file newer
// than ROUTE.BIN is read, not compiled into it.
TEST(BusyMarkerTest, RunKeptOutByACopyAtWorkLogsWhy) {
  LiveHalvek halvek;
  struct Case {
    const char* what;
    const char* route;
    bool logged;
  };
  for (const Case& c :
       {Case{"route file newer than ROUTE.BIN", "LOGFILE run.log\r\n", true},
        Case{"invalid entry behind LOGFILE", "LOGFILE run.log\r\nIN x\r\n", true},
        Case{"invalid entry before LOGFILE", "IN x\r\nLOGFILE run.log\r\n", false}}) {
    SCOPED_TRACE(c.what);
    TempNode node;
    node.WriteConfig();
    node.WriteRoute(c.route);
    WriteFile(node.prog() + "ROUTE.BIN", "old");
    SetMTime(node.prog() + "ROUTE.BIN", 1000000000);
    WriteFile(node.prog() + "run.log", kLogHeader + "+ 16 Dec 09:59:00 begin, Halvek V0.93\xE1\n");
    WriteFile(node.prog() + "HVBUSY.1", std::to_string(halvek.pid()) + "\n");
    WriteFile(node.net() + "2.MSG", Msg());
    RunResult r = node.Run({}, "2026-12-16 10:00:00");
    EXPECT_EQ(r.status, kExitTempFail);
    EXPECT_EQ(r.out, kHeader + kBusy);
    EXPECT_EQ(r.err, "halvek2: Error: Another copy of Halvek is currently active. Aborting...\n");
    EXPECT_EQ(ReadFile(node.prog() + "run.log"),
              kLogHeader + "+ 16 Dec 09:59:00 begin, Halvek V0.93\xE1\n" +
                  (c.logged ? "! 16 Dec 10:00:00 Error: Another copy of Halvek is currently "
                              "active. Aborting...\n"
                            : ""));
    EXPECT_EQ(ReadFile(node.prog() + "ROUTE.BIN"), "old");
    EXPECT_EQ(ReadFile(node.net() + "2.MSG"), Msg());
  }
}

// A busy marker the run may not open (a run as root left it behind) is a
// fatal I/O error, and its report reaches the log too. Inside the program:
// root opens any file.
TEST(BusyMarkerTest, MarkerThatCannotBeTakenIsLogged) {
  class NoMarker final : public EnvWrapper {
   public:
    NoMarker() : EnvWrapper(*DefaultEnv()) {}
    IoError TakeLockIn(const Dir& dir, std::string_view name, LockKind kind,
                       LockHandle* lock) override {
      if (name == kBusyMarkerName) return EACCES;
      return EnvWrapper::TakeLockIn(dir, name, kind, lock);
    }
  } env;
  TempNode node;
  node.WriteConfig();
  node.WriteRoute("LOGFILE run.log\r\n");
  WriteFile(node.net() + "2.MSG", Msg());
  RecordingConsole console;
  FixedClock clock;
  halvek::Run run(env, console, clock, kProfile32);
  run.home.programDir = node.prog();
  EXPECT_EQ(RunProgram(run, nullptr), EACCES);
  EXPECT_EQ(ReadFile(node.prog() + "run.log"),
            kLogHeader +
                "! 16 Dec 10:00:00 Fatal I/O error 13 (Permission denied) while locking "
                "the busy marker " +
                node.prog() + "HVBUSY.1\n");
  EXPECT_FALSE(Exists(node.prog() + "ROUTE.BIN"));
  EXPECT_EQ(ReadFile(node.net() + "2.MSG"), Msg());
}

// A run that stops on a fatal I/O error leaves its marker with its process
// id; the next run takes it over and does the work.
TEST(BusyMarkerTest, MarkerOfARunStoppedByAFatalErrorIsTakenOver) {
  ScratchNode node;
  node.WriteConfig();
  ASSERT_EQ(::mkdir((node.root() + "logdir").c_str(), 0755), 0);
  node.WriteRoute("LOGFILE " + node.root() + "logdir\r\n");  // a log that cannot be written
  WriteFile(node.net() + "2.MSG", Msg());
  pid_t first = node.Start();
  RunResult r = node.Wait(first);
  EXPECT_EQ(r.status, 21);  // EISDIR, the fatal I/O error
  EXPECT_EQ(ReadFile(node.prog() + "HVBUSY.1"), std::to_string(first) + "\n");

  node.WriteRoute("LOGFILE run.log\r\n");
  std::remove((node.prog() + "ROUTE.BIN").c_str());  // compiled anew from the route file
  r = node.Run();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n   " + TakeoverLine(first, node.prog() + "HVBUSY.1") + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(Exists(node.prog() + "HVBUSY.1"));
  EXPECT_NE(ReadFile(node.prog() + "run.log").find(TakeoverLine(first, node.prog() + "HVBUSY.1")),
            std::string::npos);
}

// A run killed after it made the marker and before it locked it leaves a
// marker that holds its process id, which the next run takes over: never
// an empty one, which would keep out every later run.
TEST(BusyMarkerTest, ARunKilledBeforeItsLockLeavesAMarkerToTakeOver) {
  if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace cannot trace processes here";
  TempNode node;
  node.WriteConfig();
  node.WriteRoute("LOGFILE run.log\r\n");
  WriteFile(node.net() + "2.MSG", Msg());
  node.startThrough = {"strace",      "-f",        "-qq",
                       "-o",          "/dev/null", "-e",
                       "trace=flock", "-e",        "inject=flock:signal=KILL:when=1"};
  RunResult r = node.Run();
  EXPECT_NE(r.status, 0);
  const std::string marker = ReadFile(node.prog() + "HVBUSY.1");
  ASSERT_FALSE(marker.empty());
  const long killed = std::stol(marker);
  node.startThrough.clear();
  r = node.Run();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find(TakeoverLine(killed, node.prog() + "HVBUSY.1")), std::string::npos) << r.err;
  EXPECT_FALSE(Exists(node.prog() + "HVBUSY.1"));
}

// Two runs in one process hold the marker through two opens of it: the
// lock of the first keeps the second out, and once the first releases it
// the marker is gone and a third takes it afresh.
TEST(BusyMarkerTest, TwoRunsInOneProcessExcludeEachOther) {
  ScratchDir dir;
  using Outcome = BusyMarker::Outcome;
  Outcome outcome = Outcome::kAnotherCopy;
  BusyMarker first(*DefaultEnv(), kProfile32), second(*DefaultEnv(), kProfile32);
  ASSERT_TRUE(first.Take(dir.path(), &outcome).ok());
  EXPECT_EQ(outcome, Outcome::kTaken);
  EXPECT_EQ(ReadFile(dir.path() + "HVBUSY.1"), std::to_string(CurrentProcess()) + "\n");
  ASSERT_TRUE(second.Take(dir.path(), &outcome).ok());
  EXPECT_EQ(outcome, Outcome::kAnotherCopy) << "the second run took the marker";
  EXPECT_TRUE(first.Release(dir.path()).ok());
  EXPECT_FALSE(Exists(dir.path() + "HVBUSY.1"));
  BusyMarker third(*DefaultEnv(), kProfile32);
  ASSERT_TRUE(third.Take(dir.path(), &outcome).ok());
  EXPECT_EQ(outcome, Outcome::kTaken);
  EXPECT_EQ(third.takenOverFrom(), 0);
  EXPECT_TRUE(third.Release(dir.path()).ok());
}

}  // namespace
}  // namespace halvek::testing
