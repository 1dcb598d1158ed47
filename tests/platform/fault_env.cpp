/*
 * Injects one chosen fault into a run of file operations. Each override first calls Hit, which
 * records the operation and tells whether it is the armed one; the others go on to inner_ and
 * return its result. The armed one branches on kind_: it skips the real work, does part of it, or
 * does it all and then reports an error. Fail makes the error of an injected fault, while Natural
 * passes on one that inner_ gave by itself, so a caller can tell the two apart through injected().
 * Arm must come before the run, since positions are counted from it.
 */
#include "platform/fault_env.h"

#include <cerrno>

namespace halvek::testing {

// There is no default case, so a compiler that checks enum switches can point out a new kind; the
// return at the end serves values outside the enum.
const char* FaultKindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::kNone: return "none";
    case FaultKind::kError: return "error";
    case FaultKind::kShort: return "short transfer";
    case FaultKind::kAfterEffect: return "error after the effect";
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

// The names must match the strings given to Hit letter for letter, so a new operation that moves
// bytes has to be added here too.
bool FaultEnv::Transfers(const std::string& opName) {
  return opName == "ReadFileIn" || opName == "ReadOn" || opName == "ReplaceFileIn" ||
         opName == "CreateNewFileIn" || opName == "AppendFile";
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

// Calls inner_ directly, so the extra file is neither recorded nor counted. The number in its name
// is that of the failing operation, and an odd length rounds down: 5 bytes leave 2.
void FaultEnv::LeaveHalfWrittenTemp(const Dir& dir, std::string_view data) {
  inner_.CreateNewFileIn(dir, kTempFilePrefix + std::string("fault-") + std::to_string(ops_.size()),
                         data.substr(0, data.size() / 2));
}

IoError FaultEnv::ListDir(const std::string& dir, std::vector<DirEntry>* out) {
  if (!Hit("ListDir", dir)) return inner_.ListDir(dir, out);
  if (kind_ == FaultKind::kAfterEffect) {
    if (IoError err = inner_.ListDir(dir, out)) return Natural(err);
  } else {
    // An error or a short fault gives an empty list, but after the effect the caller gets the full
    // list together with the error.
    out->clear();
  }
  return Fail();
}

IoError FaultEnv::Stat(const std::string& path, FileInfo* info) {
  if (!Hit("Stat", path)) return inner_.Stat(path, info);
  if (kind_ == FaultKind::kAfterEffect) {
    if (IoError err = inner_.Stat(path, info)) return Natural(err);
  }
  return Fail();
}

// A bool carries no error number, so Fail is called just to set firedError_. The directory is not
// looked at, whatever the kind.
bool FaultEnv::IsUsableDir(const std::string& path) {
  if (!Hit("IsUsableDir", path)) return inner_.IsUsableDir(path);
  Fail();
  return false;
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
  const std::string path = dir.path + std::string(name);
  if (!Hit("ReadFileIn", path)) {
    IoError err = inner_.ReadFileIn(dir, name, head, headSize, buf, max, got, file);
    // A path that inner_ has set is kept; one it left empty would give ReadOn and StatRead nothing
    // to record.
    if (!err && file->path.empty()) file->path = path;  // for the record of ReadOn
    return err;
  }
  if (kind_ == FaultKind::kError) {
    file->Close();
    *got = 0;
    return Fail();
  }
  // The real read fills the buffers in full, and only *got is cut. If 3 bytes went to `head` and 5
  // to `buf`, 8 becomes 4: the head and one byte of `buf`.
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
  if (!Hit("StatRead", file.path)) return inner_.StatRead(file, info);
  if (kind_ == FaultKind::kAfterEffect) {
    if (IoError err = inner_.StatRead(file, info)) return Natural(err);
  }
  return Fail();
}

IoError FaultEnv::ReplaceFileIn(const Dir& dir, std::string_view name, std::string_view data,
                                const FileTime* mtime, uint32_t mode, const FileInfo* ifSame) {
  if (!Hit("ReplaceFileIn", dir.path + std::string(name)))
    return inner_.ReplaceFileIn(dir, name, data, mtime, mode, ifSame);
  switch (kind_) {
    // The file called `name` is not touched; only the temporary one appears.
    case FaultKind::kShort:
      LeaveHalfWrittenTemp(dir, data);
      return firedError_ = kShortWrite;
    case FaultKind::kAfterEffect:
      if (IoError err = inner_.ReplaceFileIn(dir, name, data, mtime, mode, ifSame))
        return Natural(err);
      return Fail();
    // This is kError: kNone never gets here, since Hit returns false for it.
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

IoError FaultEnv::AppendFile(const std::string& path, std::string_view data) {
  if (!Hit("AppendFile", path)) return inner_.AppendFile(path, data);
  switch (kind_) {
    case FaultKind::kShort:
      // Here the half does land in the target itself: appending 7 bytes leaves the first 3 at its
      // end.
      if (IoError err = inner_.AppendFile(path, data.substr(0, data.size() / 2)))
        return Natural(err);
      return firedError_ = kShortWrite;
    case FaultKind::kAfterEffect:
      if (IoError err = inner_.AppendFile(path, data)) return Natural(err);
      return Fail();
    default:
      return Fail();
  }
}

// Only `from` is recorded. After kAfterEffect the file is already at `to`, although the caller
// sees an error.
IoError FaultEnv::RenameNoReplace(const std::string& from, const std::string& to) {
  if (!Hit("RenameNoReplace", from)) return inner_.RenameNoReplace(from, to);
  if (kind_ == FaultKind::kAfterEffect) {
    if (IoError err = inner_.RenameNoReplace(from, to)) return Natural(err);
  }
  return Fail();
}

IoError FaultEnv::DeleteFile(const std::string& path) {
  if (!Hit("DeleteFile", path)) return inner_.DeleteFile(path);
  if (kind_ == FaultKind::kAfterEffect) {
    if (IoError err = inner_.DeleteFile(path)) return Natural(err);
  }
  return Fail();
}

IoError FaultEnv::MakeWritable(const std::string& path) {
  if (!Hit("MakeWritable", path)) return inner_.MakeWritable(path);
  if (kind_ == FaultKind::kAfterEffect) {
    if (IoError err = inner_.MakeWritable(path)) return Natural(err);
  }
  return Fail();
}

IoError FaultEnv::CurrentDir(std::string* out) {
  // There is no path argument, so "." stands in the record.
  if (!Hit("CurrentDir", ".")) return inner_.CurrentDir(out);
  if (kind_ == FaultKind::kAfterEffect) {
    if (IoError err = inner_.CurrentDir(out)) return Natural(err);
  }
  return Fail();
}

}  // namespace halvek::testing
