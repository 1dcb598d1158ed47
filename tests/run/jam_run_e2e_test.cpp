// Runs of halvek2 on a JAM message base named by NETDIR: every rule kind
// changes the messages it matches and nothing else in the base, this
// system's TRACE subfield keeps the next run off them, a dry run writes
// nothing, --forget takes the TRACE out again, the tosser's high-water mark
// goes below a changed message, and JAM's lock is waited for only when a
// message is to change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "msg/jam_codec.h"
#include "msg/jam_records.h"
#include "support/jam_fixture.h"
#include "support/node.h"

namespace halvek::testing {
namespace {
namespace fs = std::filesystem;
namespace attr = jam::attr;
namespace field = jam::field;

// A message of a base as read back: its header (none for an entry that
// points at none) and its text.
struct ReadBack {
  std::optional<JamMessageHeader> header;
  std::string text;
};

// The base read back with the codec; fails the test on a fault.
std::vector<ReadBack> ReadBase(const std::string& base, JamBaseHeader* head = nullptr) {
  const std::string jhr = ReadFile(base + ".jhr"), jdx = ReadFile(base + ".jdx"),
                    jdt = ReadFile(base + ".jdt");
  const JamParsed<JamBaseHeader> h = ParseJamBaseHeader(jhr);
  EXPECT_TRUE(h.ok());
  if (head != nullptr) *head = h.value;
  const auto index = ParseJamIndex(jdx, jhr.size(), h.value.baseMsgNum);
  EXPECT_TRUE(index.ok());
  std::vector<ReadBack> out;
  for (const JamIndexRecord& r : index.value) {
    ReadBack m;
    if (r.headerOffset != jam::kNoHeader) {
      const auto parsed = ParseJamMessageHeader(jhr, r.headerOffset, jdt.size());
      EXPECT_TRUE(parsed.ok()) << JamFaultText(parsed.fault) << " at " << parsed.at;
      m.header = parsed.value;
      m.text = std::string(JamTextOf(jdt, parsed.value.fixed));
    }
    out.push_back(std::move(m));
  }
  return out;
}

// A header's bytes as stored, to compare headers whole.
std::string Stored(const JamMessageHeader& h) { return EncodeJamMessageHeader(h); }

std::string Field(const ReadBack& m, uint16_t loId) {
  const std::string* data = m.header->Find(loId);
  return data ? *data : "<none>";
}

class JamRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(node.root() + "spool");
    WriteConfig();
    node.WriteRoute(
        "LOGFILE run.log\r\nTODO KIOFC\r\n"
        "KILL *@* Robot@*\r\n"
        "IN Sysop@*:240/5 Point&Seven@2:240/5.7\r\n"
        "FLAGS *@* *@*:240/5.7 +L -S +I\r\n"
        "CC *@* Point&Seven@2:240/5.7 Mail&Archive@2:240/1\r\n");
  }
  void WriteConfig(const std::string& extra = "") {
    WriteFile(node.prog() + "HALVEK.CFG", "NETDIR " + base + "\r\nMAINAKA 2:240/5\r\n" + extra);
  }
  std::string Log() const {
    return Exists(node.prog() + "run.log") ? ReadFile(node.prog() + "run.log") : "";
  }
  std::vector<std::string> Bytes() const {
    std::vector<std::string> bytes;
    for (const char* ext : {".jhr", ".jdx", ".jdt"}) bytes.push_back(ReadFile(base + ext));
    return bytes;
  }
  // Sysop mail (IN, FLAGS, CC), mail no rule matches, robot mail (KILL).
  void WriteMail() {
    WriteJamBase(
        base,
        {{"Sysop", "Hello sysop.\r"}, {"Olga Node", "For the node.\r"}, {"Robot", "Spam.\r"}});
  }

  TempNode node;
  const std::string base = node.root() + "spool/netmail";
  static constexpr char kTime[] = "2027-01-05 10:20:30";
};

