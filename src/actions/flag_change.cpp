// The FLAGS action: sets and clears attribute bits and the IMM mark of the
// FLAGS control line.
#include <string>
#include <string_view>

#include "actions/actions.h"
#include "actions/message_work.h"
#include "msg/kludge.h"

namespace halvek {
namespace {

// A command counts when its sign stands directly in front of its letter
// anywhere in the flag text; a letter without a sign of its own does nothing.
bool HasCommand(std::string_view changes, char sign, char letter) {
  const char command[2] = {sign, letter};
  return changes.find(std::string_view(command, 2)) != std::string_view::npos;
}

constexpr uint16_t BitOf(char letter) {
  for (const FlagLetter& f : kFlagLetters)
    if (f.letter == letter) return f.bit;
  return 0;
}

}  // namespace

Status RuleAction(MessageWork& work, const FlagsRule& rule) {
  const std::string_view changes = rule.flagChanges;
  uint16_t& attribute = work.msg.header.attribute;
  Envelope& e = work.msg.envelope;

  // Clearing comes after setting, so +P-P leaves the bit clear.
  for (const FlagLetter& f : kFlagLetters)
    if (HasCommand(changes, '+', f.letter)) attribute = static_cast<uint16_t>(attribute | f.bit);
  // A message the tosser exported (Local and Sent when it was read) keeps
  // its Sent: cleared, the tosser's next scan would send it again.
  const uint16_t keep = work.current.exported ? BitOf('S') : 0;
  if (keep != 0 && HasCommand(changes, '-', 'S')) work.current.sentKept = true;
  for (const FlagLetter& f : kFlagLetters)
    if (HasCommand(changes, '-', f.letter))
      attribute = static_cast<uint16_t>(attribute & ~(f.bit & ~keep));

  // The text changes only where the mark does: a message that carries IMM
  // keeps its FLAGS lines as they are under +I, one without it under -I.
  if (HasCommand(changes, '+', 'I') && !e.immediate) {
    if (Status s = SetImmediate(work.msg.text, true); !s.ok()) return s;
    e.immediate = true;
  }
  if (HasCommand(changes, '-', 'I') && e.immediate) {
    if (Status s = SetImmediate(work.msg.text, false); !s.ok()) return s;
    e.immediate = false;
  }

  // Shown, logged and marked whether or not anything actually changed.
  const std::string text = "Changed flags of message: " + std::string(changes);
  work.current.changed = true;
  return ReportAction(work, text, false);
}

}  // namespace halvek
