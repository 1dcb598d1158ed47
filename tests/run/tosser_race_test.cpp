// A tosser works on the netmail directory while a run does: each moment at
// which it can change a message under the run (while the run reads it,
// between the read and the rewrite or the deletion, before the read), made
// to happen through the Env seam. The run never acts on what it read before
// the change: the other program's file stays as it left it, the copies of
// that message go, one line says so, and the next run takes the message up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

// The real file system, with another program's work put in at one moment
// of the run's work on one file.
class RaceEnv final : public EnvWrapper {
 public:
  enum class When { kBeforeOpen, kDuringRead, kAfterRead };
  RaceEnv() : EnvWrapper(*DefaultEnv()) {}

  // `other` runs once, at `when`, on the file whose name ends in `name`.
  void At(When when, std::string name, std::function<void(const std::string&)> other) {
    when_ = when;
    name_ = std::move(name);
    other_ = std::move(other);
  }

  // kBeforeOpen comes before the file is opened, kDuringRead once it is
  // open and its status taken but before its bytes are read, kAfterRead
  // once the first read is done.
  IoError ReadFileIn(const Dir& dir, std::string_view name, char* head, size_t headSize, char* buf,
                     size_t max, size_t* got, ReadHandle* file) override {
    const std::string path = dir.path() + std::string(name);
    if (!Mine(path)) return EnvWrapper::ReadFileIn(dir, name, head, headSize, buf, max, got, file);
    Fire(When::kBeforeOpen, path);
    IoError err;
    if (when_ == When::kDuringRead && other_) {
      char none = 0;
      err = EnvWrapper::ReadFileIn(dir, name, &none, 0, &none, 0, got, file);
      Fire(When::kDuringRead, path);
      std::string whole(headSize + max, '\0');
      if (!err) err = EnvWrapper::ReadOn(file, whole.data(), whole.size(), got);
      if (!err) {
        std::copy_n(whole.data(), std::min(*got, headSize), head);
        if (*got > headSize) std::copy_n(whole.data() + headSize, *got - headSize, buf);
      }
    } else {
      err = EnvWrapper::ReadFileIn(dir, name, head, headSize, buf, max, got, file);
    }
    Fire(When::kAfterRead, path);
    return err;
  }

 private:
  bool Mine(const std::string& path) const { return other_ && path.ends_with("/" + name_); }
  void Fire(When when, const std::string& path) {
    if (when != when_ || !other_) return;
    auto other = std::move(other_);
    other_ = nullptr;
    other(path);
  }

  When when_ = When::kAfterRead;
  std::string name_;
  std::function<void(const std::string&)> other_;
};

// A full run inside the test process, over `node`, through a RaceEnv.
struct RaceRun {
  explicit RaceRun(const ActionNode& node) : run(env, console, clock, kProfile32) {
    run.home.programDir = run.home.configDir = run.home.stateDir = node.prog();
  }
  int Start() { return RunProgram(run, nullptr); }
  std::string Screen() const { return console.screen; }

  RaceEnv env;
  RecordingConsole console;
  FixedClock clock;
  halvek::Run run;
};

// What the other program does to the message file.
void Grow(const std::string& path) {
  WriteFile(path, ReadFile(path) + "and the rest of it.\r" + std::string(1, '\0'));
}
void Replace(const std::string& path) {
  WriteFile(path + ".new", Message("\x01INTL 2:240/5 2:240/7\rAnother text.\r"));
  ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
}
void Delete(const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); }
// Sets Sent in the header in place, as a tosser's scan does after export.
void SetSent(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const uint16_t attribute = 0x0001 | 0x0008;
  ASSERT_EQ(::pwrite(fd, &attribute, 2, kAttribute), 2);
  ::close(fd);
}

struct RaceCase {
  const char* name;
  const char* rules;
  RaceEnv::When when;
  void (*other)(const std::string&);
  // The line on the screen and in the log, "" for none.
  const char* line;
  // The message ends in its NUL; a tosser that still writes it has not
  // written the NUL yet.
  bool whole = true;
};
void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.name; }

constexpr char kReaddressAndCopy[] = "IN Sysop@* Point@2:240/5.7\r\nCC *@* *@* Archive@2:240/1\r\n";
constexpr char kCopyAndKill[] = "TODO CK\r\nCC *@* *@* Archive@2:240/1\r\nKILL *@* *@*\r\n";
constexpr char kChanged[] =
    "Note: 2.MSG was changed by another program meanwhile, left for the next run!";
