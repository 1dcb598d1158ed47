#include "msg/high_water.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "msg/message_files.h"
#include "platform/fatal.h"

namespace halvek {
namespace {

constexpr size_t kHeaderSize = sizeof(MsgHeader);
constexpr size_t kReplyTo = offsetof(MsgHeader, replyTo);
// A mark message is a header, a NUL and little else; a longer file is a
// netmail numbered 1, read by the message pass.
constexpr size_t kMostRead = kHeaderSize + 256;

}  // namespace

bool ReadHighWater(Env& env, const Env::Dir& dir, const std::string& dirPath,
                   std::string_view name, HighWater* out) {
  char head[kHeaderSize];
  char text[kMostRead - kHeaderSize];
  size_t got = 0;
  Env::ReadHandle file;
  IoError err = env.ReadFileIn(dir, name, head, kHeaderSize, text, sizeof text, &got, &file);
  const FileInfo opened = file.opened;
  env.CloseRead(&file);
  if (err == ENOENT) return false;
  if (err) FatalIoError(err, "reading message", dirPath + std::string(name));
  // A file that changed while it was read, or one longer than what was
  // read, is left alone.
  if (got < kHeaderSize || got != opened.size) return false;
  if (got > kHeaderSize && text[0] != '\0') return false;
  out->name = name;
  out->read = opened;
  out->bytes.assign(head, kHeaderSize);
  out->bytes.append(text, got - kHeaderSize);
  uint16_t mark;
  std::memcpy(&mark, head + kReplyTo, sizeof mark);
  out->mark = mark;
  return true;
}

uint16_t LoweredMark(uint16_t mark, uint32_t highest, uint32_t lowestChanged) {
  uint32_t m = std::min<uint32_t>(mark, highest);
  if (lowestChanged != 0 && lowestChanged <= m) m = lowestChanged - 1;
  return static_cast<uint16_t>(m);
}

WriteResult WriteHighWater(Env& env, const Env::Dir& dir, const std::string& dirPath,
                           const HighWater& hw, uint16_t newMark) {
  std::string bytes = hw.bytes;
  std::memcpy(bytes.data() + kReplyTo, &newMark, sizeof newMark);
  IoError err = env.ReplaceIfSameIn(dir, hw.name, bytes, &hw.read.mtime, hw.read.mode & 07777,
                                    hw.read);
  if (err == 0) return WriteResult::kWritten;
  if (err == ESTALE) return WriteResult::kStale;
  if (err == ENOENT) return WriteResult::kGone;
  FatalIoError(err, "writing message", dirPath + hw.name);
}

}  // namespace halvek
