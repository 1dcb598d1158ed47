#include "run/end_of_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "msg/copy_store.h"
#include "msg/high_water.h"
#include "msg/message.h"
#include "platform/file_helpers.h"
#include "platform/names.h"
#include "renum/renumber.h"
#include "run/change_gate.h"
#include "run/enter_netmail.h"
#include "run/exit.h"
#include "run/passed_over.h"
#include "run/reports.h"
#include "run/run.h"
#include "run/screens.h"
#include "run/start_finish.h"

namespace halvek {
namespace {

// A JAM base is packed by its tosser, never renumbered: one line on the
// screen and in the log says so.
Exit TellJamNotRenumbered(Run& run) {
  const std::string text = JamNotRenumberedText(run);
  std::string shown = "   ";
  shown += text;
  run.console.WriteLine(shown);
  std::string logged = " ";
  logged += text;
  return LogLine(run, '=', logged);
}

// Writes `lowered` as the high-water mark `hw` of `dir` (`dirPath` names
// it) and says so on the screen and in the log; a mark another program
// changed meanwhile stays as it is.
Exit LowerMark(Run& run, const Env::Dir& dir, const std::string& dirPath, const HighWater& hw,
               uint16_t lowered) {
  if (lowered == hw.mark) return {};
  WriteResult done = WriteResult::kWritten;
  if (Exit end = EndStepIfFailed(run, WriteHighWater(run.env, dir, dirPath, hw, lowered, &done)))
    return end;
  if (done != WriteResult::kWritten) return {};
  const std::string text = "High-water mark in " + hw.name + " lowered from " +
                           std::to_string(hw.mark) + " to " + std::to_string(lowered);
  run.console.WriteLine("   " + text);
  return LogLine(run, '+', text);
}

// A renumbering moves messages to lower numbers, below the tosser's
// high-water mark, where its scan would never look: under the tosser's
// lock the mark goes down to 1 before the first message moves, so the
// tosser's next scan looks at every message (and exports only what is
// Local and not yet Sent), however the renumbering ends. The run's mark is
// read anew here: a renumbering alone finds it by its own search.
Exit LowerMarkBeforeRenumbering(Run& run) {
  if (!run.tosserLock.held() || run.choices.dryRun) return {};
  const Env::Dir& dir = run.openNetmail;
  run.highWaterName.clear();
  IoError err = run.env.ScanDir(dir, [&](std::string_view found, bool regular) {
    if (regular && run.highWaterName.empty() && NumberOfName(found, "msg") == 1)
      run.highWaterName = found;
  });
  if (err) return FatalError(run, Status::IoFailure(err, "searching", dir.path()));
  if (Exit end = EndStepIfFailed(run, ReadMark(run))) return end;
  bool kept = true;
  if (Exit end = EndStepIfFailed(run, KeepMarkBelow(run, 2, &kept))) return end;
  if (!kept)
    return FatalError(run, Status::IoFailure(ESTALE, "lowering the high-water mark",
                                             dir.path() + run.highWaterName));
  return {};
}

// The carbon copies of the run become messages above the highest message
// and above the tosser's high-water mark (*hw, read here: *markFound tells
// whether it holds one); *highest is the highest message number they took,
// 0 when there were none. A copy another program overwrote meanwhile is
// told. The tosser's lock is held again first when the run holds it, or
// when the mark lies above every message (the tosser's next message would
// lie at or below it); without the lock the tosser may be rewriting 1.msg
// at this very moment.
Exit TurnCopiesIntoMessages(Run& run, HighWater* hw, bool* markFound, uint32_t* highest) {
  const Env::Dir& dir = run.openNetmail;
  // Turning the copies into messages and the mark are changes: the
  // tosser must not have taken its lock back. A run that changed nothing
  // holds no lock, and takes it only for a mark above every message.
  if (run.tosserLock.held() ||
      (!run.choices.dryRun && run.markFound && run.mark.mark > run.highestFound)) {
    if (Exit end = HoldTosserLock(run)) return end;
  }
  if (!run.highWaterName.empty()) {
    if (Exit end = EndStepIfFailed(
            run, ReadHighWater(run.env, dir, dir.path(), run.highWaterName, hw, markFound)))
      return end;
  }
  CopyStore::Turned turned;
  if (Exit end = EndStepIfFailed(
          run, run.copies.TurnIntoMessages(run.env, dir, dir.path(), &turned,
                                           *markFound ? hw->mark : 0, run.tosserLock.held())))
    return end;
  for (const auto& [taken, now] : turned.rewritten) {
    if (Exit end = ErrorLine(run,
                             "Note: carbon copy " + std::to_string(taken) +
                                 ".msg was overwritten by another program, written again as " +
                                 std::to_string(now) + ".msg",
                             kYellow))
      return end;
  }
  *highest = turned.highest;
  return {};
}

// Once the copies are messages (the highest of them `highest`, 0 for
// none), the mark `hw` is lowered where the run changed or freed messages
// at or below it (see LoweredMark), so the tosser's next scan looks at
// them: only while the run holds the tosser's lock, never in a dry run.
Exit LowerMarkAtEnd(Run& run, const HighWater& hw, uint32_t highest, bool renumbered) {
  if (!run.tosserLock.held() || run.choices.dryRun) return {};
  const Env::Dir& dir = run.openNetmail;
  if (highest == 0) {
    IoError err = run.env.ScanDir(dir, [&](std::string_view name, bool) {
      highest = std::max(highest, NumberOfName(name, "msg"));
    });
    if (err) return FatalError(run, Status::IoFailure(err, "searching", dir.path()));
  }
  // A renumbering moved messages to lower numbers, below the mark.
  const uint32_t lowest = renumbered ? 2 : run.lowestRewritten;
  return LowerMark(run, dir, dir.path(), hw, LoweredMark(hw.mark, highest, lowest));
}

// The renumbering MSGRENUM asks for, once a message was processed (a dry
// run only says so); logged either way when MSGRENUM asks for it. *renumbered is true when the
// directory was renumbered.
Exit RenumberAtEnd(Run& run, bool* renumbered) {
  Console& con = run.console;
  *renumbered = false;
  if (run.config.renumberOnExit && run.lastScannedProcessed) {
    con.WriteLine(" ");
    con.WriteLine(" ");
    if (run.netmailDir.jam()) return TellJamNotRenumbered(run);
    if (run.choices.dryRun) {
      con.WriteLine("   Dry run: directory " + run.config.netDir + " would be renumbered");
    } else {
      if (Exit end = HoldTosserLock(run)) return end;
      if (Exit end = LowerMarkBeforeRenumbering(run)) return end;
      if (Exit end = RenumberNetmail(run, run.netmailDir.path)) return end;
      *renumbered = true;
    }
    if (Exit end = LogLine(run, '=', " messages renumbered!")) return end;
  }
  // Only a renumbering MSGRENUM asks for is said to be left out.
  if (run.config.renumberOnExit && !run.lastScannedProcessed)
    return LogLine(run, '=', " messages NO renumbered!");
  return {};
}

}  // namespace

Exit EndOfRun(Run& run) {
  Console& con = run.console;
  con.SetColor(kWhite);
  if (con.Column() != 1) {
    // The status line of a message without action is overwritten, as the
    // next message would have done.
    con.GotoColumn(1);
    con.ClearToEndOfRow();
  }
  con.Write("   ");
  con.NewLine();
  bool renumbered = false;
  if (Exit end = RenumberAtEnd(run, &renumbered)) return end;
  con.WriteLine(" ");
  con.WriteLine("   Finished!");
  con.NewLine();
  con.SetColor(kYellow);
  HighWater hw;
  bool markFound = false;
  uint32_t highest = 0;
  if (Exit end = TurnCopiesIntoMessages(run, &hw, &markFound, &highest)) return end;
  if (markFound) {
    if (Exit end = LowerMarkAtEnd(run, hw, highest, renumbered)) return end;
  }
  // The run's last change is made: the tosser need not wait for the report.
  if (Exit end = ReleaseTosserLock(run)) return end;
  con.WriteLine("   " + std::to_string(run.messagesScanned) + " messages scanned!");
  con.ClearToEndOfRow();
  if (Exit end = LogLine(run, '=', std::to_string(run.messagesScanned) + " messages scanned!"))
    return end;
  FreeText(run.msg.text);
  if (Exit end = FinishRun(run)) return end;
  con.SetColor(kLightGrey);
  return {};
}

Exit RenumberOnly(Run& run) {
  ShowHeader(run);
  // Only HALVEK.CFG is read, and there is no log.
  if (Exit end = ReportPassedOver(run)) return end;
  run.console.NewLine();
  run.console.SetColor(kWhite);
  // NETDIR is there (CheckConfiguration).
  if (Exit end = EnterNetmailDirectory(run)) return end;
  if (run.netmailDir.jam()) {
    if (Exit end = TellJamNotRenumbered(run)) return end;
    run.console.SetColor(kLightGrey);
    return {};
  }
  // A renumbering holds no busy marker: only the temporary files of runs
  // that no longer work go.
  RemoveTemporariesOfStoppedRuns(run.env, run.netmailDir.path);
  if (Exit end = TakeTosserLock(run)) return end;
  if (Exit end = LowerMarkBeforeRenumbering(run)) return end;
  if (Exit end = RenumberNetmail(run, run.netmailDir.path)) return end;
  if (Exit end = ReleaseTosserLock(run)) return end;
  run.console.SetColor(kLightGrey);
  return {};
}

Exit RenumberNetmail(Run& run, const std::string& path) {
  return EndStepIfFailed(
      run, RenumberDirectory(run.env, run.console, run.clock, run.build, run.config.netDir, path));
}

}  // namespace halvek