constexpr char kGone[] = "Note: 2.MSG is gone, removed by another program!";

class TosserRaceTest : public ::testing::TestWithParam<RaceCase> {};

TEST_P(TosserRaceTest, TheOtherProgramsFileStaysAndTheNextRunTakesItUp) {
  const RaceCase& c = GetParam();
  ActionNode node;
  node.Route(c.rules);
  const std::string original = Message("\x01INTL 2:240/5 2:240/7\rHi, ");
  node.Put("2.MSG", c.whole ? original : original.substr(0, original.size() - 1));
  RaceRun p(node);
  std::string left;
  p.env.At(c.when, "2.MSG", [&](const std::string& path) {
    c.other(path);
    left = Exists(path) ? ReadFile(path) : "";
  });
  ASSERT_EQ(p.Start(), 0) << p.Screen();

  // Exactly what the other program left, and no copy of it.
  if (left.empty()) {
    EXPECT_EQ(TempNode::List(node.net()), Lines{});
  } else {
    EXPECT_EQ(TempNode::List(node.net()), Lines{"2.MSG"});
    EXPECT_EQ(node.Get("2.MSG"), left);
  }
  const std::string log = ReadFile(node.prog() + "hv.log");
  if (*c.line) {
    EXPECT_NE(p.Screen().find(std::string("   ") + c.line + "\n"), std::string::npos) << p.Screen();
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_EQ(log[log.find(c.line) - 18], '!') << log;
  } else {
    EXPECT_EQ(log.find("Note:"), std::string::npos) << log;
    EXPECT_EQ(log.find("Error:"), std::string::npos) << log;
    EXPECT_EQ(p.Screen().find("Error:"), std::string::npos) << p.Screen();
  }
  if (left.empty()) return;

  // The next run finds the message as the other program left it and routes
  // it: one copy, and the message rewritten or deleted.
  ASSERT_EQ(node.RunFixed().status, 0);
  const Lines after = TempNode::List(node.net());
  if (c.rules == kCopyAndKill) {
    EXPECT_EQ(after, Lines{"2.msg"});  // the copy, after the message that went
  } else {
    EXPECT_EQ(after, (Lines{"2.MSG", "3.msg"}));
    EXPECT_NE(node.Get("2.MSG").find("Halvek"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, TosserRaceTest,
    ::testing::Values(
        // The tosser still writes the message: the run leaves it silently.
        RaceCase{"grows_while_read", kReaddressAndCopy, RaceEnv::When::kDuringRead, Grow, "",
                 false},
        RaceCase{"grows_after_read", kReaddressAndCopy, RaceEnv::When::kAfterRead, Grow, "", false},
        // Written whole, then changed before the run acts on it.
        RaceCase{"grows_before_rewrite", kReaddressAndCopy, RaceEnv::When::kAfterRead, Grow,
                 kChanged},
        RaceCase{"replaced_after_read", kReaddressAndCopy, RaceEnv::When::kAfterRead, Replace,
                 kChanged},
        RaceCase{"sent_set_after_read", kReaddressAndCopy, RaceEnv::When::kAfterRead, SetSent,
                 kChanged},
        RaceCase{"deleted_after_read", kReaddressAndCopy, RaceEnv::When::kAfterRead, Delete, kGone},
        RaceCase{"deleted_before_open", kReaddressAndCopy, RaceEnv::When::kBeforeOpen, Delete,
                 kGone},
        RaceCase{"kill_replaced_after_read", kCopyAndKill, RaceEnv::When::kAfterRead, Replace,
                 kChanged},
        RaceCase{"kill_sent_set_after_read", kCopyAndKill, RaceEnv::When::kAfterRead, SetSent,
                 kChanged},
        RaceCase{"kill_deleted_after_read", kCopyAndKill, RaceEnv::When::kAfterRead, Delete,
                 kGone}),
    [](const auto& info) { return std::string(info.param.name); });

// The rest of the directory is routed as ever around a message that went.
TEST(TosserRaceTest, TheRunGoesOnPastAMessageThatWent) {
  ActionNode node;
  node.Route(kReaddressAndCopy);
  for (const char* name : {"2.MSG", "3.MSG", "4.MSG"})
    node.Put(name, Message("\x01INTL 2:240/5 2:240/7\rHi\r"));
  RaceRun p(node);
  p.env.At(RaceEnv::When::kBeforeOpen, "3.MSG", Delete);
  ASSERT_EQ(p.Start(), 0);
  EXPECT_EQ(TempNode::List(node.net()), (Lines{"2.MSG", "4.MSG", "5.msg", "6.msg"}));
  EXPECT_NE(node.Get("2.MSG").find("Halvek"), std::string::npos);
  EXPECT_NE(node.Get("4.MSG").find("Halvek"), std::string::npos);
  EXPECT_NE(p.Screen().find("   Note: 3.MSG is gone, removed by another program!\n"),
            std::string::npos)
      << p.Screen();
  EXPECT_NE(p.Screen().find("3 messages scanned!"), std::string::npos);
}

}  // namespace
}  // namespace halvek::testing

namespace halvek::testing {
namespace {

// The real file system; right after a carbon copy is renamed to its
// message number, another program does `other` to that file (a tosser that
// found the number free a moment before writes its own message there with
// O_TRUNC, or exports the copy).
class CopyRaceEnv final : public EnvWrapper {
 public:
  CopyRaceEnv() : EnvWrapper(*DefaultEnv()) {}
  std::function<void(const std::string&)> other;
  IoError RenameNoReplaceIn(const Dir& dir, std::string_view from, std::string_view to) override {
    IoError err = EnvWrapper::RenameNoReplaceIn(dir, from, to);
    if (err == 0 && from.ends_with(".mst") && other) {
      auto once = std::move(other);
      other = nullptr;
      once(dir.path() + std::string(to));
    }
    return err;
  }
};

struct CopyRaceCase {
  const char* name;
  void (*other)(const std::string&);
  bool writtenAgain;
};
void PrintTo(const CopyRaceCase& c, std::ostream* os) { *os << c.name; }

const std::string kTossed = Message("\x01INTL 2:240/5 2:240/9\rTossed meanwhile.\r", "Someone");
void Overwrite(const std::string& path) { WriteFile(path, kTossed); }
void Export(const std::string& path) { SetSent(path); }

class CopyRaceTest : public ::testing::TestWithParam<CopyRaceCase> {};

TEST_P(CopyRaceTest, ACopyOverwrittenRightAfterItsRenameIsWrittenAgain) {
  const CopyRaceCase& c = GetParam();
  ActionNode node;
  node.Route("CC *@* *@* Archive@2:240/1\r\n");
  node.Put("2.MSG", Message("\x01INTL 2:240/5 2:240/7\rHi\r"));
  // The copy a run without the other program makes.
  ActionNode quiet;
  quiet.Route("CC *@* *@* Archive@2:240/1\r\n");
  quiet.Put("2.MSG", Message("\x01INTL 2:240/5 2:240/7\rHi\r"));
  ASSERT_EQ(quiet.RunFixed().status, 0);
  const std::string copy = quiet.Get("3.msg");

  RecordingConsole console;
  FixedClock clock;
  CopyRaceEnv env;
  env.other = c.other;
  halvek::Run run(env, console, clock, kProfile32);
  run.home.programDir = run.home.configDir = run.home.stateDir = node.prog();
  ASSERT_EQ(RunProgram(run, nullptr), 0);

  if (c.writtenAgain) {
    EXPECT_EQ(TempNode::List(node.net()), (Lines{"2.MSG", "3.msg", "4.msg"}));
    EXPECT_EQ(node.Get("3.msg"), kTossed);
    EXPECT_EQ(node.Get("4.msg").substr(0, 144), copy.substr(0, 144));
    EXPECT_EQ(node.Get("4.msg").substr(190), copy.substr(190));
    const std::string line =
        "Note: carbon copy 3.msg was overwritten by another program, written again as 4.msg";
    EXPECT_NE(console.screen.find("   " + line + "\n"), std::string::npos) << console.screen;
    EXPECT_NE(ReadFile(node.prog() + "hv.log").find(line), std::string::npos);
  } else {
    // Exported by the tosser: its own, never written a second time.
    const Lines expected = c.other == Delete ? Lines{"2.MSG"} : Lines{"2.MSG", "3.msg"};
    EXPECT_EQ(TempNode::List(node.net()), expected);
    EXPECT_EQ(console.screen.find("overwritten"), std::string::npos) << console.screen;
  }
}

INSTANTIATE_TEST_SUITE_P(Tosser, CopyRaceTest,
                         ::testing::Values(CopyRaceCase{"overwritten", Overwrite, true},
                                           CopyRaceCase{"exported_sent_set", Export, false},
                                           CopyRaceCase{"exported_removed", Delete, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvek::testing
