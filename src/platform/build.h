// What tells the two programs apart, and the version both show.
#pragma once

#include <cstdint>

namespace halvek {

// The behaviours that differ between halvek (those of the 16-bit build) and
// halvek2 (those of the 32-bit build).
struct BuildProfile {
  const char* programName;     // as on the command line and in usage errors
  bool fullPathDisplay;        // renumbering shows and uses the directory as a full path
  bool cutMaskTo79;            // a deletion mask is cut to 79 bytes
  uint16_t renumberTableSize;  // highest message number renumbering handles
};
constexpr BuildProfile kProfile16{"halvek", true, true, 2000};
constexpr BuildProfile kProfile32{"halvek2", false, false, 10240};

// "0.93" and the beta sign, byte 0xE1 of code page 437.
inline constexpr char kVersion[] = "0.93\xE1";

}  // namespace halvek
