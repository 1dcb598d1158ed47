// The control-line operations on tables of texts. Every text is loaded as
// ReadMessage leaves it: up to its first NUL, what a longer text left behind.
#include "msg/kludge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "msg/msg_fixture.h"

namespace halvek {
namespace {

using namespace std::string_literals;
using testing::KeepsInvariant;
using testing::LoadRaw;

// "\x01" + rest. Written as an append: GCC 12 at -O3 takes the insert at the
// front that `const char* + std::string&&` makes for an overlapping memcpy
// and fails the build with a false -Wrestrict warning.
std::string ControlLine(std::string_view head, std::string rest) {
  std::string line(head);
  return line.append(rest);
}

struct FindCase {
  const char* name;
  std::string text;
  std::string keyword;
  std::string value;
};
// Cases are shown by name in test listings.
void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

class KludgeFindTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(KludgeFindTest, Value) {
  static MsgText t = [] {
    MsgText m;
    EXPECT_TRUE(AllocateText(m).ok());
    return m;
  }();
  const FindCase& c = GetParam();
  LoadRaw(t, c.text);
  EXPECT_EQ(FindKludge(t, c.keyword), c.value);
}

const std::string kLong300(300, 'x');

INSTANTIATE_TEST_SUITE_P(
    Lines, KludgeFindTest,
    ::testing::Values(
        FindCase{"LastOfTwoWins", "\x01INTL 2:240/5 1:105/42\r\x01INTL 3:1/2 4:5/6\rHi\r\0"s,
                 "INTL", "3:1/2 4:5/6"},
        FindCase{"NoneIsEmpty", "\x01TOPT 3\rHello\r\0"s, "INTL", ""},
        FindCase{"Value", "\x01TOPT 3\r", "TOPT", "3"},
        FindCase{"KeywordIsAPrefix", "\x01TOPTX 7\r", "TOPT", "7"},
        FindCase{"CaseCounts", "\x01INTL 2:240/5 1:105/42\r", "intl", ""},
        FindCase{"InTheMiddleOfALine", "Hello \x01INTL 2:1/1 2:1/2\rbody", "INTL", "2:1/1 2:1/2"},
        FindCase{"AtTheEndWithoutCr", "body\r\001FLAGS DIR IMM", "FLAGS", "DIR IMM"},
        FindCase{"NoBlankHasNoValue", "\x01TOPT 3\r\x01TOPT\r", "TOPT", ""},
        FindCase{"ValueAfterTheFirstBlank", "\x01Via 2:240/5 Halvek V0.93\xE1\r",
                 "Via 2:240/5 Halvek", "2:240/5 Halvek V0.93\xE1"},
        FindCase{"ValueKeepsBlanks", "\x01TOPT  3 \r", "TOPT", " 3 "},
        FindCase{"EmptyText", "", "INTL", ""},
        // An overlong line does not swallow the line behind it; its value
        // is cut to 255 bytes.
        FindCase{"LongLineEndsAtItsCr", "\x01TOPT " + kLong300 + "\r\001FMPT 4\r", "FMPT", "4"},
        FindCase{"LongValueIsCut", "\x01TOPT " + kLong300 + "\r", "TOPT", std::string(255, 'x')},
        FindCase{"BlankBehindByte255", "\x01X" + kLong300 + " v\r", "X", "v"},
        // The text ends at its first NUL: nothing behind it is searched,
        // and a last line without its CR ends at the NUL.
        FindCase{"BehindANul", "\x01TOPT 1\r\0\x01TOPT 2\r"s, "TOPT", "1"},
        FindCase{"LastLineEndsAtTheNul", "Hello\r\001FLAGS DIR\0rest"s, "FLAGS", "DIR"},
        // A 0x01 inside a control line does not start another one.
        FindCase{"SohInsideALine", "\001FOO \x01TOPT 9\r", "TOPT", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Several keywords in one pass give what each gives alone, whether they
// share first bytes, one is empty (it begins every line) or there are more
// than the pass sorts by first byte.
TEST(KludgeFindManyTest, EachValueAsFoundAlone) {
  MsgText t;
  ASSERT_TRUE(AllocateText(t).ok());
  LoadRaw(t,
          "\x01INTL 2:1/1 2:1/2\r\x01TOPT 3\r\x01TID: x 1\r\001FMPT 4\rHi\r\x01\r"
          "\x01MSGID: 2:1/2 1\r\001FLAGS IMM\r\x01Via 2:1/1 y\r"s);
  const std::vector<std::string_view> keywords = {"TOPT",   "TID:", "INTL",  "",    "FMPT",
                                                  "MSGID:", "T",    "FLAGS", "Via", "REPLY:"};
  for (size_t n : {size_t{1}, size_t{3}, size_t{8}, keywords.size()}) {
    SCOPED_TRACE(n);
    std::vector<std::string_view> values(n);
    FindKludges(TextBytes(t), std::span(keywords).first(n), values);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(values[i], FindKludge(t, keywords[i])) << keywords[i];
  }
}

// IMM counts as a word of any FLAGS line, however long, and not in a line
// that only begins like one; the values stay those of the last lines.
TEST(KludgeFindManyTest, WordInAnyLineOfItsKeyword) {
  MsgText t;
  ASSERT_TRUE(AllocateText(t).ok());
  struct Case {
    std::string text;
    bool found;
  } cases[] = {
      {"\001FLAGS IMM\r\001FLAGS DIR\r", true},
      {"\001FLAGS DIR\r\001FLAGS KFS IMM\r", true},
      {"\001FLAGS " + kLong300 + " IMM\r", true},
      {"\001FLAGS XIMMY IMM2 imm\r\x01IMM IMM\r\x01INTL IMM\r", false},
      {"\001FLAGSIMM\rIMM\r", false},
      {"\001FLAGSX IMM\r\001FLAGS\tIMM\r\001FLAGS\r", false},
      {"", false},
  };
  const std::string_view keywords[] = {"INTL", kFlagsPrefix};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LoadRaw(t, c.text);
    std::string_view values[2];
    KludgeWord word{.keyword = 1, .word = "IMM"};
    FindKludges(TextBytes(t), keywords, values, &word);
    EXPECT_EQ(word.found, c.found);
    EXPECT_EQ(values[1], FindKludge(t, kFlagsPrefix));
  }
}

enum class Op {
  kInsertFirst,
  kInsertAfter,
  kAppend,
  kRemove,
  kRemoveOwnVia,
  kSetImmediate,
  kClearImmediate
};

struct EditCase {
  const char* name;
  std::string text;
  Op op;
  std::string arg;
  std::string result;
};
// Cases are shown by name in test listings.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class KludgeEditTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(KludgeEditTest, Result) {
  static MsgText t = [] {
    MsgText m;
    EXPECT_TRUE(AllocateText(m).ok());
    return m;
  }();
  const EditCase& c = GetParam();
  LoadRaw(t, c.text);
  switch (c.op) {
    case Op::kInsertFirst:
      ASSERT_TRUE(InsertKludgeFirst(t, c.arg).ok());
      break;
    case Op::kInsertAfter:
      ASSERT_TRUE(InsertAfterKludges(t, c.arg).ok());
      break;
    case Op::kAppend:
      ASSERT_TRUE(AppendText(t, c.arg).ok());
      break;
    case Op::kRemove:
      RemoveKludges(t, c.arg);
      break;
    case Op::kRemoveOwnVia: {
      const std::string_view keyword = c.arg;
      RemoveOwnVias(t, std::span(&keyword, 1));
      break;
    }
    case Op::kSetImmediate:
      ASSERT_TRUE(SetImmediate(t, true).ok());
      break;
    case Op::kClearImmediate:
      ASSERT_TRUE(SetImmediate(t, false).ok());
      break;
  }
  EXPECT_EQ(TextBytes(t), c.result);
  EXPECT_TRUE(KeepsInvariant(t));
}

const std::string kLongLine = "\x01TOPT " + std::string(400, 'y') + "\r";
const std::string kLongFlags = "\001FLAGS " + std::string(300, 'f') + " DIR\r";

INSTANTIATE_TEST_SUITE_P(
    Edits, KludgeEditTest,
    ::testing::Values(
        // InsertKludgeFirst
        EditCase{"FirstBeforeText", "\x01INTL 2:1/1 2:1/2\rHi\r\0"s, Op::kInsertFirst, "TOPT 3",
                 "\x01TOPT 3\r\x01INTL 2:1/1 2:1/2\rHi\r"},
        EditCase{"FirstIntoEmpty", "", Op::kInsertFirst, "PID: x", "\x01PID: x\r"},
        EditCase{"FirstCutsLineTo253", "Hi", Op::kInsertFirst, std::string(300, 'a'),
                 ControlLine("\x01", std::string(253, 'a')) + "\rHi"},
        EditCase{"FirstDropsBehindNul", "ab\0cd"s, Op::kInsertFirst, "X", "\x01X\rab"},
        // InsertAfterKludges
        EditCase{"AfterThreeLines", "\001A 1\r\001B 2\r\001C 3\r\nBody\r\0"s, Op::kInsertAfter,
                 "NEW\r", "\001A 1\r\001B 2\r\001C 3\rNEW\r\nBody\r"},
        EditCase{"AfterNothingGoesFirst", "Body \001A 1\r", Op::kInsertAfter, "NEW\r",
                 "NEW\rBody \001A 1\r"},
        EditCase{"AfterLeadingLineWithoutCr", "\001A 1\r\001B 2", Op::kInsertAfter, "NEW",
                 "\001A 1\r\001B 2NEW"},
        EditCase{"AfterLongLeadingLine", kLongLine + "Body", Op::kInsertAfter, "NEW",
                 kLongLine + "NEWBody"},
        EditCase{"AfterIntoEmpty", "", Op::kInsertAfter, "NEW", "NEW"},
        EditCase{"AfterStopsAtNul", "\001A 1\0\r\001B 2\rBody"s, Op::kInsertAfter, "NEW",
                 "\001A 1NEW"},
        // AppendText
        EditCase{"AppendBeforeFileNul", "Body\r\0"s, Op::kAppend, "\r\x01Via x\r",
                 "Body\r\r\x01Via x\r"},
        EditCase{"AppendDropsBehindNul", "ab\0cd\0"s, Op::kAppend, "X", "abX"},
        EditCase{"AppendRawNulEndsText", "ab", Op::kAppend, "c\0d"s, "abc"},
        // RemoveKludges
        EditCase{"RemoveEveryPid", "\x01PID: a\r\x01MSGID: 1\rHi\r\n\x01PID: b\rBye\r\n\0"s,
                 Op::kRemove, "PID:", "\x01MSGID: 1\rHi\r\nBye\r\n"},
        EditCase{"RemoveBothIntl", "\x01INTL 1:1/1 1:1/2\r\x01INTL 2:2/2 2:2/3\rX", Op::kRemove,
                 "INTL", "X"},
        EditCase{"RemoveByPrefix", "\x01TOPTX 7\r\x01TOP 1\rX", Op::kRemove, "TOPT",
                 "\x01TOP 1\rX"},
        EditCase{"RemoveIsCaseSensitive", "\x01PID: a\rX", Op::kRemove, "pid:", "\x01PID: a\rX"},
        EditCase{"RemoveLastLineWithoutCr", "X\r\x01PID: a", Op::kRemove, "PID:", "X\r"},
        EditCase{"KeepLastLineWithoutCr", "X\r\x01PID: a", Op::kRemove, "TOPT", "X\r\x01PID: a"},
        EditCase{"RemoveLongLineWhole", "A" + kLongLine + "\001FMPT 1\rB", Op::kRemove, "TOPT",
                 "A\001FMPT 1\rB"},
        EditCase{"KeepLongLineWhole", "A" + kLongLine + "\001FMPT 1\rB", Op::kRemove, "FMPT",
                 "A" + kLongLine + "B"},
        EditCase{"RemoveDropsBehindNul", "\x01PID: a\rab\0\001A\rcd"s, Op::kRemove, "PID:", "ab"},
        EditCase{"RemoveNothingStillCuts", "ab\0"s, Op::kRemove, "PID:", "ab"},
        // RemoveOwnVias: the line, and the CR in front where it makes an
        // empty line; a CR that ends a line of the text stays.
        EditCase{"OwnViaWithItsEmptyLine",
                 "Hi\r\r\x01V me\r\x01V other\r\r\r\x01V me\rX\r\x01V me\r\x01V me",
                 Op::kRemoveOwnVia, "V me", "Hi\r\x01V other\r\rX\r"},
        EditCase{"OwnViaFirstWithItsEmptyLine", "\r\x01V me\rHi", Op::kRemoveOwnVia, "V me", "Hi"},
        // SetImmediate: the words of every FLAGS line, each once, in one line
        // at the start; IMM once or not at all.
        EditCase{"MarkIntoNoFlags", "Hi\r", Op::kSetImmediate, "", "\001FLAGS IMM\rHi\r"},
        EditCase{"MarkJoinsLines", "\001A 1\r\001FLAGS KFS\rHi\r\001FLAGS DIR", Op::kSetImmediate,
                 "", "\001FLAGS KFS DIR IMM\r\001A 1\rHi\r"},
        EditCase{"MarkKeepsFirstImmOnce", "\001FLAGS A IMM B\r\001FLAGS IMM A  C \rX",
                 Op::kSetImmediate, "", "\001FLAGS A IMM B C\rX"},
        EditCase{"MarkWholeWordsOnly", "\001FLAGS XIMMY imm IMM2\rX", Op::kSetImmediate, "",
                 "\001FLAGS XIMMY imm IMM2 IMM\rX"},
        EditCase{"MarkLongLineWhole", "X" + kLongFlags, Op::kSetImmediate, "",
                 kLongFlags.substr(0, kLongFlags.size() - 1) + " IMM\rX"},
        EditCase{"ClearEveryImm", "\001FLAGS IMM IMM\r\001FLAGS DIR IMM\rX", Op::kClearImmediate,
                 "", "\001FLAGS DIR\rX"},
        // A line that only begins like a FLAGS line is kept byte for byte.
        EditCase{
            "ClearKeepsOtherLines",
            "\001FLAGS IMM KFS\r\001FLAGSX KFS\r\001FLAG DIR\r\001FLAGS\tIMM\r\001FLAGSX IMM\rX",
            Op::kClearImmediate, "",
            "\001FLAGS KFS\r\001FLAGSX KFS\r\001FLAG DIR\r\001FLAGS\tIMM\r\001FLAGSX IMM\rX"},
        EditCase{"MarkKeepsOtherLines", "\001FLAGS\tDIR\r\001FLAGSX KFS\r\001FLAGS\rHi\r",
                 Op::kSetImmediate, "",
                 "\001FLAGS IMM\r\001FLAGS\tDIR\r\001FLAGSX KFS\r\001FLAGS\rHi\r"},
        EditCase{"ClearLeavesNoEmptyLine", "\001FLAGS  IMM \r\001FLAGS \rX\r\001FLAGS IMM",
                 Op::kClearImmediate, "", "X\r"},
        EditCase{"ClearStopsAtNul", "\001FLAGS IMM\rX\0\001FLAGS DIR\r"s, Op::kClearImmediate, "",
                 "X"}),
    [](const auto& info) { return std::string(info.param.name); });

// The buffer grows with the text: every edit keeps every byte, whatever the
// length, and the invariant holds in the grown buffer.
TEST(KludgeEditGrowth, TextGrowsPastTheBufferAndKeepsEveryByte) {
  MsgText t;
  ASSERT_TRUE(AllocateText(t).ok());
  const std::string line(200, 'L');
  const std::string body = std::string(kTextBufferStart - 100, 'b') + "END";
  LoadRaw(t, ControlLine("\001A 1\r", body));

  ASSERT_TRUE(InsertKludgeFirst(t, line).ok());
  EXPECT_EQ(TextBytes(t), ControlLine("\x01", line) + "\r\001A 1\r" + body);
  EXPECT_GT(t.capacity, kTextBufferStart);
  EXPECT_TRUE(KeepsInvariant(t));

  ASSERT_TRUE(InsertAfterKludges(t, "NEW").ok());
  EXPECT_EQ(TextBytes(t), ControlLine("\x01", line) + "\r\001A 1\rNEW" + body);
  EXPECT_TRUE(KeepsInvariant(t));

  ASSERT_TRUE(AppendText(t, "tail").ok());
  RemoveKludges(t, "A");
  EXPECT_EQ(TextBytes(t), ControlLine("\x01", line) + "\rNEW" + body + "tail");
  EXPECT_TRUE(KeepsInvariant(t));

  // A text of a megabyte that is one control line without a CR.
  LoadRaw(t, ControlLine("\x01", std::string(size_t{1} << 20, 'c')));
  ASSERT_TRUE(InsertAfterKludges(t, "NEW").ok());
  EXPECT_EQ(t.length, (size_t{1} << 20) + 4);
  EXPECT_TRUE(TextBytes(t).ends_with("cNEW"));
  EXPECT_TRUE(KeepsInvariant(t));

  // Many small appends: the buffer grows a few times, not once per append.
  LoadRaw(t, "");
  size_t grown = 0, capacity = t.capacity;
  for (int i = 0; i < 20000; ++i) {
    ASSERT_TRUE(AppendText(t, "0123456789").ok());
    if (t.capacity != capacity) ++grown, capacity = t.capacity;
  }
  EXPECT_EQ(t.length, 200000u);
  EXPECT_LE(grown, 5u);
  EXPECT_TRUE(KeepsInvariant(t));
}

// A text put back over a longer one (the carbon copy restores the message
// so) ends at its first NUL, and the edits see nothing of the longer text.
TEST(SetTextTest, ShorterTextEndsAtItsNul) {
  MsgText t;
  ASSERT_TRUE(AllocateText(t).ok());
  ASSERT_TRUE(SetText(t,
                      "\x01"
                      "A 1\r" +
                          std::string(4000, 's'))
                  .ok());
  ASSERT_TRUE(SetText(t, "ab\0cd"s).ok());
  EXPECT_EQ(TextBytes(t), "ab");
  EXPECT_TRUE(KeepsInvariant(t));
  ASSERT_TRUE(InsertAfterKludges(t, "N").ok());
  RemoveKludges(t, "A");
  EXPECT_EQ(TextBytes(t), "Nab");
  EXPECT_TRUE(KeepsInvariant(t));
}

}  // namespace
}  // namespace halvek
