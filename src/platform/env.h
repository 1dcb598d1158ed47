// The file-system interface of Halvek, after LevelDB's Env: every file
// operation of the program goes through one Env, so a test can watch the
// calls or make any of them fail.
//
// Every call on a file takes a directory (Dir) and a name in it. A Dir is
// opened from a path (OpenDir) or made for a file named by its path
// (DirOfPath); the path forms of the calls are helpers over these
// (platform/file_helpers.h). Every call returns an IoError (io_error.h):
// ok, or the kind of failure and the system's error number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/io_error.h"

namespace halvek {

// A modification time at the platform's full resolution.
struct FileTime {
  int64_t sec = 0;
  int64_t nsec = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
  friend auto operator<=>(const FileTime&, const FileTime&) = default;
};

// Who a file belongs to: its user and group ids.
struct FileOwner {
  uint32_t uid = 0;
  uint32_t gid = 0;
  friend bool operator==(const FileOwner&, const FileOwner&) = default;
};

struct DirEntry {
  std::string name;      // as stored on disk, case kept
  bool regular = false;  // an ordinary file (not a directory, link target or device)
};

struct FileInfo {
  bool isDir = false;
  bool regular = false;
  // A symbolic link itself (only StatNoFollowIn tells one).
  bool isLink = false;
  uint64_t size = 0;
  FileTime mtime;
  uint32_t mode = 0;
  FileOwner owner;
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

// The kind of lock a program takes on a file (TakeLockIn): an flock(2) lock,
// which Halvek's busy marker uses, or an fcntl(2) lock of the whole file,
// the convention of the Husky tools.
enum class LockKind : uint8_t { kFlock, kFcntl };

// What an Env keeps for a handle it opened (a descriptor, an offset),
// released when the handle goes. Only the Env that made it reads it.
class HandleState {
 public:
  virtual ~HandleState() = default;

 protected:
  explicit HandleState(const void* kind) : kind_(kind) {}

 private:
  friend class Env;
  const void* kind_;  // the tag of the derived kind (HandleStateOf)
};

// The base of a kind of handle state: its tag tells the kind without a
// dynamic_cast on every call.
template <typename Self>
class HandleStateOf : public HandleState {
 public:
  static inline const char tag = 0;

 protected:
  HandleStateOf() : HandleState(&tag) {}
};

class Env {
 public:
  virtual ~Env() = default;

  // A handle an Env opened: moved, never copied, and closed when it goes.
  class Handle {
   public:
    Handle() = default;
    Handle(Handle&&) noexcept = default;
    Handle& operator=(Handle&&) noexcept = default;
    // Whether the Env that opened it keeps something open for it.
    bool open() const { return state_ != nullptr; }

   protected:
    void Drop() { state_.reset(); }

   private:
    friend class Env;
    std::unique_ptr<HandleState> state_;
  };

  // A directory, its files named by their names. An open Dir resolves a
  // name against the directory it opened; one that holds nothing
  // (DirOfPath) joins its path and the name.
  class Dir : public Handle {
   public:
    // Ends the use; the path and properties stay.
    void Close() { Drop(); }
    // As opened, ending in '/' (empty: the current directory).
    const std::string& path() const { return path_; }
    // True when the file system writes a renamed file's data before the
    // rename, so ReplaceFileIn need not flush the new contents first.
    bool dataBeforeRename() const { return dataBeforeRename_; }
    // True when ReplaceFileIn with ifSame may exchange the new file with
    // the old one: the file system orders the exchange behind the data.
    bool exchangeOrdered() const { return exchangeOrdered_; }
    // The owner and group of the directory as opened; null for a Dir that
    // holds nothing (DirOfPath, DirNamed).
    const FileOwner* owner() const { return hasOwner_ ? &owner_ : nullptr; }

   private:
    friend class Env;
    std::string path_;
    bool dataBeforeRename_ = false;
    bool exchangeOrdered_ = false;
    bool hasOwner_ = false;
    FileOwner owner_;
  };

  // A file of a directory open for reading, with its status at the open.
  class ReadHandle : public Handle {
   public:
    // Closes the file; its status at the open stays.
    void Close() { Drop(); }
    const FileInfo& opened() const { return opened_; }

   private:
    friend class Env;
    FileInfo opened_;
  };

