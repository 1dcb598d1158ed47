// The tosser's high-water mark in 1.msg: no rule touches the mark message,
// a netmail numbered 1 is routed as any other, carbon copies go above the
// mark, and a run that holds the tosser's lock lowers the mark below the
// mail it changed or freed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "actions/action_node.h"

namespace halvek::testing {
namespace {

using Lines = std::vector<std::string>;

const std::string kMail = Message("\x01INTL 2:240/5 2:240/7\rHi\r");

TEST(HighWaterTest, NoRuleTouchesTheMarkMessage) {
  for (const char* rules : {"KILL *@* *@*\r\n", "FLAGS *@* *@* +L -S\r\n",
                            "IN *@* Point@2:240/5.7\r\n", "CC *@* *@* Archive@2:240/1\r\n"}) {
    SCOPED_TRACE(rules);
    ActionNode node;
    node.Route(rules);
    node.Put("1.msg", MarkMessage(3));
    node.Put("2.msg", kMail);
    node.Put("3.msg", kMail);
    ASSERT_EQ(node.RunFixed().status, 0);
    EXPECT_EQ(node.Get("1.msg"), MarkMessage(3));
    EXPECT_EQ(MTime(node.net() + "1.msg"), kOldTime);
    for (const std::string& line : node.ActionLog())
      EXPECT_EQ(line.find("1.msg"), std::string::npos) << line;
  }
}

// An empty 1.msg (the tosser truncated it to write a new mark) is no
// message and no error either.
TEST(HighWaterTest, AMarkCaughtWhileTheTosserRewritesItIsPassedOverSilently) {
  ActionNode node;
  node.Route("KILL *@* *@*\r\n");
  node.Put("1.msg", "");
  node.Put("2.msg", kMail);
  const RunResult r = node.RunFixed();
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
  EXPECT_EQ(TempNode::List(node.net()), Lines{"1.msg"});
  EXPECT_EQ(ReadFile(node.prog() + "hv.log").find("Error"), std::string::npos);
}

// A netmail numbered 1 holds a text: it is routed.
TEST(HighWaterTest, ANetmailNumberedOneIsRouted) {
  ActionNode node;
  node.Route("FLAGS *@* *@* +L -S\r\n");
  node.Put("1.msg", kMail);
  ASSERT_EQ(node.RunFixed().status, 0);
  EXPECT_NE(node.Get("1.msg").find("Halvek"), std::string::npos);

  ActionNode killing;
  killing.Route("KILL *@* *@*\r\n");
  killing.Put("1.msg", kMail);
  ASSERT_EQ(killing.RunFixed().status, 0);
  EXPECT_EQ(TempNode::List(killing.net()), Lines{});
}

// Copies become messages above the highest message and above the mark,
// whether or not the run holds the tosser's lock: the tosser's scan starts
// above the mark.
TEST(HighWaterTest, CopiesGoAboveTheMark) {
  ActionNode node;
  node.Route("CC *@* *@* Archive@2:240/1\r\n");
  node.Put("1.msg", MarkMessage(10));
  node.Put("3.msg", kMail);
  ASSERT_EQ(node.RunFixed().status, 0);
  EXPECT_EQ(TempNode::List(node.net()), (Lines{"1.msg", "11.msg", "3.msg"}));
  EXPECT_EQ(node.Get("1.msg"), MarkMessage(10));
}

// A run that holds (or not) the tosser's lock: CrashMail II's, a file
// whose existence is the lock.
int RunHolding(ActionNode& node, bool locked) {
  node.WriteConfig(locked ? "TOSSERLOCK BUSY " + node.root() + "crashmail.prefs.busy\r\n" : "");
  const RunResult r = node.RunFixed();
  EXPECT_FALSE(Exists(node.root() + "crashmail.prefs.busy"));
  return r.status;
}

struct MarkCase {
  const char* name;
  const char* rules;
  uint16_t mark;
  bool locked;
  uint16_t after;
};
void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.name; }

class HighWaterMarkTest : public ::testing::TestWithParam<MarkCase> {};

// Messages 2 to 5 lie in the directory; the rules change some of them.
TEST_P(HighWaterMarkTest, LoweredBelowWhatTheRunChangedOnlyUnderTheLock) {
  const MarkCase& c = GetParam();
  ActionNode node;
  node.Route(c.rules);
  node.Put("1.msg", MarkMessage(c.mark));
  for (const char* name : {"2.msg", "3.msg", "4.msg", "5.msg"})
    node.Put(name, Message("\x01INTL 2:240/5 2:240/7\rHi\r",
                           std::strcmp(name, "3.msg") == 0   ? "Sysop"
                           : std::strcmp(name, "5.msg") == 0 ? "Robot"
                                                             : "Other"));
  ASSERT_EQ(RunHolding(node, c.locked), 0);
  const std::string mark = node.Get("1.msg");
  EXPECT_EQ(Word(mark, kReplyTo), c.after);
  std::string expected = MarkMessage(c.mark);
  PutWord(expected, kReplyTo, c.after);
  EXPECT_EQ(mark, expected);  // nothing else of it changes
}

INSTANTIATE_TEST_SUITE_P(
    Runs, HighWaterMarkTest,
    ::testing::Values(
        // 3.msg rewritten below the mark: the next scan starts at it.
        MarkCase{"rewritten_below", "FLAGS *@* Sysop@* +L -S\r\n", 5, true, 2},
        MarkCase{"rewritten_below_no_lock", "FLAGS *@* Sysop@* +L -S\r\n", 5, false, 5},
        // Rewritten above the mark: nothing to lower.
        MarkCase{"rewritten_above", "FLAGS *@* Sysop@* +L -S\r\n", 2, true, 2},
        // The highest message deleted at the mark: the tosser's next message
        // takes its number and must lie above the mark.
        MarkCase{"highest_deleted", "KILL *@* Robot@*\r\n", 5, true, 4},
        MarkCase{"highest_deleted_no_lock", "KILL *@* Robot@*\r\n", 5, false, 5},
        // A mark above every message comes down to the highest.
        MarkCase{"above_everything", "KILL *@* Nobody@*\r\n", 40, true, 5},
        // Never raised.
        MarkCase{"never_raised", "FLAGS *@* *@* +L -S\r\n", 0, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvek::testing

namespace halvek::testing {
namespace {

// Renumbering moves messages below the mark: under the lock the mark goes
// down to 1, so the tosser's next scan looks at every message.
TEST(HighWaterTest, RenumberingUnderTheLockLowersTheMarkToOne) {
  for (const bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "locked" : "not locked");
    ActionNode node;
    node.Route("KILL *@* Nobody@*\r\n");
    node.WriteConfig(locked ? "TOSSERLOCK BUSY " + node.root() + "crashmail.prefs.busy\r\n" : "");
    node.Put("1.msg", MarkMessage(10));
    node.Put("5.msg", kMail);
    node.Put("9.msg", kMail);
    ASSERT_EQ(node.Run({"-r"}).status, 0);
    EXPECT_EQ(TempNode::List(node.net()), (Lines{"1.msg", "2.msg", "3.msg"}));
    EXPECT_EQ(Word(node.Get("1.msg"), kReplyTo), locked ? 1 : 10);
  }
}

}  // namespace
}  // namespace halvek::testing
