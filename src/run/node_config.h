// The node as HALVEK.CFG describes it: what ReadConfiguration (config.h)
// fills in once a run.
#pragma once

#include <string>

#include "actions/own_address.h"
#include "platform/tosser_lock.h"
#include "text/charset.h"

namespace halvek {

inline constexpr char kConfigFileName[] = "HALVEK.CFG";

// The node as HALVEK.CFG describes it, filled once by ReadConfiguration.
struct NodeConfig {
  std::string netDir;  // NETDIR as written, whole ('\' read as '/')
  OwnAddresses own;    // MAINAKA and the AKAs
  bool renumberOnExit = false;
  // The charset of messages without a CHRS line, of the log and of a route
  // file that is not UTF-8: the CHARSET entry (`charsetNamed`), code page
  // 437 without one.
  const Charset* charset = nullptr;
  bool charsetNamed = false;
  // TOSSERLOCK: the lock of the tosser that shares the netmail directory,
  // its form and path (taken whole, '\' read as '/'); kNone without one.
  // TOSSERWAIT: how many seconds a run waits for it.
  TosserLockForm tosserLockForm = TosserLockForm::kNone;
  std::string tosserLockPath;
  int tosserWait = 60;
};

// The node's charset as ReadConfiguration resolved it; code page 437 for a
// configuration that was never read.
const Charset& NodeCharset(const NodeConfig& config);

}  // namespace halvek
