#include "platform/fault_env.h"

#include <cerrno>
#include <memory>

#include "platform/process.h"
#include "platform/status.h"

namespace halvek::testing {

const char* FaultKindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::kNone:
      return "none";
    case FaultKind::kError:
      return "error";
    case FaultKind::kShort:
      return "short transfer";
    case FaultKind::kAfterEffect:
      return "error after the effect";
  }
  return "?";
}

// A run armed with 0 still fills the record, so the size of ops() afterwards is the highest `at`
// that can hit in the same run. `err` must not be 0 for a real fault, as Fail would then return
// success.
void FaultEnv::Arm(size_t at, FaultKind kind, int err) {
  ops_.clear();
  at_ = at;
  kind_ = at == 0 ? FaultKind::kNone : kind;
  err_ = err;
  fired_ = false;
  natural_ = false;
  firedError_ = 0;
}

bool FaultEnv::Transfers(const std::string& opName) {
  return opName == "ReadFileIn" || opName == "ReadOn" || opName == "ReplaceFileIn" ||
         opName == "CreateNewFileIn" || opName == "WriteLocked" || opName == "Append" ||
         opName == "ReadAt" || opName == "WriteAt";
}

bool FaultEnv::Hit(const char* name, const std::string& path) {
  // Recorded before the comparison, so the size is this operation's own 1-based number: with at_
  // 3, the third call finds size 3 and fires.
  ops_.push_back(Op{name, path});
  if (kind_ == FaultKind::kNone || fired_ || ops_.size() != at_) return false;
  fired_ = true;
  return true;
}

// fired_ stays true, because the armed position was reached; natural_ is what turns injected()
// false.
IoError FaultEnv::Natural(IoError err) {
  natural_ = true;
  return firedError_ = err;
}

IoError FaultEnv::Fail() {
  firedError_ = kind_ == FaultKind::kShort ? EIO : err_;
  return firedError_;
}

template <typename Call>
IoError FaultEnv::Simple(const char* name, const std::string& path, Call call) {
  if (!Hit(name, path)) return call();
  if (kind_ == FaultKind::kAfterEffect) {
    if (IoError err = call()) return Natural(err);
  }
  return Fail();
}

template <typename Write>
IoError FaultEnv::Writing(const char* name, const std::string& path, std::string_view data,
                          Write write) {
  if (!Hit(name, path)) return write(data);
  switch (kind_) {
    case FaultKind::kShort:
      if (IoError err = write(data.substr(0, data.size() / 2))) return Natural(err);
      return firedError_ = kShortWrite;
    case FaultKind::kAfterEffect:
      if (IoError err = write(data)) return Natural(err);
      return Fail();
    default:
      return Fail();
  }
}

void FaultEnv::LeaveHalfWrittenTemp(const Dir& dir, std::string_view data) {
  IgnoreError(inner_.CreateNewFileIn(
                  dir, kTempFilePrefix + std::string("fault-") + std::to_string(ops_.size()),
                  data.substr(0, data.size() / 2), nullptr),
              "the fault's own failure is the one returned");
}

namespace {

// A handle FaultEnv gives out: the inner Env's handle and the path it was
// opened with.
template <typename H>
struct Wrapped final : HandleStateOf<Wrapped<H>> {
  explicit Wrapped(std::string path) : path(std::move(path)) {}
  std::string path;
  H inner;
};

std::string Join(const Env::Dir& dir, std::string_view name) {
  return dir.path() + std::string(name);
}

}  // namespace

template <typename H>
H& FaultEnv::InnerOf(const H& self, const std::string** path) {
  static const std::string none;
  auto* wrapped = StateOf<Wrapped<H>>(self);
  *path = wrapped != nullptr ? &wrapped->path : &none;
  return wrapped != nullptr ? wrapped->inner : const_cast<H&>(self);
}

IoError FaultEnv::OpenDir(const std::string& path, Dir* dir) {
  if (!Hit("OpenDir", path)) return inner_.OpenDir(path, dir);
  if (kind_ == FaultKind::kAfterEffect) {
    if (IoError err = inner_.OpenDir(path, dir)) return Natural(err);
  }
  dir->Close();
  return Fail();
}

// A search that fails visits nothing, or (kAfterEffect) every entry first.
IoError FaultEnv::ScanDir(const Dir& dir, const DirVisitor& visit) {
  return Simple("ScanDir", dir.path().empty() ? "." : dir.path(),
                [&] { return inner_.ScanDir(dir, visit); });
}

