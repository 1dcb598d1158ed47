// FidoNet addresses read in each form the program takes them in, and written.
#include "text/address_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace halvek {
namespace {

std::string Text(const std::optional<FidoAddress>& a) {
  return a.has_value() ? FullAddress(*a) : "-";
}

std::string ZoneText(const std::optional<uint16_t>& zone) {
  return zone.has_value() ? std::to_string(*zone) : "-";
}

std::string ZoneNetText(std::string_view text) {
  uint16_t zone = 0, net = 0;
  if (!LeadingZoneNet(text, &zone, &net)) return "-";
  return std::to_string(zone) + ":" + std::to_string(net);
}

// One text through every reader, side by side, so that where they differ
// shows: a rule's address (ROUTE.HV), this system's address (MAINAKA, AKA),
// the zone and the zone and net at the start of this system's address as
// written (the INTL line's origin, the address of a network), and the zone
// of an address in a control line (INTL, MSGID, REPLYTO). "-" is none.
TEST(AddressTextTest, EveryFormReadsItsOwnTexts) {
  const struct {
    const char* text;
    const char* pattern;
    const char* system;
    const char* zone;
    const char* zoneNet;
    uint16_t lineZone;
  } cases[] = {
      {"2:240/5", "2:240/5.0", "2:240/5.0", "2", "2:240", 2},
      {"2:240/5.7", "2:240/5.7", "2:240/5.7", "2", "2:240", 2},
      // A rule may end its address in "." (point 0), a system may not.
      {"2:240/5.", "2:240/5.0", "-", "2", "2:240", 2},
      // "*" only in a rule, for the whole address or any part.
      {"*", "65535:65535/65535.65535", "-", "-", "-", 0},
      {"*:*/*.*", "65535:65535/65535.65535", "-", "-", "-", 0},
      {"1:*/5.*", "1:65535/5.65535", "-", "1", "-", 1},
      {"65535:65535/65535.65535", "65535:65535/65535.65535", "65535:65535/65535.65535", "65535",
       "65535:65535", 65535},
      // A domain only in this system's address; it is no part of the words.
      {"2:240/5@fidonet", "-", "2:240/5.0", "2", "2:240", 2},
      {"21:1/100.0@fsxnet", "-", "21:1/100.0", "21", "21:1", 21},
      {"2:240/5@", "-", "-", "2", "2:240", 2},
      {"2:240/5@a@b", "-", "-", "2", "2:240", 2},
      {"2:240/5@fido net", "-", "-", "2", "2:240", 2},
      // Zone 0 names no system.
      {"0:240/5", "0:240/5.0", "-", "0", "0:240", 0},
      // The start of an address is read without what follows it; a control
      // line's zone needs only its ':'.
      {"2:240", "-", "-", "2", "-", 2},
      {"2:/5", "-", "-", "2", "-", 2},
      {"2:240/5.7.1", "-", "-", "2", "2:240", 2},
      {"2:240/5 1:105/42", "-", "-", "2", "2:240", 2},
      // Only a control line's zone is read as a tosser reads a number:
      // blanks in front, a sign, a value taken modulo 65536.
      {" 2:240/5", "-", "-", "-", "-", 2},
      {"+2:240/5", "-", "-", "-", "-", 2},
      {"-1:240/5", "-", "-", "-", "-", 65535},
      {"70000:1/1", "-", "-", "-", "-", 4464},
      {"4294967296:1/1", "-", "-", "-", "-", 0},
      {"65536:1/1", "-", "-", "-", "-", 0},
      {"0002:00240/005.07", "2:240/5.7", "2:240/5.7", "2", "2:240", 2},
      {"2:240/5.65536", "-", "-", "2", "2:240", 2},
      {"2*:1/1", "-", "-", "-", "-", 0},
      {"**:1/1", "-", "-", "-", "-", 0},
      {"2:240/5*", "-", "-", "2", "2:240", 2},
      {"2:240/.5", "-", "-", "2", "2:240", 2},
      {"2:240/5.x", "-", "-", "2", "2:240", 2},
      {":240/5", "-", "-", "-", "-", 0},
      {"a@2:240/5", "-", "-", "-", "-", 0},
      {"fido", "-", "-", "-", "-", 0},
      {"", "-", "-", "-", "-", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(Text(ReadAddress(c.text, AddressForm::kPattern)), c.pattern);
    EXPECT_EQ(Text(ReadAddress(c.text, AddressForm::kSystem)), c.system);
    EXPECT_EQ(IsSystemAddress(c.text), std::string(c.system) != "-");
    EXPECT_EQ(ZoneText(LeadingZone(c.text)), c.zone);
    EXPECT_EQ(ZoneNetText(c.text), c.zoneNet);
    EXPECT_EQ(ControlLineZone(c.text), c.lineZone);
  }
}

// TOPT and FMPT carry a point as a control line writes a number.
TEST(AddressTextTest, ControlLineNumbers) {
  const std::pair<const char*, uint16_t> cases[] = {
      {"7", 7},          {"  7", 7}, {"+7", 7}, {"-1", 65535}, {"65536", 0}, {"2147483647", 65535},
      {"2147483648", 0}, {"7 ", 0},  {"7x", 0}, {"", 0},       {"-", 0},     {" ", 0},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(ControlLineNumber(text), value) << text;
}

// Every written form of a few addresses; a rule's address as the rule
// check lists it reads back as the same words.
TEST(AddressTextTest, WrittenForms) {
  const struct {
    FidoAddress a;
    const char* full;
    const char* zoneNetNode;
    const char* pattern;
    const char* msgId;
  } cases[] = {
      {{2, 240, 5, 0}, "2:240/5.0", "2:240/5", "2:240/5.0", "2:240/5"},
      {{0, 240, 5, 7}, "0:240/5.7", "0:240/5", "0:240/5.7", "240/5.7"},
      {{65535, 65535, 5, 65535}, "65535:65535/5.65535", "65535:65535/5", "*:*/5.*", "-1/5"},
      {kAnyAddress, "65535:65535/65535.65535", "65535:65535/65535", "*", "-1/-1"},
      // A MSGID value reads every word as a signed 16-bit number.
      {{1, 40000, 32768, 32767},
       "1:40000/32768.32767",
       "1:40000/32768",
       "1:40000/32768.32767",
       "1:-25536/-32768.32767"},
      {{32768, 1, 2, 3}, "32768:1/2.3", "32768:1/2", "32768:1/2.3", "1/2.3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.full);
    EXPECT_EQ(FullAddress(c.a), c.full);
    EXPECT_EQ(ZoneNetNode(c.a.zone, c.a.net, c.a.node), c.zoneNetNode);
    EXPECT_EQ(PatternText(c.a), c.pattern);
    EXPECT_EQ(MsgIdAddress(c.a.zone, c.a.net, c.a.node, c.a.point, ""), c.msgId);
    EXPECT_EQ(Text(ReadAddress(PatternText(c.a), AddressForm::kPattern)), c.full);
  }
  // A domain brings the point along, .0 included.
  EXPECT_EQ(MsgIdAddress(2, 240, 5, 0, "fidonet"), "2:240/5.0@fidonet");
  EXPECT_EQ(MsgIdAddress(65535, 1, 1, 65535, "d"), "1/1.-1@d");
}

}  // namespace
}  // namespace halvek
