// An Env wrapper for fault injection: it counts the file operations of a run
// and makes the k-th one fail, in one of the ways a real system fails. It
// sees every call of the Env and passes each on to the inner Env's own
// version of it, so a run over PosixEnv makes the calls it makes in
// earnest (the directory held open, the locks, the log kept open). A file
// it opens holds the inner Env's handle and the path, for the record.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/env.h"

namespace halvek::testing {

enum class FaultKind {
  kNone,
  // The operation does nothing and returns the error number (EIO, ENOSPC).
  kError,
  // The transfer stops half way: a read returns half the bytes and
  // kShortRead; an append or a write into the locked file writes half its
  // bytes and returns kShortWrite (a write in place likewise); a file written under a temporary
  // name (ReplaceFileIn, CreateNewFileIn) leaves that temporary file half-written behind, as a
  // killed or crashed writer would, and returns kShortWrite. Operations that move no bytes fail
  // with EIO instead.
  kShort,
  // The operation is carried out completely, then reported failed with the
  // error number (a close or a flush of the directory that fails afterwards).
  // An open reported failed hands back nothing open: a lock so taken has
  // made its file but holds no lock, as when the lock fails after the open.
  kAfterEffect,
};

const char* FaultKindName(FaultKind kind);

class FaultEnv final : public Env {
 public:
  struct Op {
    std::string name;  // "ReplaceFileIn", ...
    // The first file the call names: a directory's path and the name, or
    // the path a read, a lock or an appended file was opened with.
    std::string path;
  };

  explicit FaultEnv(Env& inner) : inner_(inner) {}

  // Makes operation number `at` (1-based, counted from now) fail with
  // `kind` and `err`; `at` 0 makes none fail. Clears the record.
  void Arm(size_t at, FaultKind kind, int err);

  // Operations since Arm, in order.
  const std::vector<Op>& ops() const { return ops_; }
  // True once the armed fault was injected.
  bool fired() const { return fired_; }
  // The error number the injected fault returned.
  int firedError() const { return firedError_.number(); }
  // False when the operation failed on its own before the fault could
  // change it (an append to a log that is not there yet): nothing was
  // injected.
  bool injected() const { return fired_ && !natural_; }

  // True for the operations that move file contents (a kShort fault makes
  // them transfer half).
  static bool Transfers(const std::string& opName);

  IoError OpenDir(const std::string& path, Dir* dir) override;
  IoError ScanDir(const Dir& dir, const DirVisitor& visit) override;
  IoError StatIn(const Dir& dir, std::string_view name, FileInfo* info) override;
  IoError StatNoFollowIn(const Dir& dir, std::string_view name, FileInfo* info) override;
  IoError UsableDirIn(const Dir& dir, std::string_view name) override;
  IoError MakeWritableIn(const Dir& dir, std::string_view name) override;
  IoError DeleteIn(const Dir& dir, std::string_view name) override;
  IoError DeleteIfSameIn(const Dir& dir, std::string_view name, const FileInfo& read) override;
  IoError RenameNoReplaceIn(const Dir& dir, std::string_view from, std::string_view to) override;
  IoError ReadFileIn(const Dir& dir, std::string_view name, char* head, size_t headSize, char* buf,
                     size_t max, size_t* got, ReadHandle* file) override;
  IoError ReadOn(ReadHandle* file, char* buf, size_t max, size_t* got) override;
  IoError StatRead(const ReadHandle& file, FileInfo* info) override;
  IoError ReplaceFileIn(const Dir& dir, std::string_view name, std::string_view data,
                        const FileTime* mtime, uint32_t mode, const FileInfo* ifSame,
                        const FileOwner* owner) override;
  IoError CreateNewFileIn(const Dir& dir, std::string_view name, std::string_view data,
                          const FileOwner* owner) override;
  IoError TakeLockIn(const Dir& dir, std::string_view name, LockKind kind,
                     LockHandle* lock) override;
  IoError WriteLocked(const LockHandle& lock, std::string_view data) override;
  IoError OpenAppendIn(const Dir& dir, std::string_view name, AppendHandle* file) override;
  IoError Append(const AppendHandle& file, std::string_view data) override;
  IoError OpenInPlaceIn(const Dir& dir, std::string_view name, InPlaceHandle* file) override;
  IoError ReadAt(const InPlaceHandle& file, uint64_t offset, char* buf, size_t max,
                 size_t* got) override;
  IoError WriteAt(const InPlaceHandle& file, uint64_t offset, std::string_view data) override;
  IoError SizeOf(const InPlaceHandle& file, uint64_t* size) override;
  IoError SyncInPlace(const InPlaceHandle& file) override;
  IoError CurrentDir(std::string* out) override;

 private:
  // The inner Env's handle in a handle this Env made, and in *path the path
  // it was opened with; `self` and "" for a handle another Env made.
  template <typename H>
  static H& InnerOf(const H& self, const std::string** path);
  // Records the operation; true when it is the one to fail.
  bool Hit(const char* name, const std::string& path);
  // An operation that moves no bytes: `call` (the inner Env's version) runs
  // unless the operation is the one to fail, and for kAfterEffect before
  // the failure is reported.
  template <typename Call>
  IoError Simple(const char* name, const std::string& path, Call call);
  // An operation that writes `data` with `write(part)`: a kShort fault
  // writes its first half.
  template <typename Write>
  IoError Writing(const char* name, const std::string& path, std::string_view data, Write write);
  // The error an operation that moves no bytes returns for the fault.
  IoError Fail();
  // The operation failed by itself with `err`.
  IoError Natural(IoError err);
  // The end of a read that was to fail, for a file `file` that `err` left
  // open: a short one gives half the bytes read.
  IoError FailRead(IoError err, ReadHandle* file, size_t* got);
  // Leaves the first half of `data` behind under a temporary name in
  // `dir`, as an interrupted atomic write would.
  void LeaveHalfWrittenTemp(const Dir& dir, std::string_view data);

  Env& inner_;
  std::vector<Op> ops_;
  size_t at_ = 0;
  FaultKind kind_ = FaultKind::kNone;
  int err_ = 0;
  bool fired_ = false;
  bool natural_ = false;
  IoError firedError_;
};

}  // namespace halvek::testing
