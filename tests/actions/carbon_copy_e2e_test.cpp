// Carbon copies through the real binary: the exact bytes of the copies, the
// message written back, the names the copies take, and a second run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/action_node.h"

namespace halvek::testing {
namespace {

using Lines = std::vector<std::string>;

const std::string kIntl = "\x01INTL 2:240/5 2:240/7\r";
const std::string kPid = "\x01PID: Halvek V0.93\xE1\r";
const std::string kDashes = std::string(65, '-') + "\r";

std::string Notice(const std::string& receiver) {
  return "\r" + kDashes +
         "* Carbon copy created by Halvek V0.93\xE1\r* Original receiver: " + receiver + "\r" +
         kDashes + "\r";
}

// `message`'s header with the receiver of the copy.
std::string CopyHeader(const std::string& message, const std::string& to, uint16_t net,
                       uint16_t node) {
  std::string h = message.substr(0, 190);
  PutName(h, kToName, to);
  PutWord(h, kDestNet, net);
  PutWord(h, kDestNode, node);
  return h;
}

TEST(CarbonCopyTest, CopiesHaveTheirOwnControlLinesNoticeAndVia) {
  ActionNode node;
  node.Route(
      "CC *@* *@* Archive@2:240/5.1\r\n"
      "CC2 *@* *@* Boss Copy@2:240/6\r\n"
      "CC *@* *@* Third@1:10/20.5\r\n");
  const std::string text =
      kIntl +
      "\001FMPT 3\r\x01MSGID: 2:240/7.3 12345678\r\x01PID: Other 1\r\x01TOPT 9\r"
      "\001CHRS: IBMPC 2\rHello\r";
  const std::string original = Message(text);
  node.Put("1.MSG", original);
  RunResult r = node.RunFixed();
  ASSERT_EQ(r.status, 0) << r.err;

  // The copies were 1.mst, 2.mst and 3.mst; the end of the run made them
  // messages behind 1.MSG.
  ASSERT_EQ(TempNode::List(node.net()), (Lines{"1.MSG", "2.msg", "3.msg", "4.msg"}));
  const std::string rest = "\001FMPT 3\r\001CHRS: IBMPC 2\r";
  // Each notice names the message's own receiver; the MSGIDs follow the
  // clock, one stamp a copy.
  EXPECT_EQ(node.Get("2.msg"), CopyHeader(original, "Archive", 240, 5) + kPid + kIntl +
                                   "\x01TOPT 1\r" + "\x01MSGID: 2:240/5.1 6b226120\r" + rest +
                                   Notice("Sysop@2:240/5.9") + "Hello\r" + kVia);
  EXPECT_EQ(node.Get("3.msg"), CopyHeader(original, "Boss Copy", 240, 6) + kPid +
                                   "\x01INTL 2:240/6 2:240/7\r\x01MSGID: 2:240/6.0 6b226121\r" +
                                   rest + "Hello\r" + kVia);
  EXPECT_EQ(node.Get("4.msg"),
            CopyHeader(original, "Third", 10, 20) + kPid +
                "\x01INTL 1:10/20 2:240/7\r\x01TOPT 5\r\x01MSGID: 1:10/20.5 6b226122\r" + rest +
                Notice("Sysop@2:240/5.9") + "Hello\r" + kVia);

  // The message itself is as it was, with the Via line and its time.
  EXPECT_EQ(node.Get("1.MSG"), original.substr(0, 190) + text + kVia);
  EXPECT_EQ(MTime(node.net() + "1.MSG"), kOldTime);

  const Lines log = {"*    Processing 1.MSG....", "+ CC sent to Archive@2:240/5.1",
                     "+ CC sent to Boss Copy@2:240/6.0", "+ CC sent to Third@1:10/20.5"};
  EXPECT_EQ(node.ActionLog(), log);
  const std::string pad(23, ' ');
  EXPECT_NE(r.out.find("   Processing: 1.MSG...CC sent to Archive@2:240/5.1\n" + pad +
                       "CC sent to Boss Copy@2:240/6.0\n" + pad + "CC sent to Third@1:10/20.5\n"),
            std::string::npos)
      << r.out;

  // A second run applies no rule to the message nor to its copies.
  std::vector<std::string> before;
  for (const std::string& name : TempNode::List(node.net())) before.push_back(node.Get(name));
  ASSERT_EQ(node.Run({}, "2026-12-17 11:00:00").status, 0);
  ASSERT_EQ(TempNode::List(node.net()), (Lines{"1.MSG", "2.msg", "3.msg", "4.msg"}));
  std::vector<std::string> after;
  for (const std::string& name : TempNode::List(node.net())) after.push_back(node.Get(name));
  EXPECT_EQ(after, before);
  EXPECT_EQ(node.ActionLog(), log);
}

TEST(CarbonCopyTest, CopyShowsWhatEarlierLettersDid) {
  ActionNode node;
  node.Route(
      "IN Sysop@2:240/5 Point&Seven@2:240/5.7\r\n"
      "OUT *@* *@* Jane Roe\r\n"
      "CC *@* *@* Archive@2:240/5.1\r\n");
  const std::string original = Message(kIntl + "Hi\r");
  node.Put("1.MSG", original);
  ASSERT_EQ(node.RunFixed().status, 0);
  ASSERT_EQ(TempNode::List(node.net()), (Lines{"1.MSG", "2.msg"}));

  // The copy carries the new sender, names the receiver the IN rule gave,
  // and its INTL line keeps the message's origin.
  std::string header = CopyHeader(original, "Archive", 240, 5);
  PutName(header, 0, "Jane Roe");
  EXPECT_EQ(node.Get("2.msg"), header + kPid + kIntl + "\x01TOPT 1\r" +
                                   "\x01MSGID: 2:240/5.1 6b226120\r" +
                                   Notice("Point Seven@2:240/5.7") + "Hi\r" + kVia);

  std::string message = original.substr(0, 190);
  PutName(message, 0, "Jane Roe");
  PutName(message, kToName, "Point Seven");
  EXPECT_EQ(node.Get("1.MSG"), message + kIntl + "\x01TOPT 7\rHi\r" + kVia);
  EXPECT_EQ(node.ActionLog(),
            (Lines{"*    Processing 1.MSG....", "+ Readressed to Point Seven@2:240/5.7",
                   "+ Changed name of sender to Jane Roe", "+ CC sent to Archive@2:240/5.1"}));
}

// Mail the tosser exported before Halvek saw it (Local and Sent) keeps its
// Sent under -S, so it is not sent twice; its copies are new mail and go
// out unsent. Mail not exported yet: the message and its copy alike.
TEST(CarbonCopyTest, CopiesOfExportedMailAreUnsent) {
  struct Case {
    uint16_t attribute, message, copy;
  };
  for (const Case& c :
       {Case{0x0109, 0x0109, 0x0101}, Case{0x0101, 0x0101, 0x0101}, Case{0x0009, 0x0101, 0x0101}}) {
    SCOPED_TRACE(c.attribute);
    ActionNode node;
    node.Route("FLAGS *@* *@* +L -S\r\nCC *@* *@* Archive@2:240/1\r\n");
    std::string original = Message(kIntl + "Hi\r");
    PutWord(original, kAttribute, c.attribute);
    node.Put("1.MSG", original);
    ASSERT_EQ(node.RunFixed().status, 0);
    ASSERT_EQ(TempNode::List(node.net()), (Lines{"1.MSG", "2.msg"}));
    EXPECT_EQ(Word(node.Get("1.MSG"), kAttribute), c.message);
    EXPECT_EQ(Word(node.Get("2.msg"), kAttribute), c.copy);
  }
}

TEST(CarbonCopyTest, EmptyMessageIsCopied) {
  ActionNode node;
  node.Route("CC *@* *@* Archive@2:240/5.1\r\n");
  // No control line at all (numbered 2: an empty 1.MSG is a tosser's
  // high-water mark, which no rule touches): the origin zone is unknown (0), so the INTL line
  // names the zone of MAINAKA; the copy gets the MSGID the message lacks.
  std::string original = Message("");
  node.Put("2.MSG", original);
  ASSERT_EQ(node.RunFixed().status, 0);
  ASSERT_EQ(TempNode::List(node.net()), (Lines{"2.MSG", "3.msg"}));
  EXPECT_EQ(node.Get("3.msg"), CopyHeader(original, "Archive", 240, 5) + kPid +
                                   "\x01INTL 2:240/5 2:240/7\r\x01TOPT 1\r" +
                                   "\x01MSGID: 2:240/5.1 6b226120\r" + Notice("Sysop@0:240/5.0") +
                                   kVia);
  EXPECT_EQ(node.Get("2.MSG"), original.substr(0, 190) + kVia);
}

TEST(CarbonCopyTest, CopiesFollowLeftoversAndGoAboveTheHighestMessage) {
  ActionNode node;
  node.Route(
      "CC *@* Sysop@* First@2:240/5.1\r\n"
      "CC2 *@* Sysop@* Second@2:240/5.2\r\n");
  node.Put("1.MSG", Message(kIntl + "Hi\r"));
  node.Put("2.MSG", Message(kIntl + "Hi\r", "Other"));
  node.Put("4.MSG", Message(kIntl + "Hi\r", "Other"));
  // Copies a stopped run left behind.
  WriteFile(node.net() + "1.MST", "left over 1");
  WriteFile(node.net() + "3.mst", "left over 3");
  ASSERT_EQ(node.RunFixed().status, 0);

  // The run's copies were 4.mst and 5.mst, behind the leftovers; at the end
  // all four became messages behind 4.MSG in the order they were made, and
  // the gap at 3 stayed free.
  ASSERT_EQ(TempNode::List(node.net()),
            (Lines{"1.MSG", "2.MSG", "4.MSG", "5.msg", "6.msg", "7.msg", "8.msg"}));
  EXPECT_EQ(node.Get("5.msg"), "left over 1");
  EXPECT_EQ(node.Get("6.msg"), "left over 3");
  EXPECT_EQ(NameAt(node.Get("7.msg"), kToName), "First");
  EXPECT_EQ(NameAt(node.Get("8.msg"), kToName), "Second");
}

}  // namespace
}  // namespace halvek::testing
