// The program killed with SIGKILL at random moments of a run over a few
// thousand messages (rules of every kind, carbon copies, deletions, the log
// and renumbering), many times over. After every kill each message must be
// there with its old or its complete new contents, every copy whole; later
// runs take over the busy marker the killed run left, finish the job, and
// the result equals that of a run nobody disturbed.
//
// The one repetition allowed: a carbon copy is made before its message is
// written back with the Via line that marks it as done. A kill between the
// two leaves the copy and the unmarked message, and the next run makes the
// copy again. At most the copies of one message (two in this corpus) can
// repeat per kill; the test counts them.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <thread>

#include "support/mail_corpus.h"
#include "support/node.h"
#include "support/scratch.h"

namespace halvek::testing {
namespace {

constexpr int kMessages = 2000;  // the last one (1999) matches no rule
constexpr int kKills = 30;

// A node with the corpus, every message dated `mtime`. The deletions leave
// gaps, so renumbering also thins out the directory: it keeps the newest 99
// messages and deletes those below the first gap under them.
void Populate(const ScratchNode& node, int64_t mtime, bool renumber = true) {
  node.WriteConfig(renumber ? "MSGRENUM YES\r\n" : "");
  node.WriteRoute(corpus::RouteFile());
  SetMTime(node.prog() + "ROUTE.HV", mtime - 3600);
  for (int i = 0; i < kMessages; ++i) {
    WriteFile(node.net() + corpus::FileName(i), corpus::Message(i));
    SetMTime(node.net() + corpus::FileName(i), mtime);
  }
}

TEST(KillTest, KilledRunsLeaveEveryMessageWholeAndLaterRunsFinishTheJob) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  unsigned seed = std::random_device{}();
  if (const char* s = std::getenv("HALVEK_KILL_SEED")) seed = static_cast<unsigned>(std::atol(s));
  SCOPED_TRACE("HALVEK_KILL_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);

  // The undisturbed run, and how long it takes.
  ScratchNode reference;
  Populate(reference, now);
  const Snapshot before = TakeSnapshot(reference.net());
  auto start = std::chrono::steady_clock::now();
  RunResult r = reference.Run();
  const auto duration = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(r.status, 0) << r.err;
  // What the rules make of each message, before renumbering deletes most.
  ScratchNode plain;
  Populate(plain, now, false);
  ASSERT_EQ(plain.Run().status, 0);
  const Snapshot rewritten = TakeSnapshot(plain.net());
  const Expectation exp = Expect(before, TakeSnapshot(reference.net()), &rewritten);
  ASSERT_EQ(exp.rewritten.size(), static_cast<size_t>(kMessages - kMessages / 10 * 2));
  ASSERT_EQ(exp.after.size(), 99u);
  ASSERT_EQ(exp.copies.size(), static_cast<size_t>(kMessages / 10 * 5));
  // Renumbering moved the last message down (to 2, 3, ... never to 1).
  ASSERT_EQ(exp.result.count(corpus::FileName(kMessages - 1)), 0u) << "the run did not renumber";
  ASSERT_EQ(exp.result.count("1.MSG") + exp.result.count("1.msg") + exp.result.count("1.Msg"), 0u);
  const int64_t span = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();

  // Episodes: a fresh directory, killed runs until one gets through (or
  // the kills are used up and the sysop's next run finishes the job).
  int kills = 0, killed = 0, episodes = 0, repeated = 0;
  while (kills < kKills) {
    SCOPED_TRACE("episode " + std::to_string(++episodes));
    ScratchNode node;
    Populate(node, now);
    int killedHere = 0;
    for (;;) {
      if (kills == kKills) {
        r = node.Run();
        ASSERT_EQ(r.status, 0) << r.err;
        break;
      }
      SCOPED_TRACE("kill " + std::to_string(++kills));
      // A moment within the length of a whole run; later runs of an
      // episode have less to do, and one of them ends before it.
      const int64_t delay = std::uniform_int_distribution<int64_t>(0, span)(random);
      const std::string marker = node.prog() + "HVBUSY.1";
      const bool stale = Exists(marker);
      pid_t pid = node.Start();
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      ::kill(pid, SIGKILL);
      r = node.Wait(pid);
      if (r.status != -1) {
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("its busy marker is taken over.") != std::string::npos, stale);
        break;
      }
      ++killed;
      ++killedHere;
      ASSERT_EQ(CheckInterrupted(TakeSnapshot(node.net()), exp, true), "");
      // A marker that the killed run had made but not yet given its
      // process id keeps later runs out, as one of an older version would:
      // the sysop removes that one. One with the process id the next run
      // takes over.
      if (Exists(marker) && ReadFile(marker).empty()) std::remove(marker.c_str());
    }
    EXPECT_FALSE(Exists(node.prog() + "HVBUSY.1"));
    int extra = 0;
    EXPECT_EQ(CheckFinished(TakeSnapshot(node.net()), exp, &extra), "");
    EXPECT_LE(extra, 2 * killedHere) << "copies repeated beyond the copies of one message per kill";
    repeated += extra;
    for (const std::string& dir : {node.net(), node.prog()})
      for (const std::string& name : TempNode::List(dir))
        EXPECT_FALSE(name.starts_with(".hvtmp-")) << dir << name;
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GE(killed, kKills / 3) << "too few runs were cut short to prove anything";
  RecordProperty("killed", killed);
  RecordProperty("episodes", episodes);
  RecordProperty("repeatedCopies", repeated);
}

}  // namespace
}  // namespace halvek::testing