TEST_F(JamRunTest, EveryRuleKindChangesWhatItMatchesAndNothingElse) {
  WriteMail();
  const std::vector<ReadBack> before = ReadBase(base);
  RunResult r = node.Run({}, kTime);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("   Processing: message 1...Readressed to Point Seven@2:240/5.7\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Changed flags of message: +L-S+I"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("CC sent to Mail Archive@2:240/1.0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("   Processing: message 3...Message deleted!\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("   3 messages scanned!"), std::string::npos) << r.out;
  EXPECT_NE(Log().find("   Processing message 1....\n"), std::string::npos) << Log();

  JamBaseHeader head{};
  const std::vector<ReadBack> after = ReadBase(base, &head);
  ASSERT_EQ(after.size(), 4u);
  // Readdressed: receiver, destination, flags; the sender and the text stay.
  const ReadBack& m1 = after[0];
  EXPECT_EQ(Field(m1, field::kReceiverName), "Point Seven");
  EXPECT_EQ(Field(m1, field::kDAddress), "2:240/5.7");
  EXPECT_EQ(Field(m1, field::kSenderName), "Hanna Sender");
  EXPECT_EQ(Field(m1, field::kOAddress), "2:250/10");
  EXPECT_EQ(Field(m1, field::kTrace),
            "20270105102030"
            "2:240/5");
  EXPECT_EQ(m1.header->Find(field::kFlags), nullptr);  // IMM is JAM's attribute
  const uint32_t a1 = m1.header->fixed.attribute;
  EXPECT_EQ(a1 & (attr::kLocal | attr::kSent | attr::kImmediate), attr::kLocal | attr::kImmediate);
  EXPECT_EQ(a1 & (attr::kTypeNet | attr::kPrivate), attr::kTypeNet | attr::kPrivate);
  EXPECT_EQ(m1.text, "Hello sysop.\r");
  // No rule: the header and the text byte for byte as they were.
  EXPECT_EQ(Stored(*after[1].header), Stored(*before[1].header));
  EXPECT_EQ(after[1].text, before[1].text);
  // KILL: the deleted attribute, nothing else.
  JamMessageHeader killed = *before[2].header;
  killed.fixed.attribute |= attr::kDeleted;
  EXPECT_EQ(Stored(*after[2].header), Stored(killed));
  // The carbon copy, new mail at the end of the base.
  const ReadBack& copy = after[3];
  EXPECT_EQ(copy.header->fixed.messageNumber, 4u);
  EXPECT_EQ(Field(copy, field::kReceiverName), "Mail Archive");
  EXPECT_EQ(Field(copy, field::kDAddress), "2:240/1");
  EXPECT_EQ(Field(copy, field::kMsgId).rfind("2:240/1.0 ", 0), 0u) << Field(copy, field::kMsgId);
  EXPECT_EQ(Field(copy, field::kPid).rfind("Halvek V", 0), 0u) << Field(copy, field::kPid);
  EXPECT_EQ(Field(copy, field::kTrace),
            "20270105102030"
            "2:240/5");
  EXPECT_NE(copy.text.find("* Original receiver: Point Seven@2:240/5.7\r"), std::string::npos)
      << copy.text;
  EXPECT_TRUE(copy.text.ends_with("\rHello sysop.\r")) << copy.text;
  EXPECT_EQ(copy.text.find('\x01'), std::string::npos);
  EXPECT_EQ(copy.header->fixed.attribute & (attr::kLocal | attr::kSent | attr::kDeleted),
            attr::kLocal);
  EXPECT_EQ(head.activeMsgs, 3u);

  // The next run passes over what this system changed: nothing moves.
  const std::vector<std::string> bytes = Bytes();
  r = node.Run({}, kTime);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Processing: message 1...Readressed"), std::string::npos) << r.out;
  EXPECT_EQ(Bytes(), bytes);
}

TEST_F(JamRunTest, OutAndCc2ChangeTheSenderAndCopyWithoutNotice) {
  node.WriteRoute(
      "TODO OC\r\n"
      "OUT *@* Olga&Node@* The Node Desk\r\n"
      "CC2 *@* Olga&Node@* Mail&Archive@2:240/1\r\n");
  WriteMail();
  const std::vector<ReadBack> before = ReadBase(base);
  RunResult r = node.Run({}, kTime);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<ReadBack> after = ReadBase(base);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(Field(after[1], field::kSenderName), "The Node Desk");
  EXPECT_EQ(Field(after[1], field::kReceiverName), "Olga Node");
  EXPECT_EQ(Field(after[1], field::kTrace),
            "20270105102030"
            "2:240/5");
  EXPECT_EQ(after[1].text, before[1].text);
  // The copy of CC2: the new sender, no notice, the text as it was.
  EXPECT_EQ(Field(after[3], field::kSenderName), "The Node Desk");
  EXPECT_EQ(Field(after[3], field::kReceiverName), "Mail Archive");
  EXPECT_EQ(after[3].text, "For the node.\r");
  // The others as they were.
  EXPECT_EQ(Stored(*after[0].header), Stored(*before[0].header));
  EXPECT_EQ(Stored(*after[2].header), Stored(*before[2].header));
}

TEST_F(JamRunTest, ANameThatGrowsMovesTheHeaderToTheEnd) {
  node.WriteRoute("IN Sysop@*:240/5 Sysop&With&A&Much&Longer&Name@2:240/5.7\r\n");
  WriteMail();
  const uint64_t size = fs::file_size(base + ".jhr");
  RunResult r = node.Run({}, kTime);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<ReadBack> after = ReadBase(base);
  EXPECT_EQ(Field(after[0], field::kReceiverName), "Sysop With A Much Longer Name");
  EXPECT_EQ(after[0].text, "Hello sysop.\r");
  EXPECT_GT(fs::file_size(base + ".jhr"), size);
  const std::string jdx = ReadFile(base + ".jdx");
  JamIndexRecord first{};
  std::memcpy(&first, jdx.data(), sizeof first);
  EXPECT_GE(first.headerOffset, size);  // the index points at the new copy
}

TEST_F(JamRunTest, ADryRunWritesNothing) {
  WriteMail();
  const std::vector<std::string> bytes = Bytes();
  RunResult r = node.Run({"-n"}, kTime);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Readressed to Point Seven@2:240/5.7"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Message deleted!"), std::string::npos) << r.out;
  EXPECT_EQ(Bytes(), bytes);
  EXPECT_EQ(TempNode::List(node.root() + "spool"),
            (std::vector<std::string>{"netmail.jdt", "netmail.jdx", "netmail.jhr", "netmail.jlr"}));
}

