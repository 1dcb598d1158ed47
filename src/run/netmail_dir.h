// The netmail area: NETDIR as written turned into the directory of *.MSG
// messages, or the JAM message base, every command uses (a run, a dry run,
// the renumbering, --check, --forget).
#pragma once

#include <string>

#include "platform/env.h"

namespace halvek {

// What NETDIR names: a directory of N.MSG messages, or a JAM message base
// named as tossers name one, by its path without an extension.
enum class NetmailKind { kMsgDirectory, kJamBase };

struct NetmailDirectory {
  // NETDIR as written, whole however long (a cut path would name another
  // directory), without a trailing '/'; empty for the root.
  std::string shown;
  // `shown` resolved on disk without regard to case; "/" for the root.
  // Neither ends in '/' (but the root).
  std::string path;
  // A failure to look at a directory on the way (EACCES, EIO), which
  // leaves `path` unresolved: ok when there was none.
  IoError error;
  NetmailKind kind = NetmailKind::kMsgDirectory;
  // A JAM base only: the directory that holds its files (ending in '/')
  // and the base's name in it, as on disk ("netmail" of netmail.jhr).
  std::string jamDir;
  std::string jamName;

  bool jam() const { return kind == NetmailKind::kJamBase; }
};

// The netmail area `netDir` (NETDIR as written, '/' as the separator)
// names: a JAM base when it names no directory but `<netDir>.jhr` exists
// (in any case of the path); a directory wins over a base of the same name.
// Only looks up names; says nothing about whether it can serve (see
// DirectoryProblem, JamBase).
NetmailDirectory ResolveNetmailDirectory(Env& env, const std::string& netDir);

// Why `path` cannot serve as the netmail directory ("does not exist", "is
// not a directory", ...); empty when it can. An empty path is the root.
std::string DirectoryProblem(Env& env, const std::string& path);

}  // namespace halvek
