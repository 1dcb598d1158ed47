// A node in two networks through the real binary: MAINAKA 2:240/5 and
// AKA 21:1/100. Each message and each copy is marked with the address of
// the network it goes to, and a later run knows either mark as its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/action_node.h"

namespace halvek::testing {
namespace {

using Lines = std::vector<std::string>;

std::string Via(const std::string& address) {
  return "\r\x01Via " + address + " Halvek V0.93\xE1\r";
}

// A message from `from` at `origNet`/`origNode` to Sysop at
// `destNet`/`destNode` with `text`.
std::string Mail(const std::string& from, uint16_t origNet, uint16_t origNode, uint16_t destNet,
                 uint16_t destNode, const std::string& text) {
  MsgSpec spec;
  spec.from = from;
  spec.origNet = origNet;
  spec.origNode = origNode;
  spec.destNet = destNet;
  spec.destNode = destNode;
  spec.text = text;
  return MakeMessage(spec);
}

size_t Count(const std::string& bytes, const std::string& part) {
  size_t n = 0;
  for (size_t at = bytes.find(part); at != std::string::npos; at = bytes.find(part, at + 1)) ++n;
  return n;
}

TEST(AkaTest, EachMessageAndCopyCarriesTheAddressOfItsNetwork) {
  ActionNode node;
  node.WriteConfig("AKA 21:1/100\r\n");
  node.Route(
      "IN Sysop@*:1/100 Sysop@21:1/100.7\r\n"
      "IN Sysop@*:240/5 Sysop@2:240/5.7\r\n"
      "CC Ann@* *@* Archive@2:240/1\r\n"
      "CC *@2:240/7 *@* Archive@21:1/1\r\n");
  // Zone-21 mail with its INTL line, zone-2 mail, and zone-21 mail that
  // tells no zone at all.
  node.Put("1.MSG", Mail("Ann", 1, 2, 1, 100, "\x01INTL 21:1/100 21:1/2\rHello\r"));
  node.Put("2.MSG", Mail("John Doe", 240, 7, 240, 5, "\x01INTL 2:240/5 2:240/7\rHello\r"));
  node.Put("3.MSG", Mail("Bob", 1, 2, 1, 100, "Hello\r"));
  RunResult r = node.RunFixed();
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(TempNode::List(node.net()), (Lines{"1.MSG", "2.MSG", "3.MSG", "4.msg", "5.msg"}));

  // Readdressed inside zone 21, inside zone 2; the message without a zone
  // takes zone 21 for its INTL origin, from the address of its network.
  EXPECT_EQ(node.Body("1.MSG"), "\x01INTL 21:1/100 21:1/2\r\x01TOPT 7\rHello\r" + Via("21:1/100"));
  EXPECT_EQ(node.Body("2.MSG"), "\x01INTL 2:240/5 2:240/7\r\x01TOPT 7\rHello\r" + Via("2:240/5"));
  EXPECT_EQ(node.Body("3.MSG"), "\x01INTL 21:1/100 21:1/2\r\x01TOPT 7\rHello\r" + Via("21:1/100"));
  // The copy of the zone-21 message goes to zone 2 and the other way round:
  // each copy names the address of its own network, once.
  const std::string toZone2 = node.Body("4.msg"), toZone21 = node.Body("5.msg");
  EXPECT_NE(toZone2.find("\x01INTL 2:240/1 21:1/2\r"), std::string::npos) << toZone2;
  EXPECT_TRUE(toZone2.ends_with(Via("2:240/5"))) << toZone2;
  EXPECT_NE(toZone21.find("\x01INTL 21:1/1 2:240/7\r"), std::string::npos) << toZone21;
  EXPECT_TRUE(toZone21.ends_with(Via("21:1/100"))) << toZone21;
  for (const std::string& name : TempNode::List(node.net()))
    EXPECT_EQ(Count(node.Get(name), "\x01Via "), 1u) << name;

  // A second run knows both marks: nothing is written, nothing logged as
  // processed.
  const Lines log = node.ActionLog();
  std::vector<std::string> before;
  for (const std::string& name : TempNode::List(node.net())) before.push_back(node.Get(name));
  ASSERT_EQ(node.Run({}, "2026-12-17 11:00:00").status, 0);
  std::vector<std::string> after;
  for (const std::string& name : TempNode::List(node.net())) after.push_back(node.Get(name));
  EXPECT_EQ(after, before);
  EXPECT_EQ(node.ActionLog(), log);

  // --forget takes out the mark of either address.
  RunResult forget = node.Run({"--forget", "1.MSG", "2.MSG"});
  ASSERT_EQ(forget.status, 0) << forget.out << forget.err;
  EXPECT_EQ(node.Body("1.MSG").find("\x01Via "), std::string::npos);
  EXPECT_EQ(node.Body("2.MSG").find("\x01Via "), std::string::npos);

  // The rule check lists the AKA behind MAINAKA.
  RunResult check = node.Run({"--check"});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("   MAINAKA     2:240/5\n   AKA         21:1/100\n   MSGRENUM"),
            std::string::npos)
      << check.out;
}

// Two AKAs in zone 21: mail to the net of one takes that one, mail to
// another net of the zone the first written; mail to a zone without an
// address of this system takes MAINAKA.
TEST(AkaTest, TheAddressInTheSameNetElseTheFirstOfTheZone) {
  ActionNode node;
  node.WriteConfig("AKA 21:1/100\r\nAKA 21:3/300\r\n");
  node.Route(
      "IN Sysop@*:3/300 Sysop@21:3/300.1\r\n"
      "FLAGS *@* *@21:5/5 +K\r\n"
      "FLAGS *@* *@1:1/1 +K\r\n");
  node.Put("1.MSG", Mail("Ann", 1, 2, 3, 300, "\x01INTL 21:3/300 21:1/2\rHello\r"));
  node.Put("2.MSG", Mail("Ann", 1, 2, 5, 5, "\x01INTL 21:5/5 21:1/2\rHello\r"));
  node.Put("3.MSG", Mail("Ann", 1, 2, 1, 1, "\x01INTL 1:1/1 21:1/2\rHello\r"));
  ASSERT_EQ(node.RunFixed().status, 0);
  EXPECT_TRUE(node.Body("1.MSG").ends_with(Via("21:3/300"))) << node.Body("1.MSG");
  EXPECT_TRUE(node.Body("2.MSG").ends_with(Via("21:1/100"))) << node.Body("2.MSG");
  EXPECT_TRUE(node.Body("3.MSG").ends_with(Via("2:240/5"))) << node.Body("3.MSG");
}

}  // namespace
}  // namespace halvek::testing
