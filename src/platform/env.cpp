// The parts of Env that other operations of the interface can stand for;
// PosixEnv does each of them in one step of its own.
#include "platform/env.h"
#include "text/text.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace halvek {

void SystemHandle::Reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

IoError Env::ScanDir(const std::string& dir, const DirVisitor& visit) {
  std::vector<DirEntry> entries;
  IoError err = ListDir(dir, &entries);
  for (const DirEntry& e : entries) visit(e.name, e.regular);
  return err;
}

IoError Env::StatNoFollow(const std::string& path, FileInfo* info) { return Stat(path, info); }

IoError Env::OpenDir(const std::string& path, Dir* dir) {
  dir->path = path;
  AddSeparator(dir->path);
  dir->handle.Reset();
  return 0;
}

IoError Env::StatIn(const Dir& dir, std::string_view name, FileInfo* info) {
  return Stat(dir.path + std::string(name), info);
}

IoError Env::DeleteIn(const Dir& dir, std::string_view name) {
  return DeleteFile(dir.path + std::string(name));
}

IoError Env::RenameNoReplaceIn(const Dir& dir, std::string_view from, std::string_view to) {
  return RenameNoReplace(dir.path + std::string(from), dir.path + std::string(to));
}

IoError Env::OpenAppend(const std::string& path, AppendHandle* file) {
  file->Close();
  file->path = path;
  return AppendFile(path, {});
}

IoError Env::Append(const AppendHandle& file, std::string_view data) {
  return AppendFile(file.path, data);
}

namespace {

// Whether `name` of `dir` still holds the file `read` describes: ESTALE
// when it holds another, the failure of its status (ENOENT when it is gone).
IoError StillSameIn(Env& env, const Env::Dir& dir, std::string_view name, const FileInfo& read) {
  FileInfo now;
  if (IoError err = env.StatIn(dir, name, &now)) return err;
  return SameFile(read, now) ? IoError() : IoError(ESTALE);
}

}  // namespace
IoError Env::DeleteIfSameIn(const Dir& dir, std::string_view name, const FileInfo& read) {
  if (IoError err = StillSameIn(*this, dir, name, read)) return err;
  return DeleteIn(dir, name);
}

IoError Env::TakeLock(const std::string& path, LockKind, LockHandle* lock) {
  lock->Release();
  lock->path = path;
  FileInfo info;
  if (Stat(path, &info) != 0) {
    std::string name;
    IoError err = CreateNewFileIn(DirOfPath(path, &name), name, "");
    if (err && err != EEXIST) return err;
  }
  lock->held = true;
  return 0;
}

IoError Env::WriteLocked(const LockHandle& lock, std::string_view data) {
  std::string name;
  Dir dir = DirOfPath(lock.path, &name);
  dir.dataBeforeRename = false;
  FileInfo old;
  const uint32_t mode = Stat(lock.path, &old) == 0 ? (old.mode & 07777) : 0644;
  return ReplaceFileIn(dir, name, data, nullptr, mode, nullptr);
}

Env::Dir DirOfPath(const std::string& path, std::string* name) {
  Env::Dir dir;
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) dir.path = path.substr(0, slash + 1);
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
  return dir;
}

}  // namespace halvek
