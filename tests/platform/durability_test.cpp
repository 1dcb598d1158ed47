// Whether a rewritten message is flushed before its rename: the decision by
// file system and mount options, the open log, and, as root, the real thing
// on loop-mounted file systems, crashed on purpose right after a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/file_helpers.h"
#include "platform/mount_table.h"
#include "support/node.h"

namespace halvek::testing {
namespace {

// Sets what OpenDir found out about a directory's file system, so that a
// rewrite runs both ways on one directory.
struct RenameOrderOf final : EnvWrapper {
  static void Set(Env::Dir* dir, bool dataBeforeRename, bool exchangeOrdered) {
    SetRenameOrder(dir, dataBeforeRename, exchangeOrdered);
  }
};

constexpr uint64_t kTmpfs = 0x01021994, kBtrfs = 0x9123683E, kExt4 = 0xEF53, kXfs = 0x58465342,
                   kNfs = 0x6969;

TEST(DurabilityTest, DataBeforeRenameOnlyWhereTheFileSystemOrdersIt) {
  struct Case {
    uint64_t type;
    const char* name;
    const char* options;
    bool first;
  } cases[] = {
      {kTmpfs, "tmpfs", "rw,size=100k", true},
      {kBtrfs, "btrfs", "rw,space_cache=v2", true},
      {kExt4, "ext4", "rw", true},
      {kExt4, "ext4", "rw,errors=remount-ro,data=ordered", true},
      {kExt4, "ext4", "rw,data=journal", true},
      {kExt4, "ext4", "rw,noauto_da_alloc", false},
      {kExt4, "ext4", "rw,noauto_da_alloc,data=ordered", false},
      {kExt4, "ext4", "rw,data=writeback", false},
      {kExt4, "ext4", "rw,auto_da_alloc", true},
      {kExt4, "ext3", "rw", false},  // shares ext4's magic number
      {kExt4, "ext2", "rw", false},
      {kExt4, "", "", false},  // not found in mountinfo
      {kXfs, "xfs", "rw,attr2,inode64", false},
      {kNfs, "nfs4", "rw,vers=4.2", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DataBeforeRename(c.type, c.name, c.options), c.first) << c.name << " " << c.options;
}

TEST(DurabilityTest, FindMountReadsTypeAndSuperOptionsOfTheDevice) {
  const std::string mountinfo =
      "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
      "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard\n"
      "46 28 7:0 / /srv/fido rw,relatime shared:7 master:2 - ext4 /dev/loop0 rw,noauto_da_alloc\n"
      "47 28 7:1 / /mnt/x rw - xfs /dev/loop1 rw,attr2\n"
      "48 28 7:0 /netmail /srv/bind rw - ext4 /dev/loop0 rw,noauto_da_alloc";  // no last newline
  struct Case {
    unsigned major, minor;
    bool found;
    const char* name;
    const char* options;
  } cases[] = {
      {254, 0, true, "ext4", "rw,discard"},
      {7, 0, true, "ext4", "rw,noauto_da_alloc"},
      {7, 1, true, "xfs", "rw,attr2"},
      {0, 21, true, "proc", "rw"},
      {7, 2, false, "", ""},
      {25, 40, false, "", ""},  // "254:0" must not match "25:4…"
  };
  for (const Case& c : cases) {
    std::string name, options;
    EXPECT_EQ(FindMount(mountinfo, c.major, c.minor, &name, &options), c.found) << c.major;
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(options, c.options);
  }
}

// The rewrite by name in an open directory, flushed or not, keeps the
// contents, permissions and time stamp it is given and leaves no temporary
// file.
TEST(DurabilityTest, ReplaceFileInWithAndWithoutTheFlush) {
  TempNode node;
  Env& env = *DefaultEnv();
  Env::Dir dir;
  ASSERT_EQ(env.OpenDir(node.net(), &dir), 0);
  for (bool dataBeforeRename : {true, false}) {
    RenameOrderOf::Set(&dir, dataBeforeRename, dir.exchangeOrdered());
    WriteFile(node.net() + "1.msg", "old");
    ASSERT_EQ(::chmod((node.net() + "1.msg").c_str(), 0640), 0);
    const FileTime when{1'000'000'000, 123'456'789};
    ASSERT_EQ(env.ReplaceFileIn(dir, "1.msg", "new contents", &when, 0606, nullptr, nullptr), 0);
    EXPECT_EQ(ReadFile(node.net() + "1.msg"), "new contents");
    struct stat st;
    ASSERT_EQ(::stat((node.net() + "1.msg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0606u) << "the creation mask must not cut the mode";
    EXPECT_EQ(st.st_mtim.tv_sec, when.sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, when.nsec);
    EXPECT_EQ(TempNode::List(node.net()), std::vector<std::string>{"1.msg"});
  }
  dir.Close();
}

// Lines appended through an open handle land behind what another program
// appended in the meantime: the file is written in O_APPEND mode.
TEST(DurabilityTest, AnOpenLogAppendsBehindOtherWriters) {
  TempNode node;
  Env& env = *DefaultEnv();
  const std::string path = node.prog() + "halvek.log";
  Env::AppendHandle log;
  EXPECT_EQ(OpenAppend(env, path, &log), ENOENT);
  log.Close();
  WriteFile(path, "header\n");
  ASSERT_EQ(OpenAppend(env, path, &log), 0);
  ASSERT_EQ(env.Append(log, "one\n"), 0);
  Env::AppendHandle other;  // another program's
  ASSERT_EQ(OpenAppend(env, path, &other), 0);
  ASSERT_EQ(env.Append(other, "other\n"), 0);
  other.Close();
  ASSERT_EQ(env.Append(log, "two\n"), 0);
  log.Close();
  EXPECT_EQ(ReadFile(path), "header\none\nother\ntwo\n");
}

// --- real file systems, as root ------------------------------------------------

// Runs a command quietly; its exit status, or -1.
int Command(const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file system made in an image file and loop-mounted over a directory,
// unmounted again at the end. `reason` says why it could not be had.
class LoopMount {
 public:
  LoopMount(const std::string& image, const std::string& dir, const std::string& type,
            const std::string& options)
      : image_(image), dir_(dir), type_(type), options_(options) {
    if (::getuid() != 0) {
      reason_ = "needs root to mount a file system";
      return;
    }
    if (type == "tmpfs") {
      mounted_ = Command({"mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", dir}) == 0;
      if (!mounted_) reason_ = "mount -t tmpfs failed";
      return;
    }
    // XFS needs 300 MB; the image file is sparse.
    if (Command({"truncate", "-s", type == "xfs" ? "320M" : "64M", image}) != 0) {
      reason_ = "cannot make the image file";
      return;
    }
    int made = type == "xfs" ? Command({"mkfs.xfs", "-q", "-f", image})
                             : Command({"mkfs." + type, "-q", "-F", image});
    if (made != 0) {
      reason_ = "mkfs." + type + " is missing or failed (scripts/deps installs xfsprogs)";
      return;
    }
    Mount();
  }
  ~LoopMount() {
    if (mounted_) Command({"umount", dir_});
  }

  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }

  // Shuts the file system down as a crash of the machine would leave it:
  // what its journal holds reaches the disk, data not yet written is lost.
  // Then mounts it again.
  bool CrashAndRemount() {
    int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    // XFS_IOC_GOINGDOWN, which ext4 knows as EXT4_IOC_SHUTDOWN, with the
    // flag "flush the log, not the data".
    uint32_t flags = 1;
    int down = ::ioctl(fd, _IOR('X', 125, uint32_t), &flags);
    ::close(fd);
    if (down != 0 || Command({"umount", dir_}) != 0) return false;
    mounted_ = false;
    Mount();
    return mounted_;
  }

 private:
  void Mount() {
    std::string opts = "loop" + (options_.empty() ? "" : "," + options_);
    mounted_ = Command({"mount", "-t", type_, "-o", opts, image_, dir_}) == 0;
    if (!mounted_) reason_ = "mount -o loop of a " + type_ + " image failed (no loop devices?)";
  }

  std::string image_, dir_, type_, options_, reason_;
  bool mounted_ = false;
};

struct RealCase {
  const char* type;
  const char* options;
  bool dataBeforeRename;  // what OpenDir is to decide
  bool crash;             // whether the file system can be shut down as in a crash
};

class RealFileSystemTest : public ::testing::TestWithParam<RealCase> {};

// OpenDir decides by the file system the netmail directory is on, and a
// machine that crashes right after a run finds every rewritten message
// whole under its name.
TEST_P(RealFileSystemTest, RewrittenMessagesSurviveACrash) {
  const RealCase& c = GetParam();
  TempNode node;
  LoopMount mount(node.root() + "image", node.net(), c.type, c.options);
  if (!mount.mounted()) GTEST_SKIP() << c.type << " " << c.options << ": " << mount.reason();

  Env::Dir dir;
  ASSERT_EQ(DefaultEnv()->OpenDir(node.net(), &dir), 0);
  EXPECT_EQ(dir.dataBeforeRename(), c.dataBeforeRename);
  dir.Close();
  if (!c.crash) return;

  node.WriteConfig();
  node.WriteRoute("IN *@* Sysop@2:240/5.7\r\nFLAGS *@* *@* +K\r\n");
  constexpr int kMessages = 50;
  for (int i = 1; i <= kMessages; ++i) {
    MsgSpec spec;
    spec.text = "\x01MSGID: 2:240/7 " + std::to_string(1000 + i) + "\r" +
                std::string(3000 + 97 * i, 'a' + i % 26) + "\r";
    WriteFile(node.net() + std::to_string(i) + ".msg", MakeMessage(spec));
  }
  // The old messages are on the disk before the run.
  int fd = ::open(node.net().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::syncfs(fd), 0);
  ::close(fd);

  ASSERT_EQ(node.Run().status, 0);
  std::vector<std::string> written;
  for (int i = 1; i <= kMessages; ++i) {
    written.push_back(ReadFile(node.net() + std::to_string(i) + ".msg"));
    ASSERT_NE(written.back().find("Halvek"), std::string::npos) << i << ".msg not rewritten";
  }

  ASSERT_TRUE(mount.CrashAndRemount()) << mount.reason();
  for (int i = 1; i <= kMessages; ++i) {
    const std::string after = ReadFile(node.net() + std::to_string(i) + ".msg");
    EXPECT_TRUE(after == written[i - 1])
        << i << ".msg after the crash: " << after.size() << " bytes, not the "
        << written[i - 1].size() << " written";
  }
}

INSTANTIATE_TEST_SUITE_P(Mounts, RealFileSystemTest,
                         ::testing::Values(RealCase{"xfs", "", false, true},
                                           RealCase{"ext4", "noauto_da_alloc", false, true},
                                           RealCase{"ext4", "", true, true},
                                           RealCase{"tmpfs", "", true, false}),
                         [](const auto& info) {
                           std::string name = info.param.type;
                           if (*info.param.options) name += "_noauto_da_alloc";
                           return name;
                         });

}  // namespace
}  // namespace halvek::testing