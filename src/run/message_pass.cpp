#include "run/message_pass.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "actions/actions.h"
#include "actions/message_work.h"
#include "actions/own_address.h"
#include "msg/high_water.h"
#include "msg/kludge.h"
#include "msg/message.h"
#include "msg/message_files.h"
#include "platform/file_helpers.h"
#include "platform/names.h"
#include "platform/process.h"
#include "platform/status.h"
#include "run/change_gate.h"
#include "run/end_of_run.h"
#include "run/enter_netmail.h"
#include "run/exit.h"
#include "run/jam_pass.h"
#include "run/reports.h"
#include "run/run.h"
#include "run/start_finish.h"
#include "text/text.h"

namespace halvek {
namespace {

// Removes the temporary files that a killed run left in the state
// directory.
void RemoveStaleStateFiles(Run& run) {
  const std::string& dir = run.home.stateDir;
  std::vector<DirEntry> entries;
  if (ListDir(run.env, dir.empty() ? "." : dir, &entries) != 0) return;
  for (const DirEntry& e : entries)
    if (e.regular && e.name.starts_with(kTempFilePrefix))
      IgnoreError(DeleteFile(run.env, dir + e.name), "a temporary left is removed by the next run");
}

// One search of the netmail directory: the messages, in their order, into
// `messages`, the carbon-copy names a copy must not take, and the temporary
// files a killed run left (deleted). A name of a message that is no
// ordinary file is reported, before the messages.
Exit SearchNetmailDirectory(Run& run, FileList* messages) {
  const std::string& path = run.netmailDir.path;
  FileList notFiles;
  std::vector<std::string> stale;
  run.copies.Clear();
  IoError err = ScanDir(run.env, path, [&](std::string_view name, bool regular) {
    if (IsSearchedFile(name, regular, "*.MSG")) {
      messages->Add(name);
      if (run.highWaterName.empty() && NumberOfName(name, "msg") == 1) run.highWaterName = name;
    } else if (!regular && IsSearchedFile(name, true, "*.MSG")) notFiles.Add(name);
    else if (regular && name.starts_with(kTempFilePrefix)) stale.emplace_back(name);
    run.highestFound = std::max(run.highestFound, NumberOfName(name, "msg"));
    run.copies.Found(name);
  });
  if (err != 0) return FatalError(run, Status::IoFailure(err, "searching", path));
  for (const std::string& name : stale)
    IgnoreError(run.env.DeleteIn(run.openNetmail, name),
                "a temporary left is removed by the next run");
  messages->Sort();
  notFiles.Sort();
  for (size_t i = 0; i < notFiles.size(); ++i) {
    if (Exit end = ReportNotAFile(run, notFiles[i])) return end;
  }
  return {};
}

// The message in hand carries this system's Via line, was written on this
// system (Local) and is not exported yet.
bool RoutedNotExported(const Run& run) {
  return run.msg.ownVia && (run.msg.header.attribute & kAttributeLocal) &&
         !Exported(run.msg.header);
}

// Whether the run must hold the tosser's lock for the message in hand, as
// read: the lock is configured and not held, and a rule will change the
// message, or it is routed mail the mark must be brought above.
bool WantsTheLock(Run& run, MessageWork& work) {
  if (run.config.tosserLockForm == TosserLockForm::kNone || run.tosserLock.held()) return false;
  if (IsHighWaterMark(run.current.fileName, run.msg)) return false;
  if (run.msg.ownVia)
    return RoutedNotExported(run) && run.markFound &&
           NumberOfName(run.current.fileName, "msg") <= run.mark.mark;
  return AnyRuleMatches(work, run.todo);
}

// How a message is taken in hand: looked at before the tosser's lock is
// taken (a message that needs a change is then only noted), or read under
// the lock, or read by a run that takes no lock.
enum class Pass : uint8_t { kLook, kUnderLock, kOnly };

// Every message starts from a fresh CurrentMessage. *noted is true when
// the message was only noted for the pass under the lock.
Exit ProcessMessage(Run& run, MessageWork& work, std::string_view name, Pass pass, bool* noted) {
  Console& con = run.console;
  *noted = false;
  run.current = CurrentMessage{};
  run.current.fileName = name;  // into the buffer the name had before

  ShowProcessing(con, run.current.fileName);

  run.copies.BeginMessage();
  bool read = false;
  if (Exit end = ReadCurrentMessage(run, &read)) return end;
  if (pass != Pass::kUnderLock) {
    ++run.messagesScanned;
    // The renumbering at the end asks whether the last message of the
    // search had rules applied, whichever pass changes it.
    run.lastScannedProcessed = read && !run.msg.ownVia &&
                               !IsHighWaterMark(run.current.fileName, run.msg) && !run.todo.empty();
  }
  if (read && pass == Pass::kLook && WantsTheLock(run, work)) {
    // A change waits for the tosser's lock, and the message is read again
    // under it: what the run changes it decides on what it read while the
    // tosser keeps off.
    CloseMessage(run.msg);
    *noted = true;
    return {};
  }
  if (read) {
    // A message that carries this system's Via line was routed before; a
    // tosser's high-water mark is the tosser's own and no rule touches it.
    const bool mark = IsHighWaterMark(run.current.fileName, run.msg);
    run.current.exported = Exported(run.msg.header);
    if (RoutedNotExported(run)) {
      // Routed, not exported yet: it must lie above the mark (a run of an
      // older version, or a hand, may have left it below).
      bool go = true;
      if (Exit end = EndStepIfFailed(run, run.gate.BeforeChange(run.current.fileName, &go)))
        return end;
    }
    // Looked at before the lock, the message matched no rule
    // (WantsTheLock): applying them would change nothing.
    const std::string_view todo =
        run.msg.ownVia || mark || pass == Pass::kLook ? std::string_view() : run.todo;
    for (char letter : todo) {
      if (Exit end = EndStepIfFailed(run, ApplyRuleKind(work, letter))) return end;
      if (run.current.stopRules) break;
    }
    if (run.current.changed && !run.current.stopRules) {
      // The Via line only matters in a message that is written back; it
      // names the address of the network the message goes to.
      const Envelope& e = run.msg.envelope;
      if (Exit end = EndStepIfFailed(
              run, AppendOwnVia(run.msg.text, OwnAddress(run.config.own, e.destZone, e.destNet))))
        return end;
      if (Exit end = WriteCurrentMessage(run)) return end;
    }
  }
  CloseMessage(run.msg);
  // The tosser took its lock back meanwhile: the next message is read
  // once the lock is this run's again.
  if (run.lockLost) return HoldTosserLock(run);
  return {};
}

}  // namespace

Exit FullRun(Run& run) {
  if (Exit end = StartRun(run)) return end;
  RemoveStaleStateFiles(run);
  if (Exit end = EnterNetmailDirectory(run)) return end;
  if (Exit end = EndStepIfFailed(run, AllocateText(run.msg.text))) return end;
  // The tosser's lock is taken once the directory has been looked at and a
  // message needs a change (see WantsTheLock), and held to the run's last
  // change. Only a run that
  // stopped (killed, or ended by an error such as a release that failed)
  // can have left a .busy file: its busy marker was taken over, and then
  // such a file goes at once, whether or not this run changes anything.
  // After a run that ended well, a run with nothing to change never looks
  // at the tosser's file.
  if (run.busy.takenOverFrom() != 0) {
    if (Exit end = ClearTosserLockLeftBehind(run)) return end;
  }
  if (run.netmailDir.jam()) return JamMessagePass(run);
  FileList messages;
  if (Exit end = SearchNetmailDirectory(run, &messages)) return end;
  if (Exit end = EndStepIfFailed(run, ReadMark(run))) return end;

  if (messages.empty()) {
    if (Exit end = ErrorLine(run, "Error: No *.MSG-file found!")) return end;
  }
  MessageWork work = WorkOf(run);
  bool noted = false;
  if (run.config.tosserLockForm == TosserLockForm::kNone) {
    for (size_t i = 0; i < messages.size(); ++i) {
      if (Exit end = ProcessMessage(run, work, messages[i], Pass::kOnly, &noted)) return end;
    }
  } else {
    // The whole directory is looked at without the tosser's lock; the lock
    // is held only for the messages that need a change, read again under
    // it, and the changes of the run's end. A run with nothing to change
    // never keeps the tosser waiting.
    std::vector<size_t> toChange;
    for (size_t i = 0; i < messages.size(); ++i) {
      if (Exit end = ProcessMessage(run, work, messages[i], Pass::kLook, &noted)) return end;
      if (noted) toChange.push_back(i);
    }
    if (!toChange.empty()) {
      if (Exit end = TakeTosserLock(run)) return end;
      if (Exit end = EndStepIfFailed(run, ReadMark(run))) return end;
      for (size_t i : toChange) {
        if (Exit end = ProcessMessage(run, work, messages[i], Pass::kUnderLock, &noted)) return end;
      }
    }
  }
  return EndOfRun(run);
}

Exit ReadCurrentMessage(Run& run, bool* isMessage) {
  *isMessage = false;
  const Env::Dir& dir = run.openNetmail;
  const OwnAddresses& own = run.config.own;
  ReadResult found = ReadResult::kMessage;
  if (Exit end = EndStepIfFailed(run, ReadMessage(run.env, dir, dir.path(), run.current.fileName,
                                                  own.mainAka, own.akas, run.msg, &found)))
    return end;
  switch (found) {
    case ReadResult::kMessage:
      *isMessage = true;
      return {};
    case ReadResult::kTooShort:
      // A 1.msg too short to be a message is a tosser's high-water mark
      // caught while the tosser rewrites it.
      if (NumberOfName(run.current.fileName, "msg") != 1) return ReportSkipped(run, "short");
      return {};
    case ReadResult::kTooLong:
      return ReportSkipped(run, "long");
    case ReadResult::kChanging:
      // Another program still writes it: the next run reads it whole.
      return {};
    case ReadResult::kGone: {
      MessageWork work = WorkOf(run);
      return EndStepIfFailed(run, LeaveForNextRun(work, WriteResult::kGone));
    }
  }
  return {};
}

Exit WriteCurrentMessage(Run& run) {
  MessageWork work = WorkOf(run);
  bool go = true;
  if (Exit end = EndStepIfFailed(run, PassChange(work, &go))) return end;
  if (!go) return {};
  const Env::Dir& dir = run.openNetmail;
  WriteResult done = WriteResult::kWritten;
  if (Exit end = EndStepIfFailed(
          run, WriteMessage(run.env, dir, dir.path(), run.current.fileName, run.msg, &done)))
    return end;
  if (done != WriteResult::kWritten) return EndStepIfFailed(run, LeaveForNextRun(work, done));
  const uint32_t number = NumberOfName(run.current.fileName, "msg");
  if (number != 0 && (run.lowestRewritten == 0 || number < run.lowestRewritten))
    run.lowestRewritten = number;
  return {};
}

}  // namespace halvek
