// The run driver: start, help screen, renumber only, and the full run over
// the netmail directory.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "msg/kludge.h"
#include "msg/message.h"
#include "platform/fatal.h"
#include "platform/names.h"
#include "renum/renumber.h"
#include "route/route_file.h"
#include "run/config.h"
#include "run/log.h"
#include "run/run_state.h"
#include "text/text.h"

namespace halvek {
namespace {

const std::string& SeparatorLine() {
  static const std::string line = " " + std::string(74, '\xC4');
  return line;
}

bool IsOneOf(const char* arg, std::initializer_list<const char*> options) {
  if (arg == nullptr) return false;
  for (const char* o : options)
    if (std::string_view(arg) == o) return true;
  return false;
}

// The number a message file name stands for ("12.MSG" -> 12), or -1.
long NumberOf(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string_view::npos || dot > 9) return -1;
  long n = 0;
  for (size_t i = 0; i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

// The ordinary files of a listing that match `pattern`, in message-number
// order (other names behind, by name), so the run walks the directory the
// way a sysop reads it. Hidden files (names starting with '.') are not found.
std::vector<DirEntry> Matching(const std::vector<DirEntry>& entries, std::string_view pattern) {
  std::vector<DirEntry> found;
  for (const DirEntry& e : entries)
    if (e.regular && !e.name.starts_with('.') && MatchesPattern(e.name, pattern))
      found.push_back(e);
  std::sort(found.begin(), found.end(), [](const DirEntry& a, const DirEntry& b) {
    long na = NumberOf(a.name), nb = NumberOf(b.name);
    if ((na < 0) != (nb < 0)) return nb < 0;
    if (na != nb) return na < nb;
    return a.name < b.name;
  });
  return found;
}

// Removes the temporary files that a killed run left in `dir`.
void RemoveStaleTempFiles(Run& run, const std::string& dir,
                          const std::vector<DirEntry>& entries) {
  for (const DirEntry& e : entries)
    if (e.regular && e.name.starts_with(kTempFilePrefix)) run.env.DeleteFile(dir + e.name);
}

void HelpScreen(Run& run) {
  Console& con = run.console;
  ShowHeader(run);
  con.NewLine();
  con.SetColor(kWhite);
  con.WriteLine("   Switches:");
  con.NewLine();
  con.WriteLine("      /C or -C  Renumber Mails only");
  con.NewLine();
  con.WriteLine("       ? or /?  Help (this Screen)");
  con.NewLine();
  con.NewLine();
  con.SetColor(kLightGrey);
}

void DirectoryError(Run& run) {
  run.console.SetColor(kLightRed);
  run.console.WriteLine("   Error: Directory " + run.state.netmailDir + " does not exist!");
  run.console.SetColor(kLightGrey);
}

void RenumberOnly(Run& run) {
  ShowHeader(run);
  run.console.NewLine();
  run.console.SetColor(kWhite);
  if (run.state.netDir.empty()) {
    // Without NETDIR there is nothing to renumber; the root directory must
    // never be taken for the netmail directory.
    DirectoryError(run);
    return;
  }
  RenumberDirectory(run, run.state.netDir);
  run.console.SetColor(kLightGrey);
}

// Takes the busy marker; ends the program when another copy holds it.
void TakeBusyMarker(Run& run) {
  std::string path = run.state.programDir + kBusyMarkerName;
  FileInfo info;
  int err = run.env.Stat(ResolveFileName(run.env, path), &info) == 0
                ? EEXIST
                : run.env.CreateEmptyExclusive(path);
  if (err == EEXIST) {
    run.console.SetColor(kLightRed);
    run.console.WriteLine("   Error: Another copy of Halvek is currently active. Aborting...");
    EndProgram();
  }
  if (err != 0) FatalIoError(err, "creating the busy marker", path);
}

void ProcessMessage(Run& run, const DirEntry& entry) {
  RunState& st = run.state;
  Console& con = run.console;
  st.messageProcessed = false;
  st.stopRules = false;
  st.processingLogged = false;
  st.currentFileName = entry.name;
  st.currentFileTime = entry.mtime;

  con.GotoColumn(1);
  con.SetColor(kLightCyan);
  con.Write("   Processing: " + st.currentFileName + "...");
  con.ClearToEndOfRow();

  if (ReadMessage(run)) {
    st.messageChanged = false;
    st.todoLeft = st.todo;
    if (!FindKludge(run.msg.text, "Via " + st.mainAka + " Halvek").empty()) {
      st.todoLeft.clear();
      st.messageProcessed = false;
    }
    while (!st.todoLeft.empty()) {
      ApplyRuleKind(run, st.todoLeft[0]);
      st.todoLeft.erase(0, 1);
      st.messageProcessed = true;
      if (st.stopRules) break;
    }
    if (st.messageChanged && !st.stopRules) {
      // The Via line only matters in a message that is written back.
      AppendText(run.msg.text, "\r\x01Via " + st.mainAka + " Halvek V" + st.version + "\r");
      WriteMessage(run);
    }
  }
  ++st.messagesScanned;
}

// Turns every carbon-copy file (*.MST) into a message under the lowest free
// number. A number counts as taken when a file of that name exists in any
// case; no rename ever replaces a file.
void ConvertCopies(Run& run) {
  const std::string& dir = run.state.netmailPath;
  std::vector<DirEntry> entries;
  if (int err = run.env.ListDir(dir, &entries)) FatalIoError(err, "searching", dir);
  DirNames names;
  for (const DirEntry& e : entries) names.Add(e.name);
  // Names are only ever added here, so the lowest free number never falls.
  uint32_t n = 1;
  for (const DirEntry& copy : Matching(entries, "*.MST")) {
    for (;;) {
      while (names.Has(std::to_string(n) + ".msg")) ++n;
      std::string target = std::to_string(n) + ".msg";
      int err = run.env.RenameNoReplace(dir + copy.name, dir + target);
      if (err == 0) {
        names.Add(target);
        break;
      }
      if (err != EEXIST) FatalIoError(err, "renaming carbon copy", dir + copy.name);
      names.Add(target);  // appeared since the listing
    }
  }
}

void EndOfRun(Run& run) {
  RunState& st = run.state;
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
  if (st.renumberOnExit && st.messageProcessed) {
    con.WriteLine(" ");
    con.WriteLine(" ");
    RenumberDirectory(run, st.netDir);
    WriteLog(run, '=', " messages renumbered!");
  }
  if (!st.messageProcessed) WriteLog(run, '=', " messages NO renumbered!");
  con.WriteLine(" ");
  con.WriteLine("   Finished!");
  con.NewLine();
  con.SetColor(kYellow);
  ConvertCopies(run);
  con.WriteLine("   " + std::to_string(st.messagesScanned) + " messages scanned!");
  con.ClearToEndOfRow();
  WriteLog(run, '=', std::to_string(st.messagesScanned) + " messages scanned!");
  run.msg.text.text.reset();
  run.msg.text.scratch.reset();
  FinishRun(run);
  con.SetColor(kLightGrey);
}

void FullRun(Run& run) {
  RunState& st = run.state;
  ShowHeader(run);
  TakeBusyMarker(run);

  st.netmailDir = UpperCase(st.netDir);
  if (!st.netmailDir.empty() && st.netmailDir.back() == kSeparator) st.netmailDir.pop_back();

  run.tables.header = RouteBinHeader{};
  st.todo = kDefaultTodo;
  run.console.SetColor(kLightGreen);
  LoadRouteTables(run);
  LogBegin(run);

  std::vector<DirEntry> programEntries;
  if (run.env.ListDir(st.programDir.empty() ? "." : st.programDir, &programEntries) == 0)
    RemoveStaleTempFiles(run, st.programDir, programEntries);

  // The directory is resolved on disk without regard to case. An empty
  // NETDIR names no directory at all.
  st.netmailPath = st.netmailDir.empty() && !st.netDir.empty() ? "/" : ResolvePath(run.env, st.netmailDir);
  if (st.netDir.empty() || !run.env.IsUsableDir(st.netmailPath)) {
    DirectoryError(run);
    FinishRun(run);
    return;
  }
  AllocateText(run.msg.text);
  AddBackslash(st.netmailDir);
  AddBackslash(st.netmailPath);

  std::vector<DirEntry> entries;
  if (int err = run.env.ListDir(st.netmailPath, &entries))
    FatalIoError(err, "searching", st.netmailPath);
  RemoveStaleTempFiles(run, st.netmailPath, entries);
  run.netNames.Clear();
  for (const DirEntry& e : entries) run.netNames.Add(e.name);
  run.nextCopyNumber = 1;

  std::vector<DirEntry> messages = Matching(entries, "*.MSG");
  if (messages.empty()) {
    run.console.SetColor(kLightRed);
    run.console.WriteLine("   Error: No *.MSG-file found!");
    WriteLog(run, '!', "Error: No *.MSG-file found!");
  }
  for (const DirEntry& entry : messages) ProcessMessage(run, entry);
  EndOfRun(run);
}

}  // namespace

void ShowHeader(Run& run) {
  Console& con = run.console;
  con.ClearScreen();
  con.NewLine();
  con.SetColor(kDarkGrey);
  con.WriteLine(SeparatorLine());
  con.SetColor(kWhite);
  con.WriteLine(std::string("   Halvek V") + run.state.version);
  con.SetColor(kDarkGrey);
  con.WriteLine(SeparatorLine());
  con.NewLine();
}

void FinishRun(Run& run) {
  FreeRouteTables(run);
  WriteLog(run, '+', "end, Halvek " + run.state.version);
  DeleteFiles(run.env, run.state.programDir + kBusyMarkerName, run.build.is16Bit);
}

int RunProgram(Run& run, const char* arg) {
  int status = 0;
  try {
    if (!run.state.programDir.empty()) AddBackslash(run.state.programDir);
    run.lastMsgIdStamp = 0;
    ReadConfiguration(run);
    if (int err = run.env.CurrentDir(&run.state.startDir))
      FatalIoError(err, "reading the current directory", ".");
    if (IsOneOf(arg, {"?", "/?", "-?"})) {
      HelpScreen(run);
    } else if (IsOneOf(arg, {"/r", "/R", "-r", "-R"})) {
      RenumberOnly(run);
    } else {
      FullRun(run);
    }
  } catch (const ProgramExit& exit) {
    status = exit.status;
  }
  run.console.Flush();
  return status;
}

}  // namespace halvek
