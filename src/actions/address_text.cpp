#include "actions/address_text.h"

#include "msg/kludge.h"

namespace halvek {

std::string IntlOrigin(const Envelope& e, std::string_view aka) {
  uint16_t zone = e.origZone;
  if (zone == 0) {
    // MAINAKA as written: digits up to ':' give the zone.
    size_t colon = aka.find(':');
    uint32_t value = 0;
    bool digits = colon != std::string::npos && colon > 0;
    for (size_t i = 0; digits && i < colon; ++i) {
      if (aka[i] < '0' || aka[i] > '9') digits = false;
      else value = value * 10 + static_cast<uint32_t>(aka[i] - '0');
      if (value > 65535) digits = false;
    }
    if (digits) zone = static_cast<uint16_t>(value);
  }
  return ZoneNetNode(zone, e.origNet, e.origNode);
}

Status PutIntlTopt(MsgText& text, const FidoAddress& to, const Envelope& e,
                   std::string_view mainAka) {
  constexpr std::string_view kRouting[] = {"INTL", "TOPT"};
  RemoveKludges(text, kRouting);
  const std::string intl =
      "INTL " + ZoneNetNode(to.zone, to.net, to.node) + " " + IntlOrigin(e, mainAka);
  if (to.point == 0) return InsertKludgeFirst(text, intl);
  const std::string topt = "TOPT " + std::to_string(to.point);
  const std::string_view lines[] = {intl, topt};
  return InsertKludgesFirst(text, lines);
}

}  // namespace halvek
