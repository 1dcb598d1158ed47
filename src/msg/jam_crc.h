// The CRC-32 of JAM-001 over a name: the receiver's in .jdx, a user's in
// .jlr. The name's A-Z are taken as a-z (no other byte changes), the
// register starts at ffffffff, the polynomial is edb88320 (reflected), and
// the register is the value, not inverted at the end.
#pragma once

#include <cstdint>
#include <string_view>

namespace halvek {

uint32_t JamNameCrc(std::string_view name);

}  // namespace halvek
