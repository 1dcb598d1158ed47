// The file-system interface of Halvek. Every file operation of the program
// goes through one Env, so tests can count operations and make any of them
// fail (see tests/platform/fault_env.h).
//
// A file is read, replaced and created one way each, on a file of a
// directory (Dir): ReadFileIn (with ReadOn and StatRead), ReplaceFileIn
// (with ifSame for a file another program may change) and CreateNewFileIn.
// Reading a whole file and the forms that take a path are helpers over
// these (platform/file_helpers.h). The other calls look at, list, rename,
// delete, lock and append to files.
//
// Every call returns an IoError: ok on success, else its
// kind and the system's error number. The caller decides whether a failure
// is expected (a missing ROUTE.BIN) or is returned to its own caller as a
// Status (status.h).
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvek {


// The outcome of a file-system call: ok, a file or directory not
// found, a transfer that came back short, or another failure, with the
// system's error number. A short read or write has no error number of the
// system; it is numbered 100 and 101 in reports and exit statuses, but never
// taken for the system's error of that number.
class [[nodiscard]] IoError {
 public:
  enum Kind : uint8_t { kOk, kNotFound, kShortRead, kShortWrite, kOther };

  constexpr IoError() = default;
  // The system's error number `errnum` (errno); 0 is success.
  constexpr IoError(int errnum)  // NOLINT: every errno is an IoError
      : kind_(errnum == 0 ? kOk : errnum == ENOENT ? kNotFound : kOther), number_(errnum) {}
  static constexpr IoError ShortRead() { return IoError(kShortRead, 100); }
  static constexpr IoError ShortWrite() { return IoError(kShortWrite, 101); }

  constexpr Kind kind() const { return kind_; }
  // The number reported and used as exit status: the system's error number,
  // or 100 / 101 for a short read / write.
  constexpr int number() const { return number_; }
  // True on failure.
  constexpr explicit operator bool() const { return kind_ != kOk; }

  friend constexpr bool operator==(IoError, IoError) = default;
  // Whether this is the system's error `errnum`; a short transfer is none.
  friend constexpr bool operator==(IoError e, int errnum) {
    return e.kind_ != kShortRead && e.kind_ != kShortWrite && e.number_ == errnum;
  }

 private:
  constexpr IoError(Kind kind, int number) : kind_(kind), number_(number) {}
  Kind kind_ = kOk;
  int number_ = 0;
};
inline constexpr IoError kShortRead = IoError::ShortRead();
inline constexpr IoError kShortWrite = IoError::ShortWrite();

// A modification time at the platform's full resolution.
struct FileTime {
  int64_t sec = 0;
  int64_t nsec = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
  friend auto operator<=>(const FileTime&, const FileTime&) = default;
};

struct DirEntry {
  std::string name;     // as stored on disk, case kept
  bool regular = false; // an ordinary file (not a directory, link target or device)
};

struct FileInfo {
  bool isDir = false;
  bool regular = false;
  // A symbolic link itself (only StatNoFollow tells one).
  bool isLink = false;
  uint64_t size = 0;
  FileTime mtime;
  uint32_t mode = 0;
  // Which file it is and when its contents or status last changed: with
  // size and mtime they tell whether a name still holds the file that was
  // read (SameFile).
  uint64_t device = 0;
  uint64_t inode = 0;
  FileTime ctime;
};

// Whether `now` is the file `then` was, unchanged: the same device and
// inode, size, modification and change time. Any write, truncation, change
// of status or replacement by another file in between gives false.
inline bool SameFile(const FileInfo& then, const FileInfo& now) {
  return then.device == now.device && then.inode == now.inode && then.size == now.size &&
         then.mtime == now.mtime && then.ctime == now.ctime;
}

// The kind of lock a program takes on a file (TakeLock): an flock(2) lock,
// which Halvek's busy marker uses, or an fcntl(2) lock of the whole file,
// the convention of the Husky tools.
enum class LockKind : uint8_t { kFlock, kFcntl };

// A handle of the system (a file descriptor) owned by one object, which
// closes it when it goes: moved, never copied. The Env's own versions of the
// handle calls keep none (-1).
class SystemHandle {
 public:
  SystemHandle() = default;
  SystemHandle(SystemHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  SystemHandle& operator=(SystemHandle&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~SystemHandle() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes the handle held, if any, and holds `fd` instead.
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

class Env {
 public:
  virtual ~Env() = default;

  // Stores every entry of `dir` except "." and ".." in *out, in the order the
  // file system returns them. Symbolic links are followed for the entry's
  // type. May fail with ENOENT, ENOTDIR, EACCES.
  virtual IoError ListDir(const std::string& dir, std::vector<DirEntry>* out) = 0;

  // Calls `visit` for every entry of `dir` except "." and "..", in the order
  // the file system returns them, with its name and whether it is an
  // ordinary file (symbolic links followed). Unlike ListDir it keeps no
  // listing and looks at an entry's status only where the directory does
  // not tell its type, so searching a directory of tens of thousands of
  // messages costs neither memory nor a status call per file. The default
  // walks the result of ListDir.
  using DirVisitor = std::function<void(std::string_view name, bool regular)>;
  virtual IoError ScanDir(const std::string& dir, const DirVisitor& visit);

  // Follows symbolic links. May fail with ENOENT, ENOTDIR, EACCES.
  virtual IoError Stat(const std::string& path, FileInfo* info) = 0;

  // Stat of `path` itself: a symbolic link is not followed and gives its
  // own status, with isLink set (a file named by the sysop must be one of
  // the directory, not a link to a file elsewhere). Env's own version calls
  // Stat: its fakes hold no links. May fail with ENOENT, ENOTDIR, EACCES.
  virtual IoError StatNoFollow(const std::string& path, FileInfo* info);

  // Ok when `path` is a directory this program can search and write into
  // (the netmail directory); ENOTDIR when it is no directory, EACCES (or
  // EROFS) when the permission is not there; else the error of looking at
  // it (ENOENT, EIO): a directory the system failed to look at is not one
  // without permission.
  virtual IoError UsableDir(const std::string& path) = 0;

  // Appends `data` to `path` with one write in O_APPEND mode; a missing file
  // fails with ENOENT.
  virtual IoError AppendFile(const std::string& path, std::string_view data) = 0;

  // Renames `from` to `to` without ever replacing an existing `to` (EEXIST).
  virtual IoError RenameNoReplace(const std::string& from,
                              const std::string& to) = 0;

  // Removes the file `path`. May fail with ENOENT, EACCES, EPERM, EISDIR.
  virtual IoError DeleteFile(const std::string& path) = 0;

  // Gives the file owner write permission (a read-only file made deletable).
  virtual IoError MakeWritable(const std::string& path) = 0;

  // The current directory, without a trailing '/'.
  virtual IoError CurrentDir(std::string* out) = 0;

  // Work on the files of one directory by their names: the system then looks
  // up one name, not every component of a path, which counts where a run
  // deletes and renames thousands of files (renumbering). OpenDir fails as
  // ListDir does for a directory that cannot be searched; the Dir is open
  // until it goes or its Close is called. Env's own versions of StatIn,
  // DeleteIn and RenameNoReplaceIn join the directory's path and the name
  // and call the path operations above, so a fake (MemoryEnv) need keep
  // only paths. Reading, replacing and creating a file have no path
  // operation: they are done only here, and the helpers of
  // platform/file_helpers.h give their path forms over them.
  //
  // A Dir that holds no handle (Env's own OpenDir, or DirOfPath for a file
  // named by its path) names its directory by `path` alone, an empty path
  // being the current directory: every Env takes such a Dir too.
  //
  // OpenDir also finds out whether the directory's file system writes the
  // data of a file renamed over another one before the rename itself
  // (dataBeforeRename). Where it does not, ReplaceFileIn puts the new
  // contents on the disk before the rename, so a crash of the machine still
  // leaves the old message or the new one and never an empty file.
  struct Dir {
    // Ends the use; the directory's path and properties stay.
    void Close() { handle.Reset(); }

    std::string path;     // as opened, ending in '/' (empty: the current directory)
    SystemHandle handle;  // the system's handle, when the Env keeps one
    // True when the file system writes a renamed file's data before the
    // rename (DataBeforeRename), so ReplaceFileIn need not flush the new
    // contents to the disk first. Env's own OpenDir, which has no disk
    // below it, leaves it true.
    bool dataBeforeRename = true;
    // True when ReplaceFileIn may exchange the new file with the old one
    // (see there) without losing what a flush promises: the file
    // system orders the exchange behind the data (flushed, or on its way).
    bool exchangeOrdered = false;
  };
  virtual IoError OpenDir(const std::string& path, Dir* dir);
  virtual IoError StatIn(const Dir& dir, std::string_view name, FileInfo* info);
  virtual IoError DeleteIn(const Dir& dir, std::string_view name);
  virtual IoError RenameNoReplaceIn(const Dir& dir, std::string_view from, std::string_view to);
  // A file of the directory read and held open (a message while its rules
  // run), so that a run which only reads a message costs an open, one read
  // and a close, and nothing more: its status is taken only when the caller
  // asks for it (StatRead, for a message that is rewritten or runs on past
  // the first read), of the very file that was read, and a file longer than
  // the first read is read on (ReadOn) without being opened again.
  // ReadFileIn opens `name` and reads up to `headSize` + `max` bytes of it
  // from its start, the first `headSize` into `head` and the rest into
  // `buf` (a message's header and its text, each into its own buffer;
  // behind the bytes read, `buf` keeps what it held or is set to 0);
  // ReadOn reads up to `max` bytes more into `buf` from where the last read
  // ended. *got receives the number read: fewer than asked for means the
  // file ended there (a read of an ordinary file comes back short only at
  // its end). Either may fail with the errors of open and read (ENOENT, EACCES,
  // EISDIR, EIO); the file is then closed. The handle closes its file when
  // it goes; its Close ends the use earlier and may be called on a handle
  // that holds no file. This is the one way a file is read: the whole of a
  // file (ReadWholeFileIn) and the start of one (ReadFileStart) are helpers
  // over it.
  //
  // ReadFileIn also takes the file's status when it opens it (`opened`), so
  // the caller can tell whether the file changed while it was read, and
  // whether the name still holds that very file when the message is
  // replaced or deleted (ReplaceFileIn with `ifSame`, DeleteIfSameIn).
  struct ReadHandle {
    // Closes the file; its status at the open stays.
    void Close() {
      handle.Reset();
      path.clear();
      offset = 0;
    }

    std::string path;     // fakes: the directory's path and the name
    SystemHandle handle;  // the system's handle, when the Env keeps one
    uint64_t offset = 0;  // the bytes read so far
    FileInfo opened;      // the file's status when it was opened
  };
  virtual IoError ReadFileIn(const Dir& dir, std::string_view name, char* head, size_t headSize,
                             char* buf, size_t max, size_t* got, ReadHandle* file) = 0;
  virtual IoError ReadOn(ReadHandle* file, char* buf, size_t max, size_t* got) = 0;
  virtual IoError StatRead(const ReadHandle& file, FileInfo* info) = 0;

  // The one way a file is replaced. Gives `name` the contents `data`,
  // atomically: the data is written completely to a temporary file in the
  // directory (every write and the close checked), given `mtime` (when not
  // null) and the permission bits `mode` as they are, and renamed over
  // `name`. A failure leaves the old file as it was and removes the
  // temporary file. The new contents are flushed to the disk first when
  // dir.dataBeforeRename is false. May fail with the errors of creating,
  // writing and renaming a file (EACCES, ENOSPC, EDQUOT, EIO, EROFS).
  //
  // With `ifSame`, for a file that another program may change at the same
  // moment (a message of a netmail directory that a tosser shares): `name`
  // gets `data` only when it still holds the file `ifSame` describes
  // (SameFile), else nothing changes and the call fails with ESTALE, or
  // with ENOENT when the name is gone. PosixEnv exchanges the new file with
  // the old one in one step (renameat2 RENAME_EXCHANGE), so a name deleted
  // meanwhile is never made anew, and checks the file it took out once
  // more, putting it back when it is not the one read.
  //
  // A file named by its path (ROUTE.BIN, the busy marker) is replaced by
  // the helper ReplaceFile (platform/file_helpers.h).
  virtual IoError ReplaceFileIn(const Dir& dir, std::string_view name, std::string_view data,
                                const FileTime* mtime, uint32_t mode, const FileInfo* ifSame) = 0;

  // The one way a file is created. Creates `name` with the contents
  // `data`, complete under a temporary name (on the disk, not only written)
  // before the name appears. Fails with EEXIST when `name` exists: an
  // existing file is never replaced. May fail as well with the errors of
  // creating and writing a file (EACCES, ENOSPC, EDQUOT, EIO, EROFS). A
  // temporary name that cannot be removed once `name` is made is reported
  // as well (EIO): `name` then exists, and the caller must not take it for
  // a clean success. A file named by its path (the log, the lock file of a
  // tosser) is created by the helper CreateNewFile (platform/file_helpers.h).
  virtual IoError CreateNewFileIn(const Dir& dir, std::string_view name,
                                  std::string_view data) = 0;

  // DeleteIn only while `name` still holds the file `read` describes:
  // ESTALE when it holds another file, ENOENT when it is gone.
  virtual IoError DeleteIfSameIn(const Dir& dir, std::string_view name, const FileInfo& read);

  // Locks held for a run: the busy marker of Halvek, the lock of a tosser.
  // TakeLock opens `path`, creating it (empty, permissions 0644) when it is
  // missing, and takes an exclusive lock of `kind` on it without waiting:
  // EWOULDBLOCK when another process holds one. A kFlock lock is taken on
  // the file that `path` names once the lock is held: a file that its last
  // holder removed on the way out is never the one locked. WriteLocked
  // gives the locked file the contents `data` in place. The handle closes
  // the file when it goes, or earlier at its Release (the system drops the
  // lock; the file stays), which may be called on a handle that holds
  // nothing. Env's own versions create the file through
  // CreateNewFileIn and lock nothing, so fakes see the files and no process
  // is kept out.
  struct LockHandle {
    void Release() {
      handle.Reset();
      held = false;
    }

    std::string path;
    SystemHandle handle;  // the system's handle, when the Env keeps one
    bool held = false;
  };
  virtual IoError TakeLock(const std::string& path, LockKind kind, LockHandle* lock);
  virtual IoError WriteLocked(const LockHandle& lock, std::string_view data);

  // A file kept open for appending (the log of a run), so a line costs one
  // write and not an open, a write and a close. OpenAppend fails with ENOENT
  // when the file does not exist, as AppendFile does;
  // Append writes `data` with one write in O_APPEND mode, so lines of
  // programs sharing the file never mix and a crash loses at most the line
  // being written. The handle closes the file when it goes, or at its
  // Close. Env's own versions call AppendFile for each (OpenAppend with no
  // data), so a fake sees every line.
  struct AppendHandle {
    void Close() {
      handle.Reset();
      path.clear();
    }

    std::string path;
    SystemHandle handle;  // the system's handle, when the Env keeps one
  };
  virtual IoError OpenAppend(const std::string& path, AppendHandle* file);
  virtual IoError Append(const AppendHandle& file, std::string_view data);
};

// An Env that passes every call on to another one, unchanged: wrapped
// around PosixEnv it runs exactly the calls a run makes. Tests derive from
// it to watch calls and inject faults; a wrapper that wants to see or fail
// an operation overrides the call the code makes (RenameNoReplaceIn,
// DeleteIfSameIn, ScanDir), not the path operation Env's own version of it
// would be built on, which the target never calls back through the wrapper.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}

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
  IoError AppendFile(const std::string& path, std::string_view data) override {
    return target_.AppendFile(path, data);
  }
  IoError RenameNoReplace(const std::string& from, const std::string& to) override {
    return target_.RenameNoReplace(from, to);
  }
  IoError DeleteFile(const std::string& path) override { return target_.DeleteFile(path); }
  IoError MakeWritable(const std::string& path) override { return target_.MakeWritable(path); }
  IoError CurrentDir(std::string* out) override { return target_.CurrentDir(out); }

  IoError OpenDir(const std::string& path, Dir* dir) override { return target_.OpenDir(path, dir); }
  IoError StatIn(const Dir& dir, std::string_view name, FileInfo* info) override {
    return target_.StatIn(dir, name, info);
  }
  IoError DeleteIn(const Dir& dir, std::string_view name) override {
    return target_.DeleteIn(dir, name);
  }
  IoError RenameNoReplaceIn(const Dir& dir, std::string_view from, std::string_view to) override {
    return target_.RenameNoReplaceIn(dir, from, to);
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
  IoError ReplaceFileIn(const Dir& dir, std::string_view name, std::string_view data,
                        const FileTime* mtime, uint32_t mode, const FileInfo* ifSame) override {
    return target_.ReplaceFileIn(dir, name, data, mtime, mode, ifSame);
  }
  IoError CreateNewFileIn(const Dir& dir, std::string_view name, std::string_view data) override {
    return target_.CreateNewFileIn(dir, name, data);
  }
  IoError DeleteIfSameIn(const Dir& dir, std::string_view name, const FileInfo& read) override {
    return target_.DeleteIfSameIn(dir, name, read);
  }

  IoError TakeLock(const std::string& path, LockKind kind, LockHandle* lock) override {
    return target_.TakeLock(path, kind, lock);
  }
  IoError WriteLocked(const LockHandle& lock, std::string_view data) override {
    return target_.WriteLocked(lock, data);
  }
  IoError OpenAppend(const std::string& path, AppendHandle* file) override {
    return target_.OpenAppend(path, file);
  }
  IoError Append(const AppendHandle& file, std::string_view data) override {
    return target_.Append(file, data);
  }

 private:
  Env& target_;
};

// The Env of the real system (POSIX calls).
Env* DefaultEnv();

// The directory of `path` as a Dir that holds no handle (its path up to and
// including the last '/', empty for a name alone), and in *name the name
// of the file in it. Every Env takes such a Dir; nothing is opened.
Env::Dir DirOfPath(const std::string& path, std::string* name);

}  // namespace halvek
