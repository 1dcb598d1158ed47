// Fault injection: a whole run is made once to count its file operations,
// then once for every operation with that operation failing, in each way a
// file system fails. Whatever fails, no message may be lost or half-written,
// a fatal error must end the run with its error number and leave the busy
// marker, and a later run must finish the job as if nothing had happened.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/fault_env.h"
#include "platform/process.h"
#include "run/driver.h"
#include "run/exit.h"
#include "support/fakes.h"
#include "support/mail_corpus.h"
#include "support/node.h"
#include "support/scratch.h"

namespace halvek::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kMessages = 10;

// A node in scratch space with the corpus: renumbering on, rules of every
// kind, a log, no ROUTE.BIN yet (the run compiles and writes it).
struct Node {
  Node() {
    fs::create_directories(prog);
    fs::create_directories(net);
    WriteFile(prog + "HALVEK.CFG", "NETDIR " + net + "\r\nMAINAKA 2:240/5\r\nMSGRENUM YES\r\n");
    WriteFile(prog + "ROUTE.HV", corpus::RouteFile());
    SetMTime(prog + "ROUTE.HV", corpus::MessageTime());
    for (int i = 0; i < kMessages; ++i) {
      WriteFile(net + corpus::FileName(i), corpus::Message(i));
      SetMTime(net + corpus::FileName(i), corpus::MessageTime());
    }
  }

  // A full run in this process through `env`; returns the exit status and
  // keeps what it showed in `shown`.
  int RunWith(Env& env) {
    RecordingConsole console;
    FixedClock clock;
    Run run(env, console, clock, kProfile32);
    run.home.programDir = run.home.configDir = run.home.stateDir = prog;
    int status = RunProgram(run, nullptr);
    shown = console.screen;
    return status;
  }

  bool MarkerLeft() const { return Exists(prog + "HVBUSY.1"); }

  ScratchDir dir;
  std::string prog = dir.path() + "prog/";
  std::string net = dir.path() + "netmail/";
  std::string shown;
};

struct Mode {
  FaultKind kind;
  int err;
};

std::string Describe(size_t k, size_t total, const FaultEnv::Op& op, const Mode& mode) {
  return "operation " + std::to_string(k) + " of " + std::to_string(total) + ": " + op.name + " " +
         op.path + " failing with " + FaultKindName(mode.kind) + " " + std::to_string(mode.err);
}

// True when operation k belongs to the removal of the busy marker at the
// very end of a run (the listing for its name, making it writable,
// deleting it). Its failure leaves the marker behind after a complete run:
// the removal passes failures over, and the next run reports the marker.
bool MarkerDeletion(const std::vector<FaultEnv::Op>& ops, size_t k) {
  for (size_t i = k - 1; i < ops.size(); ++i)
    if (ops[i].name != "ScanDir" && ops[i].name != "MakeWritableIn" && ops[i].name != "DeleteIn")
      return false;
  return true;
}

