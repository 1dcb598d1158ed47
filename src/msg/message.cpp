#include "msg/message.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <span>
#include <string>

#include "msg/kludge.h"
#include "msg/message_files.h"
#include "platform/file_helpers.h"
#include "text/address_text.h"
#include "text/text.h"

namespace halvek {
namespace {

constexpr size_t kNameField = sizeof(MsgHeader{}.fromUserName);

// The name in a header field: its bytes up to the first NUL, all of the
// field when it holds none.
std::string_view FieldName(const char (&field)[kNameField]) {
  const void* nul = std::memchr(field, 0, kNameField);
  size_t n =
      nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - field) : kNameField;
  return std::string_view(field, std::min<size_t>(n, kNameMax));
}

// Fills a header name field with NULs and puts the name in front, cut so
// that the field keeps its terminating NUL.
void StoreName(char (&field)[kNameField], const std::string& name) {
  std::memset(field, 0, kNameField);
  std::memcpy(field, name.data(), std::min(name.size(), kNameField - 1));
}

}  // namespace

// Works out the Envelope from the header and the control lines of `text`
// (the text of `copy` up to its first NUL); with `own`, also whether a Via
// line of this system is among them (copy.ownVia).
void LoadEnvelope(WorkingCopy& copy, std::string_view text, KludgeOwnLine* own);

namespace {

// The file ReadMessage reads and the working copy it reads it into.
struct MessageRead {
  Env& env;
  const std::string& dirPath;
  const std::string& name;
  WorkingCopy& copy;

  // A failure of the file system while the file is read.
  Status Failure(IoError err) const {
    return Status::IoFailure(err, "reading message", dirPath + name);
  }
};

// Tells the caller of ReadMessage what it found.
Status ReadAs(ReadResult* found, ReadResult what) {
  *found = what;
  return {};
}

// Empties the text after a read that gave no message.
void DropText(MsgText& t) { t.length = 0; }

// Reads on behind the first read, which filled the buffer with `*gotText`
// bytes of text, while no NUL has ended the text: the file's size is asked
// for, the buffer grows to it and the file is read on, never past the
// longest text that may be read and one byte. On return *gotText counts
// all the text read, *nul is its first NUL or nullptr, and *changing tells
// that the file ended at another size than it had at the open.
Status ReadOnToNul(const MessageRead& r, size_t* gotText, const char** nul, bool* changing) {
  MsgText& t = r.copy.text;
  constexpr size_t kMost = kMaxWrittenText + 1;
  size_t got = *gotText;
  const void* found = std::memchr(t.text.get(), '\0', got);
  while (found == nullptr && got >= t.capacity && got < kMost) {
    FileInfo info;
    if (IoError err = r.env.StatRead(r.copy.readFile, &info)) return r.Failure(err);
    const uint64_t size = info.size > kMsgHeaderSize ? info.size - kMsgHeaderSize : 0;
    const uint64_t want = std::min<uint64_t>(std::max<uint64_t>(size, got + 1), kMost);
    // The bytes read so far, free of NULs, are the text the buffer keeps as
    // it grows.
    t.length = got;
    if (Status s = ReserveText(t, static_cast<size_t>(want)); !s.ok()) return s;
    const size_t room = std::min(t.capacity, kMost) - got;
    size_t more = 0;
    if (IoError err = r.env.ReadOn(&r.copy.readFile, t.text.get() + got, room, &more))
      return r.Failure(err);
    found = std::memchr(t.text.get() + got, '\0', more);
    got += more;
    // Short: at the end of the file, all of it read, as large as it was at
    // the open unless it is still being written.
    if (more < room) {
      *changing = kMsgHeaderSize + got != r.copy.readFile.opened().size;
      break;
    }
  }
  *gotText = got;
  *nul = static_cast<const char*>(found);
  return {};
}

// The text of the file behind the `gotText` bytes of the first read: it
// runs to its first NUL, and what stands behind it is never written back.
// *found is kMessage with the text in the buffer, or kChanging or kTooLong
// with the buffer emptied.
Status ReadText(const MessageRead& r, size_t gotText, ReadResult* found) {
  MsgText& t = r.copy.text;
  const char* nul = nullptr;
  bool changing = false;
  if (Status s = ReadOnToNul(r, &gotText, &nul, &changing); !s.ok()) return s;
  // When the read stopped at its limit without a NUL, the text is longer
  // than any that may be read.
  const size_t n = nul != nullptr ? static_cast<size_t>(nul - t.text.get()) : gotText;
  if (!changing && n > kMaxWrittenText) {
    DropText(t);
    return ReadAs(found, ReadResult::kTooLong);
  }
  // A text without its NUL that ends with the file may be one another
  // program is still writing, a piece at a time, the NUL last: the file's
  // status after the read tells whether it changed since the open.
  if (!changing && nul == nullptr) {
    FileInfo now;
    if (IoError err = r.env.StatRead(r.copy.readFile, &now)) return r.Failure(err);
    changing = !SameFile(r.copy.readFile.opened(), now);
  }
  if (changing) {
    DropText(t);
    return ReadAs(found, ReadResult::kChanging);
  }
  t.length = n;
  return ReadAs(found, ReadResult::kMessage);
}

}  // namespace

