// A message of a JAM base seen as the rules see a stored message, and the
// changes the rules made to it turned back into JAM's form. The working
// copy gets the names, addresses, subject and attributes of the JAM header,
// and control lines for the subfields an action reads or edits (MSGID, PID,
// FLAGS) in front of the text; what an action did is read back against
// what the header gave (JamSeen), so a field the rules did not touch keeps
// its bytes, its place among the subfields and its length however long.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "msg/jam_codec.h"
#include "msg/message.h"
#include "platform/status.h"

namespace halvek {

// What the working copy is made from: the fields of a JAM header as the
// rules see them.
struct JamSeen {
  std::string fromName;  // cut as a stored message's header field cuts it
  std::string toName;
  std::string subject;
  uint16_t origZone = 0, origNet = 0, origNode = 0, origPoint = 0;
  uint16_t destZone = 0, destNet = 0, destNode = 0, destPoint = 0;
  // The attribute bits a stored message's header has for JAM's.
  uint16_t attribute = 0;
  // JAM's immediate attribute, or IMM among the words of FLAGS.
  bool immediate = false;
  // The control lines made of subfields, each "\x01...\r", in the order
  // MSGID, PID, FLAGS.
  std::string controlLines;
  // A TRACE subfield names one of this system's addresses.
  bool ownTrace = false;
};

// The fields of `header` as the rules see them; a TRACE subfield whose
// address is `mainAka` or one of `akas` sets ownTrace.
JamSeen SeeJamMessage(const JamMessageHeader& header, std::string_view mainAka,
                      std::span<const std::string> akas);

// Whether the TRACE data `trace` names `mainAka` or one of `akas`, behind
// its time stamp: this system's Via line.
bool IsOwnTrace(std::string_view trace, std::string_view mainAka,
                std::span<const std::string> akas);

// Makes `copy` the stored-message form of `seen` with `body` (the text of
// .jdt) behind its control lines; copy.ownVia is seen.ownTrace. Fails as
// SetText does.
[[nodiscard]] Status JamToWorkingCopy(const JamSeen& seen, std::string_view body,
                                      WorkingCopy& copy);

// The JAM form of what the rules made of a message.
struct JamChange {
  JamMessageHeader header;     // the header to write
  std::string text;            // the text to write
  bool headerChanged = false;  // beyond its attribute
  bool textChanged = false;
};

// What the working copy `after`, made by JamToWorkingCopy from `original`
// (seen as `seen`, with the text `body`) and changed by the rules, is in
// JAM's form: the header with each field the rules changed (names,
// addresses, attribute bits, MSGID, PID, FLAGS, the immediate attribute)
// and the text behind the control lines. A trailing Via line of this
// system (`ownVia`, a keyword from OwnViaKeyword), as a carbon copy gets,
// is left out of the text; `trace`, when not empty, is added as a TRACE
// subfield.
JamChange JamFromWorkingCopy(const JamMessageHeader& original, const JamSeen& seen,
                             std::string_view body, const WorkingCopy& after,
                             std::span<const std::string> ownVia, std::string_view trace);

// The TRACE subfield this system writes: the time `stamp` as
// YYYYMMDDHHMMSS and `address`.
std::string JamTrace(int year, int month, int day, int hour, int minute, int second,
                     std::string_view address);

// The attribute bits of JAM for those of a stored message's header, and
// back: the letters of FLAGS (P K R C S L H) and the bits a tosser's scan
// goes by map one to one.
uint16_t MsgAttributeOfJam(uint32_t jam);
uint32_t JamAttributeOfMsg(uint16_t msg);

}  // namespace halvek
