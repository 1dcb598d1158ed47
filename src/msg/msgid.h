// The values of new MSGID lines: the address, and a stamp in hexadecimal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "text/address_text.h"

namespace halvek {

// Four and eight lower-case hexadecimal digits.
std::string HexWord(uint16_t w);
std::string HexLong(uint32_t l);
// Seconds since 1970-01-01 of the local date and time `now`.
int32_t UnixTime(const DateTime& now);
// A MSGID value for the address: its text (MsgIdAddress, in address_text.h),
// a blank and a stamp that is unique and growing within the run: above
// `*lastStamp`, the stamp handed out last, which it becomes (0 before the
// first).
std::string NewMsgIdValue(Clock& clock, int32_t* lastStamp, uint16_t zone, uint16_t net,
                          uint16_t node, uint16_t point, std::string_view domain);

}  // namespace halvek
