#include "msg/msgid.h"

#include <algorithm>

#include "text/text.h"

namespace halvek {
namespace {

constexpr size_t kDomainMax = 25;
constexpr size_t kMsgIdAddressMax = 60;

// Division rounding down, also for negative dividends.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::string HexWord(uint16_t w) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(4, '0');
  for (int i = 3; i >= 0; --i) {
    out[static_cast<size_t>(i)] = kDigits[w & 0xF];
    w = static_cast<uint16_t>(w >> 4);
  }
  return out;
}

std::string HexLong(uint32_t l) {
  return HexWord(static_cast<uint16_t>(l >> 16)) + HexWord(static_cast<uint16_t>(l & 0xFFFF));
}

int32_t UnixTime(const DateTime& now) {
  // January and February count as months 13 and 14 of the year before; the
  // day count takes every fourth year as a leap year (right from 1901 to
  // 2099). Worked out in 64 bits and given back as the 32-bit value.
  const int64_t f = now.month < 3 ? 1 : 0;
  const int64_t days = FloorDiv((f * 12 + now.month + 1) * 3060, 100) +
                       FloorDiv((now.year - f) * 36525, 100) + now.day - 719606;
  const int64_t seconds =
      days * 86400 + int64_t{now.hour} * 3600 + int64_t{now.minute} * 60 + now.second;
  return static_cast<int32_t>(static_cast<uint32_t>(seconds));
}

std::string NewMsgIdValue(Clock& clock, int32_t* lastStamp, uint16_t zone, uint16_t net,
                          uint16_t node, uint16_t point, std::string_view domain) {
  domain = domain.substr(0, kDomainMax);
  // The stamp follows the clock and is never handed out twice in a run: a
  // stamp at or below the last one becomes the last one + 1. The stamps are
  // compared as the unsigned seconds they stand for, so the clock keeps
  // counting past January 2038.
  uint32_t stamp = static_cast<uint32_t>(UnixTime(clock.Now()));
  const uint32_t last = static_cast<uint32_t>(*lastStamp);
  if (stamp <= last) stamp = last + 1;
  *lastStamp = static_cast<int32_t>(stamp);

  std::string address = Cut(MsgIdAddress(zone, net, node, point, domain), kMsgIdAddressMax);
  if (point == 0 && domain.empty()) address = Cut(address + ".0", kMsgIdAddressMax);
  return address + " " + HexLong(stamp);
}

}  // namespace halvek