IoError FaultEnv::StatIn(const Dir& dir, std::string_view name, FileInfo* info) {
  return Simple("StatIn", Join(dir, name), [&] { return inner_.StatIn(dir, name, info); });
}

IoError FaultEnv::StatNoFollowIn(const Dir& dir, std::string_view name, FileInfo* info) {
  return Simple("StatNoFollowIn", Join(dir, name),
                [&] { return inner_.StatNoFollowIn(dir, name, info); });
}

IoError FaultEnv::UsableDirIn(const Dir& dir, std::string_view name) {
  return Simple("UsableDirIn", Join(dir, name), [&] { return inner_.UsableDirIn(dir, name); });
}

IoError FaultEnv::MakeWritableIn(const Dir& dir, std::string_view name) {
  return Simple("MakeWritableIn", Join(dir, name),
                [&] { return inner_.MakeWritableIn(dir, name); });
}

IoError FaultEnv::DeleteIn(const Dir& dir, std::string_view name) {
  return Simple("DeleteIn", Join(dir, name), [&] { return inner_.DeleteIn(dir, name); });
}

IoError FaultEnv::DeleteIfSameIn(const Dir& dir, std::string_view name, const FileInfo& read) {
  return Simple("DeleteIfSameIn", Join(dir, name),
                [&] { return inner_.DeleteIfSameIn(dir, name, read); });
}

IoError FaultEnv::RenameNoReplaceIn(const Dir& dir, std::string_view from, std::string_view to) {
  return Simple("RenameNoReplaceIn", Join(dir, from),
                [&] { return inner_.RenameNoReplaceIn(dir, from, to); });
}

// Takes the result of a read already done. A short fault halves the count, 9 becoming 4, while
// kAfterEffect leaves the count whole beside the error; both close the file, so it cannot be read
// on.
IoError FaultEnv::FailRead(IoError err, ReadHandle* file, size_t* got) {
  if (err != 0) return Natural(err);
  file->Close();
  if (kind_ == FaultKind::kShort) {
    *got /= 2;
    return firedError_ = kShortRead;
  }
  return Fail();
}

IoError FaultEnv::ReadFileIn(const Dir& dir, std::string_view name, char* head, size_t headSize,
                             char* buf, size_t max, size_t* got, ReadHandle* file) {
  file->Close();
  auto wrapped = std::make_unique<Wrapped<ReadHandle>>(Join(dir, name));
  const bool hit = Hit("ReadFileIn", wrapped->path);
  if (hit && kind_ == FaultKind::kError) {
    *got = 0;
    return Fail();
  }
  IoError err = inner_.ReadFileIn(dir, name, head, headSize, buf, max, got, &wrapped->inner);
  SetOpened(file, wrapped->inner.opened());
  if (wrapped->inner.open()) Attach(file, std::move(wrapped));
  return hit ? FailRead(err, file, got) : err;
}

IoError FaultEnv::ReadOn(ReadHandle* file, char* buf, size_t max, size_t* got) {
  const std::string* path;
  ReadHandle& inner = InnerOf(*file, &path);
  if (!Hit("ReadOn", *path)) return inner_.ReadOn(&inner, buf, max, got);
  if (kind_ == FaultKind::kError) {
    file->Close();
    *got = 0;
    return Fail();
  }
  return FailRead(inner_.ReadOn(&inner, buf, max, got), file, got);
}

IoError FaultEnv::StatRead(const ReadHandle& file, FileInfo* info) {
  const std::string* path;
  ReadHandle& inner = InnerOf(file, &path);
  return Simple("StatRead", *path, [&] { return inner_.StatRead(inner, info); });
}

IoError FaultEnv::ReplaceFileIn(const Dir& dir, std::string_view name, std::string_view data,
                                const FileTime* mtime, uint32_t mode, const FileInfo* ifSame,
                                const FileOwner* owner) {
  if (!Hit("ReplaceFileIn", Join(dir, name)))
    return inner_.ReplaceFileIn(dir, name, data, mtime, mode, ifSame, owner);
  switch (kind_) {
    case FaultKind::kShort:
      LeaveHalfWrittenTemp(dir, data);
      return firedError_ = kShortWrite;
    case FaultKind::kAfterEffect:
      if (IoError err = inner_.ReplaceFileIn(dir, name, data, mtime, mode, ifSame, owner))
        return Natural(err);
      return Fail();
    default:
      return Fail();
  }
}

