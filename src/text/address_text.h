// FidoNet addresses, zone:net/node.point with every word an unsigned 16-bit
// value: read from the texts that carry them (the rules, this system's
// addresses, control lines) and written as text, each word in decimal as
// its unsigned value (a stored 65535 reads "65535") but in a MSGID value.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace halvek {

// zone, net, node, point; 65535 in a rule pattern is any value. Packed as the
// records of ROUTE.BIN that hold it (route/route_bin.cpp).
#pragma pack(push, 1)
struct FidoAddress {
  uint16_t zone;
  uint16_t net;
  uint16_t node;
  uint16_t point;
};
#pragma pack(pop)
static_assert(sizeof(FidoAddress) == 8);

constexpr bool operator==(const FidoAddress& a, const FidoAddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

constexpr uint16_t kAnyValue = 65535;
constexpr FidoAddress kAnyAddress{kAnyValue, kAnyValue, kAnyValue, kAnyValue};

// The forms a whole address is read in.
enum class AddressForm {
  // The address of a rule field (ROUTE.HV): "*" alone (any address), or
  // zone:net/node with an optional "." and point, each part "*" (65535, any
  // value) or decimal digits of a value up to 65535; a mix such as "2*" is
  // refused. A missing point, or "." alone, is point 0.
  kPattern,
  // One system's address as a node names its own (MAINAKA, AKA):
  // zone:net/node with an optional ".point" and "@domain", each part decimal
  // digits of a value up to 65535, the zone at least 1, and no blank or "*"
  // anywhere. The domain is no part of the words.
  kSystem,
};

// The words of `text` read whole as an address of `form`; none when it is
// no such address.
std::optional<FidoAddress> ReadAddress(std::string_view text, AddressForm form);

// True when `text` is one system's address (AddressForm::kSystem).
inline bool IsSystemAddress(std::string_view text) {
  return ReadAddress(text, AddressForm::kSystem).has_value();
}

// The zone of an address as this system's configuration writes it,
// "zone:...": the decimal digits before its first ':', a value up to 65535.
// None when they are missing, hold another byte or stand for more; what
// follows the ':' is not looked at.
std::optional<uint16_t> LeadingZone(std::string_view text);

// The zone and net of an address written "zone:net/...": the digits before
// the first ':' and those between it and the next '/', as LeadingZone reads
// a zone. False when either is no such number; what follows the '/' is not
// looked at.
bool LeadingZoneNet(std::string_view text, uint16_t* zone, uint16_t* net);

// A number as a control line holds it (TOPT, FMPT, and the zone of an
// address in INTL, MSGID or REPLYTO), read as a tosser reads it: leading
// blanks are skipped, a sign may follow; anything else than digits behind
// it, no digit at all or a value out of the range of a 32-bit number gives
// 0. The value is taken modulo 65536 ("-1" is 65535).
uint16_t ControlLineNumber(std::string_view text);

// The zone of an address in a control line: the ControlLineNumber of the
// text before its first ':'; a text without a ':' gives no zone, 0.
uint16_t ControlLineZone(std::string_view text);

// The parts of an address with a separator of `separators` in front of each
// but the first ("2" ":" "240" "/" "5"), written into one string.
std::string JoinAddress(std::initializer_list<std::string_view> parts, std::string_view separators);

// "zone:net/node".
std::string ZoneNetNode(uint16_t zone, uint16_t net, uint16_t node);

// "zone:net/node.point", the point always written (".0" included).
std::string FullAddress(uint16_t zone, uint16_t net, uint16_t node, uint16_t point);

inline std::string FullAddress(const FidoAddress& a) {
  return FullAddress(a.zone, a.net, a.node, a.point);
}

// A rule's address as the rule check lists it: zone:net/node.point with "*"
// for a part of 65535 (any value), the point always written; "*" alone
// when every part is any value.
std::string PatternText(const FidoAddress& a);

// The address of a MSGID value. Its words are read as signed 16-bit numbers
// (65535 is -1, 32768 is -32768): the zone and ":" only when the zone is
// above 0, net "/" node, "." and the point when the point is above 0 or a
// domain follows, then "@domain"; cut to kTextMax bytes.
std::string MsgIdAddress(uint16_t zone, uint16_t net, uint16_t node, uint16_t point,
                         std::string_view domain);

}  // namespace halvek
