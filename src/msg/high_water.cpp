#include "msg/high_water.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "msg/message_files.h"
#include "platform/file_helpers.h"

namespace halvek {
namespace {

constexpr size_t kReplyTo = offsetof(MsgHeader, replyTo);
// A mark message is a header, a NUL and little else; a longer file is a
// netmail numbered 1, read by the message pass.
constexpr size_t kMostRead = kMsgHeaderSize + 256;

}  // namespace

Status ReadHighWater(Env& env, const Env::Dir& dir, const std::string& dirPath,
                     std::string_view name, HighWater* out, bool* found) {
  *found = false;
  char head[kMsgHeaderSize];
  char text[kMostRead - kMsgHeaderSize];
  size_t got = 0;
  Env::ReadHandle file;
  IoError err = env.ReadFileIn(dir, name, head, kMsgHeaderSize, text, sizeof text, &got, &file);
  file.Close();
  const FileInfo& opened = file.opened();
  if (err == ENOENT) return {};
  if (err) return Status::IoFailure(err, "reading message", dirPath + std::string(name));
  // A file that changed while it was read, or one longer than what was
  // read, is left alone.
  if (got < kMsgHeaderSize || got != opened.size) return {};
  if (got > kMsgHeaderSize && text[0] != '\0') return {};
  out->name = name;
  out->read = opened;
  out->bytes.assign(head, kMsgHeaderSize);
  out->bytes.append(text, got - kMsgHeaderSize);
  uint16_t mark;
  std::memcpy(&mark, head + kReplyTo, sizeof mark);
  out->mark = mark;
  *found = true;
  return {};
}

uint16_t LoweredMark(uint16_t mark, uint32_t highest, uint32_t lowestChanged) {
  uint32_t m = std::min<uint32_t>(mark, highest);
  if (lowestChanged != 0 && lowestChanged <= m) m = lowestChanged - 1;
  return static_cast<uint16_t>(m);
}

Status WriteHighWater(Env& env, const Env::Dir& dir, const std::string& dirPath,
                      const HighWater& hw, uint16_t newMark, WriteResult* done) {
  std::string bytes = hw.bytes;
  std::memcpy(bytes.data() + kReplyTo, &newMark, sizeof newMark);
  return WriteOutcome(env.ReplaceFileIn(dir, hw.name, bytes, &hw.read.mtime, hw.read.mode & 07777,
                                        &hw.read, &hw.read.owner),
                      "writing message", dirPath, hw.name, done);
}

}  // namespace halvek
