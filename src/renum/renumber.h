// Thinning out and renumbering the message files of a directory.
#pragma once

#include <string>

#include "platform/build.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/status.h"

namespace halvek {

// Deletes the old messages of the directory `path` and renumbers the rest
// to 2, 3, 4 ...; 1.MSG is kept as it is, and no message is moved to
// number 1. Writes one console line, which names the directory as the
// sysop wrote it, `written` (a full path in the 16-bit build). The first
// file operation that fails ends the work and is returned.
[[nodiscard]] Status RenumberDirectory(Env& env, Console& console, Clock& clock,
                                       const BuildProfile& build, const std::string& written,
                                       const std::string& path);

}  // namespace halvek
