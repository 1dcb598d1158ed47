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
#include "platform/names.h"
#include "platform/file_helpers.h"
#include "renum/renumber.h"
#include "run/change_gate.h"
#include "run/exit.h"
#include "run/reports.h"
#include "run/run.h"
#include "run/screens.h"
#include "run/start_finish.h"

namespace halvek {
namespace {

// Writes `lowered` as the high-water mark `hw` of `dir` (`dirPath` names
// it) and says so on the screen and in the log; a mark another program
// changed meanwhile stays as it is.
void LowerMark(Run& run, const Env::Dir& dir, const std::string& dirPath, const HighWater& hw,
               uint16_t lowered) {
  if (lowered == hw.mark) return;
  WriteResult done = WriteResult::kWritten;
  CheckStatus(run, WriteHighWater(run.env, dir, dirPath, hw, lowered, &done));
  if (done != WriteResult::kWritten) return;
  const std::string text = "High-water mark in " + hw.name + " lowered from " +
                           std::to_string(hw.mark) + " to " + std::to_string(lowered);
  run.console.WriteLine("   " + text);
  LogLine(run, '+', text);
}

// A renumbering moves messages to lower numbers, below the tosser's
// high-water mark, where its scan would never look: under the tosser's
// lock the mark goes down to 1 before the first message moves, so the
// tosser's next scan looks at every message (and exports only what is
// Local and not yet Sent), however the renumbering ends. The run's mark is
// read anew here: a renumbering alone finds it by its own search.
void LowerMarkBeforeRenumbering(Run& run) {
  if (!run.tosserLock.held() || run.choices.dryRun) return;
  const Env::Dir& dir = run.netmailHandle;
  run.highWaterName.clear();
  IoError err = run.env.ScanDir(dir.path, [&](std::string_view found, bool regular) {
    if (regular && run.highWaterName.empty() && NumberedName(found, "msg") == 1)
      run.highWaterName = found;
  });
  if (err) FatalError(run, Status::IoFailure(err, "searching", dir.path));
  CheckStatus(run, ReadMark(run));
  bool kept = true;
  CheckStatus(run, KeepMarkBelow(run, 2, &kept));
  if (!kept)
    FatalError(run, Status::IoFailure(ESTALE, "lowering the high-water mark",
                                      dir.path + run.highWaterName));
}

// The end of the message pass: the carbon copies become messages above
// the highest message and above the tosser's high-water mark, and, when the
// run holds the tosser's lock, the mark is lowered where the run changed or
// freed messages at or below it (see LoweredMark), so the tosser's next
// scan looks at them. Without the lock the tosser may be rewriting 1.msg
// at this very moment: the mark is only read, never written.
void KeepHighWaterMarkHonest(Run& run, bool renumbered) {
  const Env::Dir& dir = run.netmailHandle;
  HighWater hw;
  bool mark = false;
  CheckStatus(run, run.OpenNetmailDir());
  // Turning the copies into messages and the mark are changes: the
  // tosser must not have taken its lock back. A run that changed nothing
  // holds no lock, and takes it only for a mark above every message (the
  // tosser's next message would lie at or below it).
  if (run.tosserLock.held() ||
      (!run.choices.dryRun && run.markFound && run.mark.mark > run.highestFound))
    HoldTosserLock(run);
  if (!run.highWaterName.empty())
    CheckStatus(run, ReadHighWater(run.env, dir, dir.path, run.highWaterName, &hw, &mark));
  CopyStore::Turned turned;
  CheckStatus(run, run.copies.TurnIntoMessages(run.env, dir, dir.path, &turned,
                                               mark ? hw.mark : 0, run.tosserLock.held()));
  for (const auto& [taken, now] : turned.rewritten) {
    ErrorLine(run, "Note: carbon copy " + std::to_string(taken) +
                       ".msg was overwritten by another program, written again as " +
                       std::to_string(now) + ".msg",
              kYellow);
  }
  uint32_t highest = turned.highest;
  if (!mark || !run.tosserLock.held() || run.choices.dryRun) return;
  if (highest == 0) {
    IoError err = run.env.ScanDir(dir.path, [&](std::string_view name, bool) {
      highest = std::max(highest, NumberedName(name, "msg"));
    });
    if (err) FatalError(run, Status::IoFailure(err, "searching", dir.path));
  }
  // A renumbering moved messages to lower numbers, below the mark.
  const uint32_t lowest = renumbered ? 2 : run.lowestRewritten;
  LowerMark(run, dir, dir.path, hw, LoweredMark(hw.mark, highest, lowest));
}

// The renumbering MSGRENUM asks for, once a message was processed (a dry
// run only says so); logged either way. True when the directory was
// renumbered.
bool RenumberAtEnd(Run& run) {
  Console& con = run.console;
  bool renumbered = false;
  if (run.config.renumberOnExit && run.current.processed) {
    con.WriteLine(" ");
    con.WriteLine(" ");
    if (run.choices.dryRun) {
      con.WriteLine("   Dry run: directory " + run.config.netDir + " would be renumbered");
    } else {
      HoldTosserLock(run);
      LowerMarkBeforeRenumbering(run);
      RenumberNetmail(run, run.netmailDir.path);
      renumbered = true;
    }
    LogLine(run, '=', " messages renumbered!");
  }
  if (!run.current.processed) LogLine(run, '=', " messages NO renumbered!");
  return renumbered;
}

}  // namespace

void EndOfRun(Run& run) {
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
  const bool renumbered = RenumberAtEnd(run);
  con.WriteLine(" ");
  con.WriteLine("   Finished!");
  con.NewLine();
  con.SetColor(kYellow);
  KeepHighWaterMarkHonest(run, renumbered);
  // The run's last change is made: the tosser need not wait for the report.
  ReleaseTosserLock(run);
  con.WriteLine("   " + std::to_string(run.messagesScanned) + " messages scanned!");
  con.ClearToEndOfRow();
  LogLine(run, '=', std::to_string(run.messagesScanned) + " messages scanned!");
  FreeText(run.msg.text);
  FinishRun(run);
  con.SetColor(kLightGrey);
}

void RenumberOnly(Run& run) {
  ShowHeader(run);
  run.console.NewLine();
  run.console.SetColor(kWhite);
  // NETDIR is there (CheckConfiguration).
  const NetmailDirectory resolved = ResolveNetmailDirectory(run.env, run.config.netDir);
  if (resolved.error)
    FatalError(run, Status::IoFailure(resolved.error, "entering directory", run.config.netDir));
  const std::string& dir = resolved.path;
  std::string problem = DirectoryProblem(run.env, dir);
  if (!problem.empty()) {
    DirectoryError(run, run.config.netDir, problem);
    EndProgram(kExitNoInput);
  }
  // A renumbering holds no busy marker: only the temporary files of runs
  // that no longer work go.
  std::string withSeparator = dir;
  AddSeparator(withSeparator);
  RemoveTemporariesOfStoppedRuns(run.env, withSeparator);
  TakeTosserLock(run);
  run.netmailDir.path = dir;
  if (run.tosserLock.held()) {
    CheckStatus(run, run.OpenNetmailDir());
    LowerMarkBeforeRenumbering(run);
  }
  RenumberNetmail(run, dir);
  ReleaseTosserLock(run);
  run.console.SetColor(kLightGrey);
}

void RenumberNetmail(Run& run, const std::string& path) {
  CheckStatus(run, RenumberDirectory(run.env, run.console, run.clock, run.build,
                                     run.config.netDir, path));
}

}  // namespace halvek
