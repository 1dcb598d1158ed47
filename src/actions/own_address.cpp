#include "actions/own_address.h"

#include <algorithm>
#include <cstdint>

#include "text/text.h"

namespace halvek {
namespace {

// The decimal number of `text` from `from` up to `end`; false when it is
// empty, holds another byte or exceeds 65535. `from` moves behind `end`.
bool NumberUpTo(std::string_view text, size_t *from, char end,
                uint16_t *value) {
  const size_t stop = text.find(end, *from);
  uint32_t v = 0;
  if (stop == std::string_view::npos ||
      !DigitsValue(text.substr(*from, stop - *from), UINT16_MAX, &v))
    return false;
  *value = static_cast<uint16_t>(v);
  *from = stop + 1;
  return true;
}

// The zone and net of an address "zone:net/...".
bool ZoneAndNet(std::string_view address, uint16_t *zone, uint16_t *net) {
  size_t at = 0;
  return NumberUpTo(address, &at, ':', zone) &&
         NumberUpTo(address, &at, '/', net);
}

} // namespace

std::string_view OwnAddressFor(std::string_view mainAka,
                               std::span<const std::string> akas,
                               size_t akasBeforeMain, uint16_t zone,
                               uint16_t net) {
  if (zone == 0 || akas.empty())
    return mainAka;
  akasBeforeMain = std::min(akasBeforeMain, akas.size());
  std::string_view inZone;
  // The addresses in the order written: MAINAKA stands behind the AKAs
  // written before it.
  for (size_t i = 0; i <= akas.size(); ++i) {
    const std::string_view address =
        i == akasBeforeMain
            ? mainAka
            : std::string_view(akas[i < akasBeforeMain ? i : i - 1]);
    uint16_t z = 0, n = 0;
    if (!ZoneAndNet(address, &z, &n) || z != zone)
      continue;
    if (n == net)
      return address;
    if (inZone.empty())
      inZone = address;
  }
  return inZone.empty() ? mainAka : inZone;
}

} // namespace halvek
