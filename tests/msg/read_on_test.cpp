// Reading a message whose text runs on past the first read: the buffer grows
// to the file's size and the file is read on. A file another program changes
// meanwhile is told from one read whole, and leaves nothing in the buffer.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "msg/message.h"
#include "msg/msg_fixture.h"
#include "support/memory_env.h"

namespace halvek {
namespace {

using testing::KeepsInvariant;
using testing::MemoryEnv;

// A MemoryEnv in which another program puts `later` in place of the file at
// the `changeAt`-th of its read calls (ReadFileIn, ReadOn and StatRead,
// counted together, from 1). Reading a long message asks: the open with its
// status and the first read (1), its status for the size (2), the read on
// (3), and, for a text without a NUL, its status after the read (4).
class ChangingEnv : public MemoryEnv {
 public:
  IoError ReadFileIn(const Dir& dir, std::string_view name, char* head, size_t headSize, char* buf,
                     size_t max, size_t* got, ReadHandle* file) override {
    read_ = Normal(dir.path() + std::string(name));
    Count(read_);
    return MemoryEnv::ReadFileIn(dir, name, head, headSize, buf, max, got, file);
  }
  // The test reads one file at a time: the one ReadFileIn opened last.
  IoError ReadOn(ReadHandle* file, char* buf, size_t max, size_t* got) override {
    Count(read_);
    return MemoryEnv::ReadOn(file, buf, max, got);
  }
  IoError StatRead(const ReadHandle& file, FileInfo* info) override {
    Count(read_);
    return MemoryEnv::StatRead(file, info);
  }

  int changeAt = 0;
  std::optional<std::string> later;

 private:
  void Count(const std::string& path) {
    if (path.ends_with(".msg") && ++calls_ == changeAt && later) PutFile(path, *later);
  }
  int calls_ = 0;
  std::string read_;
};

std::string Message(const std::string& text) { return std::string(sizeof(MsgHeader), '\0') + text; }

// `n` bytes of text, no NUL among them.
std::string Text(size_t n, char fill) { return std::string(n, fill); }

struct ReadOnCase {
  const char* name;
  std::string file;
  int changeAt;
  std::optional<std::string> later;
  ReadResult found;
  size_t length;  // of the text read, for kMessage
};
void PrintTo(const ReadOnCase& c, std::ostream* os) { *os << c.name; }

class ReadOnTest : public ::testing::TestWithParam<ReadOnCase> {};

TEST_P(ReadOnTest, GrowsTheBufferAndTellsAChangedFile) {
  const ReadOnCase& c = GetParam();
  ChangingEnv env;
  env.MakeDir("/net");
  env.PutFile("/net/2.msg", c.file);
  env.changeAt = c.changeAt;
  env.later = c.later;
  Env::Dir dir;
  ASSERT_EQ(env.OpenDir("/net/", &dir), 0);
  WorkingCopy copy;
  ASSERT_TRUE(AllocateText(copy.text).ok());
  ASSERT_LT(copy.text.capacity, c.file.size() - sizeof(MsgHeader)) << "the text must run on";

  ReadResult found = ReadResult::kGone;
  ASSERT_TRUE(ReadMessage(env, dir, "/net/", "2.msg", "2:240/5", {}, copy, &found).ok());
  EXPECT_EQ(found, c.found);
  EXPECT_TRUE(KeepsInvariant(copy.text));
  if (c.found == ReadResult::kMessage) {
    EXPECT_EQ(TextBytes(copy.text), std::string_view(c.file).substr(sizeof(MsgHeader), c.length));
  } else {
    EXPECT_EQ(copy.text.length, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadOnTest,
    ::testing::Values(ReadOnCase{"nul_behind_the_first_read",
                                 Message(Text(80'000, 'a') + '\0' + Text(20'000, 'b')), 0,
                                 std::nullopt, ReadResult::kMessage, 80'000},
                      ReadOnCase{"no_nul_to_the_end", Message(Text(100'000, 'a')), 0, std::nullopt,
                                 ReadResult::kMessage, 100'000},
                      // Finished meanwhile, its NUL written: the size it had at the open
                      // tells that the bytes read are no one message.
                      ReadOnCase{"grows_while_read_on", Message(Text(100'000, 'a')), 3,
                                 Message(Text(110'000, 'a') + '\0' + Text(9'999, 'b')),
                                 ReadResult::kChanging, 0},
                      ReadOnCase{"shrinks_while_read_on", Message(Text(100'000, 'a')), 3,
                                 Message(Text(89'999, 'a') + '\0'), ReadResult::kChanging, 0},
                      ReadOnCase{"rewritten_after_the_read", Message(Text(100'000, 'a')), 4,
                                 Message(Text(100'000, 'c')), ReadResult::kChanging, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvek
