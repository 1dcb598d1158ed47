// The high-water mark a tosser keeps in 1.msg: the number of the last
// message its scan looked at, in the header's replyTo word. The tosser
// exports only messages numbered above it, so mail that lies at or below it
// is never looked at again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "msg/message.h"
#include "platform/env.h"
#include "platform/status.h"

namespace halvek {

// A high-water message as it was read.
struct HighWater {
  std::string name;  // as the directory holds it ("1.msg")
  uint16_t mark = 0;
  FileInfo read;      // its status when it was read
  std::string bytes;  // the whole file as read
};

// Reads the file `name` of `dir` and fills *out when it holds a high-water
// mark (a 190-byte header and an empty text: see IsHighWaterMark); *found
// is false when it is gone, too short, changed while it was read, or holds
// a text. A failure to read it other than its being gone is returned
// ("reading message").
[[nodiscard]] Status ReadHighWater(Env& env, const Env::Dir& dir, const std::string& dirPath,
                                   std::string_view name, HighWater* out, bool* found);

// The mark after a run: never above `mark` (a mark is never raised), never
// above `highest` (the highest message number in the directory: a number a
// deleted message freed at the mark is given to the next new message, which
// must lie above it), and below `lowestChanged` (the lowest message number
// the run rewrote or moved; 0 for none), so that the tosser's next scan
// looks at every message the run changed. The tosser exports only mail that
// is Local and not yet Sent, so a lowered mark sends nothing twice.
uint16_t LoweredMark(uint16_t mark, uint32_t highest, uint32_t lowestChanged);

// Writes `newMark` into the high-water message `hw` when it still is the
// file that was read (Env::ReplaceFileIn with ifSame, with its time stamp,
// permissions, owner and group kept); kStale or kGone when another program changed or
// removed it since (*done). Any other failure is returned ("writing
// message").
[[nodiscard]] Status WriteHighWater(Env& env, const Env::Dir& dir, const std::string& dirPath,
                                    const HighWater& hw, uint16_t newMark, WriteResult* done);

}  // namespace halvek
