#include "msg/message.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>
#include <span>
#include <string>

#include "msg/kludge.h"
#include "msg/message_files.h"
#include "text/text.h"

namespace halvek {
namespace {

constexpr size_t kHeaderSize = sizeof(MsgHeader);
constexpr size_t kNameField = sizeof(MsgHeader{}.fromUserName);

// The decimal value of `text` as a 16-bit word: leading blanks are skipped,
// a sign may follow; anything else than digits behind it, no digit at all or
// a value out of the range of a 32-bit number gives 0.
uint16_t NumberValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return 0;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    if (value > INT32_MAX) return 0;
  }
  if (negative) value = -value;
  return static_cast<uint16_t>(value);
}

// The number of the text before the first ':' (an address's zone); a text
// without a ':' gives no zone, 0.
uint16_t ZoneValue(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return 0;
  return NumberValue(text.substr(0, colon));
}

// The name in a header field: its bytes up to the first NUL, all of the
// field when it holds none.
std::string_view FieldName(const char (&field)[kNameField]) {
  const void* nul = std::memchr(field, 0, kNameField);
  size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - field)
                            : kNameField;
  return std::string_view(field, std::min<size_t>(n, kNameMax));
}

// Fills a header name field with NULs and puts the name in front, cut so
// that the field keeps its terminating NUL.
void StoreName(char (&field)[kNameField], const std::string& name) {
  std::memset(field, 0, kNameField);
  std::memcpy(field, name.data(), std::min(name.size(), kNameField - 1));
}

// Where the buffer may hold non-zero bytes: below `dirty`, and below
// `length` in case a caller wrote a text without raising `dirty`.
size_t StaleEnd(const MsgText& text) {
  return std::min(std::max(text.dirty, text.length), text.capacity);
}

// A zero-filled buffer of `size` bytes in *out; running out of memory
// leaves *out as it was.
Status NewBuffer(size_t size, std::unique_ptr<char[]>* out) {
  std::unique_ptr<char[]> p(new (std::nothrow) char[size]());
  if (!p) return Status::NoMemory("allocating", "the message buffers");
  *out = std::move(p);
  return {};
}

}  // namespace

// Works out the Envelope from the header and the control lines of `text`
// (the text of `copy` up to its first NUL); with `own`, also whether a Via
// line of this system is among them (copy.ownVia).
void LoadEnvelope(WorkingCopy& copy, std::string_view text, KludgeOwnLine* own);


Status AllocateText(MsgText& text) {
  if (Status s = NewBuffer(kTextBufferStart, &text.text); !s.ok()) return s;
  text.capacity = kTextBufferStart;
  text.length = 0;
  text.dirty = 0;
  return {};
}

void FreeText(MsgText& text) {
  text.text.reset();
  text.capacity = 0;
  text.length = 0;
  text.dirty = 0;
}

Status ReserveText(MsgText& text, size_t size) {
  if (size <= text.capacity) return {};
  const size_t grown = std::max(size, 2 * text.capacity);
  std::unique_ptr<char[]> bigger;
  if (Status s = NewBuffer(grown, &bigger); !s.ok()) return s;
  const size_t used = StaleEnd(text);
  if (used > 0) std::memcpy(bigger.get(), text.text.get(), used);
  text.text = std::move(bigger);
  text.capacity = grown;
  return {};
}

void ClearText(MsgText& text) {
  std::memset(text.text.get(), 0, StaleEnd(text));
  text.dirty = 0;
}

std::string_view TextBytes(const MsgText& text) {
  return std::string_view(text.text.get(), std::min(text.length, text.capacity));
}

Status SetText(MsgText& text, std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\0'));
  if (Status s = ReserveText(text, bytes.size()); !s.ok()) return s;
  size_t stale = StaleEnd(text);
  std::memcpy(text.text.get(), bytes.data(), bytes.size());
  if (stale > bytes.size()) std::memset(text.text.get() + bytes.size(), 0, stale - bytes.size());
  text.length = bytes.size();
  text.dirty = bytes.size();
  return {};
}

namespace {

// Tells the caller of ReadMessage what it found.
Status ReadAs(ReadResult* found, ReadResult what) {
  *found = what;
  return {};
}

}  // namespace

