// Address texts of the actions: each word written as its unsigned 16-bit
// decimal value, so a stored 65535 reads "65535".
#pragma once

#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "msg/message.h"
#include "route/route_tables.h"

namespace halvek {

// The words of an address with a separator in front of each but the first
// ("2" ":" "240" "/" "5"), written into one string.
inline std::string AddressWords(std::initializer_list<uint16_t> words, const char* separators) {
  char text[32];
  char* out = text;
  for (uint16_t word : words) {
    if (out != text) *out++ = *separators++;
    out = std::to_chars(out, text + sizeof text, word).ptr;
  }
  return std::string(text, out);
}

// "zone:net/node".
inline std::string ZoneNetNode(uint16_t zone, uint16_t net, uint16_t node) {
  return AddressWords({zone, net, node}, ":/");
}

// "zone:net/node.point", the point always written (".0" included).
inline std::string FullAddress(uint16_t zone, uint16_t net, uint16_t node, uint16_t point) {
  return AddressWords({zone, net, node, point}, ":/.");
}

inline std::string FullAddress(const FidoAddress& a) {
  return FullAddress(a.zone, a.net, a.node, a.point);
}

// The origin part of an INTL line the actions write: "zone:net/node" of the
// Envelope's origin. A message that told no origin zone (no INTL, MSGID or
// REPLYTO line) was written in this system's own zone, so the zone of
// `mainAka` (MAINAKA as written) stands in for 0; zone 0 on the wire would
// send replies nowhere.
std::string IntlOrigin(const Envelope& e, std::string_view mainAka);

// Replaces the INTL and TOPT lines of `text` by those of a message to `to`
// from the origin of `e` (see IntlOrigin); TOPT only for a point. Both go to
// the very start, INTL in front of TOPT. Fails as the edits of kludge.h do.
[[nodiscard]] Status PutIntlTopt(MsgText& text, const FidoAddress& to, const Envelope& e,
                                 std::string_view mainAka);

}  // namespace halvek