Status ReadMessage(Env& env, const Env::Dir& dir, const std::string& dirPath,
                   const std::string& name, std::string_view mainAka,
                   std::span<const std::string> akas, WorkingCopy& copy, ReadResult* found) {
  MsgText& t = copy.text;
  CloseMessage(copy);
  const MessageRead r{env, dirPath, name, copy};
  // One read of the file: the header into its place, the text straight into
  // the text buffer; only a text that fills the buffer is read on.
  MsgHeader header;
  size_t got = 0;
  if (IoError err = env.ReadFileIn(dir, name, reinterpret_cast<char*>(&header), kMsgHeaderSize,
                                   t.text.get(), t.capacity, &got, &copy.readFile)) {
    if (err == ENOENT) return ReadAs(found, ReadResult::kGone);
    return r.Failure(err);
  }
  copy.readName = name;
  // The read came back short: it reached the end of the file, which then
  // has exactly the size it had at the open, unless another program wrote
  // to it meanwhile.
  if (got < kMsgHeaderSize + t.capacity && got != copy.readFile.opened().size) {
    DropText(t);
    return ReadAs(found, ReadResult::kChanging);
  }
  if (got < kMsgHeaderSize) return ReadAs(found, ReadResult::kTooShort);
  if (Status s = ReadText(r, got - kMsgHeaderSize, found);
      !s.ok() || *found != ReadResult::kMessage)
    return s;
  std::memcpy(&copy.header, &header, kMsgHeaderSize);
  // A Via line of this system, with any of its addresses, looked for in the
  // same pass as the envelope. Past kMaxText only what this program wrote
  // itself is read: it carries such a line, so no rule touches it again.
  KludgeOwnLine own{.first = mainAka, .more = akas, .tail = kOwnViaTail};
  LoadEnvelope(copy, TextBytes(t), &own);
  if (t.length > kMaxText && !copy.ownVia) return ReadAs(found, ReadResult::kTooLong);
  return ReadAs(found, ReadResult::kMessage);
}

void CloseMessage(WorkingCopy& copy) {
  copy.readFile.Close();
  copy.readName.clear();
}

void LoadEnvelope(WorkingCopy& copy) { LoadEnvelope(copy, TextBytes(copy.text), nullptr); }

