// Which of this system's addresses a message is marked with: on a node in
// several networks, the one of the network the message travels in.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "actions/run_context.h"

namespace halvek {

// The configured address (MAINAKA or an AKA, as written) for a message to
// `zone`:`net`: of the addresses in `zone`, the one in `net`, else the one
// written first; MAINAKA when none is in that zone or the zone is 0 (not
// known). `akas` are the AKA entries in the order written, the first
// `akasBeforeMain` of them written before MAINAKA. No allocation: the
// result is a view of `mainAka` or of an element of `akas`.
std::string_view OwnAddressFor(std::string_view mainAka, std::span<const std::string> akas,
                               size_t akasBeforeMain, uint16_t zone, uint16_t net);

// OwnAddressFor with the addresses of HALVEK.CFG.
inline std::string_view OwnAddress(const RunSetup& st, uint16_t zone, uint16_t net) {
  return OwnAddressFor(st.mainAka, st.akas, st.akasBeforeMain, zone, net);
}

}  // namespace halvek
