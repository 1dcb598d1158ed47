// What the actions work with on one message, and nothing of the run: the
// working copy and the message in hand, the rules, this system's addresses
// and charset, the copy store, the netmail directory held open, the MSGID
// stamps and the screen and log their lines go to. The driver hands it in;
// every member is borrowed from the run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "actions/own_address.h"
#include "msg/copy_store.h"
#include "msg/kludge.h"
#include "msg/message.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/log.h"
#include "platform/status.h"
#include "route/route_tables.h"
#include "text/charset.h"

namespace halvek {

// A name of the message as the rule tests see it. A name of ASCII bytes is
// compared as it stands; any other is read in the message's charset.
struct SeenName {
  std::string_view bytes;  // the Envelope's name
  bool ascii = true;
  bool mapped = true;  // every byte maps to a character
  std::string utf8;    // the name as UTF-8, whole (not ASCII only)
};

// The message in hand. The message pass starts every message with a fresh
// one; what it holds after the pass is that of the last message.
struct CurrentMessage {
  std::string fileName;           // as the directory search found it
  bool changed = false;           // it is written back (with the Via line)
  bool stopRules = false;         // no further letter (it was deleted)
  bool processingLogged = false;  // its processing line is in the log
  // It was Local and Sent when it was read: the tosser has exported it, and
  // no rule makes it unsent (see FlagChange).
  bool exported = false;
  // A FLAGS rule cleared Sent, which the message kept as exported: its
  // carbon copies, new mail, go out unsent.
  bool sentKept = false;
  // Its charset, looked up the first time one of its names needs converting;
  // null until then.
  const Charset* charset = nullptr;
  // Its two names as the rule tests see them: looked at when the first pass
  // of the message begins and again after every action, which may have
  // changed them (namesSeen tells that they are).
  SeenName seenFrom{}, seenTo{};
  bool namesSeen = false;
};

// Where the lines of the actions go: the screen (and through it standard
// error) and the log.
struct Reporter {
  Console& console;
  Log& log;
};

// An error or warning line, the one way such a line is shown:
// "   " + `text` on the screen in `color`, on a row of its own (a row begun
// is ended first), copied to standard error ("halvek2: " + `text`, see
// Console::WriteErrorLine) and logged with the marker '!' (when the log is
// known). The colour stays set. A failure to write the log is returned.
[[nodiscard]] inline Status ReportError(const Reporter& to, std::string_view text,
                                        int color = kLightRed) {
  Console& con = to.console;
  if (con.Column() != 1) con.NewLine();
  con.SetColor(color);
  con.WriteErrorLine("   " + std::string(text));
  return to.log.Write('!', text);
}

// The processing line of the message in hand, once per message.
[[nodiscard]] inline Status LogProcessing(Log& log, CurrentMessage& current) {
  if (current.processingLogged) return {};
  if (Status s = log.Write('*', "   Processing " + current.fileName + "...."); !s.ok()) return s;
  current.processingLogged = true;
  return {};
}

// Asked before every change of a message file of the netmail directory (a
// rewrite, a deletion). The run uses it to look, under the tosser's lock,
// that the tosser has not taken its lock back meanwhile, and to lower the
// tosser's high-water mark below the message before the change, so that no
// end of the run (an error, a kill, a power loss) leaves a changed message
// where the tosser's scan no longer looks.
class ChangeGate {
 public:
  // *go is true when the message `fileName` may be changed now; false when
  // it must be left for the next run (the tosser holds its lock again, or
  // the mark could not be kept below the message). A failure to look at
  // the lock or to write the mark is returned, the change not made.
  [[nodiscard]] virtual Status BeforeChange(std::string_view fileName, bool* go) = 0;

 protected:
  ~ChangeGate() = default;
};

struct MessageWork;

// Where the message in hand lives when it is no file of the netmail
// directory (a message of a JAM base): the actions delete it and add its
// carbon copies through it.
class MessageStore {
 public:
  // Deletes the message in hand, as DeleteMessage does a file; *done tells
  // what was done. A failure is returned.
  [[nodiscard]] virtual Status DeleteCurrent(MessageWork& work, WriteResult* done) = 0;
  // Adds the carbon copy that work.msg holds now (this system's Via line
  // standing last in its text) as new mail. A failure is returned.
  [[nodiscard]] virtual Status AddCopy(MessageWork& work) = 0;

 protected:
  ~MessageStore() = default;
};

// What an action works with. The netmail directory is held open by the
// driver before the message is read; its path ends in '/'.
struct MessageWork {
  const RouteTables& rules;
  WorkingCopy& msg;
  CurrentMessage& current;
  // MAINAKA and the AKAs (see OwnAddress).
  const OwnAddresses& own;
  // The charset of messages without a CHRS line and of the log.
  const Charset& nodeCharset;
  CopyStore& copies;
  Env& env;
  const Env::Dir& openNetmail;
  // The clock a MSGID is stamped from, and the stamp handed out last.
  Clock& clock;
  int32_t& lastMsgIdStamp;
  Reporter report;
  // The run's gate before a change; null where nothing guards the changes
  // (tests of one action on its own).
  ChangeGate* gate = nullptr;
  // Where the message lives; null for a file of the netmail directory.
  MessageStore* store = nullptr;
};

// This program's PID line in the working copy; the message counts as
// changed from then on.
[[nodiscard]] inline Status PutPidAndMarkChanged(MessageWork& work) {
  work.current.changed = true;
  return PutPid(work.msg.text);
}

}  // namespace halvek
