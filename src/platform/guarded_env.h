// The Env a run works through: every call goes on to the Env of the system
// (or of a test) unchanged, until the run is made read-only (a dry run, the
// rule check). From then on every call that would write, create, rename or
// delete a file, or set its time or permissions, does nothing and reports
// success, so the run goes on exactly as a real run would, and nothing on
// disk changes. Reading and searching go on as before.
#pragma once

#include "platform/env.h"

namespace halvek {

class GuardedEnv final : public Env {
 public:
  explicit GuardedEnv(Env& target) : target_(target) {}

  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }

  // Reading: always passed on.
  IoError ListDir(const std::string& dir, std::vector<DirEntry>* out) override {
    return target_.ListDir(dir, out);
  }
  IoError ScanDir(const std::string& dir, const DirVisitor& visit) override {
    return target_.ScanDir(dir, visit);
  }
  IoError Stat(const std::string& path, FileInfo* info) override { return target_.Stat(path, info); }
  IoError StatNoFollow(const std::string& path, FileInfo* info) override {
    return target_.StatNoFollow(path, info);
  }
  IoError UsableDir(const std::string& path) override { return target_.UsableDir(path); }
  IoError CurrentDir(std::string* out) override { return target_.CurrentDir(out); }
  IoError OpenDir(const std::string& path, Dir* dir) override { return target_.OpenDir(path, dir); }
  IoError StatIn(const Dir& dir, std::string_view name, FileInfo* info) override {
    return target_.StatIn(dir, name, info);
  }
  IoError ReadFileIn(const Dir& dir, std::string_view name, char* head, size_t headSize, char* buf,
                     size_t max, size_t* got, ReadHandle* file) override {
    return target_.ReadFileIn(dir, name, head, headSize, buf, max, got, file);
  }
  IoError ReadOn(ReadHandle* file, char* buf, size_t max, size_t* got) override {
    return target_.ReadOn(file, buf, max, got);
  }
  IoError StatRead(const ReadHandle& file, FileInfo* info) override {
    return target_.StatRead(file, info);
  }

  // Writing: passed on unless the run is read-only.
  IoError AppendFile(const std::string& path, std::string_view data) override {
    return readOnly_ ? 0 : target_.AppendFile(path, data);
  }
  IoError RenameNoReplace(const std::string& from, const std::string& to) override {
    return readOnly_ ? 0 : target_.RenameNoReplace(from, to);
  }
  IoError DeleteFile(const std::string& path) override {
    return readOnly_ ? 0 : target_.DeleteFile(path);
  }
  IoError MakeWritable(const std::string& path) override {
    return readOnly_ ? 0 : target_.MakeWritable(path);
  }
  IoError DeleteIn(const Dir& dir, std::string_view name) override {
    return readOnly_ ? 0 : target_.DeleteIn(dir, name);
  }
  IoError RenameNoReplaceIn(const Dir& dir, std::string_view from, std::string_view to) override {
    return readOnly_ ? 0 : target_.RenameNoReplaceIn(dir, from, to);
  }
  IoError ReplaceFileIn(const Dir& dir, std::string_view name, std::string_view data,
                        const FileTime* mtime, uint32_t mode, const FileInfo* ifSame) override {
    return readOnly_ ? 0 : target_.ReplaceFileIn(dir, name, data, mtime, mode, ifSame);
  }
  IoError CreateNewFileIn(const Dir& dir, std::string_view name, std::string_view data) override {
    return readOnly_ ? 0 : target_.CreateNewFileIn(dir, name, data);
  }
  IoError DeleteIfSameIn(const Dir& dir, std::string_view name, const FileInfo& read) override {
    return readOnly_ ? 0 : target_.DeleteIfSameIn(dir, name, read);
  }
  // A read-only run locks a file that is there (it sees whether another
  // program holds it) and creates none; it writes nothing into it.
  IoError TakeLock(const std::string& path, LockKind kind, LockHandle* lock) override {
    if (readOnly_) {
      FileInfo info;
      if (target_.Stat(path, &info) != 0) {
        lock->Release();
        lock->path = path;
        lock->held = true;
        return 0;
      }
    }
    return target_.TakeLock(path, kind, lock);
  }
  IoError WriteLocked(const LockHandle& lock, std::string_view data) override {
    return readOnly_ ? 0 : target_.WriteLocked(lock, data);
  }

  // A read-only run opens no log: its handle stays closed and every line
  // written to it is dropped.
  IoError OpenAppend(const std::string& path, AppendHandle* file) override {
    if (!readOnly_) return target_.OpenAppend(path, file);
    file->Close();
    file->path = path;
    return 0;
  }
  IoError Append(const AppendHandle& file, std::string_view data) override {
    return readOnly_ ? 0 : target_.Append(file, data);
  }

 private:
  Env& target_;
  bool readOnly_ = false;
};

}  // namespace halvek
