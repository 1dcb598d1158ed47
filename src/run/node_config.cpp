#include "run/node_config.h"

namespace halvek {

const Charset& NodeCharset(const NodeConfig& config) {
  return config.charset != nullptr ? *config.charset : *Charset::Find("CP437");
}

}  // namespace halvek
