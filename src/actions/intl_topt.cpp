#include "actions/intl_topt.h"

#include <cstdint>

#include "msg/kludge.h"

namespace halvek {

std::string IntlOrigin(const Envelope& e, std::string_view aka) {
  uint16_t zone = e.origZone;
  // The address as written: digits up to ':' give the zone.
  if (zone == 0) zone = LeadingZone(aka).value_or(0);
  return ZoneNetNode(zone, e.origNet, e.origNode);
}

Status PutIntlTopt(MsgText& text, const FidoAddress& to, const Envelope& e, std::string_view own) {
  constexpr std::string_view kRouting[] = {"INTL", "TOPT"};
  RemoveKludges(text, kRouting);
  const std::string intl =
      "INTL " + ZoneNetNode(to.zone, to.net, to.node) + " " + IntlOrigin(e, own);
  if (to.point == 0) return InsertKludgeFirst(text, intl);
  const std::string topt = "TOPT " + std::to_string(to.point);
  const std::string_view lines[] = {intl, topt};
  return InsertKludgesFirst(text, lines);
}

}  // namespace halvek