TEST(FaultInjectionTest, EveryFailingOperationLeavesMessagesWholeAndTheNextRunFinishes) {
  // The undisturbed run: what the job is, and how many operations it takes.
  Node clean;
  const Snapshot before = TakeSnapshot(clean.net);
  FaultEnv counter(*DefaultEnv());
  counter.Arm(0, FaultKind::kNone, 0);
  ASSERT_EQ(clean.RunWith(counter), 0);
  const std::vector<FaultEnv::Op> ops = counter.ops();
  const Expectation exp = Expect(before, TakeSnapshot(clean.net));
  ASSERT_FALSE(clean.MarkerLeft());
  // The job holds every kind of work: copies, deletions, rewrites, renumbering.
  ASSERT_EQ(exp.copies.size(), 5u);
  ASSERT_EQ(exp.after.size(), static_cast<size_t>(kMessages - 2));
  // Renumbering moved the last message down (to 2, 3, ... never to 1).
  ASSERT_EQ(exp.result.count(corpus::FileName(kMessages - 1)), 0u);
  ASSERT_EQ(exp.result.count("1.MSG") + exp.result.count("1.msg"), 0u);
  ASSERT_TRUE(Exists(clean.prog + "ROUTE.BIN"));
  ASSERT_TRUE(Exists(clean.prog + "halvek.log"));

  // A file is only ever replaced as a whole by its own new contents: the
  // message just read, or ROUTE.BIN. Copies, the conversion of copies and
  // renumbering only make new names (and never replace one, or a message
  // would be missing below).
  std::set<std::string> read;
  for (const FaultEnv::Op& op : ops) {
    if (op.name == "ReadFileIn") read.insert(op.path);
    if (op.name == "ReplaceFileIn") {
      EXPECT_TRUE(read.count(op.path) != 0 || op.path == clean.prog + "ROUTE.BIN") << op.path;
    }
  }

  // The marker is made whole, with the process id in it, then locked and
  // read back; a failure of any of these deletes it. Once read back it is
  // this run's: markerWrittenAt is the last of those steps.
  size_t markerAt = 0, markerWrittenAt = 0;
  for (size_t k = 1; k <= ops.size(); ++k) {
    const bool marker = ops[k - 1].path == clean.prog + "HVBUSY.1";
    if (marker && ops[k - 1].name == "CreateNewFileIn") markerAt = k;
    if (markerAt != 0 && k > markerAt && !marker) break;
    if (markerAt != 0 && marker) markerWrittenAt = k;
  }
  ASSERT_NE(markerAt, 0u);
  ASSERT_GT(markerWrittenAt, markerAt);

  const Mode modes[] = {
      {FaultKind::kError, EIO},
      {FaultKind::kError, ENOSPC},
      {FaultKind::kShort, 0},
      {FaultKind::kAfterEffect, EIO},
  };
  int injected = 0, fatal = 0, repeatedCopies = 0;
  for (size_t k = 1; k <= ops.size(); ++k) {
    for (const Mode& mode : modes) {
      if (mode.kind == FaultKind::kShort && !FaultEnv::Transfers(ops[k - 1].name)) continue;
      const std::string what = Describe(k, ops.size(), ops[k - 1], mode);
      SCOPED_TRACE(what);
      Node node;
      FaultEnv env(*DefaultEnv());
      env.Arm(k, mode.kind, mode.err);
      StderrCapture capture;
      const int status = node.RunWith(env);
      const std::string report = capture.Finish();
      ASSERT_TRUE(env.fired());
      ASSERT_EQ(env.ops()[k - 1].name, ops[k - 1].name);
      if (!env.injected()) continue;  // it failed on its own, as it does in every run
      ++injected;

      const Snapshot left = TakeSnapshot(node.net);
      EXPECT_EQ(CheckInterrupted(left, exp, mode.kind == FaultKind::kShort), "");
      // The route file or the netmail directory that could not be read
      // ends the run with its own status, as a failure the program handles.
      const bool handled = status == kExitConfig || status == kExitNoInput;
      if (status != 0 && !handled) {
        ++fatal;
        EXPECT_EQ(status, std::min(env.firedError(), 255));
        // The marker stays once it holds the process id, unless the failure
        // came from its own deletion, carried out; one that its failed lock
        // made, empty, goes.
        const bool markerDeleted = ops[k - 1].name == "DeleteIn" &&
                                   ops[k - 1].path == clean.prog + "HVBUSY.1" &&
                                   mode.kind == FaultKind::kAfterEffect;
        EXPECT_EQ(node.MarkerLeft(), k > markerWrittenAt && !markerDeleted);
        EXPECT_NE(report.find("fatal I/O error " + std::to_string(env.firedError())),
                  std::string::npos)
            << report;
      } else {
        // A failure the program handles itself: either the run did its
        // whole job (a name looked up in vain, ROUTE.BIN not written or not
        // read and compiled again), or it stopped with an error on the
        // screen before touching any message (the route file or the
        // netmail directory could not be read) and removed its marker.
        int extra = 0;
        bool jobDone = CheckFinished(left, exp, &extra).empty() && extra == 0;
        bool stoppedUntouched = left == before && node.shown.find("Error:") != std::string::npos;
        EXPECT_TRUE(jobDone || stoppedUntouched) << "the failure went unnoticed:\n" << node.shown;
        EXPECT_FALSE(node.MarkerLeft() && !MarkerDeletion(env.ops(), k)) << node.shown;
      }

      // The next run takes over a marker that holds the process id and
      // finishes the job. One left empty (the failure came as it was made)
      // keeps it out, as a marker of an older version would: the sysop
      // removes that.
      const bool empty = node.MarkerLeft() && ReadFile(node.prog + "HVBUSY.1").empty();
      if (empty) std::remove((node.prog + "HVBUSY.1").c_str());
      const bool takeover = node.MarkerLeft();
      ASSERT_EQ(node.RunWith(*DefaultEnv()), 0);
      EXPECT_EQ(node.shown.find("its busy marker is taken over.") != std::string::npos, takeover)
          << node.shown;
      EXPECT_FALSE(node.MarkerLeft());
      int extra = 0;
      EXPECT_EQ(CheckFinished(TakeSnapshot(node.net), exp, &extra), "");
      // Only the copies of the one message whose run was cut short may be
      // made again (at most two in this corpus).
      EXPECT_LE(extra, 2);
      repeatedCopies += extra;
      for (const auto& e : fs::directory_iterator(node.prog))
        EXPECT_FALSE(e.path().filename().string().starts_with(kTempFilePrefix)) << e.path();
      if (::testing::Test::HasFailure()) return;  // one broken case is enough to read
    }
  }
  EXPECT_GT(fatal, injected / 2);
  RecordProperty("operations", static_cast<int>(ops.size()));
  RecordProperty("injected", injected);
  RecordProperty("repeatedCopies", repeatedCopies);
}

