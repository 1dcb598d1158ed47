// NETDIR naming a JAM message base (its path without extension): --check
// counts its messages or warns that it cannot be read, a renumbering says it
// does not apply.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "msg/jam_codec.h"
#include "msg/jam_crc.h"
#include "msg/jam_records.h"
#include "support/jam_fixture.h"
#include "support/node.h"

namespace halvek::testing {
namespace {
namespace fs = std::filesystem;

// A node whose NETDIR names the base spool/netmail of its scratch
// directory, with a log.
class JamNetdirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(node.root() + "spool");
    WriteFile(node.prog() + "HALVEK.CFG", "NETDIR " + base + "\r\nMAINAKA 2:240/5\r\n" + extra);
    node.WriteRoute("LOGFILE run.log\r\nKILL *@* Robot@*\r\n");
  }
  // The bytes of the base's four files.
  std::vector<std::string> Bytes() const {
    std::vector<std::string> bytes;
    for (const char* ext : {".jhr", ".jdx", ".jdt", ".jlr"}) bytes.push_back(ReadFile(base + ext));
    return bytes;
  }
  std::string Log() const {
    return Exists(node.prog() + "run.log") ? ReadFile(node.prog() + "run.log") : "";
  }

  TempNode node;
  const std::string base = node.root() + "spool/netmail";
  std::string extra;
};

TEST_F(JamNetdirTest, CheckCountsTheMessagesOfTheBase) {
  WriteJamBase(base, kThreeJamMails);
  RunResult r = node.Run({"--check"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("   NETDIR      " + base +
                       ": JAM message base, 3 messages (2 active, 1 deleted)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "");

  // One message, and NETDIR written in another case than on disk.
  WriteJamBase(base, {{"Sysop", "Only.\r"}});
  std::string upper = base;
  upper.replace(upper.size() - 7, 7, "NETMAIL");
  WriteFile(node.prog() + "HALVEK.CFG", "NETDIR " + upper + "\r\nMAINAKA 2:240/5\r\n");
  r = node.Run({"--check"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("   NETDIR      " + upper +
                       ": JAM message base, 1 message (1 active, 0 deleted)\n"),
            std::string::npos)
      << r.out;
}

TEST_F(JamNetdirTest, ADirectoryOfTheSameNameWinsOverTheBase) {
  WriteJamBase(base, kThreeJamMails);
  fs::create_directories(base);
  RunResult r = node.Run({"--check"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("   NETDIR      " + base + " (exists)\n"), std::string::npos) << r.out;
}

TEST_F(JamNetdirTest, CheckWarnsOfADamagedBase) {
  WriteJamBase(base, kThreeJamMails);
  std::string jhr = ReadFile(base + ".jhr");
  jhr[0] = 'X';
  WriteFile(base + ".jhr", jhr);
  RunResult r = node.Run({"--check"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("   NETDIR      " + base + ": JAM message base, cannot be read\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("halvek2: Warning: JAM message base " + base +
                       ": I/O error 74 (Bad message) while reading JAM base " + base +
                       ".jhr (no JAM signature at offset 0)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("rules, no errors, 1 warning."), std::string::npos) << r.out;
}

TEST_F(JamNetdirTest, RenumberingDoesNotApply) {
  WriteJamBase(base, kThreeJamMails);
  const std::vector<std::string> before = Bytes();
  RunResult r = node.Run({"-r"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("   Renumbering does not apply to the JAM message base " + base +
                       ", nothing renumbered\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Bytes(), before);
}

TEST_F(JamNetdirTest, MsgRenumIsShownNotToApply) {
  extra = "MSGRENUM YES\r\n";
  SetUp();
  WriteJamBase(base, kThreeJamMails);
  RunResult r = node.Run({"--check"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("   MSGRENUM    YES (does not apply to a JAM message base)\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace halvek::testing
