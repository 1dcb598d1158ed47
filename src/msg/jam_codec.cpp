#include "msg/jam_codec.h"

#include <cstring>

namespace halvek {
namespace {

template <class Record>
Record RecordAt(std::string_view bytes, uint64_t offset) {
  Record record;
  std::memcpy(&record, bytes.data() + offset, sizeof record);
  return record;
}

template <class T>
JamParsed<T> Fault(JamFault fault, uint64_t at) {
  JamParsed<T> parsed;
  parsed.fault = fault;
  parsed.at = at;
  return parsed;
}

bool HasSignature(const char (&signature)[4]) {
  return std::memcmp(signature, jam::kSignature, sizeof jam::kSignature) == 0;
}

}  // namespace

std::string_view JamFaultText(JamFault fault) {
  switch (fault) {
    case JamFault::kNone:
      return "no fault";
    case JamFault::kBaseHeaderCut:
      return "header file shorter than the base header";
    case JamFault::kBadSignature:
      return "no JAM signature";
    case JamFault::kBadRevision:
      return "message header of an unknown revision";
    case JamFault::kBadBaseMsgNum:
      return "lowest message number 0";
    case JamFault::kHeaderInBaseHeader:
      return "message header inside the base header";
    case JamFault::kHeaderCut:
      return "message header cut";
    case JamFault::kSubfieldsBeyondFile:
      return "subfields beyond the header file";
    case JamFault::kSubfieldHeaderCut:
      return "subfield cut";
    case JamFault::kSubfieldBeyondHeader:
      return "subfield beyond the header";
    case JamFault::kTextBeyondFile:
      return "text beyond the text file";
    case JamFault::kIndexCut:
      return "index record cut";
    case JamFault::kTooManyMessages:
      return "message numbers beyond 4294967295";
  }
  return "unknown fault";
}

const std::string* JamMessageHeader::Find(uint16_t loId) const {
  for (const JamSubfield& s : subfields) {
    if (s.loId == loId) return &s.data;
  }
  return nullptr;
}

JamParsed<JamBaseHeader> ParseJamBaseHeader(std::string_view jhr) {
  if (jhr.size() < jam::kBaseHeaderSize) return Fault<JamBaseHeader>(JamFault::kBaseHeaderCut, 0);
  JamParsed<JamBaseHeader> parsed;
  parsed.value = RecordAt<JamBaseHeader>(jhr, 0);
  if (!HasSignature(parsed.value.signature))
    return Fault<JamBaseHeader>(JamFault::kBadSignature, 0);
  if (parsed.value.baseMsgNum == 0) {
    return Fault<JamBaseHeader>(JamFault::kBadBaseMsgNum, offsetof(JamBaseHeader, baseMsgNum));
  }
  return parsed;
}

JamParsed<JamMessageHeader> ParseJamMessageHeader(std::string_view jhr, uint64_t offset,
                                                  uint64_t jdtSize) {
  using Result = JamMessageHeader;
  if (offset < jam::kBaseHeaderSize) return Fault<Result>(JamFault::kHeaderInBaseHeader, offset);
  if (offset > jhr.size() || jhr.size() - offset < jam::kFixedHeaderSize) {
    return Fault<Result>(JamFault::kHeaderCut, offset);
  }
  JamParsed<Result> parsed;
  JamFixedHeader& fixed = parsed.value.fixed;
  fixed = RecordAt<JamFixedHeader>(jhr, offset);
  if (!HasSignature(fixed.signature)) return Fault<Result>(JamFault::kBadSignature, offset);
  if (fixed.revision != jam::kRevision) {
    return Fault<Result>(JamFault::kBadRevision, offset + offsetof(JamFixedHeader, revision));
  }
  const uint64_t start = offset + jam::kFixedHeaderSize;
  if (jhr.size() - start < fixed.subfieldLen) {
    return Fault<Result>(JamFault::kSubfieldsBeyondFile,
                         offset + offsetof(JamFixedHeader, subfieldLen));
  }
  if (uint64_t{fixed.offset} + fixed.txtLen > jdtSize) {
    return Fault<Result>(JamFault::kTextBeyondFile, offset + offsetof(JamFixedHeader, offset));
  }
  const uint64_t end = start + fixed.subfieldLen;
  for (uint64_t at = start; at < end;) {
    if (end - at < jam::kSubfieldHeaderSize) return Fault<Result>(JamFault::kSubfieldHeaderCut, at);
    const auto head = RecordAt<JamSubfieldHeader>(jhr, at);
    const uint64_t data = at + jam::kSubfieldHeaderSize;
    if (end - data < head.datLen) return Fault<Result>(JamFault::kSubfieldBeyondHeader, at);
    parsed.value.subfields.push_back(
        JamSubfield{head.loId, head.hiId, std::string(jhr.substr(data, head.datLen))});
    at = data + head.datLen;
  }
  return parsed;
}

std::string EncodeJamMessageHeader(const JamMessageHeader& header) {
  size_t length = 0;
  for (const JamSubfield& s : header.subfields) length += jam::kSubfieldHeaderSize + s.data.size();
  JamFixedHeader fixed = header.fixed;
  fixed.subfieldLen = static_cast<uint32_t>(length);
  std::string bytes = JamRecordBytes(fixed);
  bytes.reserve(bytes.size() + length);
  for (const JamSubfield& s : header.subfields) {
    bytes +=
        JamRecordBytes(JamSubfieldHeader{s.loId, s.hiId, static_cast<uint32_t>(s.data.size())});
    bytes += s.data;
  }
  return bytes;
}

JamParsed<std::vector<JamIndexRecord>> ParseJamIndex(std::string_view jdx, uint64_t jhrSize,
                                                     uint32_t baseMsgNum) {
  using Result = std::vector<JamIndexRecord>;
  const uint64_t count = jdx.size() / jam::kIndexRecordSize;
  if (jdx.size() % jam::kIndexRecordSize != 0) {
    return Fault<Result>(JamFault::kIndexCut, count * jam::kIndexRecordSize);
  }
  if (count > 0 && count - 1 > uint64_t{0xffffffff} - baseMsgNum) {
    return Fault<Result>(JamFault::kTooManyMessages, 0);
  }
  JamParsed<Result> parsed;
  parsed.value.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = i * jam::kIndexRecordSize;
    const auto record = RecordAt<JamIndexRecord>(jdx, at);
    const bool none = record.receiverCrc == jam::kNoHeader && record.headerOffset == jam::kNoHeader;
    if (!none) {
      if (record.headerOffset < jam::kBaseHeaderSize) {
        return Fault<Result>(JamFault::kHeaderInBaseHeader, at);
      }
      if (record.headerOffset > jhrSize || jhrSize - record.headerOffset < jam::kFixedHeaderSize) {
        return Fault<Result>(JamFault::kHeaderCut, at);
      }
    }
    parsed.value.push_back(record);
  }
  return parsed;
}

std::string_view JamTextOf(std::string_view jdt, const JamFixedHeader& fixed) {
  if (uint64_t{fixed.offset} + fixed.txtLen > jdt.size()) return {};
  return jdt.substr(fixed.offset, fixed.txtLen);
}

}  // namespace halvek