Status ReadMessage(Env& env, const Env::Dir& dir, const std::string& dirPath,
                   const std::string& name, std::string_view mainAka,
                   std::span<const std::string> akas, WorkingCopy& copy, ReadResult* found) {
  MsgText& t = copy.text;
  CloseMessage(copy);
  // One read of the file: the header into its place, the text straight into
  // the text buffer. Only when the buffer is full and no NUL has ended the
  // text yet, the file's size is asked for, the buffer grows to it and the
  // file is read on; the read never goes past the longest text that may be
  // read and one byte.
  const size_t most = kMaxWrittenText + 1;
  MsgHeader header;
  size_t got = 0;
  if (IoError err = env.ReadFileIn(dir, name, reinterpret_cast<char*>(&header), kHeaderSize,
                                   t.text.get(), t.capacity, &got, &copy.readFile)) {
    if (err == ENOENT) return ReadAs(found, ReadResult::kGone);
    return Status::IoFailure(err, "reading message", dirPath + name);
  }
  copy.readName = name;
  const FileInfo& opened = copy.readFile.opened;
  // The read came back short: it reached the end of the file, which then
  // has exactly the size it had at the open, unless another program wrote
  // to it meanwhile.
  if (got < kHeaderSize + t.capacity && got != opened.size) {
    t.dirty = std::max(t.dirty, got > kHeaderSize ? got - kHeaderSize : 0);
    ClearText(t);
    t.length = 0;
    return ReadAs(found, ReadResult::kChanging);
  }
  if (got < kHeaderSize) return ReadAs(found, ReadResult::kTooShort);
  size_t gotText = got - kHeaderSize;
  // The bytes read may stand behind the text as it was: `dirty` covers them.
  t.dirty = std::max(t.dirty, gotText);
  size_t searched = 0;  // the bytes searched for a NUL
  const void* nul = nullptr;
  for (;;) {
    nul = std::memchr(t.text.get() + searched, '\0', gotText - searched);
    searched = gotText;
    if (nul != nullptr || gotText < t.capacity || gotText >= most) break;
    FileInfo info;
    if (IoError err = env.StatRead(copy.readFile, &info))
      return Status::IoFailure(err, "reading message", dirPath + name);
    const uint64_t size = info.size > kHeaderSize ? info.size - kHeaderSize : 0;
    const uint64_t want = std::min<uint64_t>(std::max<uint64_t>(size, gotText + 1), most);
    if (Status s = ReserveText(t, static_cast<size_t>(want)); !s.ok()) return s;
    size_t more = 0;
    const size_t room = std::min(t.capacity, most) - gotText;
    if (IoError err = env.ReadOn(&copy.readFile, t.text.get() + gotText, room, &more))
      return Status::IoFailure(err, "reading message", dirPath + name);
    gotText += more;
    t.dirty = std::max(t.dirty, gotText);
    if (more < room) {
      nul = std::memchr(t.text.get() + searched, '\0', gotText - searched);
      // At the end of the file: all of it was read, as large as it was at
      // the open, unless it is still being written.
      if (kHeaderSize + gotText != opened.size) {
        ClearText(t);
        t.length = 0;
        return ReadAs(found, ReadResult::kChanging);
      }
      break;
    }
  }
  // The text runs to its first NUL; what stands behind it is never written
  // back. When the read stopped at its limit without a NUL, the text is
  // longer than any that may be read.
  const char* text = t.text.get();
  const size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text)
                                  : gotText;
  // Behind the text: the NUL, whatever the file holds behind it and what
  // was left of a longer text read before.
  const size_t stale = std::min(std::max(t.dirty, t.length), t.capacity);
  if (n > kMaxWrittenText) {
    std::memset(t.text.get(), 0, stale);
    t.length = 0;
    t.dirty = 0;
    return ReadAs(found, ReadResult::kTooLong);
  }
  // A text without its NUL that ends with the file may be one another
  // program is still writing, a piece at a time, the NUL last: the file's
  // status after the read tells whether it changed since the open.
  if (nul == nullptr) {
    FileInfo now;
    if (IoError err = env.StatRead(copy.readFile, &now))
      return Status::IoFailure(err, "reading message", dirPath + name);
    if (!SameFile(opened, now)) {
      std::memset(t.text.get(), 0, stale);
      t.length = 0;
      t.dirty = 0;
      return ReadAs(found, ReadResult::kChanging);
    }
  }
  std::memcpy(&copy.header, &header, kHeaderSize);
  if (stale > n) std::memset(t.text.get() + n, 0, stale - n);
  t.length = n;
  t.dirty = n;
  // A Via line of this system, with any of its addresses, looked for in the
  // same pass as the envelope. Past kMaxText only what this program wrote
  // itself is read: it carries such a line, so no rule touches it again.
  KludgeOwnLine own{.first = mainAka, .more = akas, .tail = " Halvek"};
  LoadEnvelope(copy, TextBytes(t), &own);
  if (n > kMaxText && !copy.ownVia) return ReadAs(found, ReadResult::kTooLong);
  return ReadAs(found, ReadResult::kMessage);
}

void CloseMessage(WorkingCopy& copy) {
  copy.readFile.Close();
  copy.readName.clear();
}

