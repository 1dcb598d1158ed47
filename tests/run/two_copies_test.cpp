// Two copies of the program over one program directory: exactly one works,
// the other reports the busy marker and touches nothing. So also beside a
// marker that a stopped run left, which one of them takes over.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fault_env.h"
#include "platform/file_helpers.h"
#include "run/driver.h"
#include "run/exit.h"
#include "support/mail_corpus.h"
#include "support/memory_env.h"
#include "support/node.h"
#include "support/scratch.h"

namespace halvek::testing {
namespace {

constexpr char kBusy[] = "   Error: Another copy of Halvek is currently active. Aborting...";

void Populate(const ScratchNode& node, int messages) {
  node.WriteConfig();
  node.WriteRoute(corpus::RouteFile());
  for (int i = 0; i < messages; ++i) {
    WriteFile(node.net() + corpus::FileName(i), corpus::Message(i));
    SetMTime(node.net() + corpus::FileName(i), corpus::MessageTime());
  }
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The process id of a process that has ended and been reaped.
long EndedProcess() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return pid;
}

// Both programs started at the same instant, over a directory big enough
// that the first is still at work when the second looks for the marker:
// without a marker, and beside one whose process has ended.
TEST(TwoCopiesTest, StartedTogetherExactlyOneWorks) {
  constexpr int kMessages = 1000;
  ScratchNode reference;
  Populate(reference, kMessages);
  const Snapshot before = TakeSnapshot(reference.net());
  ASSERT_EQ(reference.Run().status, 0);
  const Expectation exp = Expect(before, TakeSnapshot(reference.net()));

  for (int round = 0; round < 10; ++round) {
    const bool stale = round % 2 == 1;
    SCOPED_TRACE("round " + std::to_string(round) + (stale ? ", stale marker" : ""));
    ScratchNode node;
    Populate(node, kMessages);
    const long ended = EndedProcess();
    if (stale) WriteFile(node.prog() + "HVBUSY.1", std::to_string(ended) + "\n");
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    pid_t a = node.Start({}, gate);
    pid_t b = node.Start({}, gate);
    ::close(gate[0]);
    ::close(gate[1]);  // both go
    RunResult ra = node.Wait(a), rb = node.Wait(b);
    const bool aWorked = ra.out.find(" messages scanned!") != std::string::npos;
    const bool bWorked = rb.out.find(" messages scanned!") != std::string::npos;
    ASSERT_NE(aWorked, bWorked) << "first:\n" << ra.out << "\nsecond:\n" << rb.out;
    const RunResult& winner = aWorked ? ra : rb;
    const RunResult& loser = aWorked ? rb : ra;
    ASSERT_EQ(winner.status, 0) << winner.err;
    ASSERT_EQ(loser.status, kExitTempFail) << loser.err;
    EXPECT_NE(loser.out.find(std::string(kBusy) + "\n"), std::string::npos) << loser.out;
    EXPECT_EQ(loser.out.find("Processing"), std::string::npos) << loser.out;
    const std::string takeover = "   Process " + std::to_string(ended) + " that made " +
                                 node.prog() + "HVBUSY.1 no longer runs: its busy marker is " +
                                 "taken over.\n";
    EXPECT_EQ(Count(winner.out, takeover), stale ? 1u : 0u) << winner.out;
    EXPECT_EQ(loser.out.find(takeover), std::string::npos) << loser.out;

    // One run's work, one begin and one end in the log, no marker left.
    int extra = 0;
    EXPECT_EQ(CheckFinished(TakeSnapshot(node.net()), exp, &extra), "");
    EXPECT_EQ(extra, 0);
    const std::string log = ReadFile(node.prog() + "halvek.log");
    EXPECT_EQ(Count(log, "begin, Halvek"), 1u) << log;
    EXPECT_EQ(Count(log, "end, Halvek"), 1u);
    EXPECT_EQ(Count(log, takeover.substr(3, takeover.size() - 4)), stale ? 1u : 0u) << log;
    EXPECT_FALSE(Exists(node.prog() + "HVBUSY.1"));
  }
}

class Screen final : public Console {
 public:
  std::string text;
  void SetColor(int) override {}
  void ClearScreen() override {}
  void Write(std::string_view t) override { text += t; }
  void NewLine() override { text += '\n'; }
  void GotoColumn(int) override {}
  int Column() const override { return 1; }
  void ClearToEndOfRow() override {}
  void Flush() override {}
};

class Noon final : public Clock {
 public:
  DateTime Now() override { return DateTime{2026, 12, 16, 12, 0, 0}; }
};

// The log of a copy kept out, at Noon: the reason alone.
const std::string kBusyLog =
    "Halvek V0.93\xE1 Log-File.\n"
    "! 16 Dec 12:00:00 Error: Another copy of Halvek is currently active. Aborting...\n";

// Another copy holds the lock of the marker: for the whole of its run
// (`always`), or only while it finds the marker this copy has just made and
// drops it again.
class LockHeld final : public EnvWrapper {
 public:
  LockHeld(Env& target, bool always) : EnvWrapper(target), always_(always) {}
  int attempts = 0;
  IoError TakeLockIn(const Dir& dir, std::string_view name, LockKind kind,
                     LockHandle* lock) override {
    const std::string path = dir.path() + std::string(name);
    ++attempts;
    FileInfo info;
    if (attempts == 1 && StatIn(dir, name, &info) != 0)  // made, not locked
      if (IoError err = CreateNewFile(*this, path, "")) return err;
    if (always_ || attempts == 1) return EWOULDBLOCK;
    return EnvWrapper::TakeLockIn(dir, name, kind, lock);
  }

