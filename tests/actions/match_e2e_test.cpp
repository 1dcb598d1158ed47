// Which rules match a message, in which order they act, and how KILL ends
// the work on a message; through the real binary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/action_node.h"

namespace halvek::testing {
namespace {

using Lines = std::vector<std::string>;

const std::string kIntl = "\x01INTL 2:240/5 2:240/7\r";

TEST(MatchTest, InRulesChainOnlyInTableOrder) {
  const std::string toPoint = "IN Sysop@2:240/5 Point&Seven@2:240/5.7\r\n";
  const std::string toBoss = "IN Point&Seven@2:240/5.7 Boss@2:240/9.3\r\n";
  struct Case {
    std::string rules;
    std::string body;
    Lines log;
  } cases[] = {
      {toPoint + toBoss,
       "\x01INTL 2:240/9 2:240/7\r\x01TOPT 3\rHi\r",
       {"*    Processing 1.MSG....", "+ Readressed to Point Seven@2:240/5.7",
        "+ Readressed to Boss@2:240/9.3"}},
      {toBoss + toPoint,
       "\x01INTL 2:240/5 2:240/7\r\x01TOPT 7\rHi\r",
       {"*    Processing 1.MSG....", "+ Readressed to Point Seven@2:240/5.7"}},
  };
  for (const Case& c : cases) {
    ActionNode node;
    node.Route(c.rules);
    node.Put("1.MSG", Message(kIntl + "Hi\r"));
    RunResult r = node.RunFixed();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(node.Body("1.MSG"), c.body + kVia) << c.rules;
    EXPECT_EQ(node.ActionLog(), c.log) << c.rules;
  }
}

// One IN rule "IN <pattern> Bob@2:240/9" against one message.
TEST(MatchTest, NameAndAddressPatterns) {
  const std::string topt3 = kIntl + "\x01TOPT 3\r";
  struct Case {
    std::string pattern;
    std::string to;
    std::string text;
    bool matches;
  } cases[] = {
      // A message without INTL line has zone 0.
      {"Sysop@2:240/5", "Sysop", "", false},
      {"Sysop@*:240/5", "Sysop", "", true},
      {"Sysop@0:240/5", "Sysop", "", true},
      {"Sysop@2:240/5", "Sysop", kIntl, true},
      {"Sysop@1:240/5", "Sysop", kIntl, false},
      {"Sysop@2:240/6", "Sysop", kIntl, false},
      // A missing point is point 0, not any point.
      {"Sysop@2:240/5", "Sysop", topt3, false},
      {"Sysop@2:240/5.", "Sysop", topt3, false},
      {"Sysop@2:240/5.*", "Sysop", topt3, true},
      {"Sysop@2:240/5.3", "Sysop", topt3, true},
      {"Sysop@2:240/5", "Sysop", kIntl + "\x01TOPT 0\r", true},
      {"Sysop@*", "Sysop", topt3, true},
      {"Sysop@2:*/*", "Sysop", topt3, false},
      {"Sysop@2:*/*.*", "Sysop", topt3, true},
      // Names: compared without case, no partial wildcards. A route file
      // that is not UTF-8 and a message without CHRS line are both code
      // page 437 on a node without CHARSET: "Ärger" is "ärger".
      {"sysop@*", "SYSOP", "", true},
      {"SYSOP@*", "sysop", "", true},
      {"\x8Erger@*", "\x84rger", "", true},
      {"\x84rger@*", "\x84rger", "", true},
      {"Sysop@*", "Sysop2", "", false},
      {"Sys*@*", "Sysop", "", false},
      {"*@*", "Anybody", "", true},
  };
  for (const Case& c : cases) {
    ActionNode node;
    node.Route("IN " + c.pattern + " Bob@2:240/9\r\n");
    const std::string original = Message(c.text + "Hi\r", c.to);
    node.Put("1.MSG", original);
    RunResult r = node.RunFixed();
    ASSERT_EQ(r.status, 0) << r.err;
    std::string what = c.pattern + " against " + c.to + " " + c.text;
    if (c.matches) {
      EXPECT_EQ(NameAt(node.Get("1.MSG"), kToName), "Bob") << what;
      EXPECT_EQ(node.ActionLog().size(), 2u) << what;
    } else {
      EXPECT_EQ(node.Get("1.MSG"), original) << what;
      EXPECT_TRUE(node.ActionLog().empty()) << what;
    }
  }
}

// OUT, FLAGS, CC and KILL test the sender, its address, the receiver and
// its address; each must pass.
TEST(MatchTest, OutRuleNeedsBothNamesAndBothAddresses) {
  struct Case {
    std::string fields;
    bool matches;
  } cases[] = {
      {"John&Doe@2:240/7 Sysop@2:240/5", true},    {"john&doe@*:*/* *@*", true},
      {"Jane&Doe@2:240/7 Sysop@2:240/5", false},   {"John&Doe@2:240/8 Sysop@2:240/5", false},
      {"John&Doe@2:240/7.1 Sysop@2:240/5", false}, {"John&Doe@2:240/7 Other@2:240/5", false},
      {"John&Doe@2:240/7 Sysop@1:240/5", false},   {"*@* *@2:240/5.*", true},
  };
  for (const Case& c : cases) {
    ActionNode node;
    node.Route("OUT " + c.fields + " New Name\r\n");
    const std::string original = Message(kIntl + "Hi\r");
    node.Put("1.MSG", original);
    ASSERT_EQ(node.RunFixed().status, 0);
    if (c.matches) {
      EXPECT_EQ(NameAt(node.Get("1.MSG"), 0), "New Name") << c.fields;
    } else {
      EXPECT_EQ(node.Get("1.MSG"), original) << c.fields;
    }
  }
}

TEST(MatchTest, KillEndsTheLettersOfItsMessageOnly) {
  const std::string rules =
      "IN Robot@* Robot@2:240/9\r\n"
      "IN Sysop@* Bob@2:240/9\r\n"
      "KILL *@* Robot@*\r\n"
      "KILL John&Doe@* Robot@*\r\n";
  const Lines second = {"*    Processing 2.MSG....", "+ Readressed to Bob@2:240/9.0"};
  struct Case {
    std::string todo;
    Lines log;
  } cases[] = {
      {"KI", {"*    Processing 1.msg....", "+ Message deleted!"}},
      {"IK",
       {"*    Processing 1.msg....", "+ Readressed to Robot@2:240/9.0", "+ Message deleted!"}},
  };
  for (const Case& c : cases) {
    ActionNode node;
    node.Route("TODO " + c.todo + "\r\n" + rules);
    // The name as the directory search finds it, in lower case.
    node.Put("1.msg", Message(kIntl + "Hi\r", "Robot"));
    node.Put("2.MSG", Message(kIntl + "Hi\r", "Sysop"));
    RunResult r = node.RunFixed();
    ASSERT_EQ(r.status, 0) << r.err;
    // Both KILL rules match 1.msg: it is deleted once and not written back;
    // 2.MSG gets its own letters.
    EXPECT_EQ(TempNode::List(node.net()), Lines{"2.MSG"}) << c.todo;
    EXPECT_EQ(node.Body("2.MSG"), "\x01INTL 2:240/9 2:240/7\rHi\r" + kVia) << c.todo;
    Lines log = c.log;
    log.insert(log.end(), second.begin(), second.end());
    EXPECT_EQ(node.ActionLog(), log) << c.todo;
    std::string deleted = "   Processing: 1.msg...Message deleted!\n";
    if (c.todo == "IK") {
      deleted = "   Processing: 1.msg...Readressed to Robot@2:240/9.0\n" + std::string(23, ' ') +
                "Message deleted!\n";
    }
    EXPECT_NE(r.out.find(deleted), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Message deleted!"), r.out.rfind("Message deleted!")) << r.out;
  }
}

}  // namespace
}  // namespace halvek::testing
