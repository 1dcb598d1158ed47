// The actions on the working copy of a run in memory: the letters that name
// a rule kind, and the PID line a changed message gets.
#include <gtest/gtest.h>

#include <string>

#include "actions/actions.h"
#include "actions/message_work.h"
#include "msg/copy_store.h"
#include "msg/kludge.h"
#include "msg/msg_fixture.h"
#include "platform/env.h"
#include "platform/log.h"
#include "support/fakes.h"

namespace halvek::testing {
namespace {

using namespace std::string_literals;

// What an action works with, in memory: a console that records, a clock
// that stands still, no log file and no netmail directory.
struct Work {
  Work() : log(*DefaultEnv(), clock) {}
  RecordingConsole console;
  FixedClock clock;
  Log log;
  RouteTables tables;
  WorkingCopy msg;
  CurrentMessage current;
  OwnAddresses own{"2:240/5", {}, 0};
  CopyStore copies;
  Env::Dir openNetmail;
  int32_t lastMsgIdStamp = 0;
  MessageWork work{tables,
                   msg,
                   current,
                   own,
                   *Charset::Find("CP437"),
                   copies,
                   *DefaultEnv(),
                   openNetmail,
                   clock,
                   lastMsgIdStamp,
                   Reporter{console, log}};
};

// One message in memory and an IN rule that matches anything.
TEST(ApplyRuleKindTest, OnlyTheFiveCapitalLettersApplyRules) {
  Work w;
  MessageWork& work = w.work;
  RecordingConsole& console = w.console;
  ASSERT_TRUE(AllocateText(work.msg.text).ok());
  ASSERT_TRUE(SetText(work.msg.text, "Hi\r").ok());
  work.msg.envelope.toName = "Sysop";
  work.current.fileName = "12.MSG";
  InRule rule{};
  rule.toName.assign("*");
  rule.destAddr = {kAnyValue, kAnyValue, kAnyValue, kAnyValue};
  rule.newToName.assign("Bob");
  rule.newDestAddr = {2, 240, 9, 0};
  w.tables.rules<InRule>().push_back(rule);

  for (char letter : {'i', 'o', 'f', 'c', 'k', 'X', ' ', '\0'}) {
    EXPECT_TRUE(ApplyRuleKind(work, letter).ok()) << letter;
    EXPECT_FALSE(work.current.changed) << letter;
    EXPECT_FALSE(work.current.stopRules) << letter;
  }
  EXPECT_EQ(work.msg.envelope.toName, "Sysop");
  EXPECT_EQ(TextBytes(work.msg.text), "Hi\r");
  EXPECT_TRUE(console.pieces.empty());

  EXPECT_TRUE(ApplyRuleKind(work, 'I').ok());
  EXPECT_TRUE(work.current.changed);
  EXPECT_EQ(work.msg.envelope.toName, "Bob");
  // The action's line in colour 10, right behind "   Processing: 12.MSG...".
  ASSERT_EQ(console.pieces.size(), 1u);
  EXPECT_EQ(console.pieces[0].color, kLightGreen);
  EXPECT_EQ(console.pieces[0].column, 6 + 19);
  EXPECT_EQ(console.pieces[0].text, "Readressed to Bob@2:240/9.0");
}

TEST(PutPidAndMarkChangedTest, LeavesOnePidFirstAndMarksTheMessage) {
  Work w;
  MessageWork& work = w.work;
  ASSERT_TRUE(AllocateText(work.msg.text).ok());
  MsgText& t = work.msg.text;
  LoadRaw(t, "\x01INTL 2:1/1 2:1/2\r\x01PID: Other 1\rHi\r\x01PID: Other 2\rBye\r\0"s);
  work.current.changed = false;
  ASSERT_TRUE(PutPidAndMarkChanged(work).ok());
  EXPECT_EQ(TextBytes(t), "\x01PID: Halvek V0.93\xE1\r\x01INTL 2:1/1 2:1/2\rHi\rBye\r");
  EXPECT_TRUE(work.current.changed);
  EXPECT_TRUE(KeepsInvariant(t));
}

}  // namespace
}  // namespace halvek::testing
