#include "platform/fault_env.h"

#include <cerrno>

#include "platform/process.h"
#include "platform/status.h"

namespace halvek::testing {

const char* FaultKindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::kNone: return "none";
    case FaultKind::kError: return "error";
    case FaultKind::kShort: return "short transfer";
    case FaultKind::kAfterEffect: return "error after the effect";
  }
  return "?";
}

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
         opName == "CreateNewFileIn" || opName == "AppendFile" || opName == "WriteLocked" ||
         opName == "Append";
}

bool FaultEnv::Hit(const char* name, const std::string& path) {
  ops_.push_back(Op{name, path});
  if (kind_ == FaultKind::kNone || fired_ || ops_.size() != at_) return false;
  fired_ = true;
  return true;
}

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
  IgnoreError(inner_.CreateNewFileIn(dir, kTempFilePrefix + std::string("fault-") +
                                              std::to_string(ops_.size()),
                                     data.substr(0, data.size() / 2)),
              "the fault's own failure is the one returned");
}

IoError FaultEnv::ListDir(const std::string& dir, std::vector<DirEntry>* out) {
  if (!Hit("ListDir", dir)) return inner_.ListDir(dir, out);
  if (kind_ == FaultKind::kAfterEffect) {
    if (IoError err = inner_.ListDir(dir, out)) return Natural(err);
  } else {
    out->clear();
  }
  return Fail();
}

// A search that fails visits nothing, or (kAfterEffect) every entry first.
IoError FaultEnv::ScanDir(const std::string& dir, const DirVisitor& visit) {
  return Simple("ScanDir", dir, [&] { return inner_.ScanDir(dir, visit); });
}

IoError FaultEnv::Stat(const std::string& path, FileInfo* info) {
  return Simple("Stat", path, [&] { return inner_.Stat(path, info); });
}

IoError FaultEnv::StatNoFollow(const std::string& path, FileInfo* info) {
  return Simple("StatNoFollow", path, [&] { return inner_.StatNoFollow(path, info); });
}

IoError FaultEnv::UsableDir(const std::string& path) {
  return Simple("UsableDir", path, [&] { return inner_.UsableDir(path); });
}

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
  const std::string path = dir.path + std::string(name);
  if (!Hit("ReadFileIn", path)) {
    IoError err = inner_.ReadFileIn(dir, name, head, headSize, buf, max, got, file);
    if (!err && file->path.empty()) file->path = path;  // for the record of ReadOn
    return err;
  }
  if (kind_ == FaultKind::kError) {
    file->Close();
    *got = 0;
    return Fail();
  }
  return FailRead(inner_.ReadFileIn(dir, name, head, headSize, buf, max, got, file), file, got);
}

IoError FaultEnv::ReadOn(ReadHandle* file, char* buf, size_t max, size_t* got) {
  if (!Hit("ReadOn", file->path)) return inner_.ReadOn(file, buf, max, got);
  if (kind_ == FaultKind::kError) {
    file->Close();
    *got = 0;
    return Fail();
  }
  return FailRead(inner_.ReadOn(file, buf, max, got), file, got);
}

IoError FaultEnv::StatRead(const ReadHandle& file, FileInfo* info) {
  return Simple("StatRead", file.path, [&] { return inner_.StatRead(file, info); });
}

IoError FaultEnv::ReplaceFileIn(const Dir& dir, std::string_view name, std::string_view data,
                                const FileTime* mtime, uint32_t mode, const FileInfo* ifSame) {
  if (!Hit("ReplaceFileIn", dir.path + std::string(name)))
    return inner_.ReplaceFileIn(dir, name, data, mtime, mode, ifSame);
  switch (kind_) {
    case FaultKind::kShort:
      LeaveHalfWrittenTemp(dir, data);
      return firedError_ = kShortWrite;
    case FaultKind::kAfterEffect:
      if (IoError err = inner_.ReplaceFileIn(dir, name, data, mtime, mode, ifSame))
        return Natural(err);
      return Fail();
    default:
      return Fail();
  }
}

