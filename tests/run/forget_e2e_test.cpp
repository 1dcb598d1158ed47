// --forget through the real binary: this system's Via line taken out of the
// named messages (and nothing else), so the next run applies a fixed rule;
// the files it refuses, its dry run, and the busy marker it works under.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "actions/action_node.h"

namespace halvek::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The Via line as a control line, without the CR that AppendOwnVia puts in
// front of it.
const std::string kViaLine = kVia.substr(1);
const std::string kIntl = "\x01INTL 2:240/5 2:240/7\r";
constexpr uint16_t kPrivate = 0x0001, kSent = 0x0008, kLocal = 0x0100;

// `bytes` without every occurrence of `line`.
std::string Without(std::string bytes, const std::string& line) {
  for (size_t at; (at = bytes.find(line)) != std::string::npos;) bytes.erase(at, line.size());
  return bytes;
}

size_t Count(const std::string& bytes, const std::string& part) {
  size_t n = 0;
  for (size_t at = bytes.find(part); at != std::string::npos; at = bytes.find(part, at + 1)) ++n;
  return n;
}

// Every file below `dir` with its bytes, modification time and mode; a
// directory or a link as what it is.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st;
    ::lstat(e.path().c_str(), &st);
    const std::string what = S_ISLNK(st.st_mode)   ? "<link>"
                             : S_ISDIR(st.st_mode) ? "<dir>"
                                                   : ReadFile(e.path().string());
    files[e.path().string().substr(dir.size())] = what + "@" + std::to_string(st.st_mtim.tv_sec) +
                                                  "." + std::to_string(st.st_mtim.tv_nsec) + "/" +
                                                  std::to_string(st.st_mode);
  }
  return files;
}

// The rules of the node whose sysop wrote FLAG for FLAGS: the mail for the
// sysop goes to his point, and the point's mail was to be made Local and
// not Sent. ROUTE.HV is made newer than any ROUTE.BIN a run compiled.
void Rules(ActionNode& node, const std::string& flagsKeyword) {
  node.Route("IN Sysop@*:240/5 Point&Seven@2:240/5.7\r\n" + flagsKeyword +
             " *@* *@*:240/5.7 +L -S\r\n");
  SetMTime(node.prog() + "ROUTE.HV", std::time(nullptr) + 60);
}

TEST(ForgetTest, NextRunAppliesTheFixedRule) {
  ActionNode node;
  Rules(node, "FLAG");
  std::string original = Message(kIntl + "Hello\r");
  PutWord(original, kAttribute, kPrivate | kSent);
  node.Put("12.MSG", original);
  ASSERT_EQ(node.RunFixed().status, 0);
  const std::string routed = node.Get("12.MSG");
  ASSERT_EQ(NameAt(routed, kToName), "Point Seven");
  ASSERT_EQ(Word(routed, kAttribute), kPrivate | kSent);  // FLAG was passed over

  // The fixed rule alone changes nothing: the message carries the Via line.
  Rules(node, "FLAGS");
  ASSERT_EQ(node.RunFixed().status, 0);
  ASSERT_EQ(node.Get("12.MSG"), routed);

  RunResult r = node.Run({"--forget", "12.MSG"}, kFakeTime);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\n   Forgot the Via line of 12.MSG: the next run routes it again\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(node.Get("12.MSG"), Without(routed, kVia));
  EXPECT_EQ(MTime(node.net() + "12.MSG"), kOldTime);
  EXPECT_EQ(node.ActionLog().back(),
            "+ Forgot the Via line of 12.MSG: the next run routes it again");
  EXPECT_FALSE(Exists(node.prog() + "HVBUSY.1"));

  r = node.RunFixed();
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string fixed = node.Get("12.MSG");
  EXPECT_EQ(Word(fixed, kAttribute), kPrivate | kLocal);
  EXPECT_EQ(Count(fixed, kViaLine), 1u);
  EXPECT_EQ(node.ActionLog().back(), "+ Changed flags of message: +L-S");
}

