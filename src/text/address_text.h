// FidoNet addresses written as text: zone:net/node.point, each word in
// decimal as its unsigned 16-bit value (a stored 65535 reads "65535").
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace halvek {

// The parts of an address with a separator of `separators` in front of each
// but the first ("2" ":" "240" "/" "5"), written into one string.
std::string JoinAddress(std::initializer_list<std::string_view> parts,
                        std::string_view separators);

// "zone:net/node".
std::string ZoneNetNode(uint16_t zone, uint16_t net, uint16_t node);

// "zone:net/node.point", the point always written (".0" included).
std::string FullAddress(uint16_t zone, uint16_t net, uint16_t node, uint16_t point);

}  // namespace halvek
