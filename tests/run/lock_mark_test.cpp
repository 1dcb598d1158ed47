// Under the tosser's lock: the high-water mark goes below a message before
// the message changes, so no end of the run leaves a change where the
// tosser's scan never looks; a tosser that takes its lock back meanwhile
// gets the message, and the run waits for the lock; a .busy file that a
// killed run left is taken over; a lock that cannot be let go is an error.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "actions/action_node.h"
#include "platform/env.h"
#include "platform/fault_env.h"
#include "run/driver.h"
#include "support/fakes.h"

namespace halvek::testing {
namespace {

using Lines = std::vector<std::string>;

const std::string kIntl = "\x01INTL 2:240/5 2:240/7\r";
constexpr char kBusyName[] = "crashmail.prefs.busy";

// The id of a process that has ended.
long DeadProcess() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// The real file system, with a hook before every change of a message and
// after every read of one.
class HookEnv final : public EnvWrapper {
 public:
  HookEnv() : EnvWrapper(*DefaultEnv()) {}

  std::function<void(std::string_view name)> beforeChange;
  std::function<void(std::string_view name)> afterRead;
  std::function<IoError(const std::string&path)> onStat, onDelete, onCreate, afterLock;

  IoError ReplaceFileIn(const Dir& dir, std::string_view name, std::string_view data,
                        const FileTime* mtime, uint32_t mode, const FileInfo* ifSame,
                        const FileOwner* owner) override {
    if (beforeChange) beforeChange(name);
    return EnvWrapper::ReplaceFileIn(dir, name, data, mtime, mode, ifSame, owner);
  }
  IoError DeleteIfSameIn(const Dir& dir, std::string_view name, const FileInfo& read) override {
    if (beforeChange) beforeChange(name);
    return EnvWrapper::DeleteIfSameIn(dir, name, read);
  }
  IoError ReadFileIn(const Dir& dir, std::string_view name, char* head, size_t headSize, char* buf,
                     size_t max, size_t* got, ReadHandle* file) override {
    IoError err = EnvWrapper::ReadFileIn(dir, name, head, headSize, buf, max, got, file);
    if (afterRead) afterRead(name);
    return err;
  }
  IoError StatIn(const Dir& dir, std::string_view name, FileInfo* info) override {
    const std::string path = dir.path() + std::string(name);
    if (onStat)
      if (IoError err = onStat(path)) return err;
    return EnvWrapper::StatIn(dir, name, info);
  }
  IoError DeleteIn(const Dir& dir, std::string_view name) override {
    const std::string path = dir.path() + std::string(name);
    if (onDelete)
      if (IoError err = onDelete(path)) return err;
    return EnvWrapper::DeleteIn(dir, name);
  }
  IoError TakeLockIn(const Dir& dir, std::string_view name, LockKind kind,
                     LockHandle* lock) override {
    const std::string path = dir.path() + std::string(name);
    IoError err = EnvWrapper::TakeLockIn(dir, name, kind, lock);
    if (!err && afterLock)
      if ((err = afterLock(path))) lock->Release();
    return err;
  }
  IoError CreateNewFileIn(const Dir& dir, std::string_view name, std::string_view data,
                          const FileOwner* owner) override {
    if (onCreate)
      if (IoError err = onCreate(dir.path() + std::string(name))) return err;
    return EnvWrapper::CreateNewFileIn(dir, name, data, owner);
  }
};

// A full run inside the test process, over `node`, through a HookEnv.
struct HookRun {
  explicit HookRun(const ActionNode& node) : run(env, console, clock, kProfile32) {
    run.home.programDir = run.home.configDir = run.home.stateDir = node.prog();
  }
  int Start() { return RunProgram(run, nullptr); }