// A forget takes out what the run added, the empty line in front of its Via
// line too, so that runs and forgets one after the other add nothing: the
// second forget leaves the bytes of the first, and a text that ended its
// last line is given back as it was, empty lines of its own included. A
// last line without its CR keeps the CR the run put behind it.
TEST(ForgetTest, RunsAndForgetsOneAfterTheOtherAddNothing) {
  struct Case {
    std::string text;
    std::string forgotten;
  } cases[] = {
      {"Hello\r", "Hello\r"},
      {"Hello\r\r", "Hello\r\r"},
      {"Hello\r\r\r", "Hello\r\r\r"},
      {"Hello", "Hello\r"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ActionNode node;
    node.Route("FLAGS *@* *@* +L\r\n");
    node.Put("3.msg", Message(kIntl + c.text));
    ASSERT_EQ(node.RunFixed().status, 0);
    ASSERT_EQ(node.Body("3.msg"), kIntl + c.text + kVia);
    ASSERT_EQ(node.Run({"--forget", "3.msg"}, kFakeTime).status, 0);
    const std::string first = node.Get("3.msg");
    EXPECT_EQ(first.substr(190), kIntl + c.forgotten);
    for (int cycle = 0; cycle < 2; ++cycle) {
      ASSERT_EQ(node.RunFixed().status, 0);
      ASSERT_EQ(Count(node.Get("3.msg"), kViaLine), 1u);
      ASSERT_EQ(node.Run({"--forget", "3.msg"}, kFakeTime).status, 0);
      EXPECT_EQ(node.Get("3.msg"), first) << "cycle " << cycle;
    }
  }
}

// Only this system's Via lines go, wherever they stand; the header (its zone
// words need not match the INTL line), the bytes behind the text, the time
// stamp and the permissions stay. The file is named in every form the
// switch takes; the message that carries no such line is left alone.
TEST(ForgetTest, TakesOutOnlyTheViaLinesOfThisSystem) {
  ActionNode node;
  Rules(node, "FLAGS");
  const std::string others =
      "\x01Via 2:240/50 Halvek V0.93\xE1\r\x01Via 2:240/5 Other 1.0\r"
      "\x01Via 2:240/5 HalvekNot\r";  // begins as this system's line does: it goes too
  std::string message =
      Message(kIntl + kViaLine + "Hello\r" + others + kViaLine) + "tail\x01Via\0"s;
  PutWord(message, kDestZone, 0);
  const std::string expected =
      Message(kIntl + "Hello\r\x01Via 2:240/50 Halvek V0.93\xE1\r\x01Via 2:240/5 Other 1.0\r") +
      "tail\x01Via\0"s;
  std::string expectedWithZone = expected;
  PutWord(expectedWithZone, kDestZone, 0);
  const std::string plain = Message(kIntl + "Hello\r");
  for (const char* name : {"1.MSG", "2.msg", "3.MSG", "4.MSG"}) node.Put(name, message);
  node.Put("5.MSG", plain);
  ::chmod((node.net() + "2.msg").c_str(), 0600);

  RunResult r = node.Run({"--forget", "1.msg", "netmail/2.msg", node.net() + "3.MSG",
                          "netmail/../netmail/4.MSG", "5.MSG"},
                         kFakeTime);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* name : {"1.MSG", "2.msg", "3.MSG", "4.MSG"}) {
    EXPECT_EQ(node.Get(name), expectedWithZone) << name;
    EXPECT_EQ(MTime(node.net() + name), kOldTime) << name;
  }
  struct stat st;
  ASSERT_EQ(::stat((node.net() + "2.msg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(node.Get("5.MSG"), plain);
  EXPECT_NE(r.out.find("\n   5.MSG carries no Via line of this system, nothing to forget\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Count(r.out, "Forgot the Via line of "), 4u);
}

// Both forms of the dry run show what would be done and change nothing,
// the log included.
TEST(ForgetTest, DryRunChangesNothing) {
  ActionNode node;
  Rules(node, "FLAGS");
  node.Put("12.MSG", Message(kIntl + "Hello\r" + kVia));
  ASSERT_EQ(node.Run({"--check"}).status, 0);
  const auto before = Snapshot(node.root());
  for (std::vector<std::string> args : {std::vector<std::string>{"--dry-run", "--forget", "12.MSG"},
                                        {"-n", "--forget", "12.MSG"},
                                        {"--forget", "--dry-run", "12.MSG"},
                                        {"--forget", "-n", "12.MSG"},
                                        {"--forget", "12.MSG", "--dry-run"},
                                        {"12.MSG", "-n", "--forget"}}) {
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
    RunResult r = node.Run(args, kFakeTime);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("   Dry run: nothing will be changed.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n   Would forget the Via line of 12.MSG: the next run would route it "
                         "again\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(Snapshot(node.root()), before);
  }
}

// A file that is not a message of the netmail directory is refused with one
// line on standard error, and nothing changes: not the message named beside
// it, not the file outside.
TEST(ForgetTest, RefusesWhatIsNoMessageOfTheNetmailDirectory) {
  ActionNode node;
  Rules(node, "FLAGS");
  const std::string routed = Message(kIntl + "Hello\r" + kVia);
  node.Put("1.MSG", routed);
  WriteFile(node.root() + "outside.msg", routed);
  fs::create_directory(node.root() + "elsewhere");
  WriteFile(node.root() + "elsewhere/7.MSG", routed);
  fs::create_directory_symlink(node.root() + "elsewhere", node.root() + "link");
  fs::create_symlink(node.root() + "outside.msg", node.net() + "8.MSG");
  fs::create_directory(node.net() + "16.MSG");
  WriteFile(node.net() + "5.MSG", routed.substr(0, 189));
  WriteFile(node.net() + "notes.txt", routed);
  const std::string net = node.net();
  struct Case {
    std::string arg;
    std::string why;
  } cases[] = {
      {node.root() + "outside.msg", "is outside the netmail directory " + net},
      {"outside.msg", "does not exist in the netmail directory " + net},
      {"../x.msg", "is outside the netmail directory " + net},
      {"netmail/../outside.msg", "is outside the netmail directory " + net},
      {"link/7.MSG", "is outside the netmail directory " + net},
      {"8.MSG", "is a symbolic link, not a message of the netmail directory"},
      {"16.MSG", "is not an ordinary file"},
      {"netmail/", "names a directory, not a message"},
      {"..", "names a directory, not a message"},
      {"5.MSG", "is too short to be a message"},
      {"9.MSG", "does not exist in the netmail directory " + net},
      {"notes.txt", "is not named as a message (N.MSG)"},
  };
  const auto before = Snapshot(node.root());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    RunResult r = node.Run({"--forget", "1.MSG", c.arg});
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "halvek2: --forget: '" + c.arg + "' " + c.why + "; nothing changed\n");
    EXPECT_EQ(Snapshot(node.root()), before);
  }
  // Every refused file has its line.
  RunResult r = node.Run({"--forget", "9.MSG", "1.MSG", "16.MSG"});
  EXPECT_EQ(r.status, 64);
  EXPECT_EQ(Count(r.err, "\n"), 2u) << r.err;
  EXPECT_EQ(Snapshot(node.root()), before);
}

// A message whose name begins as a switch does is named behind "--"; in
// front of it the name is refused as an unknown switch, and nothing changes.
TEST(ForgetTest, NamesLikeSwitchesStandBehindTheEndOfTheSwitches) {
  ActionNode node;
  Rules(node, "FLAGS");
  const std::string routed = Message(kIntl + "Hello\r" + kVia);
  node.Put("-7.MSG", routed);
  const auto before = Snapshot(node.root());
  RunResult r = node.Run({"--forget", "-7.MSG"}, kFakeTime);
  EXPECT_EQ(r.status, 64);
  EXPECT_EQ(r.err, "halvek2: unknown argument '-7.MSG'; see 'halvek2 --help'\n");
  EXPECT_EQ(Snapshot(node.root()), before);

  r = node.Run({"--forget", "--", "-7.MSG"}, kFakeTime);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(node.Get("-7.MSG"), Message(kIntl + "Hello\r"));
}

// Another copy at work keeps --forget out, as it keeps out a run.
TEST(ForgetTest, WaitsForNoOtherCopy) {
  ActionNode node;
  Rules(node, "FLAGS");
  const std::string routed = Message(kIntl + "Hello\r" + kVia);
  node.Put("1.MSG", routed);
  const std::string marker = node.prog() + "HVBUSY.1";
  const int fd = ::open(marker.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const std::string pid = std::to_string(::getpid());
  ASSERT_EQ(::write(fd, pid.data(), pid.size()), static_cast<ssize_t>(pid.size()));

  RunResult r = node.Run({"--forget", "1.MSG"});
  ::close(fd);
  EXPECT_EQ(r.status, 75);
  EXPECT_NE(r.out.find("   Error: Another copy of Halvek is currently active. Aborting...\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(node.Get("1.MSG"), routed);
  EXPECT_EQ(ReadFile(marker), pid);
}

}  // namespace
}  // namespace halvek::testing
