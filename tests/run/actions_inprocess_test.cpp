// The actions inside the program, with the file system's failures and races
// made to order: a copy that cannot be written, a copy name that appears
// while the run works, a message that cannot be deleted.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "actions/action_node.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/env.h"
#include "run/driver.h"
#include "support/fakes.h"

namespace halvek::testing {
namespace {

using Lines = std::vector<std::string>;

// The real file system, with hooks in front of creating and deleting: a
// hook gets the file's path, and an error it returns is the call's.
class HookEnv final : public EnvWrapper {
 public:
  HookEnv() : EnvWrapper(*DefaultEnv()) {}
  std::function<int(const std::string&, std::string_view)> onCreate;
  std::function<int(const std::string&)> onDelete;

  IoError CreateNewFileIn(const Dir& dir, std::string_view name, std::string_view d,
                          const FileOwner* owner) override {
    if (onCreate) {
      if (IoError err = onCreate(dir.path() + std::string(name), d)) return err;
    }
    return EnvWrapper::CreateNewFileIn(dir, name, d, owner);
  }
  // A message is deleted only while it is the file that was read, a copy or
  // a temporary file by its name, the busy marker by its path.
  IoError DeleteIfSameIn(const Dir& dir, std::string_view name, const FileInfo& read) override {
    if (IoError err = Deleting(dir.path() + std::string(name))) return err;
    return EnvWrapper::DeleteIfSameIn(dir, name, read);
  }
  IoError DeleteIn(const Dir& dir, std::string_view name) override {
    if (IoError err = Deleting(dir.path() + std::string(name))) return err;
    return EnvWrapper::DeleteIn(dir, name);
  }

 private:
  IoError Deleting(const std::string& path) { return onDelete ? onDelete(path) : 0; }
};

bool EndsWith(const std::string& s, std::string_view end) { return s.ends_with(end); }

// A full run of the program inside the test process, over `node`.
struct InProcessRun {
  explicit InProcessRun(const ActionNode& node) : run(env, console, clock, kProfile32) {
    run.home.programDir = run.home.configDir = run.home.stateDir = node.prog();
  }
  int Start() { return RunProgram(run, nullptr); }

  HookEnv env;
  RecordingConsole console;
  FixedClock clock;
  halvek::Run run;
};

TEST(CarbonCopyFaultTest, FailedCopyEndsTheRunAndLeavesTheMessage) {
  ActionNode node;
  node.Route("CC *@* *@* Archive@2:240/5.1\r\n");
  const std::string original = Message("\x01INTL 2:240/5 2:240/7\rHi\r");
  node.Put("1.MSG", original);
  InProcessRun p(node);
  p.env.onCreate = [](const std::string& path, std::string_view) {
    return EndsWith(path, ".mst") ? ENOSPC : 0;
  };
  EXPECT_EQ(p.Start(), ENOSPC);
  EXPECT_EQ(node.Get("1.MSG"), original);
  EXPECT_EQ(MTime(node.net() + "1.MSG"), kOldTime);
  EXPECT_EQ(TempNode::List(node.net()), Lines{"1.MSG"});
  // The fatal error cleans nothing up: the busy marker stays.
  EXPECT_TRUE(Exists(node.prog() + "HVBUSY.1"));
  EXPECT_TRUE(node.ActionLog().empty());
  // The error is in the log, for the sysop who finds the marker.
  const std::string log = ReadFile(node.prog() + "hv.log");
  EXPECT_TRUE(
      log.ends_with(" Fatal I/O error 28 (No space left on device) while writing "
                    "carbon copy " +
                    node.net() + "2.mst\n"))
      << log;
  EXPECT_EQ(log[log.rfind('\n', log.size() - 2) + 1], '!') << log;
}

TEST(CarbonCopyFaultTest, NameThatAppearsDuringTheRunIsPassedOver) {
  ActionNode node;
  node.Route("CC *@* *@* Archive@2:240/5.1\r\nCC2 *@* *@* Boss@2:240/5.2\r\n");
  node.Put("1.MSG", Message("\x01INTL 2:240/5 2:240/7\rHi\r"));
  InProcessRun p(node);
  // Another program creates 2.mst just before the first copy is written.
  Lines tried;
  p.env.onCreate = [&](const std::string& path, std::string_view) {
    if (!EndsWith(path, ".mst")) return 0;
    tried.push_back(path.substr(path.rfind('/') + 1));
    if (tried.size() == 1) WriteFile(path, "not ours");
    return 0;
  };
  EXPECT_EQ(p.Start(), 0);
  // 2.mst was found taken once; the copies went to 3.mst and 4.mst, and
  // nothing was written over the stranger's file. No copy is ever 1.mst.
  EXPECT_EQ(tried, (Lines{"2.mst", "3.mst", "4.mst"}));
  EXPECT_EQ(TempNode::List(node.net()), (Lines{"1.MSG", "2.msg", "3.msg", "4.msg"}));
  EXPECT_EQ(node.Get("2.msg"), "not ours");
  EXPECT_EQ(NameAt(node.Get("3.msg"), kToName), "Archive");
  EXPECT_EQ(NameAt(node.Get("4.msg"), kToName), "Boss");
}

TEST(KillFaultTest, FailedDeletionEndsTheRunBeforeAnythingIsLogged) {
  ActionNode node;
  node.Route("TODO K\r\nKILL *@* *@*\r\n");
  const std::string original = Message("Hi\r");
  node.Put("1.MSG", original);
  InProcessRun p(node);
  p.env.onDelete = [](const std::string& path) { return EndsWith(path, "1.MSG") ? EACCES : 0; };
  EXPECT_EQ(p.Start(), EACCES);
  EXPECT_EQ(node.Get("1.MSG"), original);
  EXPECT_TRUE(node.ActionLog().empty());
  for (const RecordingConsole::Piece& piece : p.console.pieces)
    EXPECT_EQ(piece.text.find("deleted"), std::string::npos);
}

}  // namespace
}  // namespace halvek::testing
