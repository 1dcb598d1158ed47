// The records of a JAM message base (JAM-001), byte for byte as on disk:
// the base header that opens netmail.jhr, the fixed part of a message
// header and its subfields in .jhr, the index records of .jdx and the
// lastread records of .jlr; with the subfield ids and attribute bits.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace halvek {

static_assert(std::endian::native == std::endian::little,
              "records are written to disk in the machine's byte order");

#pragma pack(push, 1)
// The 1024 bytes at the start of .jhr; the first message header follows.
struct JamBaseHeader {
  char signature[4];  // "JAM" and a NUL
  uint32_t dateCreated;
  uint32_t modCounter;  // every change to the base counts it up, wrapping
  uint32_t activeMsgs;  // messages not deleted
  uint32_t passwordCrc;
  uint32_t baseMsgNum;  // the number of the first index record
  uint8_t reserved[1000];
};

// The fixed part of a message header in .jhr; SubfieldLen bytes of
// subfields follow it.
struct JamFixedHeader {
  char signature[4];  // "JAM" and a NUL
  uint16_t revision;
  uint16_t reservedWord;
  uint32_t subfieldLen;  // the subfields' bytes, this part not counted
  uint32_t timesRead;
  uint32_t msgIdCrc;
  uint32_t replyCrc;
  uint32_t replyTo;
  uint32_t reply1st;
  uint32_t replyNext;
  uint32_t dateWritten;
  uint32_t dateReceived;
  uint32_t dateProcessed;
  uint32_t messageNumber;
  uint32_t attribute;
  uint32_t attribute2;
  uint32_t offset;  // of the text in .jdt
  uint32_t txtLen;
  uint32_t passwordCrc;
  uint32_t cost;
};

// What precedes the datLen bytes of one subfield.
struct JamSubfieldHeader {
  uint16_t loId;
  uint16_t hiId;
  uint32_t datLen;
};

// One record of .jdx: the record's place (+ BaseMsgNum) is the message's
// number.
struct JamIndexRecord {
  uint32_t receiverCrc;   // JamNameCrc of the receiver's name
  uint32_t headerOffset;  // of the message header in .jhr
};

// One user's place in the area, in .jlr.
struct JamLastRead {
  uint32_t userCrc;
  uint32_t userId;
  uint32_t lastReadMsg;
  uint32_t highReadMsg;
};
#pragma pack(pop)

static_assert(sizeof(JamBaseHeader) == 1024);
static_assert(offsetof(JamBaseHeader, signature) == 0);
static_assert(offsetof(JamBaseHeader, dateCreated) == 4);
static_assert(offsetof(JamBaseHeader, modCounter) == 8);
static_assert(offsetof(JamBaseHeader, activeMsgs) == 12);
static_assert(offsetof(JamBaseHeader, passwordCrc) == 16);
static_assert(offsetof(JamBaseHeader, baseMsgNum) == 20);
static_assert(offsetof(JamBaseHeader, reserved) == 24);

static_assert(sizeof(JamFixedHeader) == 76);
static_assert(offsetof(JamFixedHeader, signature) == 0);
static_assert(offsetof(JamFixedHeader, revision) == 4);
static_assert(offsetof(JamFixedHeader, reservedWord) == 6);
static_assert(offsetof(JamFixedHeader, subfieldLen) == 8);
static_assert(offsetof(JamFixedHeader, timesRead) == 12);
static_assert(offsetof(JamFixedHeader, msgIdCrc) == 16);
static_assert(offsetof(JamFixedHeader, replyCrc) == 20);
static_assert(offsetof(JamFixedHeader, replyTo) == 24);
static_assert(offsetof(JamFixedHeader, reply1st) == 28);
static_assert(offsetof(JamFixedHeader, replyNext) == 32);
static_assert(offsetof(JamFixedHeader, dateWritten) == 36);
static_assert(offsetof(JamFixedHeader, dateReceived) == 40);
static_assert(offsetof(JamFixedHeader, dateProcessed) == 44);
static_assert(offsetof(JamFixedHeader, messageNumber) == 48);
static_assert(offsetof(JamFixedHeader, attribute) == 52);
static_assert(offsetof(JamFixedHeader, attribute2) == 56);
static_assert(offsetof(JamFixedHeader, offset) == 60);
static_assert(offsetof(JamFixedHeader, txtLen) == 64);
static_assert(offsetof(JamFixedHeader, passwordCrc) == 68);
static_assert(offsetof(JamFixedHeader, cost) == 72);

