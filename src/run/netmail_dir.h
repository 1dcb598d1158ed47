// The netmail directory: NETDIR as written turned into the directory every
// command uses (a run, a dry run, the renumbering, --check, --forget).
#pragma once

#include <string>

#include "platform/env.h"

namespace halvek {

struct NetmailDirectory {
  // NETDIR upper-cased whole, however long (a cut path would name another
  // directory), without a trailing '/'; empty for the root.
  std::string shown;
  // `shown` resolved on disk without regard to case; "/" for the root.
  // Neither ends in '/' (but the root).
  std::string path;
  // A failure to look at a directory on the way (EACCES, EIO), which
  // leaves `path` unresolved: ok when there was none.
  IoError error;
};

// The netmail directory `netDir` (NETDIR as written, '/' as the separator)
// names. Only looks up names; says nothing about whether it can serve (see
// DirectoryProblem).
NetmailDirectory ResolveNetmailDirectory(Env& env, const std::string& netDir);

// Why `path` cannot serve as the netmail directory ("does not exist", "is
// not a directory", ...); empty when it can. An empty path is the root.
std::string DirectoryProblem(Env& env, const std::string& path);

}  // namespace halvek
