// The parts of Env that other operations of the interface can stand for;
// PosixEnv does each of them in one step of its own.
#include "platform/env.h"

namespace halvek {

int Env::ScanDir(const std::string& dir, const DirVisitor& visit) {
  std::vector<DirEntry> entries;
  int err = ListDir(dir, &entries);
  for (const DirEntry& e : entries) visit(e.name, e.regular);
  return err;
}

int Env::ReadFileAndInfo(const std::string& path, char* buf, size_t max, size_t* got,
                         FileInfo* info) {
  uint64_t size = 0;
  if (int err = ReadFile(path, buf, max, got, &size)) return err;
  if (int err = Stat(path, info)) return err;
  info->size = size;
  return 0;
}

int Env::ReplaceFileWithMode(const std::string& path, std::string_view data,
                             const FileTime* mtime, uint32_t) {
  return ReplaceFile(path, data, mtime);
}

int Env::OpenDir(const std::string& path, Dir* dir) {
  dir->path = path;
  if (dir->path.empty() || dir->path.back() != '/') dir->path += '/';
  dir->handle = -1;
  return 0;
}

void Env::CloseDir(Dir* dir) { dir->handle = -1; }

int Env::StatIn(const Dir& dir, std::string_view name, FileInfo* info) {
  return Stat(dir.path + std::string(name), info);
}

int Env::DeleteIn(const Dir& dir, std::string_view name) {
  return DeleteFile(dir.path + std::string(name));
}

int Env::RenameNoReplaceIn(const Dir& dir, std::string_view from, std::string_view to) {
  return RenameNoReplace(dir.path + std::string(from), dir.path + std::string(to));
}

}  // namespace halvek
