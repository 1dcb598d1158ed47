#include "actions/address_text.h"

#include "actions/run_context.h"

namespace halvek {

std::string IntlOrigin(const Run& run) {
  const Envelope& e = run.msg.envelope;
  uint16_t zone = e.origZone;
  if (zone == 0) {
    // MAINAKA as written: digits up to ':' give the zone.
    const std::string& aka = run.state.mainAka;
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

}  // namespace halvek
