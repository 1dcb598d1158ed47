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
#include "platform/names.h"
#include "platform/process.h"
#include "platform/status.h"
#include "run/change_gate.h"
#include "run/end_of_run.h"
#include "run/exit.h"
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
  if (run.env.ListDir(dir.empty() ? "." : dir, &entries) != 0) return;
  for (const DirEntry& e : entries)
    if (e.regular && e.name.starts_with(kTempFilePrefix))
      IgnoreError(run.env.DeleteFile(dir + e.name), "a temporary left is removed by the next run");
}

// The netmail directory NETDIR names, resolved and held open for the run
// (its path ends in '/' from then on). One that cannot serve is reported,
// finishes the run and ends the program with kExitNoInput.
void EnterNetmailDirectory(Run& run) {
  NetmailDirectory& netmailDir = run.netmailDir;
  netmailDir = ResolveNetmailDirectory(run.env, run.config.netDir);
  if (netmailDir.error)
    FatalError(run, Status::IoFailure(netmailDir.error, "entering directory", run.config.netDir));
  RemoveStaleStateFiles(run);
  // NETDIR is there (CheckConfiguration).
  std::string problem = DirectoryProblem(run.env, netmailDir.path);
  if (!problem.empty()) {
    DirectoryError(run, netmailDir.shown, problem);
    FinishRun(run);
    EndProgram(kExitNoInput);
  }
  CheckStatus(run, AllocateText(run.msg.text));
  AddSeparator(netmailDir.shown);
  AddSeparator(netmailDir.path);
  // Held open for the run; asks how its file system orders a rename.
  CheckStatus(run, run.OpenNetmailDir());
}

// One search of the netmail directory: the messages, in their order, into
// `messages`, the carbon-copy names a copy must not take, and the temporary
// files a killed run left (deleted). A name of a message that is no
// ordinary file is reported, before the messages.
void SearchNetmailDirectory(Run& run, FileList* messages) {
  const std::string& path = run.netmailDir.path;
  FileList notFiles;
  std::vector<std::string> stale;
  run.copies.Clear();
  IoError err = run.env.ScanDir(path, [&](std::string_view name, bool regular) {
    if (IsSearchedFile(name, regular, "*.MSG")) {
      messages->Add(name);
      if (run.highWaterName.empty() && NumberedName(name, "msg") == 1) run.highWaterName = name;
    }
    else if (!regular && IsSearchedFile(name, true, "*.MSG")) notFiles.Add(name);
    else if (regular && name.starts_with(kTempFilePrefix)) stale.emplace_back(name);
    run.highestFound = std::max(run.highestFound, NumberedName(name, "msg"));
    run.copies.Found(name);
  });
  if (err != 0) FatalError(run, Status::IoFailure(err, "searching", path));
  for (const std::string& name : stale)
    IgnoreError(run.env.DeleteIn(run.netmailHandle, name),
                "a temporary left is removed by the next run");
  messages->Sort();
  notFiles.Sort();
  for (size_t i = 0; i < notFiles.size(); ++i) ReportNotAFile(run, notFiles[i]);
}

// The message in hand carries this system's Via line, was written on this
// system (Local) and is not exported yet.
bool RoutedNotExported(const Run& run) {
  return run.msg.ownVia && (run.msg.header.attribute & kAttributeLocal) && !Exported(run.msg.header);
}

// Whether the run must hold the tosser's lock for the message in hand, as
// read: the lock is configured and not held, and a rule will change the
// message, or it is routed mail the mark must be brought above.
bool WantsTheLock(Run& run, MessageWork& work) {
  if (run.config.tosserLockForm == TosserLockForm::kNone || run.tosserLock.held()) return false;
  if (IsHighWaterMark(run.current.fileName, run.msg)) return false;
  if (run.msg.ownVia)
    return RoutedNotExported(run) && run.markFound &&
           NumberedName(run.current.fileName, "msg") <= run.mark.mark;
  return AnyRuleMatches(work, run.todo);
}

// How a message is taken in hand: looked at before the tosser's lock is
// taken (a message that needs a change is then only noted), or read under
// the lock, or read by a run that takes no lock.
enum class Pass : uint8_t { kLook, kUnderLock, kOnly };