void LoadEnvelope(WorkingCopy& copy) { LoadEnvelope(copy, TextBytes(copy.text), nullptr); }

void LoadEnvelope(WorkingCopy& copy, std::string_view text, KludgeOwnLine* own) {
  MsgHeader& h = copy.header;
  Envelope& e = copy.envelope;
  // The names go into the strings of the message before (no allocation for
  // every message); everything else starts afresh.
  std::string fromName = std::move(e.fromName);
  std::string toName = std::move(e.toName);
  fromName.assign(FieldName(h.fromUserName));
  toName.assign(FieldName(h.toUserName));
  e = Envelope{};
  e.fromName = std::move(fromName);
  e.toName = std::move(toName);
  e.origNet = h.origNet;
  e.destNet = h.destNet;
  e.origNode = h.origNode;
  e.destNode = h.destNode;

  // The control lines the envelope needs, found in one pass.
  const std::string_view keywords[] = {"TOPT", "FMPT", "FLAGS", "INTL", "MSGID:", "REPLYTO:",
                                       "Via "};
  std::string_view values[std::size(keywords)];
  // IMM marks the message immediate as a word of any FLAGS line.
  KludgeWord imm{.keyword = 2, .word = "IMM"};
  if (own != nullptr) own->keyword = 6;
  FindKludges(text, std::span(keywords, own == nullptr ? 6 : 7), values, &imm, own);
  const std::string_view topt = values[0];
  const std::string_view fmpt = values[1];
  const std::string_view intl = values[3];
  const std::string_view msgid = values[4];
  const std::string_view replyTo = values[5];
  if (own != nullptr) copy.ownVia = own->found;

  if (!topt.empty()) e.destPoint = NumberValue(topt);
  if (!fmpt.empty()) e.origPoint = NumberValue(fmpt);
  e.immediate = imm.found;

  if (!intl.empty()) {
    // "dest-zone:net/node orig-zone:net/node"; only the zones are used, net
    // and node always come from the header. Without a blank there is no
    // origin address and origZone stays 0.
    e.destZone = ZoneValue(intl);
    size_t blank = intl.find(' ');
    if (blank != std::string_view::npos) e.origZone = ZoneValue(std::string_view(intl).substr(blank + 1));
    h.origZone = e.origZone;
    h.destZone = e.destZone;
    return;
  }
  if (!msgid.empty()) {
    e.origZone = ZoneValue(msgid);
    return;
  }
  if (!replyTo.empty()) e.origZone = ZoneValue(replyTo);
}

void StoreEnvelope(WorkingCopy& copy) {
  MsgHeader& h = copy.header;
  const Envelope& e = copy.envelope;
  StoreName(h.fromUserName, e.fromName);
  StoreName(h.toUserName, e.toName);
  h.origNet = e.origNet;
  h.destNet = e.destNet;
  h.origNode = e.origNode;
  h.destNode = e.destNode;
}

namespace {

Status Outcome(IoError err, const char* what, const std::string& dirPath, std::string_view name,
               WriteResult* done) {
  *done = err == ESTALE   ? WriteResult::kStale
          : err == ENOENT ? WriteResult::kGone
                          : WriteResult::kWritten;
  if (err == 0 || err == ESTALE || err == ENOENT) return {};
  return Status::IoFailure(err, what, dirPath + std::string(name));
}

}  // namespace

std::string MessageBytes(const WorkingCopy& copy, std::string_view tail) {
  const std::string_view body = TextBytes(copy.text);
  std::string data;
  data.reserve(kHeaderSize + body.size() + tail.size());
  data.append(reinterpret_cast<const char*>(&copy.header), kHeaderSize);
  data.append(body);
  data.append(tail);
  return data;
}

Status WriteMessage(Env& env, const Env::Dir& dir, const std::string& dirPath,
                    const std::string& name, const WorkingCopy& copy, WriteResult* done,
                    std::string_view tail) {
  const std::string data = MessageBytes(copy, tail);
  // The time stamp and the permissions are those of the file as it was
  // read, before the run touched it.
  const FileInfo& read = copy.readFile.opened;
  return Outcome(env.ReplaceFileIn(dir, name, data, &read.mtime, read.mode & 07777, &read),
                 "writing message", dirPath, name, done);
}

Status DeleteMessage(Env& env, const Env::Dir& dir, const std::string& dirPath,
                     const std::string& name, const WorkingCopy& copy, WriteResult* done) {
  return Outcome(env.DeleteIfSameIn(dir, name, copy.readFile.opened), "deleting message", dirPath,
                 name, done);
}

bool IsHighWaterMark(std::string_view name, const WorkingCopy& copy) {
  return copy.text.length == 0 && NumberedName(name, "msg") == 1;
}

}  // namespace halvek
