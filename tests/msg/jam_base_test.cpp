// A JAM base on the real file system in a scratch directory: read and
// counted, refused when damaged, changed under its lock, left readable by a
// change stopped at any of its writes, and locked against a tosser's lock
// on the first byte of .jhr.
#include "msg/jam_base.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "msg/jam_codec.h"
#include "msg/jam_crc.h"
#include "msg/jam_records.h"
#include "platform/fault_env.h"
#include "support/jam_fixture.h"
#include "support/node.h"
#include "support/scratch.h"

namespace halvek::testing {
namespace {

class JamBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.path();
    base_ = dir_ + "netmail";
    WriteJamBase(base_, kThreeJamMails);
  }
  // The base opened afresh, as another reader sees it.
  void Reopen(JamBase* jam) { ASSERT_TRUE(jam->Open(dir_, "netmail").ok()); }

  ScratchDir scratch_;
  std::string dir_, base_;
};

TEST_F(JamBaseTest, OpenReadsHeadersTextsAndCounts) {
  // A fourth index entry points at no header.
  WriteFile(base_ + ".jdx", ReadFile(base_ + ".jdx") + std::string(8, '\xff'));
  JamBase jam(*DefaultEnv());
  Reopen(&jam);
  const JamCounts counts = jam.Counts();
  EXPECT_EQ(counts.entries, 4u);
  EXPECT_EQ(counts.active, 2u);
  EXPECT_EQ(counts.deleted, 2u);
  EXPECT_EQ(jam.endNumber(), 5u);
  ASSERT_NE(jam.Header(2), nullptr);
  EXPECT_EQ(*jam.Header(2)->Find(jam::field::kReceiverName), "Olga Node");
  EXPECT_EQ(jam.Header(4), nullptr);
  EXPECT_EQ(jam.Header(0), nullptr);
  std::string text;
  ASSERT_TRUE(jam.ReadText(2, &text).ok());
  EXPECT_EQ(text, "Second text.\r");
  EXPECT_EQ(jam.ReadText(4, &text).error(), ENOENT);
}