IoError FaultEnv::CreateNewFileIn(const Dir& dir, std::string_view name, std::string_view data) {
  if (!Hit("CreateNewFileIn", dir.path + std::string(name)))
    return inner_.CreateNewFileIn(dir, name, data);
  switch (kind_) {
    case FaultKind::kShort:
      LeaveHalfWrittenTemp(dir, data);
      return firedError_ = kShortWrite;
    case FaultKind::kAfterEffect:
      if (IoError err = inner_.CreateNewFileIn(dir, name, data)) return Natural(err);
      return Fail();
    default:
      return Fail();
  }
}

IoError FaultEnv::DeleteIfSameIn(const Dir& dir, std::string_view name, const FileInfo& read) {
  return Simple("DeleteIfSameIn", dir.path + std::string(name),
                [&] { return inner_.DeleteIfSameIn(dir, name, read); });
}

IoError FaultEnv::AppendFile(const std::string& path, std::string_view data) {
  return Writing("AppendFile", path, data,
                 [&](std::string_view part) { return inner_.AppendFile(path, part); });
}

IoError FaultEnv::RenameNoReplace(const std::string& from, const std::string& to) {
  return Simple("RenameNoReplace", from, [&] { return inner_.RenameNoReplace(from, to); });
}

IoError FaultEnv::DeleteFile(const std::string& path) {
  return Simple("DeleteFile", path, [&] { return inner_.DeleteFile(path); });
}

IoError FaultEnv::MakeWritable(const std::string& path) {
  return Simple("MakeWritable", path, [&] { return inner_.MakeWritable(path); });
}

IoError FaultEnv::CurrentDir(std::string* out) {
  return Simple("CurrentDir", ".", [&] { return inner_.CurrentDir(out); });
}

IoError FaultEnv::OpenDir(const std::string& path, Dir* dir) {
  if (!Hit("OpenDir", path)) return inner_.OpenDir(path, dir);
  if (kind_ == FaultKind::kAfterEffect) {
    if (IoError err = inner_.OpenDir(path, dir)) return Natural(err);
  }
  dir->Close();
  return Fail();
}

IoError FaultEnv::StatIn(const Dir& dir, std::string_view name, FileInfo* info) {
  return Simple("StatIn", dir.path + std::string(name),
                [&] { return inner_.StatIn(dir, name, info); });
}

IoError FaultEnv::DeleteIn(const Dir& dir, std::string_view name) {
  return Simple("DeleteIn", dir.path + std::string(name),
                [&] { return inner_.DeleteIn(dir, name); });
}

IoError FaultEnv::RenameNoReplaceIn(const Dir& dir, std::string_view from, std::string_view to) {
  return Simple("RenameNoReplaceIn", dir.path + std::string(from),
                [&] { return inner_.RenameNoReplaceIn(dir, from, to); });
}

IoError FaultEnv::TakeLock(const std::string& path, LockKind kind, LockHandle* lock) {
  if (!Hit("TakeLock", path)) return inner_.TakeLock(path, kind, lock);
  if (kind_ == FaultKind::kAfterEffect) {
    if (IoError err = inner_.TakeLock(path, kind, lock)) return Natural(err);
  }
  lock->Release();
  lock->path = path;
  return Fail();
}

IoError FaultEnv::WriteLocked(const LockHandle& lock, std::string_view data) {
  return Writing("WriteLocked", lock.path, data,
                 [&](std::string_view part) { return inner_.WriteLocked(lock, part); });
}

IoError FaultEnv::OpenAppend(const std::string& path, AppendHandle* file) {
  if (!Hit("OpenAppend", path)) return inner_.OpenAppend(path, file);
  if (kind_ == FaultKind::kAfterEffect) {
    if (IoError err = inner_.OpenAppend(path, file)) return Natural(err);
  }
  file->Close();
  file->path = path;
  return Fail();
}

IoError FaultEnv::Append(const AppendHandle& file, std::string_view data) {
  return Writing("Append", file.path, data,
                 [&](std::string_view part) { return inner_.Append(file, part); });
}

}  // namespace halvek::testing
