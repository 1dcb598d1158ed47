// Reading and writing message files and the Envelope, on a temporary netmail
// directory with the real file system.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "msg/kludge.h"
#include "msg/message.h"
#include "run/exit.h"
#include "run/msg_run.h"
#include "support/node.h"

namespace halvek {
namespace {

using namespace std::string_literals;
using testing::KeepsInvariant;
using testing::MakeMessage;
using testing::MsgRun;
using testing::MsgSpec;
using testing::Word;

// Builds a whole message file, header and text. With nul false no NUL follows the text, so the
// file ends with the text's last byte.
std::string Message(std::string text, bool nul = true) {
  MsgSpec spec;
  spec.text = std::move(text);
  spec.terminatingNul = nul;
  return MakeMessage(spec);
}

TEST(ReadMessageTest, HeaderOnlyGivesAnEmptyText) {
  MsgRun m;
  m.PutMessage("1.MSG", Message("", false));
  ASSERT_TRUE(m.Read());
  const Envelope& e = m.run.msg.envelope;
  EXPECT_EQ(m.run.msg.text.length, 0u);
  EXPECT_EQ(e.fromName, "John Doe");
  EXPECT_EQ(e.toName, "Sysop");
  EXPECT_EQ(e.origNet, 240);
  EXPECT_EQ(e.origNode, 7);
  EXPECT_EQ(e.destNode, 5);
  EXPECT_EQ(e.origZone + e.destZone + e.origPoint + e.destPoint, 0);
  EXPECT_FALSE(e.immediate);
  EXPECT_TRUE(KeepsInvariant(m.run.msg.text));
}

// A Via line of this system names MAINAKA or an AKA exactly, followed by
// " Halvek"; any of the message's Via lines may be it, not only the last.
TEST(ReadMessageTest, OwnViaLineOfAnyConfiguredAddress) {
  MsgRun m;
  m.run.config.own.akas = {"21:1/100", "1:2/3@fidonet"};
  const std::string other = "\x01Via 1:1/1 Tosser 1.0\r";
  const struct {
    std::string text;
    bool own;
  } cases[] = {
      {"\x01Via 2:240/5 Halvek V0.93\xE1\rHi\r", true},
      {"Hi\r\x01Via 21:1/100 Halvek V0.93\xE1\r" + other, true},
      {other + "\x01Via 1:2/3@fidonet Halvek V0.93\xE1\r" + other, true},
      {"Hi\r\x01Via 21:1/1000 Halvek V0.93\xE1\r", false},
      {"Hi\r\x01Via 21:1/100.5 Halvek V0.93\xE1\r", false},
      {"Hi\r\x01Via 1:2/3 Halvek V0.93\xE1\r", false},
      {"Hi\r\x01Via 21:1/100 Other V1\r", false},
      {"Hi\r\x01Via  21:1/100 Halvek V0.93\xE1\r", false},
      {"Hi\r" + other, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    m.PutMessage("2.msg", Message(c.text));
    ASSERT_TRUE(m.Read());
    EXPECT_EQ(m.run.msg.ownVia, c.own);
  }
  // Without the AKA entries, only MAINAKA's line counts.
  m.run.config.own.akas.clear();
  m.PutMessage("2.msg", Message("Hi\r\x01Via 21:1/100 Halvek V0.93\xE1\r"));
  ASSERT_TRUE(m.Read());
  EXPECT_FALSE(m.run.msg.ownVia);
}

TEST(ReadMessageTest, TextRunsToItsFirstNulAtAnySizeUpTo16MiB) {
  MsgRun m;
  const std::string via = "\x01Via 2:240/5 Halvek V0.93\xE1\r";
  // Text size, where its first NUL stands (npos: none), whether this
  // system's Via line leads it, and whether it is read.
  struct Case {
    size_t size, nulAt;
    bool ownVia, read;
  };
  const size_t none = std::string::npos;
  // First the sizes around the first buffer's end (a file of exactly the
  // buffer's size, one byte more, the header's size more), then longer ones.
  for (Case c :
       {Case{kTextBufferStart - 191, none, false, true},
        Case{kTextBufferStart - 189, none, false, true}, Case{kTextBufferStart, none, false, true},
        Case{10, 9, false, true}, Case{64001, none, false, true}, Case{70000, 500, false, true},
        Case{70000, 69999, false, true}, Case{kTextBufferStart - 190, none, false, true},
        Case{size_t{1} << 20, none, false, true}, Case{kMaxText, none, false, true},
        Case{kMaxText + 1, none, false, false}, Case{kMaxText + 1, kMaxText, false, true},
        Case{kMaxText + 100, none, true, true}, Case{kMaxWrittenText + 1, none, true, false}}) {
    SCOPED_TRACE(c.size);
    std::string text(c.size, 'a');
    for (size_t i = 0; i < c.size; i += 97) text[i] = static_cast<char>('a' + i % 23);
    if (c.ownVia) text.replace(0, via.size(), via);
    if (c.nulAt != none) text[c.nulAt] = '\0';
    m.PutMessage("2.msg", Message(text, false));
    m.console.screen.clear();
    ASSERT_EQ(m.Read(), c.read);
    if (!c.read) {
      EXPECT_EQ(m.console.screen, "   Error: 2.msg is too long to be a message, skipped!\n");
      EXPECT_EQ(testing::ReadFile(m.Path("2.msg")), Message(text, false));
      continue;
    }
    const size_t want = std::min(c.size, c.nulAt);
    const MsgText& t = m.run.msg.text;
    ASSERT_EQ(t.length, want);
    EXPECT_TRUE(TextBytes(t) == std::string_view(text).substr(0, want));
    EXPECT_TRUE(KeepsInvariant(t));
  }
  // A short message after the long ones: nothing of them is left behind.
  m.PutMessage("3.msg", Message("Hi"));
  ASSERT_TRUE(m.Read());
  EXPECT_EQ(TextBytes(m.run.msg.text), "Hi");
  ASSERT_TRUE(AppendText(m.run.msg.text, "!").ok());
  EXPECT_EQ(TextBytes(m.run.msg.text), "Hi!");
  EXPECT_TRUE(KeepsInvariant(m.run.msg.text));
}

TEST(ReadMessageTest, TooShortFileIsReportedAndLeftAlone) {
  for (size_t size : {size_t{0}, size_t{189}}) {
    SCOPED_TRACE(size);
    MsgRun m;
    m.run.tables.header.logPath.assign(m.Path("halvek.log"));
    m.run.tables.header.logEnabled = 1;
    SyncLog(m.run);
    const std::string bytes(size, 'q');
    m.PutMessage("7.MSG", bytes, 123456789);
    m.console.Write("   Processing: 7.MSG...");
    EXPECT_FALSE(m.Read());
    EXPECT_EQ(m.console.screen,
              "   Processing: 7.MSG...\n   Error: 7.MSG is too short to be a message, skipped!\n");
    EXPECT_EQ(m.console.pieces.back().color, 12);
    EXPECT_EQ(testing::ReadFile(m.Path("7.MSG")), bytes);
    EXPECT_EQ(testing::MTime(m.Path("7.MSG")), 123456789);
    const std::string log = testing::ReadFile(m.Path("halvek.log"));
    EXPECT_NE(log.find("! "), std::string::npos) << log;
    EXPECT_NE(log.find("Error: 7.MSG is too short to be a message, skipped!\n"), std::string::npos)
        << log;
  }
}

// Another program removed the message after the directory search: it is
// reported as gone and the run goes on.
TEST(ReadMessageTest, MissingFileIsGoneNotFatal) {
  MsgRun m;
  m.run.current.fileName = "9.MSG";
  EXPECT_FALSE(m.Read());
}

struct EnvelopeCase {
  const char* name;
  std::string text;
  uint16_t origZone, destZone, origPoint, destPoint;
  bool immediate;
};
// Cases are shown by name in test listings.
void PrintTo(const EnvelopeCase& c, std::ostream* os) { *os << c.name; }

class EnvelopeTest : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(EnvelopeTest, FromControlLines) {
  const EnvelopeCase& c = GetParam();
  MsgRun m;
  std::string bytes = Message(c.text);
  // Zone words in the file that the Envelope must not take.
  bytes[176] = 9;
  bytes[178] = 8;
  m.PutMessage("1.MSG", bytes);
  ASSERT_TRUE(m.Read());
  const Envelope& e = m.run.msg.envelope;
  EXPECT_EQ(e.origZone, c.origZone);
  EXPECT_EQ(e.destZone, c.destZone);
  EXPECT_EQ(e.origPoint, c.origPoint);
  EXPECT_EQ(e.destPoint, c.destPoint);
  EXPECT_EQ(e.immediate, c.immediate);
  // Net and node come from the header, never from INTL.
  EXPECT_EQ(e.destNet, 240);
  EXPECT_EQ(e.destNode, 5);
  const bool intl = !FindKludge(m.run.msg.text, "INTL").empty();
  EXPECT_EQ(m.run.msg.header.destZone, intl ? c.destZone : 9);
  EXPECT_EQ(m.run.msg.header.origZone, intl ? c.origZone : 8);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, EnvelopeTest,
    ::testing::Values(
        EnvelopeCase{"Intl", "\x01INTL 2:240/5 1:105/42\rHi", 1, 2, 0, 0, false},
        EnvelopeCase{"IntlBeatsMsgid", "\x01MSGID: 3:1/1 1234abcd\r\x01INTL 2:9/9 1:8/8\r", 1, 2, 0,
                     0, false},
        EnvelopeCase{"IntlWithoutBlank", "\x01INTL 2:240/5\r", 0, 2, 0, 0, false},
        EnvelopeCase{"IntlTwoBlanks", "\x01INTL 2:240/5  1:105/42\r", 1, 2, 0, 0, false},
        EnvelopeCase{"Msgid", "\x01MSGID: 2:240/5 1a2b3c4d\r", 2, 0, 0, 0, false},
        EnvelopeCase{"MsgidBeatsReplyto", "\x01REPLYTO: 4:1/1\r\x01MSGID: 2:240/5 1a2b\r", 2, 0, 0,
                     0, false},
        EnvelopeCase{"Replyto", "\x01REPLYTO: 4:1/1 UUCP\r", 4, 0, 0, 0, false},
        EnvelopeCase{"MsgidNeedsItsColon", "\x01MSGID 2:240/5 1a2b\r", 0, 0, 0, 0, false},
        EnvelopeCase{"MsgidWithoutZone", "\x01MSGID: 240/5 1a2b\r", 0, 0, 0, 0, false},
        EnvelopeCase{"NoZoneLines", "Hi\r", 0, 0, 0, 0, false},
        EnvelopeCase{"Points", "\x01TOPT 3\r\001FMPT 4\r\x01TOPT 6\r", 0, 0, 4, 6, false},
        EnvelopeCase{"PointNotANumber", "\x01TOPT x\r\001FMPT 4a\r", 0, 0, 0, 0, false},
        EnvelopeCase{"PointLeadingBlank", "\x01TOPT  7\r", 0, 0, 0, 7, false},
        EnvelopeCase{"FlagsImm", "\001FLAGS DIR IMM\r", 0, 0, 0, 0, true},
        EnvelopeCase{"FlagsWithoutImm", "\001FLAGS DIR\r", 0, 0, 0, 0, false},
        EnvelopeCase{"FlagsImmInAnEarlierLine", "\001FLAGS IMM\r\001FLAGS DIR\r", 0, 0, 0, 0, true},
        EnvelopeCase{"FlagsImmOnlyAsAWord", "\001FLAGS XIMMY\r", 0, 0, 0, 0, false},
        EnvelopeCase{"LowerCaseIntl", "\x01intl 2:240/5 1:105/42\r", 0, 0, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EnvelopeNames, FieldWithoutNulStaysInTheField) {
  MsgRun m;
  std::string bytes = Message("");
  std::memset(bytes.data(), 'F', 36);
  std::memset(bytes.data() + 36, 'T', 36);
  m.PutMessage("1.MSG", bytes);
  ASSERT_TRUE(m.Read());
  EXPECT_EQ(m.run.msg.envelope.fromName, std::string(36, 'F'));
  EXPECT_EQ(m.run.msg.envelope.toName, std::string(36, 'T'));
}

TEST(StoreEnvelopeTest, NamesAreCutAndZeroPadded) {
  MsgRun m;
  m.PutMessage("1.MSG", Message("\x01INTL 2:240/5 1:105/42\r"));
  ASSERT_TRUE(m.Read());
  MsgHeader before = m.run.msg.header;
  Envelope& e = m.run.msg.envelope;
  e.fromName = std::string(40, 'N');
  e.toName = "Al";
  e.origNet = 1;
  e.destNet = 2;
  e.origNode = 3;
  e.destNode = 4;
  e.origZone = e.destZone = e.origPoint = e.destPoint = 77;
  StoreEnvelope(m.run.msg);
  const MsgHeader& h = m.run.msg.header;
  EXPECT_EQ(std::string(h.fromUserName, 36), std::string(35, 'N') + '\0');
  EXPECT_EQ(std::string(h.toUserName, 36), "Al" + std::string(34, '\0'));
  EXPECT_EQ(std::memcmp(h.subject, before.subject, sizeof h.subject), 0);
  EXPECT_EQ(h.origNet, 1);
  EXPECT_EQ(h.destNet, 2);
  EXPECT_EQ(h.origNode, 3);
  EXPECT_EQ(h.destNode, 4);
  EXPECT_EQ(h.destZone, 2);
  EXPECT_EQ(h.origZone, 1);
  EXPECT_EQ(h.destPoint, before.destPoint);
  EXPECT_EQ(h.attribute, before.attribute);
}

TEST(WriteMessageTest, WritesHeaderAndTextWithTheOldTime) {
  MsgRun m;
  MsgSpec spec;
  spec.from = "A very long sender name";
  spec.text = "\x01INTL 2:240/5 1:105/42\rHello\r";
  std::string original = MakeMessage(spec);
  m.PutMessage("12.msg", original, 1234567890);
  ASSERT_TRUE(m.Read());
  // Reading alone changes nothing on disk, zones from INTL included.
  EXPECT_EQ(testing::ReadFile(m.Path("12.msg")), original);

  m.run.msg.envelope.fromName = "Bo";
  StoreEnvelope(m.run.msg);
  const std::string via = "\r\x01Via 2:240/5 Halvek V0.93\xE1\r";
  ASSERT_TRUE(AppendText(m.run.msg.text, via).ok());
  ASSERT_EQ(m.Write(), 0);

  const std::string bytes = testing::ReadFile(m.Path("12.msg"));
  ASSERT_EQ(bytes.size(), 190 + spec.text.size() + via.size());
  EXPECT_EQ(bytes.substr(0, 36), "Bo" + std::string(34, '\0'));
  EXPECT_EQ(bytes.substr(36, 154),
            original.substr(36, 140) + "\x02\0\x01\0"s + original.substr(180, 10));
  EXPECT_EQ(Word(bytes, 176), 2);
  EXPECT_EQ(Word(bytes, 178), 1);
  EXPECT_EQ(bytes.substr(190), spec.text + via);
  EXPECT_EQ(bytes.find('\0', 190), std::string::npos);
  EXPECT_EQ(testing::MTime(m.Path("12.msg")), 1234567890);
  // The message keeps its name and no temporary file is left.
  EXPECT_EQ(m.dir.Names(), std::vector<std::string>{"12.msg"});
}

TEST(WriteMessageTest, FailureIsFatalAndLeavesTheMessage) {
  // The file system refuses the new contents.
  class FailingReplace final : public EnvWrapper {
   public:
    FailingReplace() : EnvWrapper(*DefaultEnv()) {}
    IoError ReplaceFileIn(const Dir&, std::string_view, std::string_view, const FileTime*, uint32_t,
                          const FileInfo*, const FileOwner*) override {
      return EIO;
    }
  } env;
  MsgRun m(env);
  const std::string original = Message("Hi");
  m.PutMessage("1.MSG", original);
  ASSERT_TRUE(m.Read());
  ASSERT_TRUE(AppendText(m.run.msg.text, "more").ok());
  EXPECT_EQ(m.Write(), EIO);
  EXPECT_EQ(testing::ReadFile(m.Path("1.MSG")), original);
}

// A buffer that cannot grow is a failure of its own kind, returned, and the
// text stays as it was. (AddressSanitizer ends the program on such a
// request instead of failing it.)
#if defined(__SANITIZE_ADDRESS__)
#define HALVEK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALVEK_ASAN 1
#endif
#endif
TEST(ReserveTextTest, MemoryThatRunsOutIsReturnedAndKeepsTheText) {
#if defined(HALVEK_ASAN)
  GTEST_SKIP() << "the sanitizer refuses the request itself";
#else
  MsgText t;
  ASSERT_TRUE(AllocateText(t).ok());
  ASSERT_TRUE(SetText(t, "Hi\r").ok());
  const Status s = ReserveText(t, SIZE_MAX / 2);
  EXPECT_EQ(s.kind(), Status::kNoMemory);
  EXPECT_EQ(s.error(), ENOMEM);
  EXPECT_EQ(t.capacity, kTextBufferStart);
  EXPECT_EQ(TextBytes(t), "Hi\r");
#endif
}

}  // namespace
}  // namespace halvek
