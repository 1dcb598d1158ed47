// Whole-file reading and the path forms over the Env's one way to read, on
// the real file system (through the open directory and through a Dir that
// holds no handle) and on the file system in memory.
#include "platform/file_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "support/memory_env.h"
#include "support/node.h"

namespace halvek::testing {
namespace {

TEST(FileHelpersTest, DirOfPathSplitsAtTheLastSlash) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
  } cases[] = {
      {"/a/b/ROUTE.BIN", "/a/b/", "ROUTE.BIN"},
      {"/HALVEK.CFG", "/", "HALVEK.CFG"},
      {"HALVEK.CFG", "", "HALVEK.CFG"},
      {"rel/x", "rel/", "x"},
  };
  for (const Case& c : cases) {
    std::string name;
    const Env::Dir dir = DirOfPath(c.path, &name);
    EXPECT_EQ(dir.path(), c.dir) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_FALSE(dir.open());
  }
}

// Empty, small, exactly the first read, and bigger than it (read on to the
// end): the bytes come back whole whichever way the directory is named.
TEST(FileHelpersTest, ReadWholeFileReadsEveryByte) {
  TempNode node;
  std::string big(200'000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  const std::string sizes[] = {"", "one line\n", std::string(65536, 'x'), big};
  Env& env = *DefaultEnv();
  Env::Dir open;
  ASSERT_EQ(env.OpenDir(node.net(), &open), 0);
  for (const std::string& bytes : sizes) {
    WriteFile(node.net() + "f", bytes);
    std::string out = "stale";
    EXPECT_EQ(ReadWholeFile(env, node.net() + "f", &out), 0);
    EXPECT_EQ(out, bytes) << bytes.size();
    out = "stale";
    EXPECT_EQ(ReadWholeFileIn(env, open, "f", &out), 0);
    EXPECT_EQ(out, bytes) << bytes.size();

    MemoryEnv mem;
    mem.PutFile("/p/f", bytes);
    EXPECT_EQ(ReadWholeFile(mem, "/p/f", &out), 0);
    EXPECT_EQ(out, bytes) << bytes.size();
  }
  std::string out;
  EXPECT_EQ(ReadWholeFile(env, node.net() + "none", &out), ENOENT);
  EXPECT_EQ(out, "");
  EXPECT_EQ(ReadWholeFile(env, node.net(), &out), EISDIR);
}

TEST(FileHelpersTest, ReadFileStartGivesTheFirstBytesAndTheSize) {
  TempNode node;
  WriteFile(node.prog() + "HVBUSY.1", "12345\n");
  char buf[4];
  size_t got = 0;
  uint64_t size = 0;
  EXPECT_EQ(ReadFileStart(*DefaultEnv(), node.prog() + "HVBUSY.1", buf, sizeof buf, &got, &size),
            0);
  EXPECT_EQ(std::string(buf, got), "1234");
  EXPECT_EQ(size, 6u);
  char whole[16];
  EXPECT_EQ(
      ReadFileStart(*DefaultEnv(), node.prog() + "HVBUSY.1", whole, sizeof whole, &got, &size), 0);
  EXPECT_EQ(std::string(whole, got), "12345\n");
  EXPECT_EQ(ReadFileStart(*DefaultEnv(), node.prog() + "none", whole, sizeof whole, &got, &size),
            ENOENT);
  EXPECT_EQ(got, 0u);
}

// Without a mode the new file keeps the old one's permissions; the time
// given is set; nothing is left beside it.
TEST(FileHelpersTest, ReplaceFileKeepsTheOldPermissions) {
  TempNode node;
  const std::string dir = node.root() + "state/";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  const std::string path = dir + "ROUTE.BIN";
  WriteFile(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  const FileTime when{1'800'000'000, 7};
  EXPECT_EQ(ReplaceFile(*DefaultEnv(), path, "new", &when, nullptr), 0);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(ReadFile(path), "new");
  FileInfo info;
  ASSERT_EQ(Stat(*DefaultEnv(), path, &info), 0);
  EXPECT_EQ(info.mtime, when);
  EXPECT_EQ(TempNode::List(dir), std::vector<std::string>{"ROUTE.BIN"});
  EXPECT_EQ(ReplaceFile(*DefaultEnv(), node.root() + "none/x", "new", nullptr, nullptr), ENOENT);
}

// A new name only: an existing file is kept whole (EEXIST), and a name
// without a directory is made in the current directory.
TEST(FileHelpersTest, CreateNewFileNeverReplaces) {
  TempNode node;
  const std::string path = node.prog() + "hv.log";
  EXPECT_EQ(CreateNewFile(*DefaultEnv(), path, "first\n"), 0);
  EXPECT_EQ(CreateNewFile(*DefaultEnv(), path, "second\n"), EEXIST);
  EXPECT_EQ(ReadFile(path), "first\n");
  MemoryEnv mem;
  mem.MakeDir("/p");
  mem.cwd = "/p";
  EXPECT_EQ(CreateNewFile(mem, "x.bsy", "1\n"), 0);
  ASSERT_NE(mem.Find("/p/x.bsy"), nullptr);
  EXPECT_EQ(mem.Find("/p/x.bsy")->data, "1\n");
}

}  // namespace
}  // namespace halvek::testing
