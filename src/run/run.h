// One run of the program: the services it works through, what the command
// line, the home and HALVEK.CFG set it up with, the rules, the message in
// hand and what carries over from one message to the next. Only the driver
// sees it; the actions get a MessageWork made from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "actions/message_work.h"
#include "msg/copy_store.h"
#include "msg/high_water.h"
#include "msg/message.h"
#include "platform/build.h"
#include "platform/busy_marker.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/guarded_env.h"
#include "platform/log.h"
#include "platform/status.h"
#include "platform/tosser_lock.h"
#include "route/route_file.h"
#include "route/route_tables.h"
#include "run/command_line.h"
#include "run/home.h"
#include "run/netmail_dir.h"
#include "run/node_config.h"

namespace halvek {

struct Run;

// The gate every change of a message passes (ChangeGate): the tosser's lock
// looked at and the high-water mark lowered first; defined in
// change_gate.cpp.
class RunGate final : public ChangeGate {
 public:
  explicit RunGate(Run& run) : run_(run) {}

  // Under the tosser's lock: *go false when the tosser took its lock back
  // meanwhile (run.lockLost is set; the message pass waits for the lock
  // again after the message), else the mark is lowered below the message
  // `fileName` when it lies at or above it (KeepMarkBelow). Without a lock,
  // *go is true and nothing is written.
  [[nodiscard]] Status BeforeChange(std::string_view fileName, bool* go) override;

 private:
  Run& run_;
};

// The services a run borrows and the files it holds for its length: the
// file system (as handed in, and guarded), the console, the clock, the log,
// the busy marker and the tosser's lock. Tests hand in their own Env,
// console and clock to inject faults or fix the time.
struct RunServices {
  RunServices(Env& e, Console& c, Clock& k, BuildProfile b)
      : system(e),
        guard(e),
        env(guard),
        console(c),
        clock(k),
        build(b),
        log(guard, k),
        busy(guard, b),
        tosserLock(e) {}
  RunServices(const RunServices&) = delete;
  RunServices& operator=(const RunServices&) = delete;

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
  // The tosser's lock (TOSSERLOCK), taken through `system`: held only
  // while the run changes the netmail directory.
  TosserLock tosserLock;
};

// The node as the run found it: the command line's choices, the home,
// HALVEK.CFG, the netmail directory and the rules.
struct RunNode {
  // What the command line chose beside the command.
  RunChoices choices;
  // Where HALVEK.CFG and ROUTE.HV are read and the state is kept.
  HomeDirs home;
  // HALVEK.CFG, filled once by ReadConfiguration.
  NodeConfig config;
  // The netmail directory NETDIR names, as EnterNetmailDirectory found it;
  // its path ends in '/'.
  NetmailDirectory netmailDir;
  // The netmail directory (netmailDir.path) held open for the run, so the
  // messages are read, written, created and deleted by their names in it;
  // EnterNetmailDirectory (enter_netmail.h) opens it once.
  Env::Dir openNetmail;
  // The rules, from ROUTE.BIN or ROUTE.HV, and the route file's TODO order.
  RouteTables tables;
  std::string todo;
  // The lines of HALVEK.CFG and of ROUTE.HV the run passed over, until
  // their warnings are shown (ReportPassedOver).
  std::vector<PassedOverLine> configPassedOver;
  std::vector<PassedOverLine> routePassedOver;
};

// The state of the message pass: the message in hand, what the pass has
// done so far, the carbon copies and the tosser's mark.
struct MessagePassState {
  // Fresh for every message.
  CurrentMessage current;
  // The working copy of the message in hand; its text buffer serves every
  // message of the run.
  WorkingCopy msg;

  // Across the messages: those the pass went through, and the MSGID stamp
  // handed out last (0 at program start).
  uint16_t messagesScanned = 0;
  // The last message of the search was read and had rules applied (the
  // renumbering at the end asks).
  bool lastScannedProcessed = false;
  int32_t lastMsgIdStamp = 0;

  // The carbon copies the run writes.
  CopyStore copies;

  // The tosser's high-water message (1.msg) the search found, empty for
  // none, the mark it holds (markFound: it holds one), and the lowest
  // number of a message the run rewrote (0: none). While the run holds the
  // tosser's lock (tosserLock.held()), no tosser works on the directory and
  // the run lowers the mark below every message before it changes it
  // (change_gate.h).
  std::string highWaterName;
  HighWater mark;
  bool markFound = false;
  uint32_t lowestRewritten = 0;
  // The highest message number the search found.
  uint32_t highestFound = 0;
  // The tosser took its lock back during the message in hand: the message
  // was left for the next run, and the pass waits for the lock again.
  bool lockLost = false;
};

// Everything one run works with: its services, the node and the state of
// the message pass, each a part of its own, and the gate every change of a
// message passes.
struct Run : RunServices, RunNode, MessagePassState {
  Run(Env& e, Console& c, Clock& k, BuildProfile b) : RunServices(e, c, k, b), gate(*this) {}

  // The screen header is shown; an error screen does not show it again.
  bool headerShown = false;
  // Asked before every change of a message (see change_gate.h).
  RunGate gate;
};

// What the actions work with on the message in hand, borrowed from `run`.
// The netmail directory is entered before an action needs it.
MessageWork WorkOf(Run& run);

// The log follows the LOGFILE entry the rule tables hold.
inline void SyncLog(Run& run) { run.log.SetFile(run.tables.logPath(), run.tables.logEnabled()); }

}  // namespace halvek
