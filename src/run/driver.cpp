// The run driver: start, help screen, renumber only, and the full run over
// the netmail directory.
#include <algorithm>
#include <cerrno>
#include <cstdint>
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

// The files that a directory search found, in message-number order (other
// names behind, by name), so the run walks the directory the way a sysop
// reads it. Only the names are kept, packed into one buffer: a directory of
// 60,000 messages takes well under a megabyte. A file's time stamp is taken
// when the file is read.
class FileList {
 public:
  void Add(std::string_view name) {
    long n = NumberOf(name);
    items_.push_back(Item{n < 0 ? kNoNumber : static_cast<uint32_t>(n),
                          static_cast<uint32_t>(names_.size()),
                          static_cast<uint32_t>(name.size())});
    names_.append(name);
  }

  void Sort() {
    std::sort(items_.begin(), items_.end(), [this](const Item& a, const Item& b) {
      if (a.number != b.number) return a.number < b.number;
      return Name(a) < Name(b);
    });
  }

  bool empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }
  std::string_view operator[](size_t i) const { return Name(items_[i]); }

 private:
  // Above every number NumberOf gives (at most nine digits).
  static constexpr uint32_t kNoNumber = UINT32_MAX;
  struct Item {
    uint32_t number;
    uint32_t offset;
    uint32_t length;
  };
  std::string_view Name(const Item& item) const {
    return std::string_view(names_).substr(item.offset, item.length);
  }

  std::string names_;
  std::vector<Item> items_;
};

// A name the directory search for `pattern` finds: an ordinary file that
// matches, not hidden (names starting with '.').
bool Found(std::string_view name, bool regular, std::string_view pattern) {
  return regular && !name.starts_with('.') && MatchesPattern(name, pattern);
}

// The number n of a name "n.msg" in any case, as the decimal text of n gives
// it (no leading zeros); 0 for any other name.
uint32_t MsgNameNumber(std::string_view name) {
  if (name.size() < 5 || name[0] == '0' || !MatchesPattern(name.substr(name.size() - 4), ".msg"))
    return 0;
  std::string_view digits = name.substr(0, name.size() - 4);
  if (digits.size() > 9) return 0;
  uint32_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  return n;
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

// The file's time stamp (currentFileTime) is read with the file.
void ProcessMessage(Run& run, std::string_view name) {
  RunState& st = run.state;
  Console& con = run.console;
  st.messageProcessed = false;
  st.stopRules = false;
  st.processingLogged = false;
  st.currentFileName = name;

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
// case; no rename ever replaces a file. The search keeps the copies' names
// and the numbers taken, not the whole directory.
void ConvertCopies(Run& run) {
  const std::string& dir = run.state.netmailPath;
  FileList copies;
  std::vector<uint32_t> taken;
  int err = run.env.ScanDir(dir, [&](std::string_view name, bool regular) {
    if (Found(name, regular, "*.MST")) copies.Add(name);
    if (uint32_t n = MsgNameNumber(name)) taken.push_back(n);
  });
  if (err != 0) FatalIoError(err, "searching", dir);
  if (copies.empty()) return;
  copies.Sort();
  std::sort(taken.begin(), taken.end());
  // The numbers handed out only ever grow, so one pass over the sorted
  // numbers taken finds every free one.
  uint32_t n = 1;
  size_t next = 0;
  auto isTaken = [&](uint32_t k) {
    while (next < taken.size() && taken[next] < k) ++next;
    return next < taken.size() && taken[next] == k;
  };
  for (size_t i = 0; i < copies.size(); ++i) {
    const std::string from = dir + std::string(copies[i]);
    for (;; ++n) {
      if (isTaken(n)) continue;
      std::string target = std::to_string(n) + ".msg";
      err = run.env.RenameNoReplaceIn(run.NetmailDir(), copies[i], target);
      if (err == 0) break;
      if (err != EEXIST) FatalIoError(err, "renaming carbon copy", from);
      // The name appeared since the search; the next number is tried.
    }
    ++n;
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
  run.NetmailDir();  // held open for the run; asks how its file system orders a rename

  // One search of the netmail directory: the messages, the carbon-copy
  // names a copy must not take, and the temporary files a killed run left.
  FileList messages;
  std::vector<std::string> stale;
  run.netNames.Clear();
  int err = run.env.ScanDir(st.netmailPath, [&](std::string_view name, bool regular) {
    if (Found(name, regular, "*.MSG")) messages.Add(name);
    else if (regular && name.starts_with(kTempFilePrefix)) stale.emplace_back(name);
    if (MatchesPattern(name, "*.MST")) run.netNames.Add(name);
  });
  if (err != 0) FatalIoError(err, "searching", st.netmailPath);
  for (const std::string& name : stale) run.env.DeleteIn(run.NetmailDir(), name);
  run.nextCopyNumber = 1;
  messages.Sort();

  if (messages.empty()) {
    run.console.SetColor(kLightRed);
    run.console.WriteLine("   Error: No *.MSG-file found!");
    WriteLog(run, '!', "Error: No *.MSG-file found!");
  }
  for (size_t i = 0; i < messages.size(); ++i) ProcessMessage(run, messages[i]);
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
  // The log and the netmail directory are held open for one run only.
  run.env.CloseAppend(&run.log);
  run.env.CloseDir(&run.netmail);
  run.netmailOpen = false;
  run.console.Flush();
  return status;
}

}  // namespace halvek