  // A file locked for a run (the busy marker, a tosser's lock).
  class LockHandle : public Handle {
   public:
    // Lets the lock go; the file stays.
    void Release() {
      Drop();
      held_ = false;
    }
    bool held() const { return held_; }

   private:
    friend class Env;
    bool held_ = false;
  };

  // A file kept open for appending (the log of a run).
  class AppendHandle : public Handle {
   public:
    void Close() { Drop(); }
  };

  // A file kept open for reading and writing at offsets (the files of a JAM
  // message base, changed in place).
  class InPlaceHandle : public Handle {
   public:
    void Close() { Drop(); }
  };

  // Opens the directory `path` (a '/' is added to the Dir's path), takes
  // its owner and group and asks how its file system orders a rename
  // behind the renamed file's data.
  // May fail with ENOENT, ENOTDIR, EACCES.
  virtual IoError OpenDir(const std::string& path, Dir* dir) = 0;

  // Calls `visit` for every entry of the directory `dir` names except "."
  // and "..", in the order the file system returns them, with whether it is
  // an ordinary file (symbolic links followed). May fail with ENOENT,
  // ENOTDIR, EACCES; the entries seen before a failure were visited.
  using DirVisitor = std::function<void(std::string_view name, bool regular)>;
  virtual IoError ScanDir(const Dir& dir, const DirVisitor& visit) = 0;

  // The status of `name`, symbolic links followed. May fail with ENOENT,
  // ENOTDIR, EACCES.
  virtual IoError StatIn(const Dir& dir, std::string_view name, FileInfo* info) = 0;

  // The status of `name` itself: a symbolic link gives its own, with isLink
  // set. May fail as StatIn does.
  virtual IoError StatNoFollowIn(const Dir& dir, std::string_view name, FileInfo* info) = 0;

  // Ok when `name` is a directory this program can search and write into;
  // ENOTDIR when it is none, EACCES or EROFS without the permission, else
  // the error of looking at it (ENOENT, EIO).
  virtual IoError UsableDirIn(const Dir& dir, std::string_view name) = 0;

  // Gives the owner of `name` write permission. May fail with ENOENT, EPERM.
  virtual IoError MakeWritableIn(const Dir& dir, std::string_view name) = 0;

  // Removes the file `name`. May fail with ENOENT, EACCES, EPERM, EISDIR.
  virtual IoError DeleteIn(const Dir& dir, std::string_view name) = 0;

  // DeleteIn while `name` is still the very file `read` describes (a link
  // is not followed): ESTALE when it holds another file, ENOENT when gone.
  virtual IoError DeleteIfSameIn(const Dir& dir, std::string_view name, const FileInfo& read) = 0;

  // Renames `from` to `to`, never replacing an existing `to` (EEXIST). May
  // fail with ENOENT, EACCES.
  virtual IoError RenameNoReplaceIn(const Dir& dir, std::string_view from, std::string_view to) = 0;

  // Opens `name`, takes its status (file->opened()) and reads up to
  // `headSize` + `max` bytes from its start, the first `headSize` into
  // `head` and the rest into `buf` (behind the bytes read, `buf` may hold
  // anything: what it held, or bytes of the file). *got is the number read; fewer than asked means
  // the file ended. May fail with ENOENT, EACCES, EISDIR, EIO; the file is then closed.
  virtual IoError ReadFileIn(const Dir& dir, std::string_view name, char* head, size_t headSize,
                             char* buf, size_t max, size_t* got, ReadHandle* file) = 0;
  // Reads up to `max` more bytes of `file` from where the last read ended.
  // May fail with EIO (EBADF for a closed handle); the file is then closed.
  virtual IoError ReadOn(ReadHandle* file, char* buf, size_t max, size_t* got) = 0;
  // The status of the file `file` holds open, now. May fail with EIO, EBADF.
  virtual IoError StatRead(const ReadHandle& file, FileInfo* info) = 0;

  // Gives `name` the contents `data` atomically: written completely to a
  // temporary file with `mtime` (when not null) and the permission bits
  // `mode`, flushed first unless dir.dataBeforeRename(), and renamed over
  // `name`; a failure leaves the old file. With `ifSame`, only while `name`
  // still holds that file (SameFile): else ESTALE, or ENOENT when the name
  // is gone, and nothing changes. With `owner` (not null) the new file gets
  // that owner and group before it is put in place (see "Owners" below).
  // May fail with EACCES, ENOSPC, EDQUOT, EIO, EROFS, EPERM.
  virtual IoError ReplaceFileIn(const Dir& dir, std::string_view name, std::string_view data,
                                const FileTime* mtime, uint32_t mode, const FileInfo* ifSame,
                                const FileOwner* owner) = 0;

