// The log file named by the LOGFILE entry of the route file.
#pragma once

#include <string_view>

#include "platform/clock.h"

namespace halvek {

struct Run;

// Appends one line "marker dd Mon hh:mm:ss text", cut to 255 bytes; nothing
// when logging is off. Creates the file with its header line when it does
// not exist. A failure is a fatal I/O error.
void WriteLog(Run& run, char marker, std::string_view text);

// An empty line and the begin line of a run.
void LogBegin(Run& run);

// The processing line of the current message, once per message.
void LogProcessing(Run& run);

DateTime GetDateTime(Run& run);

}  // namespace halvek
