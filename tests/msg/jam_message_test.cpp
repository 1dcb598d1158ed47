// A JAM header seen as a stored message and turned back: what the rules did
// not touch keeps its bytes, what they changed lands in its subfield or
// attribute, and this system's TRACE is told by its address.
#include "msg/jam_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msg/jam_codec.h"
#include "msg/jam_records.h"
#include "msg/kludge.h"
#include "support/jam_fixture.h"

namespace halvek::testing {
namespace {
namespace attr = jam::attr;
namespace field = jam::field;

const std::vector<std::string> kNoAkas;
const std::vector<std::string> kOwnVia = {OwnViaKeyword("2:240/5")};

struct Seen {
  JamMessageHeader header;
  JamSeen seen;
  WorkingCopy copy;
};

Seen See(JamMessageHeader header, std::string_view body) {
  Seen s{std::move(header), {}, {}};
  s.seen = SeeJamMessage(s.header, "2:240/5", kNoAkas);
  EXPECT_TRUE(AllocateText(s.copy.text).ok());
  EXPECT_TRUE(JamToWorkingCopy(s.seen, body, s.copy).ok());
  return s;
}

TEST(JamMessageTest, UntouchedMessageTurnsBackAsItWas) {
  JamMessageHeader h = JamHeaderTo("A Receiver With A Name Longer Than Any Header Field", 0);
  h.fixed.attribute = attr::kTypeNet | attr::kSent | attr::kDirect | attr::kImmediate;
  h.subfields.push_back({field::kMsgId, 0, "2:250/10 5e000001"});
  h.subfields.push_back({field::kFtsKludge, 0, "TZUTC: 0100"});
  h.subfields.push_back({field::kFlags, 0, "KFS"});
  Seen s = See(h, "Body\r");
  EXPECT_EQ(s.copy.envelope.toName,
            std::string("A Receiver With A Name Longer Than Any ").substr(0, 35));
  EXPECT_TRUE(s.copy.envelope.immediate);
  EXPECT_EQ(s.copy.header.attribute, kAttributeSent);
  EXPECT_EQ(TextBytes(s.copy.text),
            "\x01MSGID: 2:250/10 5e000001\r\x01"
            "FLAGS KFS\rBody\r");
  const JamChange c = JamFromWorkingCopy(s.header, s.seen, "Body\r", s.copy, kOwnVia, "");
  EXPECT_FALSE(c.headerChanged);
  EXPECT_FALSE(c.textChanged);
  EXPECT_EQ(EncodeJamMessageHeader(c.header), EncodeJamMessageHeader(h));
  EXPECT_EQ(c.text, "Body\r");
}

TEST(JamMessageTest, ImmediateIsTheAttributeNotAFlagsWord) {
  struct Case {
    const char* flags;  // the FLAGS subfield, or none
    uint32_t attribute;
    bool immediate;  // what the rules make of the mark
    const char* flagsAfter;
    uint32_t attributeAfter;
  };
  const Case cases[] = {
      {nullptr, 0, true, nullptr, attr::kImmediate},
      {"DIR", 0, true, "DIR", attr::kImmediate},
      {"DIR IMM", 0, false, "DIR", 0},
      {"IMM", 0, false, nullptr, 0},
      {nullptr, attr::kImmediate, false, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags ? c.flags : "(none)");
    JamMessageHeader h = JamHeaderTo("Sysop", c.attribute);
    if (c.flags) h.subfields.push_back({field::kFlags, 0, c.flags});
    Seen s = See(h, "");
    ASSERT_TRUE(SetImmediate(s.copy.text, c.immediate).ok());
    s.copy.envelope.immediate = c.immediate;
    const JamChange out = JamFromWorkingCopy(s.header, s.seen, "", s.copy, kOwnVia, "");
    const std::string* flags = out.header.Find(field::kFlags);
    EXPECT_EQ(flags ? *flags : "<none>", c.flagsAfter ? c.flagsAfter : "<none>");
    EXPECT_EQ(out.header.fixed.attribute & attr::kImmediate, c.attributeAfter);
  }
}

TEST(JamMessageTest, AnAppendedViaLineBecomesNoText) {
  Seen s = See(JamHeaderTo("Sysop", 0), "Body\r");
  ASSERT_TRUE(AppendOwnVia(s.copy.text, "2:240/5").ok());
  const JamChange c = JamFromWorkingCopy(s.header, s.seen, "Body\r", s.copy, kOwnVia,
                                         "20270105102030"
                                         "2:240/5");
  EXPECT_FALSE(c.textChanged);
  EXPECT_TRUE(c.headerChanged);
  ASSERT_NE(c.header.Find(field::kTrace), nullptr);
  EXPECT_EQ(*c.header.Find(field::kTrace),
            "20270105102030"
            "2:240/5");
}

TEST(JamMessageTest, OwnTraceIsToldByItsAddress) {
  const std::vector<std::string> akas = {"21:1/100"};
  struct Case {
    const char* trace;
    bool own;
  };
  for (const Case& c : {Case{"20270105102030"
                             "2:240/5",
                             true},
                        Case{"2:240/5", true},
                        Case{"20270105102030"
                             "2:240/5@fidonet",
                             true},
                        Case{"20270105102030"
                             "21:1/100",
                             true},
                        Case{"20270105102030"
                             "2:240/5.1",
                             false},
                        Case{"20270105102030"
                             "2:240/50",
                             false},
                        Case{"", false}}) {
    EXPECT_EQ(IsOwnTrace(c.trace, "2:240/5", akas), c.own) << c.trace;
  }
}

}  // namespace
}  // namespace halvek::testing
