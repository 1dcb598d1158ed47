// Replacing and deleting a file only while its name still holds the file
// that was read, on the real file system, and the locks a run holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/file_helpers.h"
#include "support/node.h"
#include "support/scratch.h"

namespace halvek::testing {
namespace {

using Lines = std::vector<std::string>;

struct Dir {
  Dir() { EXPECT_EQ(env.OpenDir(scratch.path(), &dir), 0); }
  std::string Path(const std::string& name) const { return scratch.path() + name; }
  // The status of `name` as a read takes it.
  FileInfo Read(const std::string& name) {
    char head[4];
    char buf[64];
    size_t got = 0;
    Env::ReadHandle file;
    EXPECT_EQ(env.ReadFileIn(dir, name, head, sizeof head, buf, sizeof buf, &got, &file), 0);
    FileInfo opened = file.opened();
    file.Close();
    return opened;
  }

  ScratchDir scratch;
  Env& env = *DefaultEnv();
  Env::Dir dir;
};

// What another program does between the read and the replacement.
enum class Meanwhile { kNothing, kWritesInPlace, kReplaces, kDeletes, kChangesMode };

struct Case {
  const char* name;
  Meanwhile meanwhile;
  int replaceResult;  // 0, ESTALE or ENOENT
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReplaceIfSameTest : public ::testing::TestWithParam<Case> {};

void DoMeanwhile(Dir& d, Meanwhile m) {
  const std::string path = d.Path("7.msg");
  switch (m) {
    case Meanwhile::kNothing:
      break;
    case Meanwhile::kWritesInPlace:
      WriteFile(path, "the tosser's bytes");  // same inode, O_TRUNC
      break;
    case Meanwhile::kReplaces:
      WriteFile(d.Path("x"), "a new file");
      ASSERT_EQ(::rename(d.Path("x").c_str(), path.c_str()), 0);
      break;
    case Meanwhile::kDeletes:
      ASSERT_EQ(::unlink(path.c_str()), 0);
      break;
    case Meanwhile::kChangesMode:
      ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
      break;
  }
}

TEST_P(ReplaceIfSameTest, OnlyTheFileThatWasReadIsReplaced) {
  const Case& c = GetParam();
  Dir d;
  WriteFile(d.Path("7.msg"), "old contents");
  ASSERT_EQ(::chmod(d.Path("7.msg").c_str(), 0640), 0);
  SetMTime(d.Path("7.msg"), 1000000000);
  const FileInfo read = d.Read("7.msg");
  DoMeanwhile(d, c.meanwhile);
  const Lines before = TempNode::List(d.scratch.path());
  const std::string left = Exists(d.Path("7.msg")) ? ReadFile(d.Path("7.msg")) : "";

  IoError err = d.env.ReplaceFileIn(d.dir, "7.msg", "new contents", &read.mtime, read.mode & 07777,
                                    &read, nullptr);
  EXPECT_EQ(err, c.replaceResult) << err.number();
  // Nothing left behind, no name made anew.
  EXPECT_EQ(TempNode::List(d.scratch.path()), before);
  if (c.replaceResult == 0) {
    EXPECT_EQ(ReadFile(d.Path("7.msg")), "new contents");
    EXPECT_EQ(MTime(d.Path("7.msg")), 1000000000);
    struct stat st;
    ASSERT_EQ(::stat(d.Path("7.msg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  } else if (!left.empty()) {
    EXPECT_EQ(ReadFile(d.Path("7.msg")), left);
  }
}

TEST_P(ReplaceIfSameTest, OnlyTheFileThatWasReadIsDeleted) {
  const Case& c = GetParam();
  Dir d;
  WriteFile(d.Path("7.msg"), "old contents");
  const FileInfo read = d.Read("7.msg");
  DoMeanwhile(d, c.meanwhile);
  const bool there = Exists(d.Path("7.msg"));
  EXPECT_EQ(d.env.DeleteIfSameIn(d.dir, "7.msg", read), c.replaceResult);
  EXPECT_EQ(Exists(d.Path("7.msg")), there && c.replaceResult != 0);
}

INSTANTIATE_TEST_SUITE_P(Posix, ReplaceIfSameTest,
                         ::testing::Values(Case{"unchanged", Meanwhile::kNothing, 0},
                                           Case{"written_in_place", Meanwhile::kWritesInPlace,
                                                ESTALE},
                                           Case{"replaced", Meanwhile::kReplaces, ESTALE},
                                           Case{"deleted", Meanwhile::kDeletes, ENOENT},
                                           Case{"mode_changed", Meanwhile::kChangesMode, ESTALE}),
                         [](const auto& info) { return std::string(info.param.name); });

// A flock lock keeps every other holder out, in this process or another,
// until it is released; the file stays.
TEST(TakeLockTest, AnFlockLockIsHeldUntilReleased) {
  ScratchDir scratch;
  Env& env = *DefaultEnv();
  const std::string path = scratch.path() + "LOCK";
  Env::LockHandle first, second;
  ASSERT_EQ(TakeLock(env, path, LockKind::kFlock, &first), 0);
  EXPECT_TRUE(first.held());
  EXPECT_EQ(TakeLock(env, path, LockKind::kFlock, &second), EWOULDBLOCK);
  EXPECT_EQ(env.WriteLocked(first, "123\n"), 0);
  EXPECT_EQ(ReadFile(path), "123\n");
  first.Release();
  EXPECT_EQ(TakeLock(env, path, LockKind::kFlock, &second), 0);
  second.Release();
  EXPECT_TRUE(Exists(path));
}

// A handle lets its lock go when it goes, and a handle moved away from
// takes nothing with it when it goes.
TEST(TakeLockTest, AHandleLetsItsLockGoWhenItGoesNotWhenMovedFrom) {
  ScratchDir scratch;
  Env& env = *DefaultEnv();
  const std::string path = scratch.path() + "LOCK";
  Env::LockHandle kept, other;
  {
    Env::LockHandle first;
    ASSERT_EQ(TakeLock(env, path, LockKind::kFlock, &first), 0);
    kept = std::move(first);
  }
  EXPECT_EQ(TakeLock(env, path, LockKind::kFlock, &other), EWOULDBLOCK);
  EXPECT_EQ(env.WriteLocked(kept, "1\n"), 0);
  kept = Env::LockHandle{};
  EXPECT_EQ(TakeLock(env, path, LockKind::kFlock, &other), 0);
}

// The holder removed the file on its way out: the lock is taken on the
// file the name holds now, never on the removed one.
TEST(TakeLockTest, AFileRemovedByItsHolderIsNotTheOneLocked) {
  ScratchDir scratch;
  Env& env = *DefaultEnv();
  const std::string path = scratch.path() + "LOCK";
  Env::LockHandle held;
  ASSERT_EQ(TakeLock(env, path, LockKind::kFlock, &held), 0);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  Env::LockHandle next;
  ASSERT_EQ(TakeLock(env, path, LockKind::kFlock, &next), 0);
  // The file the name holds is the one locked: it keeps another holder out.
  Env::LockHandle third;
  EXPECT_EQ(TakeLock(env, path, LockKind::kFlock, &third), EWOULDBLOCK);
  next.Release();
  held.Release();
}

// An fcntl lock keeps other processes out (fcntl locks belong to the
// process, so the other holder is a child).
TEST(TakeLockTest, AnFcntlLockKeepsAnotherProcessOut) {
  ScratchDir scratch;
  Env& env = *DefaultEnv();
  const std::string path = scratch.path() + "husky.lock";
  Env::LockHandle held;
  ASSERT_EQ(TakeLock(env, path, LockKind::kFcntl, &held), 0);
  auto childTakes = [&] {
    pid_t pid = ::fork();
    if (pid == 0) {
      Env::LockHandle other;
      ::_exit(TakeLock(*DefaultEnv(), path, LockKind::kFcntl, &other).number());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(childTakes(), EWOULDBLOCK);
  held.Release();
  EXPECT_EQ(childTakes(), 0);
  EXPECT_TRUE(Exists(path));
}

}  // namespace
}  // namespace halvek::testing
