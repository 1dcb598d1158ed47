#include "run/netmail_dir.h"

#include <cerrno>
#include <cstring>

#include "platform/env.h"
#include "platform/file_helpers.h"
#include "platform/names.h"
#include "text/text.h"

namespace halvek {

NetmailDirectory ResolveNetmailDirectory(Env& env, const std::string& netDir) {
  NetmailDirectory dir;
  // Shown as written: on Linux a path in other capitals names another
  // directory, and the sysop looks for the one he wrote.
  dir.shown = netDir;
  if (!dir.shown.empty() && dir.shown.back() == kSeparator) dir.shown.pop_back();
  dir.path = dir.shown.empty() ? "/" : ResolvePath(env, dir.shown, &dir.error);
  if (dir.error || dir.shown.empty()) return dir;
  FileInfo info;
  if (Stat(env, dir.path, &info) == 0 && info.isDir) return dir;
  // No directory: a base when its .jhr is there. A failure to look for it
  // is told as such, not as a directory that does not exist.
  IoError err;
  const std::string headers = ResolvePath(env, dir.shown + ".JHR", &err);
  if (!err) err = Stat(env, headers, &info);
  if (err) {
    if (err != ENOENT && err != ENOTDIR) dir.error = err;
    return dir;
  }
  if (info.isDir) return dir;
  // A name with no directory part is a base in the current directory.
  const size_t slash = headers.rfind(kSeparator);
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  dir.kind = NetmailKind::kJamBase;
  dir.path = headers.substr(0, headers.size() - 4);
  dir.jamDir = headers.substr(0, nameAt);
  dir.jamName = dir.path.substr(nameAt);
  return dir;
}

std::string DirectoryProblem(Env& env, const std::string& path) {
  FileInfo info;
  IoError err = Stat(env, path.empty() ? "/" : path, &info);
  if (err == ENOENT) return "does not exist";
  if (err == ENOTDIR || (err == 0 && !info.isDir)) return "is not a directory";
  if (err != 0) return std::string("cannot be used: ") + std::strerror(err.number());
  err = UsableDir(env, path.empty() ? "/" : path);
  if (err == EACCES || err == EPERM || err == EROFS)
    return "cannot be searched and written: permission denied";
  if (err == ENOENT) return "does not exist";
  if (err == ENOTDIR) return "is not a directory";
  if (err != 0) return std::string("cannot be used: ") + std::strerror(err.number());
  return {};
}

}  // namespace halvek