TEST_F(JamBaseTest, DamagedBaseIsRefusedNamingTheFile) {
  const std::string jhr = ReadFile(base_ + ".jhr");
  const std::string jdx = ReadFile(base_ + ".jdx");
  const std::string jdt = ReadFile(base_ + ".jdt");
  struct Case {
    const char* what;
    const char* file;  // the one written, and the one the failure names
    std::string bytes;
    int error;
  };
  std::string badSignature = jhr;
  badSignature[jam::kBaseHeaderSize] = 'X';
  std::string beyond = jdx;
  const uint32_t far = static_cast<uint32_t>(jhr.size() + 100);
  std::memcpy(beyond.data() + 4, &far, 4);
  const Case cases[] = {
      {"base header cut", ".jhr", jhr.substr(0, 1000), EBADMSG},
      {"header without signature", ".jhr", badSignature, EBADMSG},
      {"index record cut", ".jdx", jdx.substr(0, jdx.size() - 3), EBADMSG},
      {"index beyond .jhr", ".jdx", beyond, EBADMSG},
      {"text beyond .jdt", ".jdt", jdt.substr(0, 5), EBADMSG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteJamBase(base_, kThreeJamMails);
    WriteFile(base_ + c.file, c.bytes);
    JamBase jam(*DefaultEnv());
    Status s = jam.Open(dir_, "netmail");
    EXPECT_EQ(s.error(), c.error);
    EXPECT_NE(
        s.path().find(std::string("netmail") + (c.file == std::string(".jdt") ? ".jhr" : c.file)),
        std::string::npos)
        << s.ToString();
  }
  WriteJamBase(base_, kThreeJamMails);
  ASSERT_EQ(::unlink((base_ + ".jdt").c_str()), 0);
  JamBase jam(*DefaultEnv());
  Status s = jam.Open(dir_, "netmail");
  EXPECT_EQ(s.error(), ENOENT);
  EXPECT_NE(s.path().find("netmail.jdt"), std::string::npos);
}

TEST_F(JamBaseTest, ChangesNeedTheLock) {
  JamBase jam(*DefaultEnv());
  Reopen(&jam);
  const std::string before = ReadFile(base_ + ".jhr");
  EXPECT_EQ(jam.SetAttributes(1, jam::attr::kLocal, 0).error(), ENOLCK);
  EXPECT_EQ(jam.Delete(1).error(), ENOLCK);
  EXPECT_EQ(ReadFile(base_ + ".jhr"), before);
  ASSERT_TRUE(jam.Lock().ok());
  EXPECT_EQ(jam.SetAttributes(9, jam::attr::kLocal, 0).error(), ENOENT);
  jam.Unlock();
  EXPECT_EQ(jam.SetAttributes(1, jam::attr::kLocal, 0).error(), ENOLCK);
}

// The offset of message `number`'s header, from .jdx.
uint32_t HeaderOffset(const std::string& base, uint32_t number) {
  uint32_t offset;
  std::memcpy(&offset, ReadFile(base + ".jdx").data() + (number - 1) * 8 + 4, 4);
  return offset;
}

TEST_F(JamBaseTest, EachChangeReadsBackAndCounts) {
  JamBase jam(*DefaultEnv());
  Reopen(&jam);
  ASSERT_TRUE(jam.Lock().ok());
  uint32_t mod = jam.baseHeader().modCounter;
  JamBase reader(*DefaultEnv());
  auto checkBase = [&](const char* step) {
    SCOPED_TRACE(step);
    Reopen(&reader);
    EXPECT_EQ(reader.baseHeader().modCounter, ++mod);
    EXPECT_EQ(reader.baseHeader().activeMsgs, reader.Counts().active);
  };

  // Readdressed: Sent cleared, Local set, and a receiver of the same length
  // rewritten in place.
  ASSERT_TRUE(jam.SetAttributes(1, jam::attr::kLocal, jam::attr::kSent).ok());
  checkBase("attributes");
  EXPECT_EQ(reader.Header(1)->fixed.attribute,
            jam::attr::kTypeNet | jam::attr::kPrivate | jam::attr::kLocal);

  const uint32_t at1 = HeaderOffset(base_, 1);
  JamMessageHeader h = *jam.Header(1);
  h.subfields[1].data = "Sysip";
  ASSERT_TRUE(jam.RewriteHeader(1, h).ok());
  checkBase("same length");
  EXPECT_EQ(HeaderOffset(base_, 1), at1);
  EXPECT_EQ(*reader.Header(1)->Find(jam::field::kReceiverName), "Sysip");

  // Shorter: in place, zeros up to the next header.
  const uint32_t at2 = HeaderOffset(base_, 2);
  h.subfields.pop_back();
  ASSERT_TRUE(jam.RewriteHeader(1, h).ok());
  checkBase("shorter");
  EXPECT_EQ(HeaderOffset(base_, 1), at1);
  EXPECT_EQ(reader.Header(1)->Find(jam::field::kDAddress), nullptr);
  const std::string jhr = ReadFile(base_ + ".jhr");
  const uint64_t end1 = at1 + JamStoredSize(h);
  EXPECT_EQ(jhr.substr(end1, at2 - end1), std::string(at2 - end1, '\0'));
  EXPECT_EQ(*reader.Header(2)->Find(jam::field::kReceiverName), "Olga Node");

  // Longer: appended, the index pointing at it; the old copy deleted with
  // TxtLen 0 and its subfields zeroed; the text stays.
  const uint64_t jhrSize = jhr.size();
  h.subfields.push_back({jam::field::kDAddress, 0, "2:240/99"});
  h.subfields.push_back({jam::field::kTrace, 0, "20261116100000 2:240/5"});
  ASSERT_TRUE(jam.RewriteHeader(1, h).ok());
  checkBase("longer");
  EXPECT_EQ(HeaderOffset(base_, 1), jhrSize);
  EXPECT_EQ(*reader.Header(1)->Find(jam::field::kTrace), "20261116100000 2:240/5");
  EXPECT_EQ(
      JamNameCrc("Sysip"), 0u + [&] {
        uint32_t crc;
        std::memcpy(&crc, ReadFile(base_ + ".jdx").data(), 4);
        return crc;
      }());
  const std::string grown = ReadFile(base_ + ".jhr");
  // The zeroed subfields need not parse: only the fixed part is read.
  JamFixedHeader old;
  std::memcpy(&old, grown.data() + at1, sizeof old);
  EXPECT_TRUE(old.attribute & jam::attr::kDeleted);
  EXPECT_EQ(old.txtLen, 0u);
  EXPECT_EQ(jam::kFixedHeaderSize + old.subfieldLen, end1 - at1);
  EXPECT_EQ(grown.substr(at1 + jam::kFixedHeaderSize, old.subfieldLen),
            std::string(old.subfieldLen, '\0'));
  std::string text;
  ASSERT_TRUE(reader.ReadText(1, &text).ok());
  EXPECT_EQ(text, "First text.\r");
  EXPECT_EQ(reader.Counts().active, 2u);

  ASSERT_TRUE(jam.Delete(2).ok());
  checkBase("delete");
  ASSERT_NE(reader.Header(2), nullptr);
  EXPECT_TRUE(reader.Header(2)->fixed.attribute & jam::attr::kDeleted);
  EXPECT_EQ(HeaderOffset(base_, 2), at2);
  JamParsed<JamMessageHeader> deleted = ParseJamMessageHeader(ReadFile(base_ + ".jhr"), at2, 1000);
  ASSERT_TRUE(deleted.ok());
  EXPECT_TRUE(deleted.value.fixed.attribute & jam::attr::kDeleted);
  EXPECT_EQ(reader.Counts().active, 1u);

  uint32_t number = 0;
  ASSERT_TRUE(jam.Append(JamHeaderTo("Olga Node", jam::attr::kTypeNet | jam::attr::kLocal),
                         "New.\r", &number)
                  .ok());
  checkBase("append");
  EXPECT_EQ(number, 4u);
  ASSERT_NE(reader.Header(4), nullptr);
  EXPECT_EQ(reader.Header(4)->fixed.messageNumber, 4u);
  ASSERT_TRUE(reader.ReadText(4, &text).ok());
  EXPECT_EQ(text, "New.\r");
  EXPECT_EQ(reader.Counts().active, 2u);
}

// What another reader sees of message `number`: its receiver and text, or
// "none".
std::string Seen(JamBase& jam, uint32_t number) {
  const JamMessageHeader* h = jam.Header(number);
  if (h == nullptr || (h->fixed.attribute & jam::attr::kDeleted)) return "none";
  std::string text;
  if (!jam.ReadText(number, &text).ok()) return "unreadable";
  const std::string* to = h->Find(jam::field::kReceiverName);
  return (to ? *to : "?") + ":" + text;
}

// Every change stopped at each of its writes in turn (as a kill there
// would) leaves a base that opens, its other messages as they were and the
// changed one as before or after.
TEST_F(JamBaseTest, ChangeStoppedAtAnyWriteLeavesTheBaseReadable) {
  struct Change {
    const char* what;
    uint32_t number;
    std::function<Status(JamBase&)> make;
  };
  const std::vector<Change> changes = {
      {"grown header", 1,
       [](JamBase& jam) {
         JamMessageHeader h = *jam.Header(1);
         h.subfields[1].data = "A Much Longer Receiver";
         return jam.RewriteHeader(1, h);
       }},
      {"delete", 2, [](JamBase& jam) { return jam.Delete(2); }},
      {"attributes", 1,
       [](JamBase& jam) { return jam.SetAttributes(1, jam::attr::kLocal, jam::attr::kSent); }},
      {"append", 4,
       [](JamBase& jam) {
         uint32_t n;
         return jam.Append(JamHeaderTo("Olga Node", jam::attr::kLocal), "Fresh.\r", &n);
       }},
  };
  for (const Change& c : changes) {
    for (size_t k = 1;; ++k) {
      SCOPED_TRACE(std::string(c.what) + ", stopped at call " + std::to_string(k));
      WriteJamBase(base_, kThreeJamMails);
      JamBase plain(*DefaultEnv());
      Reopen(&plain);
      const std::string before[] = {Seen(plain, 1), Seen(plain, 2), Seen(plain, 4)};
      FaultEnv faults(*DefaultEnv());
      JamBase jam(faults);
      ASSERT_TRUE(jam.Open(dir_, "netmail").ok());
      ASSERT_TRUE(jam.Lock().ok());
      faults.Arm(k, FaultKind::kError, EIO);
      const Status s = c.make(jam);
      const bool stopped = faults.fired();
      EXPECT_EQ(s.ok(), !stopped) << s.ToString();
      jam.Close();
      JamBase after(*DefaultEnv());
      Reopen(&after);
      JamBase done(*DefaultEnv());
      for (uint32_t n : {1u, 2u, 4u}) {
        const std::string seen = Seen(after, n);
        const std::string& was = before[n == 4 ? 2 : n - 1];
        if (n != c.number) {
          EXPECT_EQ(seen, was) << n;
        } else if (seen != was) {
          EXPECT_NE(seen, "unreadable");
        }
      }
      if (!stopped) break;
    }
  }
}

// A change stopped at its last write, the base header's, leaves activemsgs
// as it was; the next change counts both.
TEST_F(JamBaseTest, CountMissedByAStoppedChangeIsMadeGoodByTheNext) {
  FaultEnv faults(*DefaultEnv());
  JamBase jam(faults);
  ASSERT_TRUE(jam.Open(dir_, "netmail").ok());
  ASSERT_TRUE(jam.Lock().ok());
  faults.Arm(2, FaultKind::kError, EIO);  // the attribute, then the base header
  EXPECT_FALSE(jam.Delete(1).ok());
  ASSERT_TRUE(faults.fired());
  EXPECT_EQ(faults.ops().back().path.substr(faults.ops().back().path.size() - 4), ".jhr");
  {
    JamBase reader(*DefaultEnv());
    Reopen(&reader);
    EXPECT_EQ(reader.Counts().active, 1u);
    EXPECT_EQ(reader.baseHeader().activeMsgs, 2u);
  }
  jam.Close();
  JamBase next(*DefaultEnv());
  Reopen(&next);
  ASSERT_TRUE(next.Lock().ok());
  uint32_t n = 0;
  ASSERT_TRUE(next.Append(JamHeaderTo("Olga Node", jam::attr::kLocal), "Fresh.\r", &n).ok());
  next.Close();
  JamBase reader(*DefaultEnv());
  Reopen(&reader);
  EXPECT_EQ(reader.Counts().active, 2u);
  EXPECT_EQ(reader.baseHeader().activeMsgs, 2u);
}

// A child holds a write lock on byte 0 of .jhr, as CrashMail takes it, or
// tries to while this process holds JAM's lock. The child's exit status: 0
// when it got the lock.
class ByteZeroLocker {
 public:
  // Takes the lock and keeps it until Stop; `ready` tells when it holds it.
  explicit ByteZeroLocker(const std::string& jhr, bool hold) {
    int toChild[2], fromChild[2];
    EXPECT_EQ(::pipe(toChild), 0);
    EXPECT_EQ(::pipe(fromChild), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::alarm(10);  // a bound on the child whatever happens
      ::close(toChild[1]);
      ::close(fromChild[0]);
      int fd = ::open(jhr.c_str(), O_RDWR);
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = 0;
      fl.l_len = 1;
      const char got = fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
      (void)!::write(fromChild[1], &got, 1);
      char c;
      if (hold) (void)!::read(toChild[0], &c, 1);
      ::_exit(got == 'y' ? 0 : 1);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    release_ = toChild[1];
    char c = 0;
    EXPECT_EQ(::read(fromChild[0], &c, 1), 1);
    ::close(fromChild[0]);
    got_ = c == 'y';
  }
  ~ByteZeroLocker() { Stop(); }
  bool got() const { return got_; }
  void Stop() {
    if (pid_ <= 0) return;
    ::close(release_);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool got_ = false;
};

TEST_F(JamBaseTest, LockKeepsOutAndWaitsForATossersByteZeroLock) {
  JamBase jam(*DefaultEnv());
  Reopen(&jam);
  {
    ByteZeroLocker tosser(base_ + ".jhr", true);
    ASSERT_TRUE(tosser.got());
    EXPECT_EQ(jam.Lock().error(), EWOULDBLOCK);
  }
  ASSERT_TRUE(jam.Lock().ok());
  // Changes read and write .jhr through the descriptor kept open, so the
  // process's lock stays held through them.
  ASSERT_TRUE(jam.SetAttributes(1, jam::attr::kLocal, 0).ok());
  uint32_t n;
  ASSERT_TRUE(jam.Append(JamHeaderTo("Sysop", jam::attr::kLocal), "x\r", &n).ok());
  EXPECT_FALSE(ByteZeroLocker(base_ + ".jhr", false).got());
  jam.Unlock();
  EXPECT_TRUE(ByteZeroLocker(base_ + ".jhr", false).got());
}

}  // namespace
}  // namespace halvek::testing
