// The state of one run of the program and the services it works through.
#pragma once

#include <cstdint>
#include <string>

#include "msg/message.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/fatal.h"
#include "platform/names.h"
#include "route/route_tables.h"

namespace halvek {

// What tells the two programs apart. halvek keeps the behaviour of the
// 16-bit build, halvek2 that of the 32-bit build.
struct BuildProfile {
  bool is16Bit;
  uint16_t renumberTableSize;  // highest message number renumbering handles
};
constexpr BuildProfile kProfile16{true, 2000};
constexpr BuildProfile kProfile32{false, 10240};

// "0.93" and the beta sign, byte 0xE1 of code page 437.
inline constexpr char kVersion[] = "0.93\xE1";

inline constexpr char kBusyMarkerName[] = "HVBUSY.1";
inline constexpr char kConfigFileName[] = "HALVEK.CFG";
inline constexpr char kRouteFileName[] = "ROUTE.HV";
inline constexpr char kRouteBinName[] = "ROUTE.BIN";
inline constexpr char kDefaultTodo[] = "IOFCK";

struct RunState {
  std::string programDir;  // directory of the program file, ending in '/'
  std::string startDir;    // current directory when the run started
  std::string netDir;      // NETDIR as written, at most 53 bytes
  std::string mainAka;     // MAINAKA as written, at most 22 bytes
  bool renumberOnExit = false;
  std::string version = kVersion;
  std::string todo;
  std::string todoLeft;
  std::string netmailDir;       // netDir upper-cased, ending in '/' once entered
  std::string netmailPath;      // netmailDir as resolved on disk (case of its components)
  std::string currentFileName;  // as the directory search found it
  FileTime currentFileTime;
  uint16_t messagesScanned = 0;
  bool messageChanged = false;
  bool stopRules = false;
  bool processingLogged = false;
  bool messageProcessed = false;
};

// Everything one run works with. The services are borrowed; tests hand in
// their own to inject faults or fix the clock.
struct Run {
  Run(Env& e, Console& c, Clock& k, BuildProfile b) : env(e), console(c), clock(k), build(b) {}
  ~Run() {
    env.CloseDir(&netmail);
    env.CloseAppend(&log);
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  Env& env;
  Console& console;
  Clock& clock;
  BuildProfile build;

  RunState state;
  RouteTables tables;
  WorkingCopy msg;

  // The MSGID stamp handed out last (0 at program start).
  int32_t lastMsgIdStamp = 0;

  // The carbon-copy names (*.MST) in the netmail directory, found by the
  // search that starts the message pass and kept up to date as the run adds
  // copies. Only these decide which N.mst is free; holding every name of a
  // directory of tens of thousands of messages would cost megabytes.
  DirNames netNames;
  // Lowest number that may still be free for a carbon copy (N.mst). Numbers
  // below it were taken when looked at, and the run never frees one.
  uint32_t nextCopyNumber = 1;
  // The message text that a carbon copy keeps while it turns the working
  // copy into the copy; held here so its storage serves every copy.
  std::string savedText;

  // netmailPath + name.
  std::string MessagePath(const std::string& name) const { return state.netmailPath + name; }

  // The netmail directory (netmailPath) held open, so the messages are read,
  // written, created and deleted by their names in it. Opened on first use;
  // a directory that cannot be opened is a fatal error.
  const Env::Dir& NetmailDir() {
    if (!netmailOpen || netmailOf != state.netmailPath) {
      env.CloseDir(&netmail);
      netmailOpen = false;
      if (int err = env.OpenDir(state.netmailPath, &netmail))
        FatalIoError(err, "entering directory", state.netmailPath);
      netmailOpen = true;
      netmailOf = state.netmailPath;
    }
    return netmail;
  }
  Env::Dir netmail;
  bool netmailOpen = false;
  std::string netmailOf;  // the netmailPath that `netmail` was opened for
  // The log file, kept open for the run once its first line is written.
  Env::AppendHandle log;
};

// Frees the rule tables, writes the end line of the log and deletes the busy
// marker. Does not end the program.
void FinishRun(Run& run);

// Writes the screen header.
void ShowHeader(Run& run);

// The program: reads the configuration, looks at `arg` (the first
// command-line argument, or null) and makes its run. Returns the exit status.
int RunProgram(Run& run, const char* arg);

}  // namespace halvek