// What the run asks of the file system for each message: one read, which
// takes the file's status at its open (to tell a file that changed while
// it was read, or before it is replaced), no status call of its own, and
// one replacement, which checks the name itself, only where a rule changed
// the message.
TEST(FaultInjectionTest, AMessageIsReadOnceAndReplacedOnlyWhereChanged) {
  for (const char* rules : {"IN Nobody@9:9/9 Nobody@9:9/9\r\n", "FLAGS *@* *@* +K\r\n"}) {
    SCOPED_TRACE(rules);
    Node node;
    WriteFile(node.prog + "HALVEK.CFG",
              "NETDIR " + node.net + "\r\nMAINAKA 2:240/5\r\nMSGRENUM NO\r\n");
    WriteFile(node.prog + "ROUTE.HV", rules);
    FaultEnv counter(*DefaultEnv());
    counter.Arm(0, FaultKind::kNone, 0);
    ASSERT_EQ(node.RunWith(counter), 0);
    size_t rewritten = 0;
    for (int i = 0; i < kMessages; ++i) {
      const std::string path = node.net + corpus::FileName(i);
      const bool changed = ReadFile(path) != corpus::Message(i);
      rewritten += changed;
      size_t reads = 0, stats = 0, replaces = 0;
      for (const FaultEnv::Op& op : counter.ops()) {
        if (op.path != path) continue;
        reads += op.name == "ReadFileIn";
        stats += op.name == "StatIn" || op.name == "StatNoFollowIn" || op.name == "StatRead";
        replaces += op.name == "ReplaceFileIn";
      }
      EXPECT_EQ(reads, 1u) << path;
      EXPECT_EQ(stats, 0u) << path;
      EXPECT_EQ(replaces, changed ? 1u : 0u) << path;
    }
    EXPECT_EQ(rewritten > 0, rules[0] == 'F');
  }
}

}  // namespace
}  // namespace halvek::testing