static_assert(sizeof(JamSubfieldHeader) == 8);
static_assert(offsetof(JamSubfieldHeader, loId) == 0);
static_assert(offsetof(JamSubfieldHeader, hiId) == 2);
static_assert(offsetof(JamSubfieldHeader, datLen) == 4);

static_assert(sizeof(JamIndexRecord) == 8);
static_assert(offsetof(JamIndexRecord, receiverCrc) == 0);
static_assert(offsetof(JamIndexRecord, headerOffset) == 4);

static_assert(sizeof(JamLastRead) == 16);
static_assert(offsetof(JamLastRead, userCrc) == 0);
static_assert(offsetof(JamLastRead, userId) == 4);
static_assert(offsetof(JamLastRead, lastReadMsg) == 8);
static_assert(offsetof(JamLastRead, highReadMsg) == 12);

namespace jam {

// The signature of the base header and of every message header.
inline constexpr char kSignature[4] = {'J', 'A', 'M', '\0'};
inline constexpr uint16_t kRevision = 1;
inline constexpr size_t kBaseHeaderSize = sizeof(JamBaseHeader);
inline constexpr size_t kFixedHeaderSize = sizeof(JamFixedHeader);
inline constexpr size_t kSubfieldHeaderSize = sizeof(JamSubfieldHeader);
inline constexpr size_t kIndexRecordSize = sizeof(JamIndexRecord);
// Both words of an index record that stands for no message.
inline constexpr uint32_t kNoHeader = 0xffffffff;

// The LoID of a subfield.
namespace field {
inline constexpr uint16_t kOAddress = 0;
inline constexpr uint16_t kDAddress = 1;
inline constexpr uint16_t kSenderName = 2;
inline constexpr uint16_t kReceiverName = 3;
inline constexpr uint16_t kMsgId = 4;
inline constexpr uint16_t kReplyId = 5;
inline constexpr uint16_t kSubject = 6;
inline constexpr uint16_t kPid = 7;
inline constexpr uint16_t kTrace = 8;
inline constexpr uint16_t kEnclosedFile = 9;
inline constexpr uint16_t kEnclosedFileWAlias = 10;
inline constexpr uint16_t kEnclosedFreq = 11;
inline constexpr uint16_t kEnclosedFileWCard = 12;
inline constexpr uint16_t kEnclosedIndirectFile = 13;
inline constexpr uint16_t kEmbinDat = 1000;
inline constexpr uint16_t kFtsKludge = 2000;
inline constexpr uint16_t kSeenBy2D = 2001;
inline constexpr uint16_t kPath2D = 2002;
inline constexpr uint16_t kFlags = 2003;
inline constexpr uint16_t kTzUtcInfo = 2004;
}  // namespace field

// The bits of a message header's Attribute.
namespace attr {
inline constexpr uint32_t kLocal = 0x00000001;
inline constexpr uint32_t kInTransit = 0x00000002;
inline constexpr uint32_t kPrivate = 0x00000004;
inline constexpr uint32_t kRead = 0x00000008;
inline constexpr uint32_t kSent = 0x00000010;
inline constexpr uint32_t kKillSent = 0x00000020;
inline constexpr uint32_t kArchiveSent = 0x00000040;
inline constexpr uint32_t kHold = 0x00000080;
inline constexpr uint32_t kCrash = 0x00000100;
inline constexpr uint32_t kImmediate = 0x00000200;
inline constexpr uint32_t kDirect = 0x00000400;
inline constexpr uint32_t kGate = 0x00000800;
inline constexpr uint32_t kFileRequest = 0x00001000;
inline constexpr uint32_t kFileAttach = 0x00002000;
inline constexpr uint32_t kTruncFile = 0x00004000;
inline constexpr uint32_t kKillFile = 0x00008000;
inline constexpr uint32_t kReceiptReq = 0x00010000;
inline constexpr uint32_t kConfirmReq = 0x00020000;
inline constexpr uint32_t kOrphan = 0x00040000;
inline constexpr uint32_t kEncrypt = 0x00080000;
inline constexpr uint32_t kCompress = 0x00100000;
inline constexpr uint32_t kEscaped = 0x00200000;
inline constexpr uint32_t kFpu = 0x00400000;
inline constexpr uint32_t kTypeLocal = 0x00800000;
inline constexpr uint32_t kTypeEcho = 0x01000000;
inline constexpr uint32_t kTypeNet = 0x02000000;
inline constexpr uint32_t kNoDisp = 0x20000000;
inline constexpr uint32_t kLocked = 0x40000000;
inline constexpr uint32_t kDeleted = 0x80000000;
}  // namespace attr

}  // namespace jam
}  // namespace halvek
