// The directory search and the timed read that the message pass uses, on the
// real file system and through Env's own versions of them (which fakes
// get), and what the pass makes of the names it finds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/file_helpers.h"
#include "support/node.h"
#include "support/path_env.h"

namespace halvek::testing {
namespace {

using Found = std::vector<std::pair<std::string, bool>>;

// The real file system under a fake's path forms (PathEnv, as MemoryEnv
// gets them): ScanDir walks ListDir, OpenDir gives a Dir that holds no
// handle, and the calls by name join its path and the name and make the
// path operations, here those of PosixEnv.
class PathFormsEnv final : public PathEnv {
 public:
  IoError ListDir(const std::string& dir, std::vector<DirEntry>* out) override {
    return halvek::ListDir(real_, dir, out);
  }
  IoError Stat(const std::string& path, FileInfo* info) override {
    return halvek::Stat(real_, path, info);
  }
  IoError UsableDir(const std::string& path) override { return halvek::UsableDir(real_, path); }
  IoError AppendFile(const std::string& path, std::string_view data) override {
    AppendHandle file;
    if (IoError err = halvek::OpenAppend(real_, path, &file)) return err;
    return data.empty() ? IoError() : real_.Append(file, data);
  }
  IoError RenameNoReplace(const std::string& from, const std::string& to) override {
    std::string name;
    const Dir dir = DirOfPath(from, &name);
    return real_.RenameNoReplaceIn(dir, name, to.substr(dir.path().size()));
  }
  IoError DeleteFile(const std::string& path) override { return halvek::DeleteFile(real_, path); }
  IoError MakeWritable(const std::string& path) override {
    return halvek::MakeWritable(real_, path);
  }
  IoError ReadFileIn(const Dir& dir, std::string_view name, char* head, size_t headSize, char* buf,
                     size_t max, size_t* got, ReadHandle* file) override {
    return real_.ReadFileIn(dir, name, head, headSize, buf, max, got, file);
  }
  IoError ReadOn(ReadHandle* file, char* buf, size_t max, size_t* got) override {
    return real_.ReadOn(file, buf, max, got);
  }
  IoError StatRead(const ReadHandle& file, FileInfo* info) override {
    return real_.StatRead(file, info);
  }
  IoError ReplaceFileIn(const Dir& dir, std::string_view name, std::string_view data,
                        const FileTime* mtime, uint32_t mode, const FileInfo* ifSame,
                        const FileOwner* owner) override {
    return real_.ReplaceFileIn(dir, name, data, mtime, mode, ifSame, owner);
  }
  IoError CreateNewFileIn(const Dir& dir, std::string_view name, std::string_view data,
                          const FileOwner* owner) override {
    return real_.CreateNewFileIn(dir, name, data, owner);
  }
  IoError CurrentDir(std::string* out) override { return real_.CurrentDir(out); }

