#include "msg/jam_message.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "msg/jam_crc.h"
#include "msg/jam_records.h"
#include "msg/kludge.h"
#include "text/address_text.h"
#include "text/text.h"

namespace halvek {
namespace {

namespace field = jam::field;
namespace attr = jam::attr;

// The bits a stored message's header shares with JAM's Attribute.
struct BitPair {
  uint16_t msg;
  uint32_t jam;
};
constexpr BitPair kBitPairs[] = {
    {0x0001, attr::kPrivate}, {0x0002, attr::kCrash},       {0x0004, attr::kRead},
    {0x0008, attr::kSent},    {0x0010, attr::kFileAttach},  {0x0020, attr::kInTransit},
    {0x0040, attr::kOrphan},  {0x0080, attr::kKillSent},    {0x0100, attr::kLocal},
    {0x0200, attr::kHold},    {0x0800, attr::kFileRequest}, {0x1000, attr::kReceiptReq},
};

constexpr size_t kStoredNameMax = sizeof(MsgHeader{}.fromUserName) - 1;
constexpr size_t kStoredSubjectMax = sizeof(MsgHeader{}.subject) - 1;
// The MsgIdCRC of a header without a MSGID.
constexpr uint32_t kNoCrc = 0xffffffff;
// The digits of the time a TRACE subfield begins with.
constexpr size_t kTraceStampLength = 14;

constexpr std::string_view kMsgIdKeyword = "MSGID:";
constexpr std::string_view kPidKeyword = "PID:";
constexpr std::string_view kFlagsKeyword = "FLAGS";

// A subfield's data that can stand in a control line: no CR, NUL or 0x01
// that would end the line or begin another.
bool FitsControlLine(std::string_view data) {
  return data.find_first_of(std::string_view("\r\n\0\x01", 4)) == std::string_view::npos;
}

struct Address {
  uint16_t zone = 0, net = 0, node = 0, point = 0;
};

Address AddressOf(const std::string* data) {
  if (data == nullptr) return {};
  const std::optional<FidoAddress> a = ReadAddress(*data, AddressForm::kSystem);
  if (!a) return {};
  return {a->zone, a->net, a->node, a->point};
}

// An address as JAM writes it: zone:net/node, with .point only for a point.
std::string JamAddressText(uint16_t zone, uint16_t net, uint16_t node, uint16_t point) {
  std::string text = ZoneNetNode(zone, net, node);
  if (point != 0) {
    text += '.';
    text += std::to_string(point);
  }
  return text;
}

bool SameSystem(std::string_view a, std::string_view b) {
  const std::optional<FidoAddress> x = ReadAddress(a, AddressForm::kSystem);
  const std::optional<FidoAddress> y = ReadAddress(b, AddressForm::kSystem);
  return x && y && *x == *y;
}

// The address a TRACE subfield names, behind its time stamp.
std::string_view TraceAddress(std::string_view data) {
  size_t digits = 0;
  while (digits < data.size() && digits < kTraceStampLength && data[digits] >= '0' &&
         data[digits] <= '9')
    ++digits;
  return digits == kTraceStampLength ? data.substr(digits) : data;
}

// Sets the data of the first subfield `loId` to `value` (added at the end
// when there is none), or removes every such subfield for no value.
void SetSubfield(std::vector<JamSubfield>& fields, uint16_t loId,
                 const std::optional<std::string>& value) {
  auto first = std::find_if(fields.begin(), fields.end(),
                            [&](const JamSubfield& f) { return f.loId == loId; });
  if (!value) {
    std::erase_if(fields, [&](const JamSubfield& f) { return f.loId == loId; });
    return;
  }
  if (first != fields.end()) {
    first->data = *value;
    return;
  }
  fields.push_back(JamSubfield{loId, 0, *value});
}

// The control lines at the start of a text, read as subfields.
struct LeadingLines {
  std::optional<std::string> msgId, pid, flags;
  size_t end = 0;  // where the text behind them begins
};

// The value of a control line: what follows the keyword and its blanks.
std::string ValueBehind(std::string_view line, std::string_view keyword) {
  std::string_view value = line.substr(keyword.size());
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  return std::string(value);
}

LeadingLines ReadLeadingLines(std::string_view text) {
  LeadingLines lines;
  size_t at = 0;
  while (at < text.size() && text[at] == '\x01') {
    size_t cr = text.find('\r', at);
    const size_t end = cr == std::string_view::npos ? text.size() : cr;
    const std::string_view line = text.substr(at + 1, end - at - 1);
    const std::string_view keyword = line.substr(0, line.find(' '));
    if (keyword == kMsgIdKeyword) lines.msgId = ValueBehind(line, kMsgIdKeyword);
    else if (keyword == kPidKeyword) lines.pid = ValueBehind(line, kPidKeyword);
    else if (keyword == kFlagsKeyword) lines.flags = ValueBehind(line, kFlagsKeyword);
    // INTL, FMPT and TOPT are the addresses, which the header keeps in
    // OADDRESS and DADDRESS.
    at = cr == std::string_view::npos ? text.size() : cr + 1;
  }
  lines.end = at;
  return lines;
}

// The text without a Via line of this system standing last, as a carbon
// copy gets it ("\r\x01Via ... \r" appended).
std::string_view WithoutOwnVia(std::string_view text, std::span<const std::string> ownVia) {
  if (!text.ends_with('\r') || text.size() < 2) return text;
  const size_t start = text.rfind("\r\x01", text.size() - 2);
  if (start == std::string_view::npos) return text;
  const std::string_view line = text.substr(start + 2);
  for (const std::string& keyword : ownVia)
    if (line.starts_with(keyword)) return text.substr(0, start);
  return text;
}

// The words of a FLAGS value without `word`.
std::string WithoutWord(std::string_view value, std::string_view word) {
  std::string out;
  size_t at = 0;
  while (at < value.size()) {
    size_t blank = value.find(' ', at);
    if (blank == std::string_view::npos) blank = value.size();
    const std::string_view w = value.substr(at, blank - at);
    if (!w.empty() && w != word) {
      if (!out.empty()) out += ' ';
      out += w;
    }
    at = blank + 1;
  }
  return out;
}

std::string_view BodyUpToNul(std::string_view body) {
  return body.substr(0, std::min(body.find('\0'), body.size()));
}

}  // namespace

uint16_t MsgAttributeOfJam(uint32_t jam) {
  uint16_t msg = 0;
  for (const BitPair& p : kBitPairs)
    if (jam & p.jam) msg = static_cast<uint16_t>(msg | p.msg);
  return msg;
}

uint32_t JamAttributeOfMsg(uint16_t msg) {
  uint32_t jam = 0;
  for (const BitPair& p : kBitPairs)
    if (msg & p.msg) jam |= p.jam;
  return jam;
}

JamSeen SeeJamMessage(const JamMessageHeader& header, std::string_view mainAka,
                      std::span<const std::string> akas) {
  JamSeen seen;
  if (const std::string* from = header.Find(field::kSenderName))
    seen.fromName = Cut(BodyUpToNul(*from), kStoredNameMax);
  if (const std::string* to = header.Find(field::kReceiverName))
    seen.toName = Cut(BodyUpToNul(*to), kStoredNameMax);
  if (const std::string* subject = header.Find(field::kSubject))
    seen.subject = Cut(BodyUpToNul(*subject), kStoredSubjectMax);
  const Address orig = AddressOf(header.Find(field::kOAddress));
  const Address dest = AddressOf(header.Find(field::kDAddress));
  seen.origZone = orig.zone;
  seen.origNet = orig.net;
  seen.origNode = orig.node;
  seen.origPoint = orig.point;
  seen.destZone = dest.zone;
  seen.destNet = dest.net;
  seen.destNode = dest.node;
  seen.destPoint = dest.point;
  seen.attribute = MsgAttributeOfJam(header.fixed.attribute);
  seen.immediate = (header.fixed.attribute & attr::kImmediate) != 0;

  // The subfields an action reads or edits, as the control lines a stored
  // message carries; one that cannot stand in a line is left to itself.
  const std::pair<uint16_t, std::string_view> lines[] = {
      {field::kMsgId, "MSGID: "}, {field::kPid, "PID: "}, {field::kFlags, "FLAGS "}};
  for (const auto& [loId, keyword] : lines) {
    const std::string* data = header.Find(loId);
    if (data == nullptr || !FitsControlLine(*data)) continue;
    seen.controlLines += '\x01';
    seen.controlLines += keyword;
    seen.controlLines += *data;
    seen.controlLines += '\r';
    if (loId == field::kFlags && HoldsWord(*data, "IMM")) seen.immediate = true;
  }
  for (const JamSubfield& f : header.subfields)
    if (f.loId == field::kTrace && IsOwnTrace(f.data, mainAka, akas)) seen.ownTrace = true;
  return seen;
}

bool IsOwnTrace(std::string_view trace, std::string_view mainAka,
                std::span<const std::string> akas) {
  const std::string_view address = TraceAddress(trace);
  if (SameSystem(address, mainAka)) return true;
  for (const std::string& aka : akas)
    if (SameSystem(address, aka)) return true;
  return false;
}

Status JamToWorkingCopy(const JamSeen& seen, std::string_view body, WorkingCopy& copy) {
  MsgHeader& h = copy.header;
  h = MsgHeader{};
  std::memcpy(h.fromUserName, seen.fromName.data(), seen.fromName.size());
  std::memcpy(h.toUserName, seen.toName.data(), seen.toName.size());
  std::memcpy(h.subject, seen.subject.data(), seen.subject.size());
  h.origZone = seen.origZone;
  h.origNet = seen.origNet;
  h.origNode = seen.origNode;
  h.origPoint = seen.origPoint;
  h.destZone = seen.destZone;
  h.destNet = seen.destNet;
  h.destNode = seen.destNode;
  h.destPoint = seen.destPoint;
  h.attribute = seen.attribute;

  Envelope& e = copy.envelope;
  e.fromName.assign(seen.fromName);
  e.toName.assign(seen.toName);
  e.immediate = seen.immediate;
  e.origZone = seen.origZone;
  e.origNet = seen.origNet;
  e.origNode = seen.origNode;
  e.origPoint = seen.origPoint;
  e.destZone = seen.destZone;
  e.destNet = seen.destNet;
  e.destNode = seen.destNode;
  e.destPoint = seen.destPoint;
  copy.ownVia = seen.ownTrace;

  // The text in one piece: the control lines, then the body.
  const std::string_view text = BodyUpToNul(body);
  if (Status s = ReserveText(copy.text, seen.controlLines.size() + text.size()); !s.ok()) return s;
  // (An empty text may have no bytes at all: memcpy takes no null pointer.)
  if (!seen.controlLines.empty())
    std::memcpy(copy.text.text.get(), seen.controlLines.data(), seen.controlLines.size());
  if (!text.empty())
    std::memcpy(copy.text.text.get() + seen.controlLines.size(), text.data(), text.size());
  copy.text.length = seen.controlLines.size() + text.size();
  return {};
}

JamChange JamFromWorkingCopy(const JamMessageHeader& original, const JamSeen& seen,
                             std::string_view body, const WorkingCopy& after,
                             std::span<const std::string> ownVia, std::string_view trace) {
  JamChange change;
  change.header = original;
  std::vector<JamSubfield>& fields = change.header.subfields;
  const Envelope& e = after.envelope;
  const std::string_view text = TextBytes(after.text);

  if (e.fromName != seen.fromName) SetSubfield(fields, field::kSenderName, e.fromName);
  if (e.toName != seen.toName) SetSubfield(fields, field::kReceiverName, e.toName);
  if (e.origZone != seen.origZone || e.origNet != seen.origNet || e.origNode != seen.origNode ||
      e.origPoint != seen.origPoint)
    SetSubfield(fields, field::kOAddress,
                JamAddressText(e.origZone, e.origNet, e.origNode, e.origPoint));
  if (e.destZone != seen.destZone || e.destNet != seen.destNet || e.destNode != seen.destNode ||
      e.destPoint != seen.destPoint)
    SetSubfield(fields, field::kDAddress,
                JamAddressText(e.destZone, e.destNet, e.destNode, e.destPoint));

  // The control lines as the rules left them, against those the header gave.
  const LeadingLines now = ReadLeadingLines(text);
  const LeadingLines was = ReadLeadingLines(seen.controlLines);
  if (now.msgId != was.msgId) {
    SetSubfield(fields, field::kMsgId, now.msgId);
    change.header.fixed.msgIdCrc = now.msgId ? JamNameCrc(*now.msgId) : kNoCrc;
  }
  if (now.pid != was.pid) SetSubfield(fields, field::kPid, now.pid);
  std::optional<std::string> flags = now.flags;
  uint32_t& attribute = change.header.fixed.attribute;
  if (e.immediate != seen.immediate) {
    // JAM keeps IMM as its attribute, not among the words of FLAGS.
    if (e.immediate) attribute |= attr::kImmediate;
    else attribute &= ~attr::kImmediate;
    if (flags) {
      flags = WithoutWord(*flags, "IMM");
      if (flags->empty()) flags.reset();
    }
  }
  if (flags != was.flags) SetSubfield(fields, field::kFlags, flags);

  // The attribute bits the rules changed, and none other.
  const uint16_t changed = static_cast<uint16_t>(after.header.attribute ^ seen.attribute);
  for (const BitPair& p : kBitPairs) {
    if (!(changed & p.msg)) continue;
    if (after.header.attribute & p.msg) attribute |= p.jam;
    else attribute &= ~p.jam;
  }

  if (!trace.empty()) fields.push_back(JamSubfield{field::kTrace, 0, std::string(trace)});
  change.headerChanged =
      fields != original.subfields || change.header.fixed.msgIdCrc != original.fixed.msgIdCrc;

  const std::string_view rest = WithoutOwnVia(text.substr(now.end), ownVia);
  change.textChanged = rest != BodyUpToNul(body);
  change.text.assign(change.textChanged ? rest : body);
  return change;
}

std::string JamTrace(int year, int month, int day, int hour, int minute, int second,
                     std::string_view address) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", year, month, day, hour, minute,
                second);
  std::string trace(stamp, std::min<size_t>(std::strlen(stamp), kTraceStampLength));
  trace += address;
  return trace;
}

}  // namespace halvek