  // Creates `name` with the contents `data`, on the disk before the name
  // appears; EEXIST when it exists. With `owner` (not null) the file gets
  // that owner and group before its name appears. May fail with EACCES,
  // ENOSPC, EDQUOT, EIO, EROFS, EPERM; EIO too when the temporary name
  // cannot be removed once `name` is made.
  //
  // Owners: a new file is first the process's own; where `owner` differs,
  // the file is given it (fchown). A process without the privilege to give
  // a file away (not root) keeps the file its own, with the group changed
  // where the group is one of its own, and the call goes on as before:
  // such a process only ever wrote files of its own. Root is refused only
  // by a file system that will not let it (root squashed on NFS): EPERM,
  // and nothing changes.
  virtual IoError CreateNewFileIn(const Dir& dir, std::string_view name, std::string_view data,
                                  const FileOwner* owner) = 0;

  // Opens `name`, created empty (0644) when missing, and takes an exclusive
  // lock of `kind` on it without waiting: EWOULDBLOCK when another process
  // holds one. A kFlock lock is on the file the name holds once the lock
  // is taken. May fail with EACCES, EROFS.
  virtual IoError TakeLockIn(const Dir& dir, std::string_view name, LockKind kind,
                             LockHandle* lock) = 0;
  // Gives the locked file the contents `data` in place: written over its
  // bytes, then cut to its length, so that it never stands empty. May fail
  // with ENOSPC, EIO, kShortWrite, EBADF for a lock not held.
  virtual IoError WriteLocked(const LockHandle& lock, std::string_view data) = 0;

  // Opens `name` for appending; ENOENT when it does not exist.
  virtual IoError OpenAppendIn(const Dir& dir, std::string_view name, AppendHandle* file) = 0;
  // Appends `data` with one write in O_APPEND mode, so the lines of
  // programs sharing the file never mix. May fail with ENOSPC, EIO,
  // kShortWrite, EBADF for a closed handle.
  virtual IoError Append(const AppendHandle& file, std::string_view data) = 0;

  // Opens the existing file `name` for reading and writing in place;
  // ENOENT when it does not exist. May fail with EACCES, EISDIR, EROFS.
  virtual IoError OpenInPlaceIn(const Dir& dir, std::string_view name, InPlaceHandle* file) = 0;
  // Reads up to `max` bytes of `file` at `offset`; *got is fewer only where
  // the file ends. May fail with EIO, EBADF for a closed handle.
  virtual IoError ReadAt(const InPlaceHandle& file, uint64_t offset, char* buf, size_t max,
                         size_t* got) = 0;
  // Writes all of `data` into `file` at `offset`, the file growing where
  // the bytes pass its end. May fail with ENOSPC, EIO, kShortWrite, EBADF.
  virtual IoError WriteAt(const InPlaceHandle& file, uint64_t offset, std::string_view data) = 0;
  // The size of `file` now. May fail with EIO, EBADF.
  virtual IoError SizeOf(const InPlaceHandle& file, uint64_t* size) = 0;
  // Puts the data written into `file` on the disk, so that a write made
  // after it, to any file, reaches the disk later. May fail with EIO, EBADF.
  virtual IoError SyncInPlace(const InPlaceHandle& file) = 0;

  // The current directory, without a trailing '/'. May fail with ENOENT,
  // EACCES.
  virtual IoError CurrentDir(std::string* out) = 0;

 protected:
  // For the Env that opens a handle: its state and properties.
  template <typename State>
  static State* StateOf(const Handle& handle) {
    HandleState* state = handle.state_.get();
    return state != nullptr && state->kind_ == &State::tag ? static_cast<State*>(state) : nullptr;
  }
  static void Attach(Handle* handle, std::unique_ptr<HandleState> state) {
    handle->state_ = std::move(state);
  }
  static void SetPath(Dir* dir, std::string path);
  static void SetRenameOrder(Dir* dir, bool dataBeforeRename, bool exchangeOrdered) {
    dir->dataBeforeRename_ = dataBeforeRename;
    dir->exchangeOrdered_ = exchangeOrdered;
  }
  static void SetOwner(Dir* dir, const FileOwner& owner) {
    dir->owner_ = owner;
    dir->hasOwner_ = true;
  }
  static void SetOpened(ReadHandle* file, const FileInfo& info) { file->opened_ = info; }
  static void SetHeld(LockHandle* lock, bool held) { lock->held_ = held; }

