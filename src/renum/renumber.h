// Thinning out and renumbering the message files of a directory.
#pragma once

#include <string>

namespace halvek {

struct Run;

// Deletes the old messages of `directory` and renumbers the rest to 2, 3,
// 4 ...; 1.MSG is kept as it is, and no message is moved to number 1.
// Writes one console line. Any failed file operation is a fatal I/O error.
void RenumberDirectory(Run& run, const std::string& directory);

}  // namespace halvek
