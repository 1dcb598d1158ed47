/*
 * Builds the INTL and TOPT lines for a new destination and swaps them in for those the text
 * already has.
 */
#include "actions/address_text.h"

#include <cstdint>

#include "msg/kludge.h"
#include "text/text.h"

namespace halvek {

std::string IntlOrigin(const Envelope& e, std::string_view aka) {
  uint16_t zone = e.origZone;
  if (zone == 0) {
    // The address as written: digits up to ':' give the zone.
    const size_t colon = aka.find(':');
    uint32_t value = 0;
    // An `aka` of "2:240/5" gives zone 2; without a colon or a number that fits 16 bits, zone
    // stays 0.
    if (colon != std::string::npos && DigitsValue(aka.substr(0, colon), UINT16_MAX, &value))
      zone = static_cast<uint16_t>(value);
  }
  return ZoneNetNode(zone, e.origNet, e.origNode);
}

Status PutIntlTopt(MsgText& text, const FidoAddress& to, const Envelope& e,
                   std::string_view own) {
  constexpr std::string_view kRouting[] = {"INTL", "TOPT"};
  // TOPT goes even when no new one follows, or the old point number would outlive the
  // readdressing.
  RemoveKludges(text, kRouting);
  const std::string intl =
      "INTL " + ZoneNetNode(to.zone, to.net, to.node) + " " + IntlOrigin(e, own);
  if (to.point == 0) return InsertKludgeFirst(text, intl);
  const std::string topt = "TOPT " + std::to_string(to.point);
  const std::string_view lines[] = {intl, topt};
  return InsertKludgesFirst(text, lines);
}

}  // namespace halvek