// Every message starts from a fresh CurrentMessage. Returns false when the
// message was only noted for the pass under the lock.
bool ProcessMessage(Run& run, MessageWork& work, std::string_view name, Pass pass) {
  Console& con = run.console;
  run.current = CurrentMessage{};
  run.current.fileName = name;  // into the buffer the name had before

  con.GotoColumn(1);
  con.SetColor(kLightCyan);
  con.Write("   Processing: ");
  con.Write(run.current.fileName);
  con.Write("...");
  con.ClearToEndOfRow();

  run.copies.BeginMessage();
  const bool read = ReadCurrentMessage(run);
  if (pass != Pass::kUnderLock) ++run.messagesScanned;
  if (read && pass == Pass::kLook && WantsTheLock(run, work)) {
    // A change waits for the tosser's lock, and the message is read again
    // under it: what the run changes it decides on what it read while the
    // tosser keeps off.
    CloseMessage(run.msg);
    return false;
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
      CheckStatus(run, run.gate.BeforeChange(run.current.fileName, &go));
    }
    const std::string_view todo = run.msg.ownVia || mark ? std::string_view() : run.todo;
    for (char letter : todo) {
      CheckStatus(run, ApplyRuleKind(work, letter));
      run.current.processed = true;
      if (run.current.stopRules) break;
    }
    if (run.current.changed && !run.current.stopRules) {
      // The Via line only matters in a message that is written back; it
      // names the address of the network the message goes to.
      const Envelope& e = run.msg.envelope;
      CheckStatus(run, AppendOwnVia(run.msg.text,
                                    OwnAddress(run.config.own, e.destZone, e.destNet)));
      WriteCurrentMessage(run);
    }
  }
  CloseMessage(run.msg);
  // The tosser took its lock back meanwhile: the next message is read
  // once the lock is this run's again.
  if (run.lockLost) HoldTosserLock(run);
  return true;
}

}  // namespace

void FullRun(Run& run) {
  StartRun(run);
  EnterNetmailDirectory(run);
  // The tosser's lock is taken once the directory has been looked at and a
  // message needs a change (see WantsTheLock), and held to the run's last
  // change. Only a run that
  // stopped (killed, or ended by an error such as a release that failed)
  // can have left a .busy file: its busy marker was taken over, and then
  // such a file goes at once, whether or not this run changes anything.
  // After a run that ended well, a run with nothing to change never looks
  // at the tosser's file.
  if (run.busy.takenOverFrom() != 0) ClearTosserLockLeftBehind(run);
  FileList messages;
  SearchNetmailDirectory(run, &messages);
  CheckStatus(run, ReadMark(run));

  if (messages.empty()) ErrorLine(run, "Error: No *.MSG-file found!");
  MessageWork work = WorkOf(run);
  if (run.config.tosserLockForm == TosserLockForm::kNone) {
    for (size_t i = 0; i < messages.size(); ++i)
      ProcessMessage(run, work, messages[i], Pass::kOnly);
  } else {
    // The whole directory is looked at without the tosser's lock; the lock
    // is held only for the messages that need a change, read again under
    // it, and the changes of the run's end. A run with nothing to change
    // never keeps the tosser waiting.
    std::vector<size_t> toChange;
    for (size_t i = 0; i < messages.size(); ++i)
      if (!ProcessMessage(run, work, messages[i], Pass::kLook)) toChange.push_back(i);
    if (!toChange.empty()) {
      TakeTosserLock(run);
      CheckStatus(run, ReadMark(run));
      for (size_t i : toChange) ProcessMessage(run, work, messages[i], Pass::kUnderLock);
    }
  }
  EndOfRun(run);
}

bool ReadCurrentMessage(Run& run) {
  CheckStatus(run, run.OpenNetmailDir());
  const Env::Dir& dir = run.netmailHandle;
  const OwnAddresses& own = run.config.own;
  ReadResult found = ReadResult::kMessage;
  CheckStatus(run, ReadMessage(run.env, dir, dir.path, run.current.fileName, own.mainAka,
                               own.akas, run.msg, &found));
  switch (found) {
    case ReadResult::kMessage:
      return true;
    case ReadResult::kTooShort:
      // A 1.msg too short to be a message is a tosser's high-water mark
      // caught while the tosser rewrites it.
      if (NumberedName(run.current.fileName, "msg") != 1) ReportSkipped(run, "short");
      return false;
    case ReadResult::kTooLong:
      ReportSkipped(run, "long");
      return false;
    case ReadResult::kChanging:
      // Another program still writes it: the next run reads it whole.
      return false;
    case ReadResult::kGone: {
      MessageWork work = WorkOf(run);
      CheckStatus(run, LeaveForNextRun(work, WriteResult::kGone));
      return false;
    }
  }
  return false;
}

void WriteCurrentMessage(Run& run) {
  CheckStatus(run, run.OpenNetmailDir());
  MessageWork work = WorkOf(run);
  bool go = true;
  CheckStatus(run, PassChange(work, &go));
  if (!go) return;
  const Env::Dir& dir = run.netmailHandle;
  WriteResult done = WriteResult::kWritten;
  CheckStatus(run, WriteMessage(run.env, dir, dir.path, run.current.fileName, run.msg, &done));
  if (done != WriteResult::kWritten) {
    CheckStatus(run, LeaveForNextRun(work, done));
    return;
  }
  const uint32_t number = NumberedName(run.current.fileName, "msg");
  if (number != 0 && (run.lowestRewritten == 0 || number < run.lowestRewritten))
    run.lowestRewritten = number;
}

}  // namespace halvek
