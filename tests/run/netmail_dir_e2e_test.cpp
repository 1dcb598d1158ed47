// NETDIR as written names one directory for every command: a run, the
// renumbering and the rule check resolve it the same way, however long.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/node.h"

namespace halvek::testing {
namespace {
namespace fs = std::filesystem;

std::string Msg(const std::string& to) {
  MsgSpec spec;
  spec.to = to;
  spec.text = "\x01INTL 2:240/5 2:240/7\rHello\r";
  return MakeMessage(spec);
}

TEST(NetmailDirTest, LongNetdirIsTheSameDirectoryForCheckRunAndRenumbering) {
  TempNode node;
  // Nested directories, written in another case than on disk, past 255
  // bytes: a path cut there, or upper-cased only in part, names no
  // directory at all.
  std::string written = node.root();
  std::string onDisk = node.root();
  for (int i = 0; i < 5; ++i) {
    const std::string part = std::string(60, static_cast<char>('a' + i));
    onDisk += part + "/";
    written += std::string(60, static_cast<char>('A' + i)) + "/";
  }
  ASSERT_GT(written.size(), 255u);
  fs::create_directories(onDisk);
  WriteFile(node.prog() + "HALVEK.CFG", "NETDIR " + written + "\r\nMAINAKA 2:240/5\r\n");
  node.WriteRoute("KILL *@* Robot@*\r\n");
  WriteFile(onDisk + "2.msg", Msg("Robot"));
  WriteFile(onDisk + "5.msg", Msg("Sysop"));

  RunResult r = node.Run({"--check"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("   NETDIR      " + written + " (exists)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");

  r = node.Run();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(TempNode::List(onDisk), (std::vector<std::string>{"5.msg"}));

  r = node.Run({"-r"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("   Renumbering directory " + written + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(TempNode::List(onDisk), (std::vector<std::string>{"2.msg"}));
}

}  // namespace
}  // namespace halvek::testing
