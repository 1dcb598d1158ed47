// --forget FILE...: the way back after a wrong rule. A message this system
// changed carries its Via line, and no later run looks at it again; taking
// that line out lets the next run apply the (fixed) rules to it once more.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "run/exit.h"

namespace halvek {

class Env;
struct Run;

// Where a file the sysop named lies, as --forget understands the name.
struct NamedMessage {
  std::string name;     // its name in the netmail directory, as on disk
  std::string refusal;  // why it is no message of the netmail directory; empty when it is
};

// Finds the file `arg` names in the netmail directory `netmailDir` (as
// resolved on disk, ending in '/'). A bare name (no '/') is a file of the
// netmail directory; a name with a '/' is a path, relative to the current
// directory or absolute, whose directory must be the netmail directory
// itself (the same directory on disk, however the path reaches it: a `..`
// or a symbolic link to a directory elsewhere is outside). The last
// component is looked up as written, else without regard to case, and is
// refused when it is missing, a symbolic link, not an ordinary file, not
// named as a message (*.MSG, not hidden) or too short to hold a message
// header. Only looks; changes nothing.
NamedMessage FindNamedMessage(Env& env, const std::string& netmailDir, std::string_view arg);

// The run of --forget over `files` (the arguments behind the switch), a dry
// run when run.choices.dryRun is set. Every file is looked at first
// (FindNamedMessage): when one is refused, each refused file gets one line
// on standard error, nothing is changed and the run ends with kExitUsage. Then, under the busy
// marker and the tosser's lock, each message is read, every control line that is this system's Via
// line for MAINAKA is taken out of its text, and the file is written back with every other byte as
// it was (header and the bytes behind the text included), with its time stamp and permissions, in
// place of the very file read; a line on the screen and one in the log tell it. A message without
// such a line is shown as having nothing to forget, and is no error. The netmail directory missing
// ends the run with kExitNoInput (EnterNetmailDirectory), another copy at work with kExitTempFail.
// Gives the Exit of 0; kExitTempFail when a message was changed or removed by another program
// meanwhile and was left as it was, kExitUsage when one turned out too
// long to be a message.
Exit ForgetRun(Run& run, std::span<const char* const> files);

}  // namespace halvek