 private:
  bool always_;
};

struct InProcessNode {
  InProcessNode() {
    mem.PutFile(prog + "HALVEK.CFG", "NETDIR " + net + "\r\nMAINAKA 2:240/5\r\n");
    mem.PutFile(prog + "ROUTE.HV", corpus::RouteFile());
    for (int i = 0; i < 10; ++i) mem.PutFile(net + corpus::FileName(i), corpus::Message(i));
  }
  int RunWith(Env& env) {
    halvek::Run run(env, screen, clock, kProfile32);
    run.home.programDir = run.home.configDir = run.home.stateDir = prog;
    return RunProgram(run, nullptr);
  }
  const std::string prog = "/node/prog/", net = "/node/netmail/";
  MemoryEnv mem;
  Screen screen;
  Noon clock;
};

// In this process, with every file operation recorded: the copy that finds
// the marker held (its lock taken, or an empty marker of an older version)
// reads its configuration, the marker and the rules (for the log they
// name), writes the reason into the log and nothing else: the other copy's
// marker and ROUTE.BIN stay as they are.
TEST(TwoCopiesTest, TheCopyThatFindsTheMarkerTouchesNothingButTheLog) {
  for (bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "marker locked" : "empty marker");
    InProcessNode node;
    const std::string marker = locked ? "4321\n" : "";
    node.mem.PutFile(node.prog + "HVBUSY.1", marker);
    FaultEnv recorder(node.mem);
    recorder.Arm(0, FaultKind::kNone, 0);
    LockHeld other(recorder, true);
    EXPECT_EQ(node.RunWith(locked ? static_cast<Env&>(other) : recorder), kExitTempFail);
    EXPECT_NE(node.screen.text.find(std::string(kBusy) + "\n"), std::string::npos)
        << node.screen.text;

    // The lock is tried on the marker that is there, which makes no file.
    const std::set<std::string> looks = {"StatIn", "ScanDir",  "CurrentDir", "ReadFileIn",
                                         "ReadOn", "StatRead", "TakeLockIn"};
    const std::set<std::string> logWrites = {"OpenAppendIn", "CreateNewFileIn", "Append"};
    for (const FaultEnv::Op& op : recorder.ops()) {
      EXPECT_EQ(op.path.rfind(node.net, 0), std::string::npos) << op.name << " " << op.path;
      if (logWrites.count(op.name)) {
        EXPECT_EQ(op.path, node.prog + "halvek.log") << op.name;
        continue;
      }
      EXPECT_TRUE(looks.count(op.name)) << op.name << " " << op.path;
      if (op.name == "TakeLockIn") {
        EXPECT_EQ(op.path, node.prog + "HVBUSY.1");
      }
      // The configuration, the marker for the process id it holds, and
      // the rules.
      if (op.name == "ReadFileIn" || op.name == "ReadOn") {
        EXPECT_TRUE(op.path == node.prog + "HALVEK.CFG" || op.path == node.prog + "HVBUSY.1" ||
                    op.path == node.prog + "ROUTE.HV" || op.path == node.prog + "ROUTE.BIN")
            << op.path;
      }
    }
    ASSERT_NE(node.mem.Find(node.prog + "HVBUSY.1"), nullptr)
        << "the other copy's marker was removed";
    EXPECT_EQ(node.mem.Find(node.prog + "HVBUSY.1")->data, marker);
    EXPECT_EQ(node.mem.Find(node.prog + "ROUTE.BIN"), nullptr);
    ASSERT_NE(node.mem.Find(node.prog + "halvek.log"), nullptr);
    EXPECT_EQ(node.mem.Find(node.prog + "halvek.log")->data, kBusyLog);
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(node.mem.Find(node.net + corpus::FileName(i))->data, corpus::Message(i));
  }
}

// Two copies found no marker, and this one made it: a copy that locked it
// first and took the empty marker for an older version's drops the lock at
// once, and this copy gets it on a later try and works. A copy at work
// keeps it, and this one gives up after a few tries.
TEST(TwoCopiesTest, TheCopyThatMadeTheMarkerTriesAgainForItsLock) {
  for (bool always : {false, true}) {
    SCOPED_TRACE(always ? "held for good" : "dropped at once");
    InProcessNode node;
    LockHeld other(node.mem, always);
    const int status = node.RunWith(other);
    if (always) {
      EXPECT_EQ(status, kExitTempFail);
      EXPECT_GT(other.attempts, 2);
      EXPECT_NE(node.screen.text.find(std::string(kBusy) + "\n"), std::string::npos);
      ASSERT_NE(node.mem.Find(node.prog + "halvek.log"), nullptr);
      EXPECT_EQ(node.mem.Find(node.prog + "halvek.log")->data, kBusyLog);
    } else {
      EXPECT_EQ(status, 0) << node.screen.text;
      EXPECT_EQ(other.attempts, 2);
      EXPECT_EQ(node.screen.text.find("Another copy"), std::string::npos);
      EXPECT_EQ(node.mem.Find(node.prog + "HVBUSY.1"), nullptr);
    }
  }
}

}  // namespace
}  // namespace halvek::testing
