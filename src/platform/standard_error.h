// Lines on standard error, where cron and the scripts around the program
// look for what went wrong: plain text, one line each, prefixed with the
// program's name ("halvek2: Error: 15.msg is too short ...").
//
// The usage error, the fatal I/O error and the copies of the screen's error
// and warning lines (Console::WriteErrorLine) all go out here.
#pragma once

#include <string_view>

namespace halvek {

// The name the lines begin with: "halvek" until it is set; RunProgram sets
// the name of the program that runs.
void SetProgramName(std::string_view name);

// Writes "<program>: " + `text` + a line end to standard error and flushes
// it, after flushing standard output, so that the line follows what the
// screen shows before it. `text` is written as it stands, but for its
// control bytes (line ends among them), each written as "?".
void WriteStandardError(std::string_view text);

}  // namespace halvek