  friend Dir DirOfPath(const std::string& path, std::string* name);
  friend Dir DirNamed(const std::string& path);
};

// An Env that passes every call on to another one, unchanged: wrapped
// around PosixEnv it runs exactly the calls a run makes. A test derives
// from it to watch some calls or fail them.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}

  IoError OpenDir(const std::string& path, Dir* dir) override { return target_.OpenDir(path, dir); }
  IoError ScanDir(const Dir& dir, const DirVisitor& visit) override {
    return target_.ScanDir(dir, visit);
  }
  IoError StatIn(const Dir& dir, std::string_view name, FileInfo* info) override {
    return target_.StatIn(dir, name, info);
  }
  IoError StatNoFollowIn(const Dir& dir, std::string_view name, FileInfo* info) override {
    return target_.StatNoFollowIn(dir, name, info);
  }
  IoError UsableDirIn(const Dir& dir, std::string_view name) override {
    return target_.UsableDirIn(dir, name);
  }
  IoError MakeWritableIn(const Dir& dir, std::string_view name) override {
    return target_.MakeWritableIn(dir, name);
  }
  IoError DeleteIn(const Dir& dir, std::string_view name) override {
    return target_.DeleteIn(dir, name);
  }
  IoError DeleteIfSameIn(const Dir& dir, std::string_view name, const FileInfo& read) override {
    return target_.DeleteIfSameIn(dir, name, read);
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
                        const FileTime* mtime, uint32_t mode, const FileInfo* ifSame,
                        const FileOwner* owner) override {
    return target_.ReplaceFileIn(dir, name, data, mtime, mode, ifSame, owner);
  }
  IoError CreateNewFileIn(const Dir& dir, std::string_view name, std::string_view data,
                          const FileOwner* owner) override {
    return target_.CreateNewFileIn(dir, name, data, owner);
  }
  IoError TakeLockIn(const Dir& dir, std::string_view name, LockKind kind,
                     LockHandle* lock) override {
    return target_.TakeLockIn(dir, name, kind, lock);
  }
  IoError WriteLocked(const LockHandle& lock, std::string_view data) override {
    return target_.WriteLocked(lock, data);
  }
  IoError OpenAppendIn(const Dir& dir, std::string_view name, AppendHandle* file) override {
    return target_.OpenAppendIn(dir, name, file);
  }
  IoError Append(const AppendHandle& file, std::string_view data) override {
    return target_.Append(file, data);
  }
  IoError OpenInPlaceIn(const Dir& dir, std::string_view name, InPlaceHandle* file) override {
    return target_.OpenInPlaceIn(dir, name, file);
  }
  IoError ReadAt(const InPlaceHandle& file, uint64_t offset, char* buf, size_t max,
                 size_t* got) override {
    return target_.ReadAt(file, offset, buf, max, got);
  }
  IoError WriteAt(const InPlaceHandle& file, uint64_t offset, std::string_view data) override {
    return target_.WriteAt(file, offset, data);
  }
  IoError SizeOf(const InPlaceHandle& file, uint64_t* size) override {
    return target_.SizeOf(file, size);
  }
  IoError SyncInPlace(const InPlaceHandle& file) override { return target_.SyncInPlace(file); }
  IoError CurrentDir(std::string* out) override { return target_.CurrentDir(out); }

 private:
  Env& target_;
};

// The Env of the real system (POSIX calls).
Env* DefaultEnv();

// The directory of `path` as a Dir that holds nothing (its path up to and
// including the last '/', empty for a name alone; a replaced file is
// flushed before its rename), and in *name the name of the file in it.
// Nothing is opened.
Env::Dir DirOfPath(const std::string& path, std::string* name);

// The directory `path` itself as a Dir that holds nothing (a '/' added;
// "" and "." are the current directory).
Env::Dir DirNamed(const std::string& path);

}  // namespace halvek
