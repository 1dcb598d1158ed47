// The working copy of the message being processed: its FTS-0001 header, the
// Envelope the rules match against, and the text with its work buffer.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "msg/msg_text.h"
#include "platform/env.h"
#include "platform/status.h"

namespace halvek {

static_assert(std::endian::native == std::endian::little,
              "records are written to disk in the machine's byte order");

// The 190-byte stored-message header of FTS-0001, byte for byte as on disk.
#pragma pack(push, 1)
struct MsgHeader {
  char fromUserName[36];
  char toUserName[36];
  char subject[72];
  char dateTime[20];
  uint16_t timesRead;
  uint16_t destNode;
  uint16_t origNode;
  uint16_t cost;
  uint16_t origNet;
  uint16_t destNet;
  uint16_t destZone;
  uint16_t origZone;
  uint16_t destPoint;
  uint16_t origPoint;
  uint16_t replyTo;
  uint16_t attribute;
  uint16_t nextReply;
};
#pragma pack(pop)
static_assert(sizeof(MsgHeader) == 190);
inline constexpr size_t kMsgHeaderSize = sizeof(MsgHeader);
static_assert(offsetof(MsgHeader, fromUserName) == 0);
static_assert(offsetof(MsgHeader, toUserName) == 36);
static_assert(offsetof(MsgHeader, subject) == 72);
static_assert(offsetof(MsgHeader, dateTime) == 144);
static_assert(offsetof(MsgHeader, timesRead) == 164);
static_assert(offsetof(MsgHeader, destNode) == 166);
static_assert(offsetof(MsgHeader, origNode) == 168);
static_assert(offsetof(MsgHeader, cost) == 170);
static_assert(offsetof(MsgHeader, origNet) == 172);
static_assert(offsetof(MsgHeader, destNet) == 174);
static_assert(offsetof(MsgHeader, destZone) == 176);
static_assert(offsetof(MsgHeader, origZone) == 178);
static_assert(offsetof(MsgHeader, destPoint) == 180);
static_assert(offsetof(MsgHeader, origPoint) == 182);
static_assert(offsetof(MsgHeader, replyTo) == 184);
static_assert(offsetof(MsgHeader, attribute) == 186);
static_assert(offsetof(MsgHeader, nextReply) == 188);

// Names and addresses of the message as the rules see them.
struct Envelope {
  std::string fromName;  // at most 40 bytes
  std::string toName;    // at most 40 bytes
  bool immediate = false;
  uint16_t origZone = 0;
  uint16_t destZone = 0;
  uint16_t origNet = 0;
  uint16_t destNet = 0;
  uint16_t origNode = 0;
  uint16_t destNode = 0;
  uint16_t origPoint = 0;
  uint16_t destPoint = 0;
};

// The longest text read from a message that arrives: 16 MiB up to its first
// NUL. A longer one is reported and left alone.
constexpr size_t kMaxText = size_t{16} << 20;
// What the rules of a run may add to a text is far less than this (a few
// control lines, the notice block, the Via line); a message that carries
// this system's Via line is read up to this length, so what this program
// wrote is never reported as too long by its next run.
constexpr size_t kMaxWrittenText = kMaxText + 65536;
// The one working copy of the run.
struct WorkingCopy {
  MsgHeader header{};
  Envelope envelope;
  MsgText text;
  // The file ReadMessage read last, held open until CloseMessage, so that
  // WriteMessage gives the rewritten file the time stamp and permissions
  // of the very file that was read, and a message that is not rewritten
  // costs no status call.
  std::string readName;
  Env::ReadHandle readFile;
  // The text as read carries this system's Via line (a control line that
  // begins with OwnViaKeyword).
  bool ownVia = false;
};

}  // namespace halvek

