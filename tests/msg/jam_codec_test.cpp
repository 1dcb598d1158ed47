// The records of a JAM base read from bytes and written back, the refusal of
// cut and hostile bytes, and the CRC of a name.
#include "msg/jam_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "msg/jam_crc.h"
#include "msg/jam_records.h"

namespace halvek {
namespace {

// The first message header of a base CrashMail II 1.7 created by tossing
// netmail from Hanna Sender at 2:250/10 to Sysop at 2:240/5, as it wrote it.
const std::string kCrashMailHeader(
    "\x4a\x41\x4d\x00\x01\x00\x00\x00\x75\x00\x00\x00\x00\x00\x00\x00\xaa\xb8\x58\x55\xff\xff\xff"
    "\xff\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\xbe\x76\x3c\x6b\x00\x00\x00\x00\xbe\x76\x3c\x6b\x01\x00\x00\x00\x14\x00\x00"
    "\x02\x00\x00\x00\x00\x00\x00\x00\x00"
    "\xde\x00\x00\x00\xff\xff\xff\xff\x00\x00\x00\x00\x02\x00\x00\x00\x0c\x00\x00\x00\x48\x61\x6e"
    "\x6e\x61\x20\x53\x65\x6e\x64\x65\x72"
    "\x03\x00\x00\x00\x05\x00\x00\x00\x53\x79\x73\x6f\x70\x06\x00\x00\x00\x14\x00\x00\x00\x53\x74"
    "\x72\x65\x73\x73\x20\x54\x30\x30\x30"
    "\x30\x30\x31\x20\x73\x79\x73\x6f\x70\x00\x00\x00\x00\x08\x00\x00\x00\x32\x3a\x32\x35\x30\x2f"
    "\x31\x30\x01\x00\x00\x00\x07\x00\x00"
    "\x00\x32\x3a\x32\x34\x30\x2f\x35\x04\x00\x00\x00\x11\x00\x00\x00\x32\x3a\x32\x35\x30\x2f\x31"
    "\x30\x20\x35\x65\x30\x30\x30\x30\x30"
    "\x31",
    76 + 0x75);

std::string BaseHeaderBytes(uint32_t baseMsgNum = 1) {
  JamBaseHeader base{};
  std::memcpy(base.signature, jam::kSignature, 4);
  base.baseMsgNum = baseMsgNum;
  return JamRecordBytes(base);
}

JamMessageHeader Header(std::string_view to, uint32_t textOffset, uint32_t textLength) {
  JamMessageHeader h;
  std::memcpy(h.fixed.signature, jam::kSignature, 4);
  h.fixed.revision = jam::kRevision;
  h.fixed.offset = textOffset;
  h.fixed.txtLen = textLength;
  h.fixed.attribute = jam::attr::kTypeNet | jam::attr::kLocal;
  h.subfields = {{jam::field::kSenderName, 0, "Hanna Sender"},
                 {jam::field::kReceiverName, 0, std::string(to)},
                 {jam::field::kSubject, 0, ""},
                 {jam::field::kDAddress, 0, "2:240/5.7"}};
  return h;
}

TEST(JamNameCrcTest, KnownValuesAndTheCaseOfAToZOnly) {
  // The register as it stands, not inverted: an empty name leaves the seed,
  // and a name's CRC is the inverse of the usual CRC-32's (cbf43926 for
  // "123456789").
  EXPECT_EQ(JamNameCrc(""), 0xffffffffu);
  EXPECT_EQ(JamNameCrc("123456789"), ~0xcbf43926u);
  EXPECT_EQ(JamNameCrc("SYSOP"), JamNameCrc("sysop"));
  EXPECT_EQ(JamNameCrc("Olga Node"), JamNameCrc("olga node"));
  EXPECT_EQ(JamNameCrc("Sysop"), 0x754fadb6u);
  EXPECT_EQ(JamNameCrc("Olga Node"), 0xf52ba619u);
  // Only A-Z fold: the bytes beside them and those above 127 stay as they are.
  EXPECT_NE(JamNameCrc("["), JamNameCrc("{"));
  EXPECT_NE(JamNameCrc("@"), JamNameCrc("`"));
  EXPECT_NE(JamNameCrc("\xc4"), JamNameCrc("\xe4"));
  // What CrashMail II 1.7 writes into .jdx is no CRC of the name: for
  // "Sysop" 0x8afad26e in one base, 0x9fbf4064 and 0x65c994ea in others
  // tossed from the same packet, and for "Olga Node" 0xb731be2b and then
  // others again (its MSGIDcrc changes the same way). Under `setarch -R`
  // (no address randomisation) two tosses wrote the same words, so they
  // follow the process's address layout, not the name. It does not check
  // them when it reads; this system writes the CRC above.
}

TEST(JamCodecTest, CrashMailsHeaderReadsAndWritesBackTheSameBytes) {
  const std::string jhr = BaseHeaderBytes() + kCrashMailHeader;
  JamParsed<JamMessageHeader> parsed = ParseJamMessageHeader(jhr, 1024, 0xde);
  ASSERT_TRUE(parsed.ok()) << JamFaultText(parsed.fault);
  const JamMessageHeader& h = parsed.value;
  EXPECT_EQ(h.fixed.messageNumber, 1u);
  EXPECT_EQ(h.fixed.attribute, jam::attr::kTypeNet | jam::attr::kSent | jam::attr::kPrivate);
  EXPECT_EQ(h.fixed.txtLen, 0xdeu);
  const uint16_t order[] = {jam::field::kSenderName, jam::field::kReceiverName,
                            jam::field::kSubject,    jam::field::kOAddress,
                            jam::field::kDAddress,   jam::field::kMsgId};
  ASSERT_EQ(h.subfields.size(), std::size(order));
  for (size_t i = 0; i < std::size(order); ++i) EXPECT_EQ(h.subfields[i].loId, order[i]) << i;
  EXPECT_EQ(*h.Find(jam::field::kSenderName), "Hanna Sender");
  EXPECT_EQ(*h.Find(jam::field::kReceiverName), "Sysop");
  EXPECT_EQ(*h.Find(jam::field::kSubject), "Stress T000001 sysop");
  EXPECT_EQ(*h.Find(jam::field::kOAddress), "2:250/10");
  EXPECT_EQ(*h.Find(jam::field::kDAddress), "2:240/5");
  EXPECT_EQ(*h.Find(jam::field::kMsgId), "2:250/10 5e000001");
  EXPECT_EQ(h.Find(jam::field::kTrace), nullptr);
  EXPECT_EQ(EncodeJamMessageHeader(h), kCrashMailHeader);
}

TEST(JamCodecTest, EncodedHeadersReadBackWithTheirText) {
  const std::string jdt = "first text\rsecond";
  JamMessageHeader one = Header("Sysop", 0, 11);
  JamMessageHeader two = Header("Olga Node", 11, 6);
  two.subfields.push_back({jam::field::kFtsKludge, 7, std::string("A\0B", 3)});
  const std::string first = EncodeJamMessageHeader(one);
  const std::string jhr = BaseHeaderBytes() + first + EncodeJamMessageHeader(two);
  for (const auto& [offset, want, text] :
       {std::tuple{uint64_t{1024}, &one, "first text\r"},
        std::tuple{uint64_t{1024} + first.size(), &two, "second"}}) {
    JamParsed<JamMessageHeader> parsed = ParseJamMessageHeader(jhr, offset, jdt.size());
    ASSERT_TRUE(parsed.ok()) << JamFaultText(parsed.fault);
    EXPECT_EQ(parsed.value.subfields, want->subfields);
    EXPECT_EQ(parsed.value.fixed.subfieldLen, EncodeJamMessageHeader(*want).size() - 76);
    EXPECT_EQ(JamTextOf(jdt, parsed.value.fixed), text);
  }
  JamMessageHeader bare = Header("x", 0, 0);
  bare.subfields.clear();
  JamParsed<JamMessageHeader> parsed =
      ParseJamMessageHeader(BaseHeaderBytes() + EncodeJamMessageHeader(bare), 1024, 0);
  ASSERT_TRUE(parsed.ok());
  EXPECT_TRUE(parsed.value.subfields.empty());
}

// A base of one header (at 1024, 76 bytes and two subfields of 5 and 3
// bytes: 76 + 13 + 11 = 100) and a text of 10 bytes in .jdt, changed
// by each case before it is read.
TEST(JamCodecTest, HostileHeadersAreRefusedWithWhatIsWrongAndWhere) {
  JamMessageHeader h = Header("", 0, 10);
  h.subfields = {{jam::field::kReceiverName, 0, "Sysop"}, {jam::field::kSubject, 0, "abc"}};
  const std::string good = BaseHeaderBytes() + EncodeJamMessageHeader(h);
  ASSERT_EQ(good.size(), 1124u);
  auto put32 = [](std::string& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
  struct Case {
    const char* what;
    std::function<void(std::string&)> change;
    uint64_t offset;
    uint64_t jdtSize;
    JamFault fault;
    uint64_t at;
  };
  const Case cases[] = {
      {"whole", [](std::string&) {}, 1024, 10, JamFault::kNone, 0},
      {"offset in the base header", [](std::string&) {}, 1000, 10, JamFault::kHeaderInBaseHeader,
       1000},
      {"offset at the end", [](std::string&) {}, 1124, 10, JamFault::kHeaderCut, 1124},
      {"offset far beyond", [](std::string&) {}, uint64_t{1} << 40, 10, JamFault::kHeaderCut,
       uint64_t{1} << 40},
      {"fixed part cut", [](std::string& b) { b.resize(1024 + 75); }, 1024, 10,
       JamFault::kHeaderCut, 1024},
      {"signature", [](std::string& b) { b[1024 + 2] = 'N'; }, 1024, 10, JamFault::kBadSignature,
       1024},
      {"revision", [](std::string& b) { b[1024 + 4] = 2; }, 1024, 10, JamFault::kBadRevision, 1028},
      {"subfields cut", [](std::string& b) { b.pop_back(); }, 1024, 10,
       JamFault::kSubfieldsBeyondFile, 1032},
      {"SubfieldLen huge", [&](std::string& b) { put32(b, 1032, 0xffffffff); }, 1024, 10,
       JamFault::kSubfieldsBeyondFile, 1032},
      {"text past .jdt", [](std::string&) {}, 1024, 9, JamFault::kTextBeyondFile, 1084},
      {"text offset wraps", [&](std::string& b) { put32(b, 1084, 0xfffffff8); }, 1024, 10,
       JamFault::kTextBeyondFile, 1084},
      {"datLen past SubfieldLen", [&](std::string& b) { put32(b, 1100 + 4, 17); }, 1024, 10,
       JamFault::kSubfieldBeyondHeader, 1100},
      {"datLen huge", [&](std::string& b) { put32(b, 1113 + 4, 0xfffffff9); }, 1024, 10,
       JamFault::kSubfieldBeyondHeader, 1113},
      // SubfieldLen cut short: it ends inside the second subfield's data,
      // then inside its id and length.
      {"SubfieldLen short of the data", [&](std::string& b) { put32(b, 1032, 23); }, 1024, 10,
       JamFault::kSubfieldBeyondHeader, 1113},
      {"SubfieldLen inside a subfield's head", [&](std::string& b) { put32(b, 1032, 16); }, 1024,
       10, JamFault::kSubfieldHeaderCut, 1113},
  };
  for (const Case& c : cases) {
    std::string bytes = good;
    c.change(bytes);
    JamParsed<JamMessageHeader> parsed = ParseJamMessageHeader(bytes, c.offset, c.jdtSize);
    EXPECT_EQ(parsed.fault, c.fault) << c.what << ": " << JamFaultText(parsed.fault);
    EXPECT_EQ(parsed.at, c.at) << c.what;
  }
}

TEST(JamCodecTest, BaseHeaderIsCheckedForLengthSignatureAndNumbering) {
  struct Case {
    std::string bytes;
    JamFault fault;
  };
  std::string badSignature = BaseHeaderBytes();
  badSignature[3] = ' ';
  const Case cases[] = {
      {BaseHeaderBytes(500), JamFault::kNone},
      {BaseHeaderBytes().substr(0, 1023), JamFault::kBaseHeaderCut},
      {"", JamFault::kBaseHeaderCut},
      {badSignature, JamFault::kBadSignature},
      {BaseHeaderBytes(0), JamFault::kBadBaseMsgNum},
  };
  for (const Case& c : cases) {
    JamParsed<JamBaseHeader> parsed = ParseJamBaseHeader(c.bytes);
    EXPECT_EQ(parsed.fault, c.fault) << JamFaultText(parsed.fault);
  }
  EXPECT_EQ(ParseJamBaseHeader(BaseHeaderBytes(500)).value.baseMsgNum, 500u);
}

TEST(JamCodecTest, IndexRecordsPointAtWholeHeadersOrAtNone) {
  auto index = [](std::initializer_list<JamIndexRecord> records) {
    std::string bytes;
    for (const JamIndexRecord& r : records) bytes += JamRecordBytes(r);
    return bytes;
  };
  constexpr uint32_t kNo = jam::kNoHeader;
  const uint64_t jhrSize = 1024 + 76 * 2;
  struct Case {
    const char* what;
    std::string jdx;
    uint32_t baseMsgNum;
    JamFault fault;
    uint64_t at;
  };
  const Case cases[] = {
      {"empty", "", 1, JamFault::kNone, 0},
      {"two and a removed one", index({{1, 1024}, {kNo, kNo}, {2, 1100}}), 1, JamFault::kNone, 0},
      {"cut", index({{1, 1024}}) + "abc", 1, JamFault::kIndexCut, 8},
      {"into the base header", index({{1, 1024}, {2, 1023}}), 1, JamFault::kHeaderInBaseHeader, 8},
      {"offset -1 with a CRC", index({{7, kNo}}), 1, JamFault::kHeaderCut, 0},
      {"fixed part past the end", index({{1, 1024}, {2, 1101}}), 1, JamFault::kHeaderCut, 8},
      {"last number 0xffffffff", index({{1, 1024}, {2, 1100}}), 0xfffffffe, JamFault::kNone, 0},
      {"numbers past 0xffffffff", index({{1, 1024}, {2, 1100}}), 0xffffffff,
       JamFault::kTooManyMessages, 0},
  };
  for (const Case& c : cases) {
    auto parsed = ParseJamIndex(c.jdx, jhrSize, c.baseMsgNum);
    EXPECT_EQ(parsed.fault, c.fault) << c.what << ": " << JamFaultText(parsed.fault);
    EXPECT_EQ(parsed.at, c.at) << c.what;
    if (parsed.ok()) {
      EXPECT_EQ(parsed.value.size(), c.jdx.size() / 8) << c.what;
    }
  }
}

}  // namespace
}  // namespace halvek
