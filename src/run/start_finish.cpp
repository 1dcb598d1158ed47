#include "run/start_finish.h"

#include <cerrno>
#include <string>

#include "platform/build.h"
#include "platform/console.h"
#include "run/exit.h"
#include "run/passed_over.h"
#include "run/reports.h"
#include "run/rules.h"
#include "run/run.h"
#include "run/screens.h"
#include "text/text.h"

namespace halvek {
namespace {

RouteSetup SetupOf(Run& run, RouteTables& tables, std::string& todo,
                   const PassedOverFn* passedOver = nullptr) {
  return RouteSetup{run.env, run.home.configDir, run.home.stateDir, NodeCharset(run.config), tables,
                    todo,    passedOver};
}

// A run kept out at its busy marker has loaded no rules, so it knows no
// log yet: the log the rules name is looked up, writing nothing (ROUTE.BIN
// stays as it is, even when the route file is newer), so that the reason
// the run did not start reaches the log. Rules that cannot be read leave
// the run without a log, as a run would be left; an invalid entry behind
// the LOGFILE entry does not, as it does not keep a run from logging it.
void FindLogOfRunKeptOut(Run& run) {
  RouteTables tables;
  std::string todo(kDefaultTodo);
  const RouteError error = ReadRules(SetupOf(run, tables, todo));
  if (error.kind == RouteError::kNone || error.kind == RouteError::kInvalid)
    run.log.SetFile(tables.logPath(), tables.logEnabled());
}

// Takes the busy marker of the state directory. Another copy at work ends
// the run with kExitTempFail, after an error line; a marker taken over
// from a run that stopped is told on the screen and standard error. A run
// kept out, by another copy or by a marker it cannot take, leaves one line
// with the reason in the log (none in a dry run), and no begin or end line:
// it never started, and its line may fall among those of the copy at work.
Exit TakeBusyMarker(Run& run) {
  BusyMarker::Outcome outcome = BusyMarker::Outcome::kTaken;
  const Status status = run.busy.Take(run.home.stateDir, &outcome);
  Console& con = run.console;
  if (outcome == BusyMarker::Outcome::kAnotherCopy) {
    con.SetColor(kLightRed);
    const std::string text = "Error: Another copy of Halvek is currently active. Aborting...";
    con.WriteErrorLine("   " + text);
    FindLogOfRunKeptOut(run);
    IgnoreError(run.log.Write('!', text),
                "the run ends kept out, as the screen and standard error say");
    return Exit(kExitTempFail);
  }
  if (!status.ok()) {
    // The fatal error's report goes into the log too.
    FindLogOfRunKeptOut(run);
    return FatalError(run, status);
  }
  if (outcome == BusyMarker::Outcome::kTakenOver) {
    con.SetColor(kLightRed);
    con.WriteErrorLine("   " + run.busy.takeover());
  }
  return {};
}

}  // namespace

Exit StartRun(Run& run) {
  ShowHeader(run);
  if (run.choices.dryRun) {
    run.console.SetColor(kWhite);
    run.console.WriteLine("   Dry run: nothing will be changed.");
  }
  if (Exit end = TakeBusyMarker(run)) return end;
  run.tables.header = RouteHeader{};
  run.todo = kDefaultTodo;
  run.console.SetColor(kLightGreen);
  if (Exit end = LoadRulesForRun(run)) return end;
  if (Exit end = BeginLog(run)) return end;
  // A misspelt keyword must not go unnoticed where nobody runs the check:
  // cron mails what reaches standard error.
  return ReportPassedOver(run);
}

void ShowWaitingForLock(Run& run, const std::string& lock) {
  Console& con = run.console;
  if (con.Column() != 1) con.NewLine();
  con.SetColor(kWhite);
  con.WriteLine("   Waiting for " + lock + "...");
  con.Flush();
}

Exit LockStillHeld(Run& run, const std::string& lock) {
  // The lock begins the sentence.
  std::string text = "Error: " + lock;
  text[7] = UpperAscii(text[7]);
  text += " is still held after " + std::to_string(run.config.tosserWait) + " s. Aborting...";
  if (Exit end = ErrorLine(run, text)) return end;
  run.console.SetColor(kLightGrey);
  // A renumbering holds no busy marker: the marker there is another run's.
  if (run.busy.taken()) {
    if (Exit end = FinishRun(run)) return end;
  }
  return Exit(kExitTempFail);
}

Exit TakeTosserLock(Run& run) {
  const NodeConfig& config = run.config;
  if (config.tosserLockForm == TosserLockForm::kNone) return {};
  const std::string lock = "the tosser's lock " + config.tosserLockPath;
  IoError err = run.tosserLock.Take(config.tosserLockForm, config.tosserLockPath, config.tosserWait,
                                    [&] { ShowWaitingForLock(run, lock); });
  if (err == 0) {
    // A .busy file of a killed run taken over: said as a busy marker's
    // takeover is, and logged when the log is known.
    if (run.tosserLock.takenOverFrom() != 0) return ErrorLine(run, run.tosserLock.takeover());
    return {};
  }
  if (err != EWOULDBLOCK)
    return FatalError(run,
                      Status::IoFailure(err, "taking the tosser's lock", config.tosserLockPath));
  return LockStillHeld(run, lock);
}

Exit ClearTosserLockLeftBehind(Run& run) {
  const NodeConfig& config = run.config;
  if (IoError err = run.tosserLock.ClearLeftBehind(config.tosserLockForm, config.tosserLockPath))
    return FatalError(run,
                      Status::IoFailure(err, "taking the tosser's lock", config.tosserLockPath));
  if (run.tosserLock.takenOverFrom() != 0) return ErrorLine(run, run.tosserLock.takeover());
  return {};
}

Exit LoadRulesForRun(Run& run) {
  const PassedOverFn collect = [&](size_t number, std::string_view text) {
    run.routePassedOver.push_back({number, std::string(text)});
  };
  RouteError error = LoadOrCompileRules(SetupOf(run, run.tables, run.todo, &collect), run.console);
  SyncLog(run);
  if (error.kind != RouteError::kNone) return RouteFileError(run, error);
  return {};
}

Exit CompileRulesForRun(Run& run, const PassedOverFn* passedOver) {
  RouteError error = CompileRules(SetupOf(run, run.tables, run.todo, passedOver), run.console);
  SyncLog(run);
  if (error.kind != RouteError::kNone) return RouteFileError(run, error);
  return {};
}

}  // namespace halvek
