// A netmail directory as other systems and accidents leave it: good messages
// mixed with empty files, files too short or too long to be messages,
// headers without NULs in their name fields, control lines of 10,000 bytes,
// binary garbage, a directory and a dangling link named like messages, names
// in mixed case. The run must get through it, route the good messages
// exactly as in a clean directory, and report the bad files and leave them
// untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>

#include "support/mail_corpus.h"
#include "support/node.h"
#include "support/scratch.h"

namespace halvek::testing {
namespace {

constexpr int kGood = 10;
const std::string kThirtySixA(36, 'A');

// The corpus rules and one for a receiver name that fills its whole header
// field, with no NUL behind it.
std::string Rules() {
  return corpus::RouteFile() + "IN " + kThirtySixA + "@* Fixed&Name@2:240/5.9\r\n";
}

void PutGood(const ScratchNode& node) {
  node.WriteConfig();
  node.WriteRoute(Rules());
  for (int i = 0; i < kGood; ++i) {
    WriteFile(node.net() + corpus::FileName(i), corpus::Message(i));
    SetMTime(node.net() + corpus::FileName(i), corpus::MessageTime());
  }
}

std::string Garbage(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// A message to Sysop (readdressed and copied by the rules) around a control
// line of 10,000 bytes.
std::string LongControlLine(bool terminated) {
  MsgSpec spec;
  spec.text = "\x01INTL 2:240/5 2:240/7\r" + std::string("Hello\r") + "\x01X-LONG " +
              std::string(10000 - 8, 'L');
  if (terminated) spec.text += "\rBye\r";
  return MakeMessage(spec);
}

// The bytes of a header whose name, subject and date fields hold no NUL.
std::string NoNulHeader() {
  std::string bytes = MakeMessage(MsgSpec{.text = "\x01INTL 2:240/5 2:240/7\rText\r"});
  bytes.replace(0, 36, std::string(36, 'F'));
  bytes.replace(36, 36, kThirtySixA);
  bytes.replace(72, 72, std::string(72, 'S'));
  bytes.replace(144, 20, std::string(20, 'D'));
  return bytes;
}

class HostileDirectoryTest : public ::testing::TestWithParam<const char*> {};

TEST_P(HostileDirectoryTest, GoodMessagesRoutedAsInACleanDirectoryBadOnesReportedAndUntouched) {
  // The good messages alone.
  ScratchNode clean(GetParam());
  PutGood(clean);
  RunResult r = clean.Run();
  ASSERT_EQ(r.status, 0) << r.err;
  const Snapshot cleanResult = TakeSnapshot(clean.net());

  ScratchNode node(GetParam());
  PutGood(node);
  const std::string& net = node.net();
  // Files that are no messages: reported, left as they are.
  const std::map<std::string, std::string> bad = {
      {"3.MSG", std::string(100, 'x')},
      // A text of 16 MiB and one byte, with no NUL to end it.
      {"7.msg",
       MakeMessage(MsgSpec{
           .to = "Sysop", .text = std::string((16 << 20) + 1, 'T'), .terminatingNul = false})},
      {"15.MSG", Garbage(150, 7)},
  };
  const std::map<std::string, const char*> reports = {
      {"3.MSG", "short"}, {"7.msg", "long"}, {"15.MSG", "short"}};
  // Readable, but no rule matches them: left as they are, silently. An
  // empty 1.MSG is a tosser's high-water mark caught while the tosser
  // rewrites it: no report either.
  const std::map<std::string, std::string> unmatched = {
      {"1.MSG", ""},
      {"11.MsG", Garbage(5000, 11)},
      {"19.MSG", Garbage(64190, 19)},
      {"garbage.msg", Garbage(300, 23)},
  };
  for (const auto* files : {&bad, &unmatched})
    for (const auto& [name, bytes] : *files) {
      WriteFile(net + name, bytes);
      SetMTime(net + name, corpus::MessageTime() - 86400);
    }
  // Readable and matched: routed, with nothing of them lost.
  WriteFile(net + "5.mSg", NoNulHeader());
  WriteFile(net + "9.MSG", LongControlLine(true));
  WriteFile(net + "21.msg", LongControlLine(false));
  // A text of 70,000 bytes without a NUL: routed whole like any other.
  WriteFile(net + "23.msg",
            MakeMessage(
                MsgSpec{.to = "Sysop", .text = std::string(70000, 'T'), .terminatingNul = false}));
  // Named like messages, but no files.
  ASSERT_EQ(::mkdir((net + "13.MSG").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("nowhere", (net + "17.MSG").c_str()), 0);

  const Snapshot before = TakeSnapshot(net);
  r = node.Run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" messages scanned!"), std::string::npos) << r.out;
  EXPECT_FALSE(Exists(node.prog() + "HVBUSY.1"));
  const Snapshot after = TakeSnapshot(net);
  const std::string log = ReadFile(node.prog() + "halvek.log");

  // The good messages and their copies exactly as in the clean directory
  // (copies compared by contents: the hostile names take other numbers).
  std::map<std::string, int> cleanCopies, copies;
  for (const auto& [name, f] : cleanResult) {
    if (IsCopy(f.bytes)) {
      ++cleanCopies[NormalCopy(f.bytes)];
      continue;
    }
    ASSERT_TRUE(after.count(name)) << name;
    EXPECT_EQ(after.at(name), f) << name;
  }
  for (const auto& [name, f] : after)
    if (IsCopy(f.bytes) && MessageNumber(f.bytes) >= 0) ++copies[NormalCopy(f.bytes)];
  EXPECT_EQ(copies, cleanCopies);

  for (const auto* files : {&bad, &unmatched})
    for (const auto& [name, bytes] : *files) EXPECT_EQ(after.at(name), before.at(name)) << name;
  for (const auto& [name, what] : reports) {
    const std::string line = "Error: " + name + " is too " + what + " to be a message, skipped!";
    EXPECT_NE(r.out.find("   " + line + "\n"), std::string::npos) << line << "\n" << r.out;
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  for (const auto& [name, bytes] : unmatched)
    EXPECT_EQ(r.out.find(name + " is too"), std::string::npos) << name;
  EXPECT_TRUE(after.at("13.MSG").isDir);
  struct stat st;
  EXPECT_EQ(::lstat((net + "17.MSG").c_str(), &st), 0);

  // The full-width name matched its rule and was readdressed; the fields
  // without NUL around it are kept, the written names end in a NUL.
  const std::string& noNul = after.at("5.mSg").bytes;
  EXPECT_EQ(noNul.substr(36, 11), std::string("Fixed Name\0", 11));
  EXPECT_EQ(noNul.substr(0, 35), std::string(35, 'F'));
  EXPECT_EQ(noNul.substr(72, 92), NoNulHeader().substr(72, 92));
  EXPECT_NE(noNul.find("\x01TOPT 9\r"), std::string::npos);
  // The long control lines are whole after the readdress and the copy.
  for (const char* name : {"9.MSG", "21.msg"}) {
    const std::string& msg = after.at(name).bytes;
    EXPECT_NE(msg, before.at(name).bytes) << name;
    EXPECT_NE(msg.find("\x01X-LONG " + std::string(10000 - 8, 'L')), std::string::npos) << name;
    EXPECT_NE(msg.find("\x01Via 2:240/5 Halvek"), std::string::npos) << name;
  }
  const std::string& long70k = after.at("23.msg").bytes;
  EXPECT_NE(long70k.find(std::string(70000, 'T') + "\r\x01Via 2:240/5 Halvek"), std::string::npos);
  EXPECT_EQ(r.out.find("23.msg is too"), std::string::npos);

  // Every *.MSG file found was counted, the bad ones included; the
  // directory and the dangling link are not found at all.
  const int found = kGood + static_cast<int>(bad.size() + unmatched.size()) + 4;
  EXPECT_NE(r.out.find("   " + std::to_string(found) + " messages scanned!"), std::string::npos)
      << r.out;
}

INSTANTIATE_TEST_SUITE_P(Programs, HostileDirectoryTest, ::testing::Values("halvek", "halvek2"));

}  // namespace
}  // namespace halvek::testing
