// A JAM base that CrashMail II wrote, read end to end: a packet of netmail
// tossed into a JAM netmail area in scratch space, and every header and
// text read back with the JAM codec against what was sent. Skipped where
// crashmail is not installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "msg/jam_codec.h"
#include "msg/jam_records.h"
#include "support/node.h"
#include "support/scratch.h"

namespace halvek::testing {
namespace {

namespace fs = std::filesystem;

std::string CrashMailProgram() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/crashmail";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// Runs `args` with standard output and error into `log`; waits at most
// `seconds`, then kills the process by its id. The exit status, -1 for a
// kill or a signal.
int RunBounded(const std::vector<std::string>& args, const std::string& log, int seconds) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Sent {
  std::string from, to, subject;
  uint16_t fromNet, fromNode, fromPoint, toNet, toNode, toPoint;
  std::string body;  // the text without its control lines
  std::string msgId;

  std::string Text() const {
    std::string t = "\x01INTL 2:" + std::to_string(toNet) + "/" + std::to_string(toNode) +
                    " 2:" + std::to_string(fromNet) + "/" + std::to_string(fromNode) + "\r";
    if (fromPoint) t += "\001FMPT " + std::to_string(fromPoint) + "\r";
    if (toPoint) t += "\x01TOPT " + std::to_string(toPoint) + "\r";
    return t + "\x01MSGID: " + msgId + "\r" + body;
  }
};

void Put16(std::string& bytes, std::initializer_list<uint16_t> words) {
  for (uint16_t w : words) bytes.append(reinterpret_cast<const char*>(&w), 2);
}

// A type 2+ packet from the hub 2:240/1 to the node 2:240/5.
std::string Packet(const std::vector<Sent>& mails) {
  std::string p;
  Put16(p, {1, 5, 2026, 11, 16, 10, 0, 0, 0, 2, 240, 240});
  p += std::string("\xfe\0", 2) + std::string(8, '\0');
  Put16(p, {2, 2, 0, 0x0100});
  p += std::string(2, '\0');
  Put16(p, {0x0001, 2, 2, 0, 0});
  p += std::string(4, '\0');
  for (const Sent& m : mails) {
    Put16(p, {2, m.fromNode, m.toNode, m.fromNet, m.toNet, 0x0001, 0});
    p += std::string("16 Dec 26  10:00:00", 19) + '\0';
    p += m.to + '\0' + m.from + '\0' + m.subject + '\0' + m.Text() + '\0';
  }
  return p + std::string(2, '\0');
}

std::string Address(uint16_t net, uint16_t node, uint16_t point) {
  std::string a = "2:" + std::to_string(net) + "/" + std::to_string(node);
  return point ? a + "." + std::to_string(point) : a;
}

std::string Lines(const std::string& tag, int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += tag + " line " + std::to_string(i) + " of it.\r";
  return text;
}

TEST(JamCrashMailTest, TossedNetmailReadsBackWhole) {
  const std::string crashmail = CrashMailProgram();
  if (crashmail.empty()) GTEST_SKIP() << "crashmail is not installed: no JAM base to read";
  ScratchDir scratch;
  const std::string root = scratch.path();
  for (const char* dir : {"inb", "outb", "tmp", "pkt", "netmail", "bad"})
    fs::create_directories(root + dir);
  WriteFile(root + "crashmail.prefs",
            "SYSOP \"Joe Sysop\"\nLOGFILE \"" + root +
                "crashmail.log\"\nLOGLEVEL 3\n"
                "DEFAULTZONE 2\nINBOUND \"" +
                root + "inb\"\nOUTBOUND \"" + root +
                "outb\"\n"
                "TEMPDIR \"" +
                root + "tmp\"\nCREATEPKTDIR \"" + root +
                "tmp\"\n"
                "PACKETDIR \"" +
                root + "pkt\"\nSTATSFILE \"" + root +
                "stats\"\n"
                "AKA 2:240/5\nDOMAIN \"FidoNet\"\nAKA 2:240/5.7\nDOMAIN \"FidoNet\"\n"
                "NETMAIL \"NETMAIL\" 2:240/5 JAM \"" +
                root +
                "netmail/netmail\"\n"
                "AREA \"BAD\" 2:240/5 MSG \"" +
                root + "bad\"\n");
  // The second comes from a point to a point; the third's text runs past
  // 64 KiB.
  const std::vector<Sent> sent = {
      {"Hanna Sender", "Sysop", "First of three", 250, 10, 0, 240, 5, 0, Lines("One", 3),
       "2:250/10 5e000001"},
      {"Pia Point", "Olga Node", "From a point", 250, 10, 3, 240, 5, 7, Lines("Two", 5),
       "2:250/10.3 5e000002"},
      {"Hanna Sender", "Sysop", "Long", 250, 10, 0, 240, 5, 0, Lines("Three", 4000),
       "2:250/10 5e000003"},
  };
  WriteFile(root + "inb/00000001.pkt", Packet(sent));
  ASSERT_EQ(
      RunBounded({crashmail, "SETTINGS", root + "crashmail.prefs", "TOSS"}, root + "toss.out", 60),
      0)
      << ReadFile(root + "toss.out");

  const std::string base = root + "netmail/netmail";
  ASSERT_TRUE(Exists(base + ".jhr")) << ReadFile(root + "toss.out");
  const std::string jhr = ReadFile(base + ".jhr");
  const std::string jdt = ReadFile(base + ".jdt");
  const std::string jdx = ReadFile(base + ".jdx");
  EXPECT_TRUE(Exists(base + ".jlr"));

  JamParsed<JamBaseHeader> head = ParseJamBaseHeader(jhr);
  ASSERT_TRUE(head.ok()) << JamFaultText(head.fault);
  EXPECT_EQ(head.value.baseMsgNum, 1u);
  EXPECT_EQ(head.value.activeMsgs, sent.size());
  auto index = ParseJamIndex(jdx, jhr.size(), head.value.baseMsgNum);
  ASSERT_TRUE(index.ok()) << JamFaultText(index.fault) << " at " << index.at;
  ASSERT_EQ(index.value.size(), sent.size()) << ReadFile(root + "crashmail.log");

  for (size_t i = 0; i < sent.size(); ++i) {
    const Sent& s = sent[i];
    JamParsed<JamMessageHeader> parsed =
        ParseJamMessageHeader(jhr, index.value[i].headerOffset, jdt.size());
    ASSERT_TRUE(parsed.ok()) << i << ": " << JamFaultText(parsed.fault) << " at " << parsed.at;
    const JamMessageHeader& h = parsed.value;
    EXPECT_EQ(h.fixed.messageNumber, i + 1);
    EXPECT_TRUE(h.fixed.attribute & jam::attr::kTypeNet) << i;
    EXPECT_FALSE(h.fixed.attribute & jam::attr::kDeleted) << i;
    const std::pair<uint16_t, std::string> want[] = {
        {jam::field::kSenderName, s.from},
        {jam::field::kReceiverName, s.to},
        {jam::field::kSubject, s.subject},
        {jam::field::kOAddress, Address(s.fromNet, s.fromNode, s.fromPoint)},
        {jam::field::kDAddress, Address(s.toNet, s.toNode, s.toPoint)},
        {jam::field::kMsgId, s.msgId},
    };
    for (const auto& [id, value] : want) {
      const std::string* got = h.Find(id);
      ASSERT_NE(got, nullptr) << i << ": no subfield " << id;
      EXPECT_EQ(*got, value) << i << ": subfield " << id;
    }
    // INTL, FMPT, TOPT and MSGID went into the subfields; the text is the
    // rest, byte for byte.
    EXPECT_EQ(JamTextOf(jdt, h.fixed), s.body) << i;
    EXPECT_EQ(EncodeJamMessageHeader(h),
              jhr.substr(index.value[i].headerOffset, jam::kFixedHeaderSize + h.fixed.subfieldLen))
        << i;
  }
}

}  // namespace
}  // namespace halvek::testing
