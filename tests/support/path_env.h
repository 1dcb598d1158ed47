// The base of the fakes that keep files by their paths (MemoryEnv): the
// calls by directory and name join the Dir's path and the name and go to
// path hooks, so a fake implements those and the reading and writing of
// whole files. A Dir a PathEnv opens holds nothing but its path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace halvek::testing {

class PathEnv : public Env {
 public:
  // The path hooks, on a path absolute or relative to the current
  // directory, with the errors of the calls by name.
  virtual IoError ListDir(const std::string& dir, std::vector<DirEntry>* out) = 0;
  virtual IoError Stat(const std::string& path, FileInfo* info) = 0;
  // A fake holds no links: Stat.
  virtual IoError StatNoFollow(const std::string& path, FileInfo* info) { return Stat(path, info); }
  virtual IoError UsableDir(const std::string& path) = 0;
  // Appends `data` to the existing file `path` (ENOENT when missing).
  virtual IoError AppendFile(const std::string& path, std::string_view data) = 0;
  virtual IoError RenameNoReplace(const std::string& from, const std::string& to) = 0;
  virtual IoError DeleteFile(const std::string& path) = 0;
  virtual IoError MakeWritable(const std::string& path) = 0;

  // `name` of `dir` as a path.
  static std::string Join(const Dir& dir, std::string_view name) {
    return dir.path() + std::string(name);
  }

  // The directory must be there; the Dir holds its path and counts as a
  // file system that writes data before a rename.
  IoError OpenDir(const std::string& path, Dir* dir) override;
  IoError ScanDir(const Dir& dir, const DirVisitor& visit) override;
  IoError StatIn(const Dir& dir, std::string_view name, FileInfo* info) override {
    return Stat(Join(dir, name), info);
  }
  IoError StatNoFollowIn(const Dir& dir, std::string_view name, FileInfo* info) override {
    return StatNoFollow(Join(dir, name), info);
  }
  IoError UsableDirIn(const Dir& dir, std::string_view name) override {
    return UsableDir(Join(dir, name));
  }
  IoError MakeWritableIn(const Dir& dir, std::string_view name) override {
    return MakeWritable(Join(dir, name));
  }
  IoError DeleteIn(const Dir& dir, std::string_view name) override {
    return DeleteFile(Join(dir, name));
  }
  IoError DeleteIfSameIn(const Dir& dir, std::string_view name, const FileInfo& read) override;
  IoError RenameNoReplaceIn(const Dir& dir, std::string_view from, std::string_view to) override {
    return RenameNoReplace(Join(dir, from), Join(dir, to));
  }
  // The file is created when missing and counts as locked: no process is
  // kept out. WriteLocked replaces it.
  IoError TakeLockIn(const Dir& dir, std::string_view name, LockKind kind,
                     LockHandle* lock) override;
  IoError WriteLocked(const LockHandle& lock, std::string_view data) override;
  // Every line is an AppendFile of its own.
  IoError OpenAppendIn(const Dir& dir, std::string_view name, AppendHandle* file) override;
  IoError Append(const AppendHandle& file, std::string_view data) override;

  // A file changed in place is read whole and replaced whole (ReadFileIn,
  // ReplaceFileIn) at every call; SyncInPlace does nothing.
  IoError OpenInPlaceIn(const Dir& dir, std::string_view name, InPlaceHandle* file) override;
  IoError ReadAt(const InPlaceHandle& file, uint64_t offset, char* buf, size_t max,
                 size_t* got) override;
  IoError WriteAt(const InPlaceHandle& file, uint64_t offset, std::string_view data) override;
  IoError SizeOf(const InPlaceHandle& file, uint64_t* size) override;
  IoError SyncInPlace(const InPlaceHandle& file) override;

 protected:
  // The path a handle of this Env was opened on, else "".
  static const std::string& PathOf(const Handle& handle);
  // Makes `handle` hold `path`.
  static void Hold(Handle* handle, std::string path);
};

}  // namespace halvek::testing
