// A JAM message base's records read from and written to bytes, with no file
// system: the base header, a message header with its subfields at an offset
// of .jhr, and the index. Every field that counts or points is checked
// against the bytes there are, so that a cut or hostile base is refused with
// what is wrong with it and where, and nothing is read beyond its files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "msg/jam_records.h"

namespace halvek {

// What is wrong with a base's bytes.
enum class JamFault {
  kNone,
  kBaseHeaderCut,         // .jhr is shorter than the base header
  kBadSignature,          // no "JAM\0" where a header begins
  kBadRevision,           // a message header of another revision than 1
  kBadBaseMsgNum,         // BaseMsgNum 0: message numbers start at 1
  kHeaderInBaseHeader,    // a message header inside the first 1024 bytes
  kHeaderCut,             // .jhr ends inside a message header's fixed part
  kSubfieldsBeyondFile,   // SubfieldLen runs past the end of .jhr
  kSubfieldHeaderCut,     // a subfield's id and length cross SubfieldLen
  kSubfieldBeyondHeader,  // a subfield's datLen runs past SubfieldLen
  kTextBeyondFile,        // Offset and TxtLen run past the end of .jdt
  kIndexCut,              // .jdx ends inside a record
  kTooManyMessages,       // the index numbers messages beyond ffffffff
};

// The text of a fault for a report, e.g. "subfield beyond the header".
std::string_view JamFaultText(JamFault fault);

// A value read from bytes, or the fault that stopped it and the offset in
// the file where it lies.
template <class T>
struct JamParsed {
  JamFault fault = JamFault::kNone;
  uint64_t at = 0;
  T value{};
  bool ok() const { return fault == JamFault::kNone; }
};

struct JamSubfield {
  uint16_t loId = 0;
  uint16_t hiId = 0;
  std::string data;
  bool operator==(const JamSubfield&) const = default;
};

// A message header: the fixed part and its subfields in the order stored.
struct JamMessageHeader {
  JamFixedHeader fixed{};
  std::vector<JamSubfield> subfields;

  // The data of the first subfield with `loId`, or nullptr.
  const std::string* Find(uint16_t loId) const;
};

// The base header at the start of `jhr`.
JamParsed<JamBaseHeader> ParseJamBaseHeader(std::string_view jhr);

// The message header at `offset` of `jhr`, its text checked to lie within
// the `jdtSize` bytes of .jdt. A deleted header is read as any other.
JamParsed<JamMessageHeader> ParseJamMessageHeader(std::string_view jhr, uint64_t offset,
                                                  uint64_t jdtSize);

// The bytes of a message header as stored: SubfieldLen is the length of
// its subfields, whatever `header.fixed` holds. Each subfield, and all
// together, must be shorter than 4 GiB.
std::string EncodeJamMessageHeader(const JamMessageHeader& header);

// The records of `jdx`, each one either the pair of kNoHeader or pointing
// at a whole fixed header after the base header of the `jhrSize` bytes of
// .jhr; the last message's number, baseMsgNum + records - 1, must fit in
// 32 bits.
JamParsed<std::vector<JamIndexRecord>> ParseJamIndex(std::string_view jdx, uint64_t jhrSize,
                                                     uint32_t baseMsgNum);

// The text of a message in the bytes of .jdt; empty when it lies beyond
// them (ParseJamMessageHeader refuses such a header).
std::string_view JamTextOf(std::string_view jdt, const JamFixedHeader& fixed);

// A record's bytes as stored.
template <class Record>
std::string JamRecordBytes(const Record& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

}  // namespace halvek