namespace {

// The control lines the envelope is worked out from, by their place among
// kEnvelopeKeywords; the Via lines are looked for only as a message is read.
enum EnvelopeLine : size_t {
  kToptLine,
  kFmptLine,
  kFlagsLine,
  kIntlLine,
  kMsgIdLine,
  kReplyToLine,
  kViaLine,
  kEnvelopeLines
};
constexpr std::string_view kEnvelopeKeywords[kEnvelopeLines] = {
    "TOPT", "FMPT", kFlagsPrefix, "INTL", "MSGID:", "REPLYTO:", kVia};

// The envelope's names and net and node words from the header; everything
// else starts afresh.
void EnvelopeFromHeader(WorkingCopy& copy) {
  const MsgHeader& h = copy.header;
  Envelope& e = copy.envelope;
  // The names go into the strings of the message before (no allocation for
  // every message).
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
}

// The zones: INTL gives both, else MSGID or REPLYTO the origin's.
void ZonesFromLines(const std::string_view (&values)[kEnvelopeLines], MsgHeader& h, Envelope& e) {
  const std::string_view intl = values[kIntlLine];
  if (!intl.empty()) {
    // "dest-zone:net/node orig-zone:net/node"; only the zones are used, net
    // and node always come from the header. Without a blank there is no
    // origin address and origZone stays 0.
    e.destZone = ControlLineZone(intl);
    size_t blank = intl.find(' ');
    if (blank != std::string_view::npos) e.origZone = ControlLineZone(intl.substr(blank + 1));
    h.origZone = e.origZone;
    h.destZone = e.destZone;
    return;
  }
  if (!values[kMsgIdLine].empty()) {
    e.origZone = ControlLineZone(values[kMsgIdLine]);
    return;
  }
  if (!values[kReplyToLine].empty()) e.origZone = ControlLineZone(values[kReplyToLine]);
}

}  // namespace

void LoadEnvelope(WorkingCopy& copy, std::string_view text, KludgeOwnLine* own) {
  EnvelopeFromHeader(copy);
  Envelope& e = copy.envelope;
  // The control lines the envelope needs, found in one pass.
  std::string_view values[kEnvelopeLines];
  // IMM marks the message immediate as a word of any FLAGS line; a line
  // that only begins like one ("FLAGSX IMM") does not.
  KludgeWord imm{.keyword = kFlagsLine, .word = "IMM"};
  if (own != nullptr) own->keyword = kViaLine;
  FindKludges(text, std::span(kEnvelopeKeywords, own == nullptr ? kViaLine : kEnvelopeLines),
              values, &imm, own);
  if (own != nullptr) copy.ownVia = own->found;

  if (!values[kToptLine].empty()) e.destPoint = ControlLineNumber(values[kToptLine]);
  if (!values[kFmptLine].empty()) e.origPoint = ControlLineNumber(values[kFmptLine]);
  e.immediate = imm.found;
  ZonesFromLines(values, copy.header, e);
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

Status WriteOutcome(IoError err, const char* what, const std::string& dirPath,
                    std::string_view name, WriteResult* done) {
  *done = err == ESTALE   ? WriteResult::kStale
          : err == ENOENT ? WriteResult::kGone
                          : WriteResult::kWritten;
  if (err == 0 || err == ESTALE || err == ENOENT) return {};
  return Status::IoFailure(err, what, dirPath + std::string(name));
}

std::string MessageBytes(const WorkingCopy& copy, std::string_view tail) {
  const std::string_view body = TextBytes(copy.text);
  std::string data;
  data.reserve(kMsgHeaderSize + body.size() + tail.size());
  data.append(reinterpret_cast<const char*>(&copy.header), kMsgHeaderSize);
  data.append(body);
  data.append(tail);
  return data;
}

Status WriteMessage(Env& env, const Env::Dir& dir, const std::string& dirPath,
                    const std::string& name, const WorkingCopy& copy, WriteResult* done,
                    std::string_view tail) {
  const std::string data = MessageBytes(copy, tail);
  // The time stamp, the permissions and the owner are those of the file as
  // it was read, before the run touched it: a run as root leaves the
  // tosser's message the tosser's.
  const FileInfo& read = copy.readFile.opened();
  return WriteOutcome(
      env.ReplaceFileIn(dir, name, data, &read.mtime, read.mode & 07777, &read, &read.owner),
      "writing message", dirPath, name, done);
}

Status DeleteMessage(Env& env, const Env::Dir& dir, const std::string& dirPath,
                     const std::string& name, const WorkingCopy& copy, WriteResult* done) {
  return WriteOutcome(env.DeleteIfSameIn(dir, name, copy.readFile.opened()), "deleting message",
                      dirPath, name, done);
}

bool IsHighWaterMark(std::string_view name, const WorkingCopy& copy) {
  return copy.text.length == 0 && NumberOfName(name, "msg") == 1;
}

}  // namespace halvek
