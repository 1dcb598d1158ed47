// HALVEK.CFG: NETDIR, MAINAKA, AKA, MSGRENUM, CHARSET, TOSSERLOCK and
// TOSSERWAIT.
#pragma once

#include <string>
#include <string_view>

#include "route/route_file.h"
#include "run/exit.h"
#include "run/node_config.h"
#include "text/charset.h"

namespace halvek {

struct Run;

// The keywords of HALVEK.CFG.
inline constexpr std::string_view kConfigKeywords[] = {
    "NETDIR", "MAINAKA", "AKA", "MSGRENUM", "CHARSET", "TOSSERLOCK", "TOSSERWAIT"};

// Reads configDir + "HALVEK.CFG" into run.config. When the file cannot be
// opened or holds an entry in error, reports the configuration error
// (ConfigError) and ends the run; one that is there but cannot be read is a
// fatal I/O error. A line that is passed over although it is neither empty
// nor a remark is told to `passedOver` when that is not null (see
// PassedOverFn).
Exit ReadConfiguration(Run& run, const PassedOverFn* passedOver = nullptr);

// A configuration text as read: the node it describes, or the first entry
// in error.
struct ParsedConfiguration {
  // The entries, the charset resolved (code page 437 without a CHARSET
  // entry); those up to the entry in error when there is one.
  NodeConfig config;
  // The text of the configuration error ("Unknown charset in HALVEK.CFG:
  // CHARSET X"); empty when every entry is good.
  std::string error;
};

// The lines of a configuration text `contents`, up to the first entry in
// error; `passedOver` as in ReadConfiguration.
ParsedConfiguration ParseConfiguration(std::string_view contents,
                                       const PassedOverFn* passedOver = nullptr);

// What is wrong with the NETDIR entry of the configuration read, as the text
// of its error ("No NETDIR in HALVEK.CFG: ..."); empty when nothing is (the
// directory itself is looked at later).
std::string NetDirProblem(const NodeConfig& config);

// What is wrong with the MAINAKA entry: missing, or no FidoNet address (see
// IsSystemAddress); empty when nothing is.
std::string MainAkaProblem(const NodeConfig& config);

// What is wrong with the first AKA entry that is wrong: no FidoNet address,
// or the system of MAINAKA or of an AKA before it named again (whatever
// the domains); empty when nothing is.
std::string AkaProblem(const NodeConfig& config);

// Ends the run with the configuration error (ConfigError) of the first of
// NetDirProblem and, when the run writes this system's addresses into
// messages (`ownAddress`), MainAkaProblem and AkaProblem; goes on when
// none is.
Exit CheckConfiguration(Run& run, bool ownAddress);

}  // namespace halvek