TEST_F(JamRunTest, ForgetTakesOutTheTraceAndNothingElse) {
  WriteMail();
  ASSERT_EQ(node.Run({}, kTime).status, 0);
  const std::vector<ReadBack> routed = ReadBase(base);
  const std::vector<std::string> bytes = Bytes();

  // Arguments that name no message of the base change nothing.
  for (const char* bad : {"0", "9", "3", "x.msg", "1x"}) {
    RunResult r = node.Run({"--forget", bad});
    EXPECT_EQ(r.status, 64) << bad << r.out << r.err;
    EXPECT_NE(r.err.find("--forget: '" + std::string(bad) + "' is no number of a message"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Bytes(), bytes);
  }

  RunResult r = node.Run({"--forget", "1.msg", "2"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("   Forgot the Via line of message 1: the next run routes it again\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("   message 2 carries no Via line of this system, nothing to forget\n"),
            std::string::npos)
      << r.out;
  const std::vector<ReadBack> forgot = ReadBase(base);
  JamMessageHeader expected = *routed[0].header;
  std::erase_if(expected.subfields, [](const JamSubfield& f) { return f.loId == field::kTrace; });
  EXPECT_EQ(forgot[0].header->subfields, expected.subfields);
  EXPECT_EQ(forgot[0].header->fixed.attribute, expected.fixed.attribute);
  EXPECT_EQ(Stored(*forgot[1].header), Stored(*routed[1].header));
  // The next run takes it up again.
  r = node.Run({}, kTime);
  EXPECT_NE(r.out.find("   Processing: message 1...Changed flags"), std::string::npos) << r.out;
}

TEST_F(JamRunTest, TheHighWaterMarkGoesBelowAChangedMessage) {
  WriteMail();
  const uint32_t mark = 3;
  WriteFile(base + ".cmhw", std::string(reinterpret_cast<const char*>(&mark), 4));
  RunResult r = node.Run({}, kTime);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string now = ReadFile(base + ".cmhw");
  ASSERT_EQ(now.size(), 4u);
  uint32_t lowered = 0;
  std::memcpy(&lowered, now.data(), 4);
  EXPECT_EQ(lowered, 0u);
  EXPECT_NE(Log().find("High-water mark in netmail.cmhw lowered from 3 to 0"), std::string::npos)
      << Log();
}

TEST_F(JamRunTest, TheTossersLockIsHeldForTheChangesToo) {
  WriteFile(node.root() + "crashmail.prefs", "");
  WriteConfig("TOSSERLOCK BUSY " + node.root() + "crashmail.prefs.busy\r\nTOSSERWAIT 1\r\n");
  WriteMail();
  // CrashMail at work: a change waits for it, then gives up.
  WriteFile(node.root() + "crashmail.prefs.busy", "CrashMail " + std::to_string(::getpid()));
  const std::vector<std::string> bytes = Bytes();
  RunResult r = node.Run();
  EXPECT_EQ(r.status, 75) << r.out << r.err;
  EXPECT_EQ(Bytes(), bytes);
  fs::remove(node.root() + "crashmail.prefs.busy");
  r = node.Run();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Readressed to Point Seven"), std::string::npos) << r.out;
  EXPECT_FALSE(Exists(node.root() + "crashmail.prefs.busy"));
}

TEST_F(JamRunTest, ATextTooLongIsLeftAlone) {
  // Sysop mail whose text runs past 16 MiB, in a sparse .jdt.
  WriteMail();
  JamMessageHeader h = JamHeaderTo("Sysop", jam::attr::kTypeNet);
  const std::string jhr = ReadFile(base + ".jhr");
  const JamIndexRecord first{0, static_cast<uint32_t>(jhr.size())};
  h.fixed.messageNumber = 4;
  h.fixed.txtLen = (16u << 20) + 1;
  WriteFile(base + ".jhr", jhr + EncodeJamMessageHeader(h));
  WriteFile(base + ".jdx", ReadFile(base + ".jdx") + JamRecordBytes(first));
  fs::resize_file(base + ".jdt", h.fixed.txtLen);
  RunResult r = node.Run({}, kTime);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "halvek2: Error: message 4 is too long to be a message, skipped!\n");
  EXPECT_EQ(ReadBase(base)[3].header->subfields, h.subfields);
}

// Holds the lock CrashMail II takes on a base, byte 0 of .jhr, for the
// test's life.
class HeldJamLock {
 public:
  explicit HeldJamLock(const std::string& jhr) : fd_(::open(jhr.c_str(), O_RDWR)) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    held_ = fd_ >= 0 && ::fcntl(fd_, F_SETLK, &lock) == 0;
  }
  ~HeldJamLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

TEST_F(JamRunTest, ABaseCaughtWhileTheTosserWritesIsReadAgainUnderItsLock) {
  // The tosser, under its lock, has written the index entry of a new
  // message but not yet its header: the run waits for the lock and reads
  // the whole base.
  WriteMail();
  const std::string jhr = ReadFile(base + ".jhr");
  JamMessageHeader h = JamHeaderTo("Sysop", jam::attr::kTypeNet | jam::attr::kSent);
  h.fixed.messageNumber = 4;
  WriteFile(base + ".jdx", ReadFile(base + ".jdx") + JamRecordBytes(JamIndexRecord{
                                                         0, static_cast<uint32_t>(jhr.size())}));
  auto lock = std::make_unique<HeldJamLock>(base + ".jhr");
  ASSERT_TRUE(lock->held());
  RunResult r;
  std::thread run([&] { r = node.Run({}, kTime); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  WriteFile(base + ".jhr", jhr + EncodeJamMessageHeader(h));
  lock.reset();
  run.join();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("   Waiting for the JAM base's lock " + base + ".jhr...\n"),
            std::string::npos)
      << r.out;
  const std::vector<ReadBack> after = ReadBase(base);
  ASSERT_EQ(after.size(), 6u);  // two copies
  EXPECT_EQ(Field(after[3], field::kReceiverName), "Point Seven");
}

TEST_F(JamRunTest, TheLockIsWaitedForOnlyForAChange) {
  // Nothing to change: the run ends at once beside the tosser's lock.
  WriteJamBase(base, {{"Olga Node", "For the node.\r"}});
  {
    HeldJamLock lock(base + ".jhr");
    ASSERT_TRUE(lock.held());
    RunResult r = node.Run();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Waiting"), std::string::npos) << r.out;
  }
  // A change waits TOSSERWAIT seconds, then gives up and changes nothing.
  WriteConfig("TOSSERWAIT 1\r\n");
  WriteMail();
  const std::vector<std::string> bytes = Bytes();
  HeldJamLock lock(base + ".jhr");
  ASSERT_TRUE(lock.held());
  RunResult r = node.Run();
  EXPECT_EQ(r.status, 75) << r.out << r.err;
  EXPECT_NE(r.out.find("   Waiting for the JAM base's lock " + base + ".jhr...\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "halvek2: Error: The JAM base's lock " + base +
                       ".jhr is still held after 1 s. Aborting...\n");
  EXPECT_EQ(Bytes(), bytes);
}

}  // namespace
}  // namespace halvek::testing
