#include "actions/action_node.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace halvek::testing {

void PutWord(std::string& bytes, size_t offset, uint16_t value) {
  // The low byte goes first: 0x0102 is stored as 02 01.
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

void PutName(std::string& bytes, size_t offset, std::string_view name) {
  std::memset(&bytes[offset], 0, 36);
  // At most 35 bytes are copied, so the last byte of the field stays NUL.
  std::memcpy(&bytes[offset], name.data(), std::min<size_t>(name.size(), 35));
}

std::string NameAt(const std::string& bytes, size_t offset) {
  std::string field = bytes.substr(offset, 36);
  return field.substr(0, field.find('\0'));
}

std::string Message(std::string_view text, std::string_view to) {
  MsgSpec spec;
  spec.to = std::string(to);
  spec.text = std::string(text);
  std::string bytes = MakeMessage(spec);
  PutWord(bytes, kDestZone, 2);
  PutWord(bytes, kOrigZone, 2);
  return bytes;
}

std::string MarkMessage(uint16_t mark) {
  MsgSpec spec;
  spec.from = "CrashMail II";
  spec.to = "All";
  spec.subject = "HighWater mark";
  spec.attribute = 0x0008;
  spec.text = "";
  std::string bytes = MakeMessage(spec);
  PutWord(bytes, kReplyTo, mark);
  return bytes;
}

void ActionNode::Route(std::string_view rules) {
  WriteRoute("LOGFILE hv.log\r\n" + std::string(rules));
}

void ActionNode::Put(const std::string& name, std::string_view bytes) const {
  WriteFile(net() + name, bytes);
  // The time is set after the write, which would otherwise replace it with the current one.
  SetMTime(net() + name, kOldTime);
}

std::vector<std::string> ActionNode::ActionLog() const {
  std::vector<std::string> lines;
  std::istringstream log(ReadFile(prog() + "hv.log"));
  for (std::string line; std::getline(log, line);) {
    // "M dd Mon hh:mm:ss text": the text starts in column 19.
    if (line.size() < 18 || (line[0] != '*' && line[0] != '+')) continue;
    // The length test above keeps substr from throwing on a short line.
    std::string text = line.substr(18);
    if (text.starts_with("begin, ") || text.starts_with("end, ")) continue;
    lines.push_back(line.substr(0, 2) + text);
  }
  return lines;
}

}  // namespace halvek::testing
