// Whole-file reading and the path forms over the Env's one way to read, on
// the real file system (through the open directory and through a Dir that
// holds no handle) and on the file system in memory.
#include <gtest/gtest.h>

#include <string>

#include "platform/env.h"
#include "platform/file_helpers.h"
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
    EXPECT_EQ(dir.path, c.dir) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_FALSE(dir.handle.valid());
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
  EXPECT_EQ(ReadFileStart(*DefaultEnv(), node.prog() + "HVBUSY.1", buf, sizeof buf, &got, &size), 0);
  EXPECT_EQ(std::string(buf, got), "1234");
  EXPECT_EQ(size, 6u);
  char whole[16];
  EXPECT_EQ(ReadFileStart(*DefaultEnv(), node.prog() + "HVBUSY.1", whole, sizeof whole, &got, &size),
            0);
  EXPECT_EQ(std::string(whole, got), "12345\n");
  EXPECT_EQ(ReadFileStart(*DefaultEnv(), node.prog() + "none", whole, sizeof whole, &got, &size),
            ENOENT);
  EXPECT_EQ(got, 0u);
}

}  // namespace
}  // namespace halvek::testing