IoError FaultEnv::CreateNewFileIn(const Dir& dir, std::string_view name, std::string_view data,
                                  const FileOwner* owner) {
  if (!Hit("CreateNewFileIn", Join(dir, name)))
    return inner_.CreateNewFileIn(dir, name, data, owner);
  switch (kind_) {
    case FaultKind::kShort:
      LeaveHalfWrittenTemp(dir, data);
      return firedError_ = kShortWrite;
    case FaultKind::kAfterEffect:
      if (IoError err = inner_.CreateNewFileIn(dir, name, data, owner)) return Natural(err);
      return Fail();
    default:
      return Fail();
  }
}

IoError FaultEnv::TakeLockIn(const Dir& dir, std::string_view name, LockKind kind,
                             LockHandle* lock) {
  lock->Release();
  auto wrapped = std::make_unique<Wrapped<LockHandle>>(Join(dir, name));
  const bool hit = Hit("TakeLockIn", wrapped->path);
  if (hit && kind_ != FaultKind::kAfterEffect) return Fail();
  IoError err = inner_.TakeLockIn(dir, name, kind, &wrapped->inner);
  if (hit) return err ? Natural(err) : Fail();
  SetHeld(lock, wrapped->inner.held());
  Attach(lock, std::move(wrapped));
  return err;
}

IoError FaultEnv::WriteLocked(const LockHandle& lock, std::string_view data) {
  const std::string* path;
  LockHandle& inner = InnerOf(lock, &path);
  return Writing("WriteLocked", *path, data,
                 [&](std::string_view part) { return inner_.WriteLocked(inner, part); });
}

IoError FaultEnv::OpenAppendIn(const Dir& dir, std::string_view name, AppendHandle* file) {
  file->Close();
  auto wrapped = std::make_unique<Wrapped<AppendHandle>>(Join(dir, name));
  const bool hit = Hit("OpenAppendIn", wrapped->path);
  if (hit && kind_ != FaultKind::kAfterEffect) return Fail();
  IoError err = inner_.OpenAppendIn(dir, name, &wrapped->inner);
  if (hit) return err ? Natural(err) : Fail();
  Attach(file, std::move(wrapped));
  return err;
}

IoError FaultEnv::Append(const AppendHandle& file, std::string_view data) {
  const std::string* path;
  AppendHandle& inner = InnerOf(file, &path);
  return Writing("Append", *path, data,
                 [&](std::string_view part) { return inner_.Append(inner, part); });
}

IoError FaultEnv::OpenInPlaceIn(const Dir& dir, std::string_view name, InPlaceHandle* file) {
  file->Close();
  auto wrapped = std::make_unique<Wrapped<InPlaceHandle>>(Join(dir, name));
  const bool hit = Hit("OpenInPlaceIn", wrapped->path);
  if (hit && kind_ != FaultKind::kAfterEffect) return Fail();
  IoError err = inner_.OpenInPlaceIn(dir, name, &wrapped->inner);
  if (hit) return err ? Natural(err) : Fail();
  Attach(file, std::move(wrapped));
  return err;
}

// A short read gives the first half of the bytes read.
IoError FaultEnv::ReadAt(const InPlaceHandle& file, uint64_t offset, char* buf, size_t max,
                         size_t* got) {
  const std::string* path;
  InPlaceHandle& inner = InnerOf(file, &path);
  if (!Hit("ReadAt", *path)) return inner_.ReadAt(inner, offset, buf, max, got);
  *got = 0;
  if (kind_ != FaultKind::kShort) return Fail();
  if (IoError err = inner_.ReadAt(inner, offset, buf, max, got)) return Natural(err);
  *got /= 2;
  return firedError_ = kShortRead;
}

IoError FaultEnv::WriteAt(const InPlaceHandle& file, uint64_t offset, std::string_view data) {
  const std::string* path;
  InPlaceHandle& inner = InnerOf(file, &path);
  return Writing("WriteAt", *path, data,
                 [&](std::string_view part) { return inner_.WriteAt(inner, offset, part); });
}

IoError FaultEnv::SizeOf(const InPlaceHandle& file, uint64_t* size) {
  const std::string* path;
  InPlaceHandle& inner = InnerOf(file, &path);
  return Simple("SizeOf", *path, [&] { return inner_.SizeOf(inner, size); });
}

IoError FaultEnv::SyncInPlace(const InPlaceHandle& file) {
  const std::string* path;
  InPlaceHandle& inner = InnerOf(file, &path);
  return Simple("SyncInPlace", *path, [&] { return inner_.SyncInPlace(inner); });
}

IoError FaultEnv::CurrentDir(std::string* out) {
  return Simple("CurrentDir", ".", [&] { return inner_.CurrentDir(out); });
}

}  // namespace halvek::testing
