// The actions on the working copy of a run in memory: the letters that name
// a rule kind, and the PID line a changed message gets.
#include <gtest/gtest.h>

#include <string>

#include "actions/actions.h"
#include "actions/run_context.h"
#include "msg/kludge.h"
#include "msg/msg_fixture.h"
#include "platform/env.h"
#include "support/fakes.h"

namespace halvek::testing {
namespace {

using namespace std::string_literals;

// A run with one message in memory and an IN rule that matches anything.
TEST(ApplyRuleKindTest, OnlyTheFiveCapitalLettersApplyRules) {
  RecordingConsole console;
  FixedClock clock;
  halvek::Run run(*DefaultEnv(), console, clock, kProfile32);
  ASSERT_TRUE(AllocateText(run.msg.text).ok());
  SetText(run.msg.text, "Hi\r");
  run.msg.envelope.toName = "Sysop";
  run.current.fileName = "12.MSG";
  InRule rule{};
  rule.toName.assign("*");
  rule.destAddr = {kAnyValue, kAnyValue, kAnyValue, kAnyValue};
  rule.newToName.assign("Bob");
  rule.newDestAddr = {2, 240, 9, 0};
  run.tables.rules<InRule>().push_back(rule);

  for (char letter : {'i', 'o', 'f', 'c', 'k', 'X', ' ', '\0'}) {
    EXPECT_TRUE(ApplyRuleKind(run, letter).ok()) << letter;
    EXPECT_FALSE(run.current.changed) << letter;
    EXPECT_FALSE(run.current.stopRules) << letter;
  }
  EXPECT_EQ(run.msg.envelope.toName, "Sysop");
  EXPECT_EQ(TextBytes(run.msg.text), "Hi\r");
  EXPECT_TRUE(console.pieces.empty());

  EXPECT_TRUE(ApplyRuleKind(run, 'I').ok());
  EXPECT_TRUE(run.current.changed);
  EXPECT_EQ(run.msg.envelope.toName, "Bob");
  // The action's line in colour 10, right behind "   Processing: 12.MSG...".
  ASSERT_EQ(console.pieces.size(), 1u);
  EXPECT_EQ(console.pieces[0].color, kLightGreen);
  EXPECT_EQ(console.pieces[0].column, 6 + 19);
  EXPECT_EQ(console.pieces[0].text, "Readressed to Bob@2:240/9.0");
}

TEST(PutPidTest, LeavesOnePidFirstAndMarksTheMessage) {
  RecordingConsole console;
  FixedClock clock;
  halvek::Run run(*DefaultEnv(), console, clock, kProfile32);
  ASSERT_TRUE(AllocateText(run.msg.text).ok());
  MsgText& t = run.msg.text;
  LoadRaw(t, "\x01INTL 2:1/1 2:1/2\r\x01PID: Other 1\rHi\r\x01PID: Other 2\rBye\r\0"s);
  run.current.changed = false;
  ASSERT_TRUE(PutPid(run).ok());
  EXPECT_EQ(TextBytes(t), "\x01PID: Halvek V0.93\xE1\r\x01INTL 2:1/1 2:1/2\rHi\rBye\r");
  EXPECT_TRUE(run.current.changed);
  EXPECT_TRUE(KeepsInvariant(t));
}

}  // namespace
}  // namespace halvek::testing
