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

int Env::ReadFileAndTime(const std::string& path, char* buf, size_t max, size_t* got,
                         uint64_t* size, FileTime* mtime) {
  if (int err = ReadFile(path, buf, max, got, size)) return err;
  FileInfo info;
  if (int err = Stat(path, &info)) return err;
  *mtime = info.mtime;
  return 0;
}

}  // namespace halvek
