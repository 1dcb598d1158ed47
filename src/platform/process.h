// The running program: its own file.
#pragma once

#include <string>

namespace halvek {

// The directory of the running executable (/proc/self/exe, symbolic links
// resolved), ending in '/'. Empty when the kernel does not tell.
std::string ExecutableDir();

}  // namespace halvek
