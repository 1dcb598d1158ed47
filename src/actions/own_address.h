// Which of this system's addresses a message is marked with: on a node in
// several networks, the one of the network the message travels in.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvek {

// The configured address (MAINAKA or an AKA, as written) for a message to
// `zone`:`net`: of the addresses in `zone`, the one in `net`, else the one
// written first; MAINAKA when none is in that zone or the zone is 0 (not
// known). `akas` are the AKA entries in the order written, the first
// `akasBeforeMain` of them written before MAINAKA. No allocation: the
// result is a view of `mainAka` or of an element of `akas`.
std::string_view OwnAddressFor(std::string_view mainAka, std::span<const std::string> akas,
                               size_t akasBeforeMain, uint16_t zone, uint16_t net);

// This system's addresses as HALVEK.CFG names them.
struct OwnAddresses {
  std::string mainAka;  // MAINAKA as written, at most 22 bytes
  // The AKA entries, each as written (at most 22 bytes), in their order,
  // and how many of them stand before the MAINAKA line: the addresses of
  // this system in other networks.
  std::vector<std::string> akas;
  size_t akasBeforeMain = 0;
};

// OwnAddressFor with the addresses of HALVEK.CFG.
inline std::string_view OwnAddress(const OwnAddresses& own, uint16_t zone, uint16_t net) {
  return OwnAddressFor(own.mainAka, own.akas, own.akasBeforeMain, zone, net);
}

}  // namespace halvek
