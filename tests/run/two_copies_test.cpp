// Two copies of the program over one program directory: exactly one works,
// the other reports the busy marker and touches nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/fault_env.h"
#include "run/driver.h"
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

// Both programs started at the same instant, over a directory big enough
// that the first is still at work when the second looks for the marker.
TEST(TwoCopiesTest, StartedTogetherExactlyOneWorks) {
  constexpr int kMessages = 1000;
  ScratchNode reference;
  Populate(reference, kMessages);
  const Snapshot before = TakeSnapshot(reference.net());
  ASSERT_EQ(reference.Run().status, 0);
  const Expectation exp = Expect(before, TakeSnapshot(reference.net()));

  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ScratchNode node;
    Populate(node, kMessages);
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

    // One run's work, one begin and one end in the log, no marker left.
    int extra = 0;
    EXPECT_EQ(CheckFinished(TakeSnapshot(node.net()), exp, &extra), "");
    EXPECT_EQ(extra, 0);
    const std::string log = ReadFile(node.prog() + "halvek.log");
    EXPECT_EQ(Count(log, "begin, Halvek"), 1u) << log;
    EXPECT_EQ(Count(log, "end, Halvek"), 1u);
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

// The other copy creates the marker between this copy's look for it and
// its own create: the exclusive create finds it, and the copy backs off.
class MarkerAppears final : public MemoryEnv {
 public:
  bool race = false;
  IoError CreateEmptyExclusive(const std::string& path) override {
    if (race) MemoryEnv::CreateEmptyExclusive(path);  // the other copy's
    return MemoryEnv::CreateEmptyExclusive(path);
  }
};

// In this process, with every file operation recorded: the copy that finds
// the marker (already there, or appearing in the moment between its look
// and its create) reads its configuration and nothing else, and writes
// nothing, the other copy's marker included.
TEST(TwoCopiesTest, TheCopyThatFindsTheMarkerTouchesNothing) {
  for (bool race : {false, true}) {
    SCOPED_TRACE(race ? "marker appears before the create" : "marker there");
    const std::string prog = "/node/prog/", net = "/node/netmail/";
    MarkerAppears mem;
    mem.race = race;
    mem.PutFile(prog + "HALVEK.CFG", "NETDIR " + net + "\r\nMAINAKA 2:240/5\r\n");
    mem.PutFile(prog + "ROUTE.HV", corpus::RouteFile());
    for (int i = 0; i < 10; ++i) mem.PutFile(net + corpus::FileName(i), corpus::Message(i));
    if (!race) mem.PutFile(prog + "HVBUSY.1", "");

    FaultEnv recorder(mem);
    recorder.Arm(0, FaultKind::kNone, 0);
    Screen screen;
    Noon clock;
    halvek::Run run(recorder, screen, clock, kProfile32);
    run.setup.programDir = run.setup.configDir = run.setup.stateDir = prog;
    EXPECT_EQ(RunProgram(run, nullptr), kExitTempFail);
    EXPECT_NE(screen.text.find(std::string(kBusy) + "\n"), std::string::npos) << screen.text;

    const std::set<std::string> looks = {"Stat", "ListDir", "CurrentDir", "ReadWholeFile"};
    for (const FaultEnv::Op& op : recorder.ops()) {
      if (op.name == "CreateEmptyExclusive") {
        EXPECT_EQ(op.path, prog + "HVBUSY.1");
        continue;
      }
      EXPECT_TRUE(looks.count(op.name)) << op.name << " " << op.path;
      EXPECT_EQ(op.path.rfind(net, 0), std::string::npos) << op.name << " " << op.path;
      // The configuration, and the marker for the process id it holds.
      if (op.name == "ReadWholeFile") {
        EXPECT_TRUE(op.path == prog + "HALVEK.CFG" || op.path == prog + "HVBUSY.1") << op.path;
      }
    }
    EXPECT_NE(mem.Find(prog + "HVBUSY.1"), nullptr) << "the other copy's marker was removed";
    EXPECT_EQ(mem.Find(prog + "ROUTE.BIN"), nullptr);
    EXPECT_EQ(mem.Find(prog + "halvek.log"), nullptr);
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(mem.Find(net + corpus::FileName(i))->data, corpus::Message(i));
  }
}

}  // namespace
}  // namespace halvek::testing
