#include "actions/own_address.h"

#include <algorithm>
#include <cstdint>

#include "text/address_text.h"

namespace halvek {
std::string_view OwnAddressFor(std::string_view mainAka, std::span<const std::string> akas,
                               size_t akasBeforeMain, uint16_t zone, uint16_t net) {
  if (zone == 0 || akas.empty()) return mainAka;
  akasBeforeMain = std::min(akasBeforeMain, akas.size());
  std::string_view inZone;
  // The addresses in the order written: MAINAKA stands behind the AKAs
  // written before it.
  for (size_t i = 0; i <= akas.size(); ++i) {
    const std::string_view address =
        i == akasBeforeMain ? mainAka : std::string_view(akas[i < akasBeforeMain ? i : i - 1]);
    uint16_t z = 0, n = 0;
    if (!LeadingZoneNet(address, &z, &n) || z != zone) continue;
    if (n == net) return address;
    if (inZone.empty()) inZone = address;
  }
  return inZone.empty() ? mainAka : inZone;
}

}  // namespace halvek
