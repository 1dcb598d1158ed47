// NETDIR naming a JAM message base (its path without extension): --check
// counts its messages or warns that it cannot be read, a renumbering says it
// does not apply.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "msg/jam_base.h"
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

// A full run on a base damaged in one of its files stops before any change
// (KILL would delete the robot's mail): every byte of the base as it was,
// the status the I/O error's, a line naming the file, the fault and where.
TEST_F(JamNetdirTest, RunOnADamagedBaseChangesNothing) {
  const std::vector<JamMail> mails = {{"Robot", "Statistics.\r"}, {"Sysop", "Hello.\r"}};
  struct Damage {
    const char* what;
    const char* ext;
    std::function<void(std::string&)> apply;
    std::string line;
  };
  const uint32_t second = jam::kBaseHeaderSize + JamStoredSize(JamHeaderTo("Robot", 0));
  auto putLong = [](std::string& s, size_t at, uint32_t v) {
    s.replace(at, 4, std::string(reinterpret_cast<const char*>(&v), 4));
  };
  const Damage damages[] = {
      {"cut .jhr", ".jhr", [&](std::string& s) { s.resize(second + 40); },
       ".jdx (message header cut at offset 8)"},
      {"index beyond .jhr", ".jdx", [&](std::string& s) { putLong(s, 12, 1u << 30); },
       ".jdx (message header cut at offset 8)"},
      {"subfield beyond its header", ".jhr",
       [&](std::string& s) { putLong(s, jam::kBaseHeaderSize + jam::kFixedHeaderSize + 4, 999); },
       ".jhr (subfield beyond the header at offset " +
           std::to_string(jam::kBaseHeaderSize + jam::kFixedHeaderSize) + ")"},
      {"text beyond .jdt", ".jdt", [&](std::string& s) { s.resize(3); },
       ".jhr (text beyond the text file at offset " +
           std::to_string(jam::kBaseHeaderSize + offsetof(JamFixedHeader, offset)) + ")"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    WriteJamBase(base, mails);
    std::string bytes = ReadFile(base + d.ext);
    d.apply(bytes);
    WriteFile(base + d.ext, bytes);
    const std::vector<std::string> before = Bytes();
    RunResult r = node.Run({});
    EXPECT_EQ(r.status, EBADMSG) << r.out << r.err;
    EXPECT_EQ(Bytes(), before);
    EXPECT_NE(r.err.find("I/O error 74 (Bad message) while reading JAM base " + base + d.line),
              std::string::npos)
        << r.err;
  }
  // Whole, the same base is changed.
  WriteJamBase(base, mails);
  const std::vector<std::string> before = Bytes();
  EXPECT_EQ(node.Run({}).status, 0);
  EXPECT_NE(Bytes(), before);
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
