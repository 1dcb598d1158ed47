#include "platform/env.h"

#include "text/text.h"

namespace halvek {

void Env::SetPath(Dir* dir, std::string path) {
  dir->path_ = std::move(path);
  AddSeparator(dir->path_);
}

Env::Dir DirOfPath(const std::string& path, std::string* name) {
  Env::Dir dir;
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) Env::SetPath(&dir, path.substr(0, slash + 1));
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
  return dir;
}

Env::Dir DirNamed(const std::string& path) {
  Env::Dir dir;
  if (!path.empty() && path != ".") Env::SetPath(&dir, path);
  return dir;
}

}  // namespace halvek
