// A temporary node for the rule-action tests: HALVEK.CFG with MAINAKA
// 2:240/5, a route file that logs to hv.log, and helpers to read back the
// messages and the action lines of the log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/node.h"

namespace halvek::testing {

// The Via line that this system appends to a message it wrote back.
inline const std::string kVia = "\r\x01Via 2:240/5 Halvek V0.93\xE1\r";
// The clock of every run: 16 Dec 2026 10:00:00, seconds 0x6b226120.
inline constexpr char kFakeTime[] = "2026-12-16 10:00:00";
// The modification time given to every message before a run.
inline constexpr int64_t kOldTime = 1000000000;

inline constexpr size_t kToName = 36;
inline constexpr size_t kDestNode = 166;
inline constexpr size_t kOrigNode = 168;
inline constexpr size_t kOrigNet = 172;
inline constexpr size_t kDestNet = 174;
inline constexpr size_t kDestZone = 176;
inline constexpr size_t kOrigZone = 178;
inline constexpr size_t kDestPoint = 180;
inline constexpr size_t kAttribute = 186;

void PutWord(std::string& bytes, size_t offset, uint16_t value);
// The 36-byte name field at `offset` holding `name`, NUL-padded.
void PutName(std::string& bytes, size_t offset, std::string_view name);
// The name in the 36-byte field at `offset`.
std::string NameAt(const std::string& bytes, size_t offset);

// A message to Sysop at 2:240/5 from John Doe at 2:240/7 with `text`; the
// header's zone words are 2, as its INTL line would give them.
std::string Message(std::string_view text, std::string_view to = "Sysop");

// The replyTo word of a message header: a tosser's high-water mark in 1.msg.
inline constexpr size_t kReplyTo = 184;

// 1.msg as CrashMail II writes it with MSG_HIGHWATER: from its own name to
// All, Sent, the mark in replyTo, an empty text.
std::string MarkMessage(uint16_t mark);

class ActionNode : public TempNode {
 public:
  ActionNode() { WriteConfig(); }

  // ROUTE.HV: "LOGFILE hv.log" and `rules` (CR LF lines).
  void Route(std::string_view rules);
  // Writes the message file `name` with the modification time kOldTime.
  void Put(const std::string& name, std::string_view bytes) const;
  std::string Get(const std::string& name) const { return ReadFile(net() + name); }
  // The text of a message file (behind the 190-byte header).
  std::string Body(const std::string& name) const { return Get(name).substr(190); }

  // A full run at kFakeTime.
  RunResult RunFixed() const { return Run({}, kFakeTime); }

  // The processing and action lines of the log, as marker, blank and text
  // (the date and time left out): "*    Processing 1.MSG....",
  // "+ Message deleted!". The begin and end lines are left out.
  std::vector<std::string> ActionLog() const;
};

}  // namespace halvek::testing
