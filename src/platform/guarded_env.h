// The Env a run works through: every call goes on to the Env of the system
// (or of a test) unchanged, until the run is made read-only (a dry run, the
// rule check). From then on every call that would write, create, rename or
// delete a file, or set its time or permissions, does nothing and reports
// success, so the run goes on exactly as a real run would, and nothing on
// disk changes. Reading and searching go on as before.
#pragma once

#include "platform/env.h"

namespace halvek {

class GuardedEnv final : public EnvWrapper {
 public:
  explicit GuardedEnv(Env& target) : EnvWrapper(target) {}

  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }

  // Reading, searching and looking at files are passed on as EnvWrapper
  // does; writing is passed on unless the run is read-only.
  IoError MakeWritableIn(const Dir& dir, std::string_view name) override {
    return readOnly_ ? 0 : EnvWrapper::MakeWritableIn(dir, name);
  }
  IoError DeleteIn(const Dir& dir, std::string_view name) override {
    return readOnly_ ? 0 : EnvWrapper::DeleteIn(dir, name);
  }
  IoError DeleteIfSameIn(const Dir& dir, std::string_view name, const FileInfo& read) override {
    return readOnly_ ? 0 : EnvWrapper::DeleteIfSameIn(dir, name, read);
  }
  IoError RenameNoReplaceIn(const Dir& dir, std::string_view from, std::string_view to) override {
    return readOnly_ ? 0 : EnvWrapper::RenameNoReplaceIn(dir, from, to);
  }
  IoError ReplaceFileIn(const Dir& dir, std::string_view name, std::string_view data,
                        const FileTime* mtime, uint32_t mode, const FileInfo* ifSame,
                        const FileOwner* owner) override {
    return readOnly_ ? 0 : EnvWrapper::ReplaceFileIn(dir, name, data, mtime, mode, ifSame, owner);
  }
  IoError CreateNewFileIn(const Dir& dir, std::string_view name, std::string_view data,
                          const FileOwner* owner) override {
    return readOnly_ ? 0 : EnvWrapper::CreateNewFileIn(dir, name, data, owner);
  }
  // A read-only run locks a file that is there (it sees whether another
  // program holds it) and creates none: a missing one counts as held.
  IoError TakeLockIn(const Dir& dir, std::string_view name, LockKind kind,
                     LockHandle* lock) override {
    if (readOnly_) {
      FileInfo info;
      if (EnvWrapper::StatIn(dir, name, &info) != 0) {
        lock->Release();
        SetHeld(lock, true);
        return 0;
      }
    }
    return EnvWrapper::TakeLockIn(dir, name, kind, lock);
  }
  IoError WriteLocked(const LockHandle& lock, std::string_view data) override {
    return readOnly_ ? 0 : EnvWrapper::WriteLocked(lock, data);
  }

  // A file changed in place is opened and read as ever; nothing is
  // written into it.
  IoError WriteAt(const InPlaceHandle& file, uint64_t offset, std::string_view data) override {
    return readOnly_ ? 0 : EnvWrapper::WriteAt(file, offset, data);
  }
  IoError SyncInPlace(const InPlaceHandle& file) override {
    return readOnly_ ? 0 : EnvWrapper::SyncInPlace(file);
  }

  // A read-only run opens no log: its handle stays closed and every line
  // written to it is dropped.
  IoError OpenAppendIn(const Dir& dir, std::string_view name, AppendHandle* file) override {
    if (!readOnly_) return EnvWrapper::OpenAppendIn(dir, name, file);
    file->Close();
    return 0;
  }
  IoError Append(const AppendHandle& file, std::string_view data) override {
    return readOnly_ ? 0 : EnvWrapper::Append(file, data);
  }

 private:
  bool readOnly_ = false;
};

}  // namespace halvek