 private:
  Env& real_ = *DefaultEnv();
};

// PosixEnv's own calls by name, given a Dir that holds no handle (as
// DirOfPath gives one for a file named by its path): every Env takes such
// a Dir.
class NoHandleEnv final : public EnvWrapper {
 public:
  NoHandleEnv() : EnvWrapper(*DefaultEnv()) {}
  IoError OpenDir(const std::string& path, Dir* dir) override {
    *dir = DirNamed(path);
    return 0;
  }
};

Found Scan(Env& env, const std::string& dir, IoError* err) {
  Found found;
  *err = ScanDir(env, dir, [&](std::string_view name, bool regular) {
    found.emplace_back(std::string(name), regular);
  });
  std::sort(found.begin(), found.end());
  return found;
}

TEST(EnvScanTest, ScanDirTellsOrdinaryFilesAsListDirDoes) {
  TempNode node;
  const std::string dir = node.net();
  WriteFile(dir + "1.msg", "a");
  WriteFile(dir + "2.MSG", "b");
  ASSERT_EQ(::mkdir((dir + "3.msg").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("1.msg", (dir + "4.msg").c_str()), 0);    // to a file: ordinary
  ASSERT_EQ(::symlink("3.msg", (dir + "5.msg").c_str()), 0);    // to a directory
  ASSERT_EQ(::symlink("missing", (dir + "6.msg").c_str()), 0);  // dangling
  const Found expected = {{"1.msg", true}, {"2.MSG", true},  {"3.msg", false},
                          {"4.msg", true}, {"5.msg", false}, {"6.msg", false}};

  std::vector<DirEntry> listed;
  ASSERT_EQ(ListDir(*DefaultEnv(), dir, &listed), 0);
  Found fromList;
  for (const DirEntry& e : listed) fromList.emplace_back(e.name, e.regular);
  std::sort(fromList.begin(), fromList.end());
  EXPECT_EQ(fromList, expected);

  PathFormsEnv pathForms;
  for (Env* env : {DefaultEnv(), static_cast<Env*>(&pathForms)}) {
    IoError err = -1;
    EXPECT_EQ(Scan(*env, dir, &err), expected);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(Scan(*env, dir + "none/", &err), Found{});
    EXPECT_EQ(err, ENOENT);
  }
}

// A message is read with one read while it fits the buffer, read on where
// it does not, and its status is that of the file as read: a file renamed
// over its name in the meantime does not change it: through the directory
// held open, and through a Dir that holds no handle (Env's own OpenDir).
TEST(EnvScanTest, ReadFileInReadsOnAndGivesTheStatusOfTheFileRead) {
  TempNode node;
  const std::string path = node.net() + "12.msg";
  NoHandleEnv noHandle;
  for (Env* env : {DefaultEnv(), static_cast<Env*>(&noHandle)}) {
    WriteFile(path, "0123456789");
    SetMTime(path, 1'800'000'000);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    Env::Dir dir;
    ASSERT_EQ(env->OpenDir(node.net(), &dir), 0);
    Env::ReadHandle file;
    char head[3];
    char buf[16];
    size_t got = 0;
    EXPECT_EQ(env->ReadFileIn(dir, "12.msg", head, sizeof head, buf, 5, &got, &file), 0);
    EXPECT_EQ(got, 8u);
    EXPECT_EQ(std::string(head, 3) + std::string(buf, 5), "01234567");
    EXPECT_EQ(env->ReadOn(&file, buf, 8, &got), 0);
    EXPECT_EQ(std::string(buf, got), "89");  // short: the end of the file
    EXPECT_EQ(env->ReadOn(&file, buf, 8, &got), 0);
    EXPECT_EQ(got, 0u);
    WriteFile(path + ".new", "other");
    ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
    FileInfo info;
    EXPECT_EQ(env->StatRead(file, &info), 0);
    EXPECT_EQ(info.size, 10u);
    EXPECT_EQ(info.mtime, (FileTime{1'800'000'000, 0}));
    EXPECT_EQ(info.mode & 07777, 0640u);
    EXPECT_TRUE(info.regular);
    file.Close();
    file.Close();  // closing twice does nothing
    EXPECT_EQ(env->ReadFileIn(dir, "13.msg", head, sizeof head, buf, 5, &got, &file), ENOENT);
    dir.Close();
  }
}

// A rewrite with the permissions the caller read gives the new file those
// permissions; the plain rewrite looks up the old file's.
TEST(EnvScanTest, ReplaceFileWithAModeGivesThePermissions) {
  TempNode node;
  const std::string path = node.net() + "12.msg";
  Env& env = *DefaultEnv();
  WriteFile(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const FileTime when{1'800'000'000, 5};
  const uint32_t mode = 0640;
  EXPECT_EQ(ReplaceFile(env, path, "new", &when, &mode), 0);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFile(path), "new");
  FileInfo info;
  ASSERT_EQ(Stat(env, path, &info), 0);
  EXPECT_EQ(info.mtime, when);
  EXPECT_EQ(TempNode::List(node.net()), std::vector<std::string>{"12.msg"});
}

// The calls by name, in the directory held open (PosixEnv), with a Dir that
// holds no handle (PosixEnv's calls, and Env's own path forms).
TEST(EnvScanTest, WorkByNameInAnOpenDirectory) {
  TempNode node;
  const std::string dir = node.net();
  PathFormsEnv pathForms;
  NoHandleEnv noHandle;
  for (Env* env : {DefaultEnv(), static_cast<Env*>(&pathForms), static_cast<Env*>(&noHandle)}) {
    SCOPED_TRACE(env == DefaultEnv() ? "PosixEnv" : env == &pathForms ? "path forms" : "no handle");
    WriteFile(dir + "5.msg", "five");
    WriteFile(dir + "6.MSG", "six");
    WriteFile(dir + "8.msg", "eight");
    SetMTime(dir + "5.msg", 1'800'000'000);
    Env::Dir d;
    ASSERT_EQ(env->OpenDir(dir.substr(0, dir.size() - 1), &d), 0);  // '/' added
    EXPECT_EQ(d.path(), dir);
    EXPECT_EQ(d.open(), env == DefaultEnv());
    FileInfo info;
    EXPECT_EQ(env->StatIn(d, "5.msg", &info), 0);
    EXPECT_EQ(info.mtime, (FileTime{1'800'000'000, 0}));
    EXPECT_EQ(info.size, 4u);
    EXPECT_EQ(env->StatIn(d, "7.msg", &info), ENOENT);
    // A rename never replaces a file.
    EXPECT_EQ(env->RenameNoReplaceIn(d, "5.msg", "6.MSG"), EEXIST);
    EXPECT_EQ(ReadFile(dir + "6.MSG"), "six");
    EXPECT_EQ(env->RenameNoReplaceIn(d, "5.msg", "1.msg"), 0);
    EXPECT_EQ(ReadFile(dir + "1.msg"), "five");
    EXPECT_EQ(env->DeleteIn(d, "6.MSG"), 0);
    EXPECT_EQ(env->DeleteIn(d, "6.MSG"), ENOENT);
    EXPECT_EQ(env->DeleteIn(d, "1.msg"), 0);
    // Deleted only while the name holds the file looked at.
    FileInfo eight;
    ASSERT_EQ(env->StatIn(d, "8.msg", &eight), 0);
    WriteFile(dir + "8.new", "other");
    ASSERT_EQ(::rename((dir + "8.new").c_str(), (dir + "8.msg").c_str()), 0);
    EXPECT_EQ(env->DeleteIfSameIn(d, "8.msg", eight), ESTALE);
    EXPECT_EQ(ReadFile(dir + "8.msg"), "other");
    ASSERT_EQ(env->StatIn(d, "8.msg", &eight), 0);
    EXPECT_EQ(env->DeleteIfSameIn(d, "8.msg", eight), 0);
    EXPECT_EQ(env->DeleteIfSameIn(d, "8.msg", eight), ENOENT);
    EXPECT_EQ(TempNode::List(dir), std::vector<std::string>{});
    d.Close();
  }
  Env::Dir d;
  EXPECT_EQ(DefaultEnv()->OpenDir(dir + "none", &d), ENOENT);
}

// A wrapper that overrides nothing runs the system's own calls: the
// directory held open, a lock that keeps out another holder and is written
// in place, the log's file kept open.
TEST(EnvScanTest, AWrapperRunsTheSystemsOwnCalls) {
  TempNode node;
  EnvWrapper wrapped(*DefaultEnv());
  Env::Dir d;
  ASSERT_EQ(wrapped.OpenDir(node.net(), &d), 0);
  EXPECT_TRUE(d.open());

  const std::string marker = node.prog() + "HVBUSY.1";
  Env::LockHandle held, other;
  ASSERT_EQ(TakeLock(wrapped, marker, LockKind::kFlock, &held), 0);
  EXPECT_TRUE(held.held());
  EXPECT_EQ(TakeLock(*DefaultEnv(), marker, LockKind::kFlock, &other), EWOULDBLOCK);
  struct stat made, written;
  ASSERT_EQ(::stat(marker.c_str(), &made), 0);
  EXPECT_EQ(wrapped.WriteLocked(held, "4711\n"), 0);
  ASSERT_EQ(::stat(marker.c_str(), &written), 0);
  EXPECT_EQ(written.st_ino, made.st_ino);
  EXPECT_EQ(ReadFile(marker), "4711\n");
  held.Release();
  EXPECT_EQ(TakeLock(*DefaultEnv(), marker, LockKind::kFlock, &other), 0);

  const std::string log = node.prog() + "hv.log";
  Env::AppendHandle file;
  EXPECT_EQ(OpenAppend(wrapped, log, &file), ENOENT);
  WriteFile(log, "header\n");
  ASSERT_EQ(OpenAppend(wrapped, log, &file), 0);
  EXPECT_TRUE(file.open());
  ASSERT_EQ(::unlink(log.c_str()), 0);  // the file held open takes the lines all the same
  WriteFile(log, "");
  EXPECT_EQ(wrapped.Append(file, "line\n"), 0);
  EXPECT_EQ(ReadFile(log), "");
}

// The copies go above the highest number that any name "n.msg" holds in
// any case and in any form: a directory holds its number, and so does a
// name with leading zeros; names that are no message names hold nothing.
TEST(EnvScanTest, CopiesGoAboveEveryNameThatHoldsANumber) {
  TempNode node;
  node.WriteConfig();
  node.WriteRoute("");
  const std::string net = node.net();
  for (const char* name : {"1.MSG", "02.msg", "4.mSg", "x50.msg", "009.msg"}) {
    MsgSpec spec;
    WriteFile(net + name, MakeMessage(spec));
  }
  ASSERT_EQ(::mkdir((net + "7.msg").c_str(), 0755), 0);
  WriteFile(net + "60.msg.bak", "other");
  WriteFile(net + "1.mst", "copy a");
  WriteFile(net + "10.MST", "copy b");
  WriteFile(net + "9.mst", "copy c");
  WriteFile(net + "11.mst", "copy d");
  ASSERT_EQ(node.Run().status, 0);
  // The copies in number order: 1, 9, 10, 11.
  EXPECT_EQ(ReadFile(net + "10.msg"), "copy a");
  EXPECT_EQ(ReadFile(net + "11.msg"), "copy c");
  EXPECT_EQ(ReadFile(net + "12.msg"), "copy b");
  EXPECT_EQ(ReadFile(net + "13.msg"), "copy d");
  EXPECT_EQ(TempNode::List(net),
            (std::vector<std::string>{"009.msg", "02.msg", "1.MSG", "10.msg", "11.msg", "12.msg",
                                      "13.msg", "4.mSg", "60.msg.bak", "7.msg", "x50.msg"}));
}

}  // namespace
}  // namespace halvek::testing