namespace halvek {

// What ReadMessage found in a file.
enum class ReadResult {
  kMessage,
  kTooShort,
  kTooLong,
  // The file changed while it was read (another program still writes it):
  // what was read is no whole message. It is left for the next run.
  kChanging,
  // The file was gone when it was to be opened: another program removed
  // or renamed it after the directory search.
  kGone,
};

// Reads the file `name` of the directory `dir` (`dirPath` names it, ending
// in '/') into `copy`, keeps it open (see WorkingCopy::readFile) with its
// status at the open, works out the Envelope and whether the text carries
// a Via line of this system with `mainAka` or one of `akas` (ownVia);
// returns kMessage. The text is the file's bytes behind the header up to
// the first NUL, and `length` is its length. A file too short to hold the 190-byte header is
// no message (kTooShort), and neither is one whose text runs on past
// kMaxText bytes (past kMaxWrittenText when it carries the Via line of this
// system: kTooLong); either is left untouched. A file whose bytes read do
// not match its size at the open, or whose text ends without a NUL in a
// file that changed during the read, is still being written (kChanging); a
// file gone before its open is kGone; *found tells which. Any other failure
// to open or read is returned ("reading message"), as is running out of
// memory for a longer text.
[[nodiscard]] Status ReadMessage(Env& env, const Env::Dir& dir, const std::string& dirPath,
                                 const std::string& name, std::string_view mainAka,
                                 std::span<const std::string> akas, WorkingCopy& copy,
                                 ReadResult* found);

// Closes the file ReadMessage read last.
void CloseMessage(WorkingCopy& copy);

// Works out the Envelope from the header and the control lines.
void LoadEnvelope(WorkingCopy& copy);

// Copies the Envelope's names and net and node words into the header.
void StoreEnvelope(WorkingCopy& copy);

// What WriteMessage did.
enum class WriteResult {
  kWritten,
  // The name no longer holds the file that was read (another program
  // changed or replaced it since): nothing was written.
  kStale,
  // The name is gone (another program removed it): nothing was written.
  kGone,
};

// What a rewrite or deletion of a message file that is done only while its
// name holds the file read (Env::ReplaceFileIn with ifSame, Env::DeleteIfSameIn)
// did, told by its error `err`: ESTALE and ENOENT are kStale and kGone in
// *done and no failure; any other failure is returned (`what`, on the file
// `name` of `dirPath`).
[[nodiscard]] Status WriteOutcome(IoError err, const char* what, const std::string& dirPath,
                                  std::string_view name, WriteResult* done);

// The bytes of a message file made from `copy`: its header, its text
// without a NUL behind it, and `tail`.
std::string MessageBytes(const WorkingCopy& copy, std::string_view tail = {});

// Writes the header and the text of `copy` in place of the file `name` of
// the directory `dir` (`dirPath` names it), which ReadMessage read last,
// atomically, with the modification time, the permissions, the owner and
// the group the file had when it was read — only when the name still holds that very file,
// unchanged (Env::ReplaceFileIn with ifSame); else kStale or kGone and nothing
// changes; *done tells which. Any other failure is returned ("writing
// message") and leaves the old file as it was. `tail`, when given, follows
// the text: the bytes the file held behind its text (its NUL and whatever
// stands behind it), which an edit that keeps every other byte of the file
// puts back.
[[nodiscard]] Status WriteMessage(Env& env, const Env::Dir& dir, const std::string& dirPath,
                                  const std::string& name, const WorkingCopy& copy,
                                  WriteResult* done, std::string_view tail = {});

// Deletes the file `name` of `dir`, which ReadMessage read last, when the
// name still holds that very file, unchanged (Env::DeleteIfSameIn); kStale
// or kGone otherwise, with nothing deleted; *done tells which. Any other
// failure is returned ("deleting message").
[[nodiscard]] Status DeleteMessage(Env& env, const Env::Dir& dir, const std::string& dirPath,
                                   const std::string& name, const WorkingCopy& copy,
                                   WriteResult* done);

// The tosser's high-water mark: a message file numbered 1 whose text is
// empty (nothing before its first NUL). Tossers that keep a mark (CrashMail
// II with MSG_HIGHWATER, the Husky tools) write such a 1.msg, from their
// own name to "All", with the number of the last message they scanned in
// the header's replyTo word; it carries nothing to route. A netmail
// numbered 1 that holds a text is a message like any other.
bool IsHighWaterMark(std::string_view name, const WorkingCopy& copy);

// The attribute bits a tosser's scan goes by: it exports netmail written on
// this system (Local) that it has not sent yet, and sets Sent once it has.
inline constexpr uint16_t kAttributeSent = 0x0008;
inline constexpr uint16_t kAttributeLocal = 0x0100;

// The message was written on this system and the tosser has exported it.
inline bool Exported(const MsgHeader& header) {
  constexpr uint16_t kBoth = kAttributeLocal | kAttributeSent;
  return (header.attribute & kBoth) == kBoth;
}

}  // namespace halvek
