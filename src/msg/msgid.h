// The values of new MSGID lines: the address, and a stamp in hexadecimal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace halvek {

// The address of a MSGID value, its words as they stand: the zone only when
// above 0, the point when above 0 or a domain follows, then "@domain"; cut
// to kTextMax bytes.
std::string MsgIdAddress(int16_t zone, int16_t net, int16_t node, int16_t point,
                         std::string_view domain);
// Four and eight lower-case hexadecimal digits.
std::string HexWord(uint16_t w);
std::string HexLong(uint32_t l);
// Seconds since 1970-01-01 of the local date and time `now`.
int32_t UnixTime(const DateTime& now);
// A MSGID value for the address: its text, a blank and a stamp that is unique
// and growing within the run: above `*lastStamp`, the stamp handed out last,
// which it becomes (0 before the first).
std::string NewMsgIdValue(Clock& clock, int32_t* lastStamp, int16_t zone, int16_t net,
                          int16_t node, int16_t point, std::string_view domain);

}  // namespace halvek
