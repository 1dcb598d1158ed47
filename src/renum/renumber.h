// Thinning out and renumbering the message files of a directory.
#pragma once

#include <string>

namespace halvek {

struct Run;

// Deletes the old messages of `directory` and renumbers the rest from the
// lowest number on, 1.MSG kept. Writes one console line. Any failed file
// operation is a fatal I/O error.
void RenumberDirectory(Run& run, const std::string& directory);

}  // namespace halvek
