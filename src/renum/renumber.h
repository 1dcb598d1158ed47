// Thinning out and renumbering the message files of a directory.
#pragma once

#include <string>

#include "platform/build.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/status.h"

namespace halvek {

// Thins out and renumbers the message files (N.MSG) of the directory
// `path`. The newest 99 messages are kept, and below them every message
// down to the first one at least two days old or to the first free number;
// the older ones are deleted. The kept ones get the numbers 2, 3, 4 ... in
// their order. 1.MSG is kept as it is and no message is moved to number 1;
// a number two files hold is left alone, and no message moves past it;
// numbers above build.renumberTableSize are left alone too. Once the
// directory has been searched, writes one console line, which names it as
// the sysop wrote it, `written` (a full path in the 16-bit build). A
// directory that cannot be entered, a current directory that cannot be
// read for the full path, or the first deletion or rename that fails ends
// the work and is returned; a file whose date cannot be read counts as
// written today.
[[nodiscard]] Status RenumberDirectory(Env& env, Console& console, Clock& clock,
                                       const BuildProfile& build, const std::string& written,
                                       const std::string& path);

}  // namespace halvek
