// The state of one run of the program and the services it works through,
// shared by the driver and the actions and by nothing below them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "msg/copy_store.h"
#include "msg/kludge.h"
#include "msg/message.h"
#include "platform/build.h"
#include "platform/busy_marker.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/guarded_env.h"
#include "platform/log.h"
#include "platform/names.h"
#include "platform/status.h"
#include "platform/tosser_lock.h"
#include "route/route_file.h"
#include "route/route_tables.h"
#include "text/charset.h"

namespace halvek {

inline constexpr char kConfigFileName[] = "HALVEK.CFG";

// What a run is set up with, once, before its first message: the command
// line, the home, HALVEK.CFG, the route file's TODO entry and the netmail
// directory as the run found it.
struct RunSetup {
  // HALVEK_DIR as the environment gives it; empty when it is not set.
  std::string halvekDir;
  std::string programDir;  // directory of the program file, ending in '/'
  // The home (see home.h): where HALVEK.CFG and ROUTE.HV are read
  // (configDir) and where ROUTE.BIN, HVBUSY.1 and a log file named without a
  // directory are kept (stateDir). Both end in '/'.
  std::string configDir;
  std::string stateDir;
  std::string netDir;      // NETDIR as written, whole
  std::string mainAka;     // MAINAKA as written, at most 22 bytes
  // The AKA entries, each as written (at most 22 bytes), in their order,
  // and how many of them stand before the MAINAKA line: the addresses of
  // this system in other networks (see OwnAddressFor).
  std::vector<std::string> akas;
  size_t akasBeforeMain = 0;
  bool renumberOnExit = false;
  // The charset of messages without a CHRS line and of a route file that is
  // not UTF-8: the CHARSET entry of HALVEK.CFG; null without one (code page
  // 437, opened only when a name needs it: see NodeCharset).
  const Charset* nodeCharset = nullptr;
  // TOSSERLOCK: the lock of the tosser that shares the netmail directory,
  // its form and path (taken whole, '\' read as '/'); kNone without one.
  // TOSSERWAIT: how many seconds a run waits for it.
  TosserLockForm tosserLockForm = TosserLockForm::kNone;
  std::string tosserLockPath;
  int tosserWait = 60;
  std::string todo;
  std::string netmailDir;   // netDir upper-cased, ending in '/' once entered
  std::string netmailPath;  // netmailDir as resolved on disk (case of its components)
  // A dry run (--dry-run): everything a full run shows, nothing written.
  bool dryRun = false;
  // The rule check (--check): a configuration or rule error ends the
  // program with exit status 1 instead of kExitConfig.
  bool checkOnly = false;
};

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
  std::string fileName;  // as the directory search found it
  bool changed = false;           // it is written back (with the Via line)
  bool stopRules = false;         // no further letter (it was deleted)
  bool processingLogged = false;  // its processing line is in the log
  bool processed = false;         // a letter of the TODO order was applied
  // Its charset, looked up the first time one of its names needs converting;
  // null until then.
  const Charset* charset = nullptr;
  // Its two names as the rule tests see them: looked at when the first pass
  // of the message begins and again after every action, which may have
  // changed them (namesSeen tells that they are).
  SeenName seenFrom{}, seenTo{};
  bool namesSeen = false;
};

// Everything one run works with. The services are borrowed; tests hand in
// their own to inject faults or fix the clock.
struct Run {
  Run(Env& e, Console& c, Clock& k, BuildProfile b)
      : system(e), guard(e), env(guard), console(c), clock(k), build(b), log(guard, k),
        busy(guard, b), tosserLock(e) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // The Env as handed in, for the one thing a dry run does too: taking the
  // tosser's lock, so that it reads the directory as a real run would.
  Env& system;
  // Every other file operation of the run goes through `guard`, which a dry
  // run and the rule check make read-only.
  GuardedEnv guard;
  Env& env;
  Console& console;
  Clock& clock;
  BuildProfile build;
  // The log file; the route file names it (see SyncLog).
  Log log;
  // HVBUSY.1 in the state directory.
  BusyMarker busy;
  // The tosser's lock (TOSSERLOCK), taken through `system`: held from the
  // search of the netmail directory to the end of the run.
  TosserLock tosserLock;

