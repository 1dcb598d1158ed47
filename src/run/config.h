// HALVEK.CFG: NETDIR, MAINAKA, MSGRENUM, CHARSET, TOSSERLOCK and TOSSERWAIT.
#pragma once

#include <string_view>

namespace halvek {

struct Run;

// Reads configDir + "HALVEK.CFG" into the run state. When the file cannot be
// opened, reports the configuration error and ends the program.
void ReadConfiguration(Run& run);

// Applies the lines of a configuration text to the run state.
void ParseConfiguration(Run& run, std::string_view contents);

}  // namespace halvek
