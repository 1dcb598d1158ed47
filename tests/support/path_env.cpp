#include "support/path_env.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/file_helpers.h"

namespace halvek::testing {

namespace {

struct HeldPath final : HandleStateOf<HeldPath> {
  explicit HeldPath(std::string path) : path(std::move(path)) {}
  std::string path;
};

}  // namespace

const std::string& PathEnv::PathOf(const Handle& handle) {
  static const std::string none;
  const HeldPath* held = StateOf<HeldPath>(handle);
  return held != nullptr ? held->path : none;
}

void PathEnv::Hold(Handle* handle, std::string path) {
  Attach(handle, std::make_unique<HeldPath>(std::move(path)));
}

IoError PathEnv::OpenDir(const std::string& path, Dir* dir) {
  dir->Close();
  SetPath(dir, path);
  SetRenameOrder(dir, true, false);
  FileInfo info;
  if (IoError err = Stat(dir->path().empty() ? "." : dir->path(), &info)) return err;
  if (!info.isDir) return ENOTDIR;
  SetOwner(dir, info.owner);
  return 0;
}

IoError PathEnv::ScanDir(const Dir& dir, const DirVisitor& visit) {
  std::vector<DirEntry> entries;
  IoError err = ListDir(dir.path().empty() ? "." : dir.path(), &entries);
  for (const DirEntry& e : entries) visit(e.name, e.regular);
  return err;
}

IoError PathEnv::DeleteIfSameIn(const Dir& dir, std::string_view name, const FileInfo& read) {
  FileInfo now;
  if (IoError err = StatNoFollowIn(dir, name, &now)) return err;
  if (!SameFile(read, now)) return ESTALE;
  return DeleteIn(dir, name);
}

IoError PathEnv::TakeLockIn(const Dir& dir, std::string_view name, LockKind, LockHandle* lock) {
  lock->Release();
  FileInfo info;
  if (StatIn(dir, name, &info) != 0) {
    IoError err = CreateNewFileIn(dir, name, "", nullptr);
    if (err && err != EEXIST) return err;
  }
  Hold(lock, Join(dir, name));
  SetHeld(lock, true);
  return 0;
}

IoError PathEnv::WriteLocked(const LockHandle& lock, std::string_view data) {
  if (!lock.held()) return EBADF;
  std::string name;
  const Dir dir = DirOfPath(PathOf(lock), &name);
  FileInfo old;
  const bool there = StatIn(dir, name, &old) == 0;
  return ReplaceFileIn(dir, name, data, nullptr, there ? (old.mode & 07777) : 0644, nullptr,
                       there ? &old.owner : nullptr);
}

IoError PathEnv::OpenAppendIn(const Dir& dir, std::string_view name, AppendHandle* file) {
  file->Close();
  const std::string path = Join(dir, name);
  if (IoError err = AppendFile(path, {})) return err;
  Hold(file, path);
  return 0;
}

IoError PathEnv::Append(const AppendHandle& file, std::string_view data) {
  const std::string& path = PathOf(file);
  if (path.empty()) return EBADF;
  return AppendFile(path, data);
}

IoError PathEnv::OpenInPlaceIn(const Dir& dir, std::string_view name, InPlaceHandle* file) {
  file->Close();
  FileInfo info;
  if (IoError err = StatIn(dir, name, &info)) return err;
  if (info.isDir) return EISDIR;
  Hold(file, Join(dir, name));
  return 0;
}

IoError PathEnv::ReadAt(const InPlaceHandle& file, uint64_t offset, char* buf, size_t max,
                        size_t* got) {
  *got = 0;
  const std::string& path = PathOf(file);
  if (path.empty()) return EBADF;
  std::string name;
  const Dir dir = DirOfPath(path, &name);
  std::string data;
  if (IoError err = ReadWholeFileIn(*this, dir, name, &data)) return err;
  if (offset >= data.size()) return 0;
  *got = std::min<uint64_t>(max, data.size() - offset);
  std::memcpy(buf, data.data() + offset, *got);
  return 0;
}

IoError PathEnv::WriteAt(const InPlaceHandle& file, uint64_t offset, std::string_view data) {
  const std::string& path = PathOf(file);
  if (path.empty()) return EBADF;
  std::string name;
  const Dir dir = DirOfPath(path, &name);
  std::string bytes;
  if (IoError err = ReadWholeFileIn(*this, dir, name, &bytes)) return err;
  if (bytes.size() < offset + data.size()) bytes.resize(offset + data.size(), '\0');
  bytes.replace(offset, data.size(), data);
  FileInfo old;
  const bool there = StatIn(dir, name, &old) == 0;
  return ReplaceFileIn(dir, name, bytes, nullptr, there ? (old.mode & 07777) : 0644, nullptr,
                       there ? &old.owner : nullptr);
}

IoError PathEnv::SizeOf(const InPlaceHandle& file, uint64_t* size) {
  const std::string& path = PathOf(file);
  if (path.empty()) return EBADF;
  FileInfo info;
  if (IoError err = Stat(path, &info)) return err;
  *size = info.size;
  return 0;
}

IoError PathEnv::SyncInPlace(const InPlaceHandle& file) {
  return PathOf(file).empty() ? IoError(EBADF) : IoError();
}

}  // namespace halvek::testing
