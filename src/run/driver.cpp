// The run driver: start, help screen, renumber only, and the full run over
// the netmail directory.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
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
#include "platform/standard_error.h"
#include "renum/renumber.h"
#include "route/route_file.h"
#include "run/check.h"
#include "run/command_line.h"
#include "run/driver.h"
#include "run/exit.h"
#include "run/config.h"
#include "run/forget.h"
#include "run/home.h"
#include "run/netmail_dir.h"
#include "run/rules.h"
#include "text/text.h"

namespace halvek {
namespace {

const std::string& SeparatorLine() {
  static const std::string line = " " + std::string(74, '\xC4');
  return line;
}

// Removes the temporary files that a killed run left in `dir`.
void RemoveStaleTempFiles(Run& run, const std::string& dir,
                          const std::vector<DirEntry>& entries) {
  for (const DirEntry& e : entries)
    if (e.regular && e.name.starts_with(kTempFilePrefix)) run.env.DeleteFile(dir + e.name);
}

const char* ProgramName(const Run& run) { return run.build.programName; }

// An argument the program does not know: one line on standard error, exit
// status kExitUsage, nothing else done.
[[noreturn]] void UsageError(Run& run, const std::string& what) {
  run.console.Flush();
  WriteStandardError(what + "; see '" + ProgramName(run) + " --help'");
  EndProgram(kExitUsage);
}

// The help screen: the header, then every switch's help lines in the order
// of kSwitches, a blank line behind each.
void HelpScreen(Run& run) {
  Console& con = run.console;
  ShowHeader(run);
  con.NewLine();
  con.SetColor(kWhite);
  con.WriteLine("   Switches:");
  con.NewLine();
  for (const Switch& s : kSwitches) {
    for (const char* line : s.help)
      if (line != nullptr) con.WriteLine(line);
    con.NewLine();
  }
  con.NewLine();
  con.SetColor(kLightGrey);
}

void VersionLine(Run& run) {
  run.console.WriteLine(std::string("Halvek V") + kVersion + " (" + ProgramName(run) + ")");
}

}  // namespace

void TakeTosserLock(Run& run) {
  const NodeConfig& st = run.config;
  if (st.tosserLockForm == TosserLockForm::kNone) return;
  Console& con = run.console;
  IoError err = run.tosserLock.Take(st.tosserLockForm, st.tosserLockPath, st.tosserWait, [&] {
    if (con.Column() != 1) con.NewLine();
    con.SetColor(kWhite);
    con.WriteLine("   Waiting for the tosser's lock " + st.tosserLockPath + "...");
    con.Flush();
  });
  if (err == 0) return;
  if (err != EWOULDBLOCK)
    FatalError(run, Status::IoFailure(err, "taking the tosser's lock", st.tosserLockPath));
  ErrorLine(run, "Error: The tosser's lock " + st.tosserLockPath + " is still held after " +
                     std::to_string(st.tosserWait) + " s. Aborting...");
  con.SetColor(kLightGrey);
  // A renumbering holds no busy marker: the marker there is another run's.
  if (run.busy.taken()) FinishRun(run);
  EndProgram(kExitTempFail);
}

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

// A renumbering moved messages to lower numbers, below the tosser's
// high-water mark, where its scan would never look: under the tosser's
// lock the mark goes down to 1, so the next scan looks at every message
// (and exports only what is Local and not yet Sent).
void LowerMarkAfterRenumbering(Run& run, const std::string& path) {
  Env::Dir dir;
  if (IoError err = run.env.OpenDir(path, &dir))
    FatalError(run, Status::IoFailure(err, "entering directory", path));
  std::string name;
  IoError err = run.env.ScanDir(dir.path, [&](std::string_view found, bool regular) {
    if (regular && name.empty() && NumberedName(found, "msg") == 1) name = found;
  });
  if (err) FatalError(run, Status::IoFailure(err, "searching", dir.path));
  HighWater hw;
  bool found = false;
  if (!name.empty()) CheckStatus(run, ReadHighWater(run.env, dir, dir.path, name, &hw, &found));
  if (found) LowerMark(run, dir, dir.path, hw, LoweredMark(hw.mark, UINT32_MAX, 2));
}

void RenumberOnly(Run& run) {
  ShowHeader(run);
  run.console.NewLine();
  run.console.SetColor(kWhite);
  // NETDIR is there (CheckConfiguration).
  const std::string dir = ResolveNetmailDirectory(run.env, run.config.netDir).path;
  std::string problem = DirectoryProblem(run.env, dir);
  if (!problem.empty()) {
    DirectoryError(run, run.config.netDir, problem);
    EndProgram(kExitNoInput);
  }
  TakeTosserLock(run);
  RenumberDirectory(run, dir);
  if (run.tosserLock.held()) LowerMarkAfterRenumbering(run, dir);
  ReleaseTosserLock(run);
  run.console.SetColor(kLightGrey);
}


// Reports a file that is not processed as a message ("short" or "long").
void ReportSkipped(Run& run, const char* tooWhat) {
  ErrorLine(run, "Error: " + run.current.fileName + " is too " + tooWhat +
                     " to be a message, skipped!");
}

// Reports a name of the message pattern that is no ordinary file (a
// directory, a dangling symbolic link, a device); it is left alone.
void ReportNotAFile(Run& run, std::string_view name) {
  ErrorLine(run, "Error: " + std::string(name) + " is not a file, skipped!");
}

RouteSetup SetupOf(Run& run, const PassedOverFn* passedOver = nullptr) {
  return RouteSetup{run.env,    run.home.configDir, run.home.stateDir, NodeCharset(run.config),
                    run.tables, run.todo,           passedOver};
}

// The route file cannot be used: an invalid entry is reported on the
// console, on standard error and in the log and finishes the run; a route
// file that cannot be read is reported (console, standard error) and the
// busy marker deleted, with no log line and no end of the run. Either ends
// the program with ConfigErrorStatus.
[[noreturn]] void RouteFileError(Run& run, const RouteError& error) {
  if (error.kind == RouteError::kMissing) {
    run.console.SetColor(kLightRed);
    run.console.WriteErrorLine("   Error: Could not open " + run.home.configDir + kRouteFileName +
                               ".");
    run.busy.Release(run.home.stateDir);
    EndProgram(ConfigErrorStatus(run));
  }
  std::string message =
      "Error reading routefile: Line " + DecimalText(error.line) + error.kindText;
  run.console.WriteErrorLine("  " + message);
  LogLine(run, '!', message);
  run.console.SetColor(kLightRed);
  run.console.WriteLine("  Aborting...");
  run.console.NewLine();
  FinishRun(run);
  EndProgram(ConfigErrorStatus(run));
}

// Every message starts from a fresh CurrentMessage.
void ProcessMessage(Run& run, MessageWork& work, std::string_view name) {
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
  if (ReadMessage(run)) {
    // A message that carries this system's Via line was routed before; a
    // tosser's high-water mark is the tosser's own and no rule touches it.
    const bool mark = IsHighWaterMark(run.current.fileName, run.msg);
    if (mark && run.highWaterName.empty()) run.highWaterName = run.current.fileName;
    const std::string_view todo = run.msg.ownVia || mark ? std::string_view() : std::string_view(run.todo);
    for (char letter : todo) {
      CheckStatus(run, ApplyRuleKind(work, letter));
      run.current.processed = true;
      if (run.current.stopRules) break;
    }
    if (run.current.changed && !run.current.stopRules) {
      // The Via line only matters in a message that is written back; it
      // names the address of the network the message goes to.
      const Envelope& e = run.msg.envelope;
      CheckStatus(run, AppendOwnVia(run.msg.text, OwnAddress(run.config.own, e.destZone, e.destNet)));
      WriteMessage(run);
    }
  }
  CloseMessage(run.msg);
  ++run.messagesScanned;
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
  if (!run.highWaterName.empty())
    CheckStatus(run, ReadHighWater(run.env, dir, dir.path, run.highWaterName, &hw,
                                   &mark));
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

void EndOfRun(Run& run) {
  const NodeConfig& st = run.config;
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
  if (st.renumberOnExit && run.current.processed) {
    con.WriteLine(" ");
    con.WriteLine(" ");
    if (run.choices.dryRun) {
      con.WriteLine("   Dry run: directory " + st.netDir + " would be renumbered");
    } else {
      RenumberDirectory(run, run.netmailDir.path);
      renumbered = true;
    }
    LogLine(run, '=', " messages renumbered!");
  }
  if (!run.current.processed) LogLine(run, '=', " messages NO renumbered!");
  con.WriteLine(" ");
  con.WriteLine("   Finished!");
  con.NewLine();
  con.SetColor(kYellow);
  KeepHighWaterMarkHonest(run, renumbered);
  con.WriteLine("   " + std::to_string(run.messagesScanned) + " messages scanned!");
  con.ClearToEndOfRow();
  LogLine(run, '=', std::to_string(run.messagesScanned) + " messages scanned!");
  FreeText(run.msg.text);
  // The last thing done under the tosser's lock.
  ReleaseTosserLock(run);
  FinishRun(run);
  con.SetColor(kLightGrey);
}

// Takes the busy marker of the state directory. Another copy at work ends
// the program with kExitTempFail, after an error line; a marker taken over
// from a run that stopped is told on the screen and standard error.
void TakeBusyMarker(Run& run) {
  BusyMarker::Outcome outcome = BusyMarker::Outcome::kTaken;
  const Status status = run.busy.Take(run.home.stateDir, &outcome);
  Console& con = run.console;
  if (outcome == BusyMarker::Outcome::kAnotherCopy) {
    con.SetColor(kLightRed);
    con.WriteErrorLine("   Error: Another copy of Halvek is currently active. Aborting...");
    EndProgram(kExitTempFail);
  }
  if (outcome == BusyMarker::Outcome::kTakenOver) {
    con.SetColor(kLightRed);
    con.WriteErrorLine("   " + run.busy.takeover());
  }
  CheckStatus(run, status);
}

}  // namespace

void StartRun(Run& run) {
  TakeBusyMarker(run);
  run.tables.header = RouteBinHeader{};
  run.todo = kDefaultTodo;
  run.console.SetColor(kLightGreen);
  LoadRouteTables(run);
  CheckStatus(run, run.log.Begin());
  // The marker's takeover line, shown when the marker was taken, is logged
  // once the log is known.
  if (run.busy.takenOverFrom() != 0) LogLine(run, '!', run.busy.takeover());
}

namespace {

void FullRun(Run& run) {
  const HomeDirs& home = run.home;
  ShowHeader(run);
  if (run.choices.dryRun) {
    run.console.SetColor(kWhite);
    run.console.WriteLine("   Dry run: nothing will be changed.");
  }
  StartRun(run);

  NetmailDirectory& netmail = run.netmailDir;
  netmail = ResolveNetmailDirectory(run.env, run.config.netDir);

  std::vector<DirEntry> stateEntries;
  if (run.env.ListDir(home.stateDir.empty() ? "." : home.stateDir, &stateEntries) == 0)
    RemoveStaleTempFiles(run, home.stateDir, stateEntries);

  // NETDIR is there (CheckConfiguration).
  std::string problem = DirectoryProblem(run.env, netmail.path);
  if (!problem.empty()) {
    DirectoryError(run, netmail.shown, problem);
    FinishRun(run);
    EndProgram(kExitNoInput);
  }
  CheckStatus(run, AllocateText(run.msg.text));
  AddSeparator(netmail.shown);
  AddSeparator(netmail.path);
  // Held open for the run; asks how its file system orders a rename.
  CheckStatus(run, run.OpenNetmailDir());

  // The tosser keeps off the directory from its search to the end of the
  // run.
  TakeTosserLock(run);

  // One search of the netmail directory: the messages, the carbon-copy
  // names a copy must not take, and the temporary files a killed run left.
  // A name of a message that is no ordinary file is reported, before the
  // messages.
  FileList messages, notFiles;
  std::vector<std::string> stale;
  run.copies.Clear();
  IoError err = run.env.ScanDir(netmail.path, [&](std::string_view name, bool regular) {
    if (IsSearchedFile(name, regular, "*.MSG")) messages.Add(name);
    else if (!regular && IsSearchedFile(name, true, "*.MSG")) notFiles.Add(name);
    else if (regular && name.starts_with(kTempFilePrefix)) stale.emplace_back(name);
    run.copies.Found(name);
  });
  if (err != 0) FatalError(run, Status::IoFailure(err, "searching", netmail.path));
  for (const std::string& name : stale) run.env.DeleteIn(run.netmailHandle, name);
  messages.Sort();
  notFiles.Sort();
  for (size_t i = 0; i < notFiles.size(); ++i) ReportNotAFile(run, notFiles[i]);

  if (messages.empty()) ErrorLine(run, "Error: No *.MSG-file found!");
  MessageWork work = WorkOf(run);
  for (size_t i = 0; i < messages.size(); ++i) ProcessMessage(run, work, messages[i]);
  EndOfRun(run);
}

}  // namespace

void DirectoryError(Run& run, const std::string& shown, const std::string& problem) {
  ErrorLine(run, "Error: Directory " + shown + " " + problem + "!");
  run.console.SetColor(kLightGrey);
}

bool ReadMessage(Run& run) {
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

void WriteMessage(Run& run) {
  CheckStatus(run, run.OpenNetmailDir());
  const Env::Dir& dir = run.netmailHandle;
  WriteResult done = WriteResult::kWritten;
  CheckStatus(run, WriteMessage(run.env, dir, dir.path, run.current.fileName, run.msg, &done));
  if (done != WriteResult::kWritten) {
    MessageWork work = WorkOf(run);
    CheckStatus(run, LeaveForNextRun(work, done));
    return;
  }
  const uint32_t number = NumberedName(run.current.fileName, "msg");
  if (number != 0 && (run.lowestRewritten == 0 || number < run.lowestRewritten))
    run.lowestRewritten = number;
}

void LoadRouteTables(Run& run) {
  RouteError error = LoadOrCompileRules(SetupOf(run), run.console);
  SyncLog(run);
  if (error.kind != RouteError::kNone) RouteFileError(run, error);
}

void CompileRouteFile(Run& run, const PassedOverFn* passedOver) {
  RouteError error = CompileRules(SetupOf(run, passedOver), run.console);
  SyncLog(run);
  if (error.kind != RouteError::kNone) RouteFileError(run, error);
}

void RenumberDirectory(Run& run, const std::string& path) {
  CheckStatus(run, RenumberDirectory(run.env, run.console, run.clock, run.build,
                                     run.config.netDir, path));
}

void ShowHeader(Run& run) {
  Console& con = run.console;
  run.headerShown = true;
  con.ClearScreen();
  con.NewLine();
  con.SetColor(kDarkGrey);
  con.WriteLine(SeparatorLine());
  con.SetColor(kWhite);
  con.WriteLine(std::string("   Halvek V") + kVersion);
  con.SetColor(kDarkGrey);
  con.WriteLine(SeparatorLine());
  con.NewLine();
}

void ReleaseTosserLock(Run& run) { run.tosserLock.Release(); }

void FinishRun(Run& run) {
  ReleaseTosserLock(run);
  FreeRouteTables(run.tables);
  LogLine(run, '+', std::string("end, Halvek ") + kVersion);
  run.busy.Release(run.home.stateDir);
}

int ConfigErrorStatus(const Run& run) { return run.choices.checkOnly ? 1 : kExitConfig; }

void ConfigError(Run& run, std::string_view text, std::string_view note) {
  Console& con = run.console;
  if (!run.headerShown) {
    con.SetColor(kLightRed);
    ShowHeader(run);
  }
  ErrorLine(run, "Error: " + std::string(text), kYellow);
  if (!note.empty()) con.WriteErrorLine(note);
  con.SetColor(kWhite);
  if (run.busy.taken()) FinishRun(run);
  EndProgram(ConfigErrorStatus(run));
}

int RunProgram(Run& run, int argc, const char* const* argv) {
  int status = 0;
  SetProgramName(ProgramName(run));
  try {
    // The arguments first: one the program does not know, or a second one,
    // ends it before anything is read or written.
    const CommandLine line = ParseCommandLine(argc, argv);
    if (!line.usageError.empty()) UsageError(run, line.usageError);
    const Command command = line.command;
    const bool dryRun = line.dryRun;

    if (!run.home.programDir.empty()) AddSeparator(run.home.programDir);
    run.lastMsgIdStamp = 0;
    if (command == Command::kHelp) {
      HelpScreen(run);
    } else if (command == Command::kVersion) {
      VersionLine(run);
    } else {
      run.choices.dryRun = dryRun;
      run.choices.checkOnly = command == Command::kCheck;
      // Nothing is written in a dry run or a check, wherever the code
      // would write.
      run.guard.SetReadOnly(run.choices.dryRun || run.choices.checkOnly);
      FindHome(run.env, run.home);
      // The rule check lists the lines of HALVEK.CFG a run passes over.
      std::vector<PassedOverLine> passedOver;
      const PassedOverFn collect = [&](size_t line, std::string_view text) {
        passedOver.push_back({line, std::string(text)});
      };
      ReadConfiguration(run, command == Command::kCheck ? &collect : nullptr);
      // A renumbering writes no address: it needs NETDIR only.
      if (command != Command::kCheck) CheckConfiguration(run, command != Command::kRenumber);
      // A current directory that cannot be read ends the run before it
      // starts.
      std::string startDir;
      if (IoError err = run.env.CurrentDir(&startDir))
        FatalError(run, Status::IoFailure(err, "reading the current directory", "."));
      if (command == Command::kRenumber) {
        RenumberOnly(run);
      } else if (command == Command::kCheck) {
        status = CheckRules(run, passedOver);
      } else if (command == Command::kForget) {
        status = ForgetRun(run, line.forgetFiles);
      } else {
        FullRun(run);
      }
    }
  } catch (const ProgramExit& exit) {
    status = exit.status;
  }
  // The tosser's lock goes on every end, a fatal I/O error's too. The log,
  // the netmail directory and a message close themselves with the run.
  ReleaseTosserLock(run);
  run.console.Flush();
  return status;
}

int RunProgram(Run& run, std::initializer_list<const char*> args) {
  return RunProgram(run, static_cast<int>(args.size()), args.begin());
}

int RunProgram(Run& run, const char* arg) {
  return arg == nullptr ? RunProgram(run, 0, nullptr) : RunProgram(run, 1, &arg);
}

}  // namespace halvek
