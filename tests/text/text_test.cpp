// Text and path helpers.
#include "text/text.h"

#include <gtest/gtest.h>

#include <string>

#include "text/address_text.h"

namespace halvek {
namespace {

TEST(TextTest, AddSeparator) {
  // The first element names std::pair so the list has a deducible type; the braced ones convert to
  // it. Empty input still gains a separator.
  for (auto [in, out] : {std::pair{"/net/", "/net/"}, {"/net", "/net/"}, {"", "/"}}) {
    std::string s = in;
    AddSeparator(s);
    EXPECT_EQ(s, out) << in;
  }
}

TEST(TextTest, UpperCaseTouchesOnlyAtoZ) {
  // The space after \x84 ends the hex escape, which would otherwise swallow the A, b and 9. The
  // byte itself must come through unchanged.
  EXPECT_EQ(UpperCase("sysop \x84 Ab9z"), "SYSOP \x84 AB9Z");
  // Whole, however long: a path cut short would name another directory.
  EXPECT_EQ(UpperCase(std::string(300, 'a')), std::string(300, 'A'));
}

TEST(TextTest, ReplaceAll) {
  std::string addr = "2:*/*";
  ReplaceAll(addr, "*", "65535");
  EXPECT_EQ(addr, "2:65535/65535");
  std::string many(30, '*');
  // Thirty stars doubled would make 60 characters, so the limit has to cut the result.
  ReplaceAll(many, "*", "ab", kNameMax);
  EXPECT_EQ(many.size(), 40u);  // cut to the capacity
}

TEST(TextTest, CompletePointAndTrim) {
  for (auto [in, out] : {std::pair{"2:240/1", "2:240/1.0"},
                         {"2:240/1.", "2:240/1.0"},
                         {"2:240/1.5", "2:240/1.5"},
                         {"", ".0"}}) {
    std::string s = in;
    CompletePoint(s);
    EXPECT_EQ(s, out) << in;
  }
  for (auto [in, out] : {std::pair{"   ", ""}, {"  a b  ", "a b"}, {"\ta ", "\ta"}, {"", ""}}) {
    std::string s = in;
    Trim(s);
    EXPECT_EQ(s, out) << in;
  }
}

TEST(TextTest, DecimalTextAndPadTwo) {
  EXPECT_EQ(DecimalText(0), "0");
  EXPECT_EQ(DecimalText(65535), "65535");
  EXPECT_EQ(DecimalText(-12), "-12");
  EXPECT_EQ(PadTwo("7", '0'), "07");
  EXPECT_EQ(PadTwo("12", '0'), "12");
  // Empty text stays empty and is not padded to 00.
  EXPECT_EQ(PadTwo("", '0'), "");
}

TEST(TextTest, AddressText) {
  EXPECT_EQ(ZoneNetNode(2, 240, 5), "2:240/5");
  // A point of zero is still written out.
  EXPECT_EQ(FullAddress(2, 240, 5, 0), "2:240/5.0");
  EXPECT_EQ(FullAddress(65535, 65535, 65535, 65535), "65535:65535/65535.65535");
  // Four parts take three separators, used in order, one in each gap.
  EXPECT_EQ(JoinAddress({"1", "*", "*", "0"}, ":/."), "1:*/*.0");
}

}  // namespace
}  // namespace halvek