  // Filled once, before the first message.
  RunSetup setup;
  // The rules, from ROUTE.BIN or ROUTE.HV.
  RouteTables tables;

  // Fresh for every message.
  CurrentMessage current;
  // The working copy of the message in hand; its text buffer serves every
  // message of the run.
  WorkingCopy msg;

  // Across the messages: those the pass went through, and the MSGID stamp
  // handed out last (0 at program start).
  uint16_t messagesScanned = 0;
  int32_t lastMsgIdStamp = 0;

  // The screen header is shown; an error screen does not show it again.
  bool headerShown = false;

  // The carbon copies the run writes.
  CopyStore copies;

  // The tosser's high-water message (1.msg) the message pass found, empty
  // for none, and the lowest number of a message the run rewrote (0: none).
  // While the run holds the tosser's lock (tosserLock.held()), no tosser
  // works on the directory and the run may lower the mark.
  std::string highWaterName;
  uint32_t lowestRewritten = 0;

  // The netmail directory (netmailPath) held open in `netmail`, so the
  // messages are read, written, created and deleted by their names in it.
  // OpenNetmailDir opens it on first use, and again when netmailPath
  // changed; a directory that cannot be opened is returned ("entering
  // directory").
  [[nodiscard]] Status OpenNetmailDir() {
    if (!netmailOpen || netmailOf != setup.netmailPath) {
      netmail.Close();
      netmailOpen = false;
      if (IoError err = env.OpenDir(setup.netmailPath, &netmail))
        return Status::IoFailure(err, "entering directory", setup.netmailPath);
      netmailOpen = true;
      netmailOf = setup.netmailPath;
    }
    return {};
  }
  Env::Dir netmail;
  bool netmailOpen = false;
  std::string netmailOf;  // the netmailPath that `netmail` was opened for
};

// The node's charset: the CHARSET entry, code page 437 without one.
inline const Charset& NodeCharset(Run& run) {
  if (run.setup.nodeCharset == nullptr) run.setup.nodeCharset = Charset::Find("CP437");
  return *run.setup.nodeCharset;
}

// The log follows the LOGFILE entry the rule tables hold.
inline void SyncLog(Run& run) { run.log.SetFile(run.tables.logPath(), run.tables.logEnabled()); }

// This program's PID line in the working copy, which counts as changed.
[[nodiscard]] inline Status PutPid(Run& run) {
  run.current.changed = true;
  return PutPid(run.msg.text);
}

// One log line (see Log::Write); a failure to write it is returned.
[[nodiscard]] inline Status WriteLog(Run& run, char marker, std::string_view text) {
  return run.log.Write(marker, text);
}

// An error or warning line of the run, the one way such a line is shown:
// "   " + `text` on the screen in `color`, on a row of its own (a row begun
// is ended first), copied to standard error ("halvek2: " + `text`, see
// Console::WriteErrorLine) and logged with the marker '!' (when the log is
// known). The colour stays set. A failure to write the log is returned.
[[nodiscard]] inline Status ReportError(Run& run, std::string_view text, int color = kLightRed) {
  Console& con = run.console;
  if (con.Column() != 1) con.NewLine();
  con.SetColor(color);
  con.WriteErrorLine("   " + std::string(text));
  return WriteLog(run, '!', text);
}

// The processing line of the message in hand, once per message.
[[nodiscard]] inline Status LogProcessing(Log& log, CurrentMessage& current) {
  if (current.processingLogged) return {};
  if (Status s = log.Write('*', "   Processing " + current.fileName + "...."); !s.ok()) return s;
  current.processingLogged = true;
  return {};
}

}  // namespace halvek