  HookEnv env;
  RecordingConsole console;
  FixedClock clock;
  halvek::Run run;
};

void UseLock(ActionNode& node, int wait = 10) {
  node.WriteConfig("TOSSERLOCK BUSY " + node.root() + kBusyName + "\r\nTOSSERWAIT " +
                   std::to_string(wait) + "\r\n");
}

struct MarkFirstCase {
  const char* name;
  const char* rules;
  std::vector<const char*> receivers;  // of messages 2, 3, ...
  uint16_t mark;
  bool locked;
  const char* changed;  // the message the rules change
  uint16_t atChange;    // the mark on disk when it changes
  uint16_t after;       // the mark after the run
};
void PrintTo(const MarkFirstCase& c, std::ostream* os) { *os << c.name; }

class MarkFirstTest : public ::testing::TestWithParam<MarkFirstCase> {};

// What the disk holds at the moment a message changes is what a kill or a
// power loss at that moment leaves.
TEST_P(MarkFirstTest, TheMarkIsBelowAMessageBeforeItChanges) {
  const MarkFirstCase& c = GetParam();
  ActionNode node;
  node.Route(c.rules);
  if (c.locked) UseLock(node);
  node.Put("1.msg", MarkMessage(c.mark));
  for (size_t i = 0; i < c.receivers.size(); ++i)
    node.Put(std::to_string(i + 2) + ".msg", Message(kIntl + "Hi\r", c.receivers[i]));
  HookRun p(node);
  int atChange = -1;
  p.env.beforeChange = [&](std::string_view name) {
    if (name == c.changed && atChange < 0) atChange = Word(node.Get("1.msg"), kReplyTo);
  };
  ASSERT_EQ(p.Start(), 0) << p.console.screen;
  EXPECT_EQ(atChange, c.atChange);
  std::string expected = MarkMessage(c.mark);
  PutWord(expected, kReplyTo, c.after);
  EXPECT_EQ(node.Get("1.msg"), expected);
  if (c.atChange != c.mark) {
    const std::string line = "High-water mark in 1.msg lowered from " + std::to_string(c.mark) +
                             " to " + std::to_string(c.atChange);
    EXPECT_NE(p.console.screen.find("   " + line + "\n"), std::string::npos) << p.console.screen;
    EXPECT_NE(ReadFile(node.prog() + "hv.log").find("+ 16 Dec 10:00:00 " + line + "\n"),
              std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, MarkFirstTest,
                         ::testing::Values(MarkFirstCase{"readdressed_below",
                                                         "IN Sysop@* Point@2:240/5.7\r\n",
                                                         {"Sysop", "Other", "Other"},
                                                         4,
                                                         true,
                                                         "2.msg",
                                                         1,
                                                         1},
                                           MarkFirstCase{"readdressed_below_no_lock",
                                                         "IN Sysop@* Point@2:240/5.7\r\n",
                                                         {"Sysop", "Other", "Other"},
                                                         4,
                                                         false,
                                                         "2.msg",
                                                         4,
                                                         4},
                                           // The highest message deleted at the mark: the tosser's
                                           // next message takes its number.
                                           MarkFirstCase{"killed_at_the_mark",
                                                         "KILL *@* Robot@*\r\n",
                                                         {"Other", "Other", "Robot"},
                                                         4,
                                                         true,
                                                         "4.msg",
                                                         3,
                                                         3},
                                           MarkFirstCase{"changed_above",
                                                         "IN Sysop@* Point@2:240/5.7\r\n",
                                                         {"Other", "Other", "Other", "Sysop"},
                                                         4,
                                                         true,
                                                         "5.msg",
                                                         4,
                                                         4}),
                         [](const auto& info) { return std::string(info.param.name); });

// A message routed by an earlier run (this system's Via line), Local and
// not yet exported, that lies at or below the mark: an older version or a
// hand left it there. A run under the lock lowers the mark below it.
TEST(MarkFirstTest, RoutedMailLeftBelowTheMarkIsBroughtAboveIt) {
  struct Case {
    const char* name;
    uint16_t attribute;
    bool locked;
    uint16_t after;
  };
  for (const Case& c : {Case{"local", 0x0101, true, 1}, Case{"local_sent", 0x0109, true, 4},
                        Case{"not_local", 0x0001, true, 4}, Case{"no_lock", 0x0101, false, 4}}) {
    SCOPED_TRACE(c.name);
    ActionNode node;
    node.Route("IN Sysop@* Point@2:240/5.7\r\n");
    if (c.locked) UseLock(node);
    node.Put("1.msg", MarkMessage(4));
    std::string routed = Message(kIntl + "Hi" + kVia, "Point");
    PutWord(routed, kAttribute, c.attribute);
    node.Put("2.msg", routed);
    node.Put("3.msg", Message(kIntl + "Hi\r", "Other"));
    node.Put("4.msg", Message(kIntl + "Hi\r", "Other"));
    ASSERT_EQ(node.RunFixed().status, 0);
    EXPECT_EQ(Word(node.Get("1.msg"), kReplyTo), c.after);
    EXPECT_EQ(node.Get("2.msg"), routed);
  }
}

// CrashMail takes its file in two steps (a look, then an open with
// O_TRUNC): one that looked before the run made the file empties it later
// and works as well. The run sees it before its next change, leaves that
// message to the tosser, waits for the lock and goes on.
TEST(TosserTakesItsLockBackTest, TheMessageInHandIsLeftAndTheRunWaitsForTheLock) {
  ActionNode node;
  node.Route("IN Sysop@* Point@2:240/5.7\r\n");
  UseLock(node);
  const std::string busy = node.root() + kBusyName;
  const std::string original = Message(kIntl + "Hi\r");
  for (const char* name : {"2.msg", "3.msg", "4.msg"}) node.Put(name, original);
  HookRun p(node);
  bool taken = false;
  int tries = 0, reads = 0;
  // The first read of 3.msg is the look before the lock, the second the
  // read under it.
  p.env.afterRead = [&](std::string_view name) {
    if (name != "3.msg" || ++reads != 2) return;
    taken = true;
    WriteFile(busy, "");  // CrashMail's open with O_TRUNC
  };
  p.env.onCreate = [&](const std::string& path) -> IoError {
    // The tosser is done after Halvek's second try.
    if (taken && path == busy && ++tries == 2) ::unlink(busy.c_str());
    return {};
  };
  ASSERT_EQ(p.Start(), 0) << p.console.screen;
  const std::string& screen = p.console.screen;
  EXPECT_NE(
      screen.find("   Note: The tosser took its lock meanwhile, 3.msg left for the next run!\n"),
      std::string::npos)
      << screen;
  EXPECT_NE(screen.find("   Waiting for the tosser's lock " + busy + "...\n"), std::string::npos);
  EXPECT_EQ(node.Get("3.msg"), original);
  EXPECT_EQ(NameAt(node.Get("2.msg"), kToName), "Point");
  EXPECT_EQ(NameAt(node.Get("4.msg"), kToName), "Point");
  EXPECT_FALSE(Exists(busy));

  ASSERT_EQ(node.RunFixed().status, 0);
  EXPECT_EQ(NameAt(node.Get("3.msg"), kToName), "Point");
}

// A halvek2 killed while it held CrashMail's lock left its .busy file, its
// busy marker and perhaps a temporary file of its making: the next run,
// which takes the marker over, removes the file at its start, whether or
// not it has anything to change (CrashMail must not wait for a dead run),
// names the dead run, and routes; the temporary file goes once the run
// takes the lock.
TEST(TosserLockTakeoverTest, AKilledRunsBusyFileIsRemoved) {
  ActionNode node;
  node.Route("IN Sysop@* Point@2:240/5.7\r\n");
  UseLock(node, 2);
  const long dead = DeadProcess();
  const std::string busy = node.root() + kBusyName;
  WriteFile(busy, "Halvek " + std::to_string(dead) + "\n");
  WriteFile(node.prog() + "HVBUSY.1", std::to_string(dead) + "\n");
  const std::string temporary = node.root() + ".hvtmp-" + std::to_string(dead) + "-0";
  WriteFile(temporary, "Halvek " + std::to_string(dead) + "\n");
  node.Put("2.msg", Message(kIntl + "Hi\r"));

  const RunResult r = node.RunFixed();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string line = "Process " + std::to_string(dead) + " that made " + busy +
                           " no longer runs: its lock is removed.";
  EXPECT_NE(r.err.find("halvek2: " + line + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("   " + line + "\n"), std::string::npos) << r.out;
  EXPECT_NE(ReadFile(node.prog() + "hv.log").find("! 16 Dec 10:00:00 " + line + "\n"),
            std::string::npos);
  EXPECT_FALSE(Exists(busy));
  EXPECT_FALSE(Exists(temporary));
  EXPECT_EQ(NameAt(node.Get("2.msg"), kToName), "Point");

  // Nothing left to change: the run takes no lock, and still removes one
  // a killed run left.
  WriteFile(busy, "Halvek " + std::to_string(dead) + "\n");
  WriteFile(node.prog() + "HVBUSY.1", std::to_string(dead) + "\n");
  const RunResult idle = node.RunFixed();
  ASSERT_EQ(idle.status, 0) << idle.out << idle.err;
  EXPECT_NE(idle.err.find("halvek2: " + line + "\n"), std::string::npos) << idle.err;
  EXPECT_FALSE(Exists(busy));
}

// A renumbering holds no busy marker, so it removes only the temporary
// files of runs that no longer work (a killed run's goes), and no other
// file.
TEST(TosserLockTakeoverTest, ARenumberingRemovesTheTemporariesOfStoppedRuns) {
  ActionNode node;
  node.Route("KILL *@* Nobody@*\r\n");
  const std::string temporary = node.net() + ".hvtmp-" + std::to_string(DeadProcess()) + "-3";
  WriteFile(temporary, "half a message");
  WriteFile(node.net() + ".hvtmp-x", "not of a run");
  node.Put("5.msg", Message(kIntl + "Hi\r"));
  ASSERT_EQ(node.Run({"-r"}).status, 0);
  EXPECT_EQ(TempNode::List(node.net()), (Lines{".hvtmp-x", "2.msg"}));
}

// The lock is taken only for a change: a run over mail that is routed
// already, or that no rule matches, never keeps the tosser waiting and
// makes no call on the tosser's file at all, while one message to change
// waits for it.
TEST(LockOnlyForChangesTest, ARunWithNothingToChangeTakesNoLock) {
  ActionNode node;
  node.Route("IN Sysop@* Point@2:240/5.7\r\n");
  UseLock(node, 0);
  const std::string busy = node.root() + kBusyName;
  WriteFile(busy, "made by CrashMail\n");
  node.Put("1.msg", MarkMessage(3));
  node.Put("2.msg", Message(kIntl + "Hi" + kVia, "Point"));
  node.Put("3.msg", Message(kIntl + "Hi\r", "Other"));
  ASSERT_EQ(node.RunFixed().status, 0);  // compiles ROUTE.BIN

  FaultEnv record(*DefaultEnv());
  record.Arm(0, FaultKind::kNone, 0);
  RecordingConsole console;
  FixedClock clock;
  halvek::Run run(record, console, clock, kProfile32);
  run.home.programDir = run.home.configDir = run.home.stateDir = node.prog();
  EXPECT_EQ(RunProgram(run, nullptr), 0) << console.screen;
  EXPECT_EQ(console.screen.find("Error"), std::string::npos) << console.screen;
  for (const FaultEnv::Op& op : record.ops())
    EXPECT_EQ(op.path.find(kBusyName), std::string::npos) << op.name << " " << op.path;
  EXPECT_EQ(ReadFile(busy), "made by CrashMail\n");
  EXPECT_EQ(Word(node.Get("1.msg"), kReplyTo), 3);

  node.Put("4.msg", Message(kIntl + "Hi\r"));
  const std::string waiting = node.Get("4.msg");
  EXPECT_EQ(node.RunFixed().status, 75);
  EXPECT_EQ(node.Get("4.msg"), waiting);
}

// The tosser's file, or one a live Halvek holds, is never taken over.
TEST(TosserLockTakeoverTest, AFileOfTheTosserIsWaitedFor) {
  for (const std::string text : {"", "made by CrashMail\n", "Halvek \n", "Halvek 12x\n"}) {
    SCOPED_TRACE(text);
    ActionNode node;
    node.Route("IN Sysop@* Point@2:240/5.7\r\n");
    UseLock(node, 0);
    const std::string busy = node.root() + kBusyName;
    WriteFile(busy, text);
    node.Put("2.msg", Message(kIntl + "Hi\r"));
    EXPECT_EQ(node.RunFixed().status, 75);
    EXPECT_EQ(ReadFile(busy), text);
  }
}

// The lock's file cannot be looked at while it is taken, or removed when it
// is let go: the run ends with the error, never with 0, and a file left
// holds this process's id, which the next run takes over.
TEST(TosserLockFaultTest, AFailingLookOrReleaseIsAnError) {
  for (const bool atRelease : {false, true}) {
    SCOPED_TRACE(atRelease ? "release" : "take");
    ActionNode node;
    node.Route("IN Sysop@* Point@2:240/5.7\r\n");
    UseLock(node);
    const std::string busy = node.root() + kBusyName;
    node.Put("2.msg", Message(kIntl + "Hi\r"));
    {
      HookRun p(node);
      bool failed = false;
      auto once = [&](const std::string& path) -> IoError {
        if (path != busy || failed) return {};
        failed = true;
        return EIO;
      };
      (atRelease ? p.env.onDelete : p.env.onStat) = once;
      EXPECT_EQ(p.Start(), EIO) << p.console.screen;
      EXPECT_TRUE(failed);
      EXPECT_EQ(Exists(busy), atRelease);
    }
    // The next run (the same process: its own file) goes on.
    HookRun next(node);
    EXPECT_EQ(next.Start(), 0) << next.console.screen;
    EXPECT_FALSE(Exists(busy));
    EXPECT_EQ(NameAt(node.Get("2.msg"), kToName), "Point");
  }
}

// HVBUSY.1 is never left empty by Halvek itself: an empty marker keeps
// every later run out. A lock that fails after the marker was made takes
// the marker away; a marker that cannot be deleted at the end holds the
// run's process id, the run ends with the error, and the next run takes it
// over.
TEST(BusyMarkerFaultTest, NoMarkerIsLeftWithoutAProcessId) {
  for (const bool atEnd : {false, true}) {
    SCOPED_TRACE(atEnd ? "deleting" : "locking");
    ActionNode node;
    node.Route("IN Sysop@* Point@2:240/5.7\r\n");
    node.Put("2.msg", Message(kIntl + "Hi\r"));
    const std::string marker = node.prog() + "HVBUSY.1";
    {
      HookRun p(node);
      auto fail = [&](const std::string& path) -> IoError {
        return path == marker ? IoError(EIO) : IoError();
      };
      (atEnd ? p.env.onDelete : p.env.afterLock) = fail;
      EXPECT_EQ(p.Start(), EIO) << p.console.screen;
      if (atEnd) EXPECT_EQ(ReadFile(marker), std::to_string(::getpid()) + "\n");
      else EXPECT_FALSE(Exists(marker));
    }
    HookRun next(node);
    EXPECT_EQ(next.Start(), 0) << next.console.screen;
    EXPECT_FALSE(Exists(marker));
    EXPECT_EQ(NameAt(node.Get("2.msg"), kToName), "Point");
  }
}

}  // namespace
}  // namespace halvek::testing
