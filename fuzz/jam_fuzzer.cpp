// libFuzzer target: see tests/support/fuzz_targets.h (JamBase).
#include <cstddef>
#include <cstdint>

#include "support/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  halvek::testing::fuzz::Require(halvek::testing::fuzz::JamBase(data, size));
  return 0;
}
