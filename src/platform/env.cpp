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

IoError Env::ReadFileIn(const Dir& dir, std::string_view name, char* head, size_t headSize,
                        char* buf, size_t max, size_t* got, ReadHandle* file) {
  file->Close();
  file->path = dir.path + std::string(name);
  file->opened = FileInfo{};
  if (IoError err = Stat(file->path, &file->opened)) return err;
  std::string whole(headSize + max, '\0');
  if (IoError err = ReadOn(file, whole.data(), whole.size(), got)) return err;
  std::copy_n(whole.data(), std::min(*got, headSize), head);
  if (*got > headSize) std::copy_n(whole.data() + headSize, *got - headSize, buf);
  return 0;
}

// Reads the file again as far as the bytes asked for reach and gives those
// behind the ones read before: the path operations have no position.
IoError Env::ReadOn(ReadHandle* file, char* buf, size_t max, size_t* got) {
  *got = 0;
  uint64_t size = 0;
  if (file->offset == 0) {
    if (IoError err = ReadFile(file->path, buf, max, got, &size)) return err;
  } else {
    std::string whole(static_cast<size_t>(file->offset) + max, '\0');
    size_t n = 0;
    if (IoError err = ReadFile(file->path, whole.data(), whole.size(), &n, &size)) return err;
    if (n > file->offset) *got = n - static_cast<size_t>(file->offset);
    std::copy_n(whole.data() + file->offset, *got, buf);
  }
  file->offset += *got;
  return 0;
}

IoError Env::StatRead(const ReadHandle& file, FileInfo* info) { return Stat(file.path, info); }

IoError Env::ReplaceFileIn(const Dir& dir, std::string_view name, std::string_view data,
                           const FileTime* mtime, uint32_t mode) {
  return ReplaceFile(dir.path + std::string(name), data, mtime, &mode);
}

IoError Env::CreateNewFileIn(const Dir& dir, std::string_view name, std::string_view data) {
  return CreateNewFile(dir.path + std::string(name), data);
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

IoError Env::ReplaceIfSameIn(const Dir& dir, std::string_view name, std::string_view data,
                             const FileTime* mtime, uint32_t mode, const FileInfo& read) {
  if (IoError err = StillSameIn(*this, dir, name, read)) return err;
  return ReplaceFileIn(dir, name, data, mtime, mode);
}

IoError Env::DeleteIfSameIn(const Dir& dir, std::string_view name, const FileInfo& read) {
  if (IoError err = StillSameIn(*this, dir, name, read)) return err;
  return DeleteIn(dir, name);
}

IoError Env::TakeLock(const std::string& path, LockKind, LockHandle* lock) {
  lock->Release();
  lock->path = path;
  FileInfo info;
  if (Stat(path, &info) != 0) {
    IoError err = CreateNewFile(path, "");
    if (err && err != EEXIST) return err;
  }
  lock->held = true;
  return 0;
}

IoError Env::WriteLocked(const LockHandle& lock, std::string_view data) {
  return ReplaceFile(lock.path, data, nullptr);
}

}  // namespace halvek
