// Address texts, time stamps and MSGID values.
#include "msg/msgid.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fakes.h"
#include "text/text.h"

namespace halvek {
namespace {

TEST(UnixTimeTest, DaysSince1970) {
  struct Case {
    DateTime at;
    int32_t seconds;
  };
  // The two dates around the leap day of 2000 lie 11017 and 11016 full days after 1970: 11016 *
  // 86400 plus 45296 seconds for 12:34:56 gives 951827696.
  const Case cases[] = {
      {{1970, 1, 1, 0, 0, 0}, 0},
      {{2000, 3, 1, 0, 0, 0}, 951868800},
      {{2000, 2, 29, 12, 34, 56}, 951827696},
      {{1999, 12, 31, 23, 59, 59}, 946684799},
      {{2024, 12, 31, 23, 59, 59}, 1735689599},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnixTime(c.at), c.seconds) << c.at.year << "-" << c.at.month << "-" << c.at.day;
  }
}

TEST(MsgIdAddressTest, Parts) {
  EXPECT_EQ(MsgIdAddress(2, 240, 5, 0, ""), "2:240/5");
  // A zone of 0 or -1 is left out with its colon, whereas a net of -1 is still written.
  EXPECT_EQ(MsgIdAddress(0, 240, 5, 0, ""), "240/5");
  EXPECT_EQ(MsgIdAddress(2, 240, 5, 7, ""), "2:240/5.7");
  // A point of 0 appears here only because a domain follows it.
  EXPECT_EQ(MsgIdAddress(2, 240, 5, 0, "fidonet"), "2:240/5.0@fidonet");
  EXPECT_EQ(MsgIdAddress(-1, -1, 5, -1, ""), "-1/5");
  EXPECT_EQ(DecimalText(-32768), "-32768");
  EXPECT_EQ(HexWord(10), "000a");
  EXPECT_EQ(HexWord(0xBEEF), "beef");
  EXPECT_EQ(HexLong(0x12AB), "000012ab");
  EXPECT_EQ(HexLong(0x89ABCDEF), "89abcdef");
}

TEST(NewMsgIdValueTest, StampsAreUniqueAndFollowTheClock) {
  struct {
    testing::FixedClock clock;
    int32_t lastMsgIdStamp = 0;
  } run;
  run.clock.now = {2000, 3, 1, 0, 0, 0};
  EXPECT_EQ(NewMsgIdValue(run.clock, &run.lastMsgIdStamp, 2, 240, 5, 0, ""), "2:240/5.0 38bc5d80");
  EXPECT_EQ(NewMsgIdValue(run.clock, &run.lastMsgIdStamp, 2, 240, 5, 0, ""), "2:240/5.0 38bc5d81");
  EXPECT_EQ(NewMsgIdValue(run.clock, &run.lastMsgIdStamp, 2, 240, 5, 3, ""), "2:240/5.3 38bc5d82");
  // The clock passed the last stamp: it is taken again.
  run.clock.now.second = 10;
  EXPECT_EQ(NewMsgIdValue(run.clock, &run.lastMsgIdStamp, 0, 240, 5, 0, ""), "240/5.0 38bc5d8a");
  // The clock went back: the stamps still grow.
  run.clock.now.second = 1;
  EXPECT_EQ(NewMsgIdValue(run.clock, &run.lastMsgIdStamp, -1, -1, 5, -1, ""), "-1/5 38bc5d8b");
  EXPECT_EQ(
      NewMsgIdValue(run.clock, &run.lastMsgIdStamp, 2, 240, 5, 0, "abcdefghijklmnopqrstuvwxyz"),
      "2:240/5.0@abcdefghijklmnopqrstuvwxy 38bc5d8c");
  EXPECT_EQ(run.lastMsgIdStamp, 0x38bc5d8c);
}

TEST(NewMsgIdValueTest, KeepsCountingPast2038) {
  testing::FixedClock clock;
  int32_t stamp = 0;
  // One second past the largest int32_t: held in `stamp` the value is negative, yet it has to
  // count as later than the initial 0 and be followed by 80000001.
  clock.now = {2038, 1, 19, 3, 14, 8};
  EXPECT_EQ(NewMsgIdValue(clock, &stamp, 2, 240, 5, 0, ""), "2:240/5.0 80000000");
  EXPECT_EQ(NewMsgIdValue(clock, &stamp, 2, 240, 5, 0, ""), "2:240/5.0 80000001");
}

}  // namespace
}  // namespace halvek
