// Charsets: looking them up, converting names, comparing without case.
#include "text/charset.h"

#include <gtest/gtest.h>

namespace halvek {
namespace {

TEST(CharsetTest, FindsConfigAndChrsNames) {
  struct Case {
    const char* name;
    const char* found;  // null: unknown
  } cases[] = {
      {"CP437", "CP437"},
      {"ibmpc", "CP437"},
      {"CP850", "CP850"},
      {"CP866", "CP866"},
      {"+7_FIDO", "CP866"},
      {"CP1251", "CP1251"},
      {"KOI8-R", "KOI8-R"},
      {"ISO-8859-1", "ISO-8859-1"},
      {"LATIN-1", "ISO-8859-1"},
      {"utf-8", "UTF-8"},
      {"LATIN-9", "ISO-8859-15"},
      // Unknown to iconv, not ASCII-compatible, more than one byte a
      // character, or a name that would carry an iconv suffix.
      {"KOI9", nullptr},
      {"UTF-16", nullptr},
      {"EBCDIC-US", nullptr},
      {"SHIFT_JIS", nullptr},
      {"CP866//TRANSLIT", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const Charset* cs = Charset::Find(c.name);
    if (c.found == nullptr) {
      EXPECT_EQ(cs, nullptr) << c.name;
    } else {
      ASSERT_NE(cs, nullptr) << c.name;
      EXPECT_EQ(cs->name(), c.found) << c.name;
      EXPECT_EQ(cs, Charset::Find(c.found)) << "opened once: " << c.name;
    }
  }
}

TEST(CharsetTest, ConvertsBothWays) {
  const Charset& cp437 = *Charset::Find("CP437");
  const Charset& cp866 = *Charset::Find("CP866");
  const Charset& utf8 = *Charset::Find("UTF-8");
  std::string out;
  ASSERT_TRUE(cp437.ToUtf8("J\x81rgen", &out));
  EXPECT_EQ(out, "Jürgen");
  ASSERT_TRUE(cp866.ToUtf8("\x88\xa2\xa0\xad", &out));
  EXPECT_EQ(out, "Иван");
  EXPECT_EQ(cp866.FromUtf8("Иван", 35), "\x88\xa2\xa0\xad");
  // What the charset cannot hold becomes "?", one per character.
  EXPECT_EQ(cp866.FromUtf8("Jürgen €", 35), "J?rgen ?");
  // UTF-8 bytes that are not well-formed map to nothing.
  EXPECT_FALSE(utf8.ToUtf8("J\x81rgen", &out));
  EXPECT_FALSE(Charset::Find("CP1251")->ToUtf8("a\x98", &out));
  EXPECT_FALSE(Charset::Ascii().ToUtf8("\xe9", &out));
  // Cut to the field without a broken character.
  EXPECT_EQ(utf8.FromUtf8("ИванИван", 7), "Ива");
  EXPECT_EQ(cp866.FromUtf8("ИванИван", 5), "\x88\xa2\xa0\xad\x88");
}

TEST(CharsetTest, CutCharactersCountsCharactersNotBytes) {
  EXPECT_EQ(CutCharacters("Иван", 3), "Ива");
  EXPECT_EQ(CutCharacters("aИ€\xF0\x9F\x98\200b", 4), "aИ€\xF0\x9F\x98\x80");
  EXPECT_EQ(CutCharacters("abc", 5), "abc");
  // A stray byte is one character.
  EXPECT_EQ(CutCharacters("\xFF\xD0Иx", 3), "\xFF\xD0И");
  EXPECT_EQ(CharacterCount("aИ€\xF0\x9F\x98\200b"), 5u);
  EXPECT_EQ(CharacterCount("\xFF\xD0"), 2u);
  EXPECT_EQ(CharacterCount(""), 0u);
}

TEST(CharsetTest, SameNameFoldedBeyondAscii) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Jürgen", "JÜRGEN", true},      {"Иван", "ИВАН", true},      {"иван", "Иван", true},
      {"Σοφία", "ΣΟΦΊΑ", true},        {"Jürgen", "Jurgen", false}, {"Иван", "Иванн", false},
      {"sysop", "SYSOP", true},        {"Ärger", "ärger", true},    {"ς", "Σ", true},
      {"\u212Aelvin", "KELVIN", true},  // the Kelvin sign folds to "k"
  };
  for (const Case& c : cases) EXPECT_EQ(SameNameFolded(c.a, c.b), c.same) << c.a << " " << c.b;
  EXPECT_TRUE(IsValidUtf8("Иван"));
  EXPECT_FALSE(IsValidUtf8("\xc0\x80"));      // overlong
  EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(IsValidUtf8("\xd0"));          // cut
}

}  // namespace
}  // namespace halvek
