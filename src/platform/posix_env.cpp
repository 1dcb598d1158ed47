// Env on POSIX system calls.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/env.h"
#include "platform/mount_table.h"
#include "platform/process.h"
#include "text/text.h"

namespace halvek {
namespace {

int Errno() { return errno != 0 ? errno : EIO; }

FileTime MTime(const struct stat& st) {
  return FileTime{static_cast<int64_t>(st.st_mtim.tv_sec),
                  static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

// Writes the `n` bytes of `data` with `write(bytes, left, done)`, one call
// of write(2)'s kind for the `left` bytes behind the `done` already
// written, until all are written; an interrupted call is made again, and
// one that writes nothing gives kShortWrite.
template <typename WriteCall>
IoError WriteAllWith(const char* data, size_t n, WriteCall write) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = write(data + done, n - done, done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Errno();
    }
    if (w == 0) return kShortWrite;
    done += static_cast<size_t>(w);
  }
  return 0;
}

IoError WriteAll(int fd, const char* data, size_t n) {
  return WriteAllWith(
      data, n, [fd](const char* bytes, size_t left, size_t) { return ::write(fd, bytes, left); });
}

// One write(2) of all of `data`, made again when it is interrupted, so that
// lines of programs appending to one file never mix; fewer bytes written
// give kShortWrite.
IoError WriteOnce(int fd, std::string_view data) {
  ssize_t w;
  do {
    w = ::write(fd, data.data(), data.size());
  } while (w < 0 && errno == EINTR);
  if (w < 0) return Errno();
  return static_cast<size_t>(w) == data.size() ? IoError() : kShortWrite;
}

// A fresh temporary name (without a directory). The process id is asked
// once: a name is written for every rewritten message. Exclusive creation
// guards against any clash all the same.
std::string TempName() {
  static const std::string prefix = kTempFilePrefix + std::to_string(::getpid()) + "-";
  static std::atomic<unsigned> counter{0};
  std::string name = prefix;
  name += std::to_string(counter.fetch_add(1));
  return name;
}

// The status of the open file `fd`, taken by the same call as that of a
// name (fstatat), so that the two compare alike also where a preloaded
// library (faketime) stands in for some of the status calls.
int StatOpen(int fd, struct stat* st) { return ::fstatat(fd, "", st, AT_EMPTY_PATH); }

// The permission bits the file-creation mask takes away, asked once.
mode_t CreationMask() {
  static const mode_t mask = [] {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return mask;
}

// How far a temporary file is flushed before it is put in place.
enum class Flush {
  // Written out of the program into the system: every write and the close
  // came back complete. What a crash of the machine leaves is the file
  // system's ordering of the rename behind the data (see ReplaceFileIn).
  kToSystem,
  // Written out of the program, and on its way to the disk: its blocks
  // are allocated and their writing has begun (sync_file_range), which is
  // what ext4 and btrfs do themselves before they rename a file over
  // another one, and what orders an exchange of two names (see
  // ReplaceFileIn with ifSame) behind the data in their journals as well.
  kStartToDisk,
  // Also on the disk (fdatasync) before the name appears.
  kToDisk,
};

// Gives the new file `fd` the owner and group `want` where it has others
// (see Env::CreateNewFileIn); *changed tells whether it was changed. A
// process that may not give a file away makes the group one of its own
// where it can and keeps the file otherwise; root is refused (EPERM) only
// by a file system that will not let it, and that is an error.
IoError GiveOwner(int fd, const FileOwner& want, bool* changed) {
  *changed = false;
  struct stat st;
  if (StatOpen(fd, &st) != 0) return Errno();
  const bool otherUser = st.st_uid != want.uid;
  const bool otherGroup = st.st_gid != want.gid;
  if (!otherUser && !otherGroup) return 0;
  const uid_t uid = otherUser ? static_cast<uid_t>(want.uid) : static_cast<uid_t>(-1);
  const gid_t gid = otherGroup ? static_cast<gid_t>(want.gid) : static_cast<gid_t>(-1);
  if (::fchown(fd, uid, gid) == 0) {
    *changed = true;
    return 0;
  }
  if (errno != EPERM) return Errno();
  if (::geteuid() == 0) return EPERM;
  if (otherUser && otherGroup && ::fchown(fd, static_cast<uid_t>(-1), gid) == 0) *changed = true;
  return 0;
}

// Writes `data` to the new temporary file `tmp` in the directory `dir` (a
// handle, or AT_FDCWD for a path) with the permissions `mode`, which the
// file gets whole: they are set once more only where the creation mask took
// some away, or where a change of owner cleared the set-id bits. With
// `owner` the file gets that owner and group first (GiveOwner). On failure
// nothing is left behind.
IoError WriteTemp(int dir, const std::string& tmp, std::string_view data, mode_t mode,
                  const FileTime* mtime, Flush flush, const FileOwner* owner) {
  int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Errno();
  bool chowned = false;
  IoError err = owner != nullptr ? GiveOwner(fd, *owner, &chowned) : IoError();
  if (err == 0) err = WriteAll(fd, data.data(), data.size());
  const bool setIdLost = chowned && (mode & (S_ISUID | S_ISGID)) != 0;
  if (err == 0 && ((mode & CreationMask()) != 0 || setIdLost) && ::fchmod(fd, mode) != 0)
    err = Errno();
  if (err == 0 && flush == Flush::kToDisk && ::fdatasync(fd) != 0) err = Errno();
  if (err == 0 && flush == Flush::kStartToDisk &&
      ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0 && errno != ESPIPE && errno != EINVAL)
    err = Errno();
  if (err == 0 && mtime != nullptr) {
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = static_cast<time_t>(mtime->sec);
    ts[1].tv_nsec = static_cast<long>(mtime->nsec);
    ::futimens(fd, ts);  // a time stamp that cannot be set does not stop the run
  }
  if (::close(fd) != 0 && err == 0) err = Errno();
  if (err != 0) ::unlinkat(dir, tmp.c_str(), 0);
  return err;
}

// How the file system of the open directory `dir` orders a rename behind
// the data of the renamed file: whether it writes that data first
// (DataBeforeRename; what cannot be found out counts as no), and
// whether an exchange of two names is ordered so too once the data's
// writing has begun (ext4, whose journal then waits for the data; tmpfs,
// which keeps nothing over a crash). Elsewhere only a flushed file is
// exchanged.
struct RenameOrder {
  bool dataBeforeRename = false;
  bool exchangeAfterStart = false;
};
RenameOrder RenameOrderOf(int dir) {
  struct statfs fs;
  struct stat st;
  if (::fstatfs(dir, &fs) != 0 || ::fstat(dir, &st) != 0) return {};
  std::string fsName, options;
  int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    std::string text;
    char buf[16384];
    ssize_t r;
    while ((r = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(r));
    ::close(fd);
    FindMount(text, major(st.st_dev), minor(st.st_dev), &fsName, &options);
  }
  RenameOrder order;
  order.dataBeforeRename = DataBeforeRename(static_cast<uint64_t>(fs.f_type), fsName, options);
  order.exchangeAfterStart = order.dataBeforeRename &&
                             (static_cast<uint64_t>(fs.f_type) == kTmpfsMagic || fsName == "ext4");
  return order;
}

void Fill(const struct stat& st, FileInfo* info) {
  info->isDir = S_ISDIR(st.st_mode);
  info->regular = S_ISREG(st.st_mode);
  info->isLink = S_ISLNK(st.st_mode);
  info->size = static_cast<uint64_t>(st.st_size);
  info->mtime = MTime(st);
  info->mode = st.st_mode;
  info->owner = FileOwner{static_cast<uint32_t>(st.st_uid), static_cast<uint32_t>(st.st_gid)};
  info->device = static_cast<uint64_t>(st.st_dev);
  info->inode = static_cast<uint64_t>(st.st_ino);
  info->ctime =
      FileTime{static_cast<int64_t>(st.st_ctim.tv_sec), static_cast<int64_t>(st.st_ctim.tv_nsec)};
}

// Whether `name` in `dir` holds the file `read` describes: 0, ESTALE for
// another file or a changed one, or the error of the status call (ENOENT
// for a name that is gone). `renamed`: the file was just renamed, which
// sets its change time, so only its identity, size and modification time
// count.
IoError StillSame(int dir, const char* name, const FileInfo& read, bool renamed = false) {
  struct stat st;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Errno();
  FileInfo now;
  Fill(st, &now);
  if (renamed) now.ctime = read.ctime;
  return SameFile(read, now) ? IoError(0) : IoError(ESTALE);
}

// Renames `from` to `to`, both relative to the directory `dir` (or the
// current directory, AT_FDCWD), never replacing an existing `to`.
IoError RenameNoReplaceAt(int dir, const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return Errno();
#endif
  // File systems without RENAME_NOREPLACE: link fails on an existing name.
  if (::linkat(dir, from, dir, to, 0) != 0) return Errno();
  if (::unlinkat(dir, from, 0) != 0) {
    IoError err = Errno();
    ::unlinkat(dir, to, 0);
    return err;
  }
  return 0;
}

// Renames the temporary file `tmp` over `name` (both relative to `dir`);
// when the rename fails, the temporary file is removed.
IoError RenameTempOver(int dir, const std::string& tmp, const std::string& name) {
  if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
    IoError err = Errno();
    ::unlinkat(dir, tmp.c_str(), 0);
    return err;
  }
  return 0;
}

// Puts `data` in place of the file `name` (both names relative to `dir`)
// by way of the temporary file `tmp`.
IoError ReplaceAt(int dir, const std::string& tmp, const std::string& name, std::string_view data,
                  const FileTime* mtime, uint32_t mode, Flush flush, const FileOwner* owner) {
  if (IoError err =
          WriteTemp(dir, tmp, data, static_cast<mode_t>(mode & 07777), mtime, flush, owner))
    return err;
  return RenameTempOver(dir, tmp, name);
}

// Creates `name` holding `data` by way of the temporary file `tmp`, both
// relative to `dir`; EEXIST when `name` exists.
IoError CreateAt(int dir, const std::string& tmp, const std::string& name, std::string_view data,
                 const FileOwner* owner) {
  if (IoError err = WriteTemp(dir, tmp, data, 0644, nullptr, Flush::kToDisk, owner)) return err;
  IoError err = 0;
  if (::linkat(dir, tmp.c_str(), dir, name.c_str(), 0) != 0) err = Errno();
  // The temporary name goes in either case. One that stays is a failure of
  // its own, though `name` is made: the caller must not take the call for
  // a clean one (the next run removes the leftover).
  if (::unlinkat(dir, tmp.c_str(), 0) != 0 && err == 0) err = Errno();
  return err;
}

// A descriptor PosixEnv opened, closed when its handle goes.
struct Descriptor final : HandleStateOf<Descriptor> {
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() override { ::close(fd); }
  int fd;
};

class PosixEnv final : public Env {
 public:
  IoError OpenDir(const std::string& path, Dir* dir) override {
    dir->Close();
    SetPath(dir, path);
    const int fd = ::open(dir->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Errno();
    Attach(dir, std::make_unique<Descriptor>(fd));
    struct stat st;
    if (StatOpen(fd, &st) != 0) return Errno();
    SetOwner(dir, FileOwner{static_cast<uint32_t>(st.st_uid), static_cast<uint32_t>(st.st_gid)});
    const RenameOrder order = RenameOrderOf(fd);
    SetRenameOrder(dir, order.dataBeforeRename,
                   !order.dataBeforeRename || order.exchangeAfterStart);
    return 0;
  }

  // The directory is searched by its path, as it was named.
  IoError ScanDir(const Dir& dir, const DirVisitor& visit) override {
    DIR* d = ::opendir(dir.path().empty() ? "." : dir.path().c_str());
    if (d == nullptr) return Errno();
    int dfd = ::dirfd(d);
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      bool regular = e->d_type == DT_REG;
      if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
        struct stat st;
        regular = ::fstatat(dfd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
      }
      visit(e->d_name, regular);
      errno = 0;
    }
    IoError err = errno;
    ::closedir(d);
    return err;
  }

  IoError StatIn(const Dir& dir, std::string_view name, FileInfo* info) override {
    return StatAt(dir, name, 0, info);
  }

  IoError StatNoFollowIn(const Dir& dir, std::string_view name, FileInfo* info) override {
    return StatAt(dir, name, AT_SYMLINK_NOFOLLOW, info);
  }

  IoError UsableDirIn(const Dir& dir, std::string_view name) override {
    std::string target;
    const int at = At(dir, name, &target);
    struct stat st;
    if (::fstatat(at, target.c_str(), &st, 0) != 0) return Errno();
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    const int r = at == AT_FDCWD ? ::access(target.c_str(), R_OK | W_OK | X_OK)
                                 : ::faccessat(at, target.c_str(), R_OK | W_OK | X_OK, 0);
    return r != 0 ? IoError(Errno()) : IoError();
  }

  IoError MakeWritableIn(const Dir& dir, std::string_view name) override {
    std::string target;
    const int at = At(dir, name, &target);
    struct stat st;
    if (::fstatat(at, target.c_str(), &st, 0) != 0) return Errno();
    const mode_t mode = (st.st_mode & 07777) | S_IWUSR;
    const int r =
        at == AT_FDCWD ? ::chmod(target.c_str(), mode) : ::fchmodat(at, target.c_str(), mode, 0);
    return r != 0 ? IoError(Errno()) : IoError();
  }

  IoError DeleteIn(const Dir& dir, std::string_view name) override {
    std::string target;
    const int at = At(dir, name, &target);
    const int r = at == AT_FDCWD ? ::unlink(target.c_str()) : ::unlinkat(at, target.c_str(), 0);
    return r != 0 ? IoError(Errno()) : IoError();
  }

  IoError DeleteIfSameIn(const Dir& dir, std::string_view name, const FileInfo& read) override {
    std::string target;
    const int at = At(dir, name, &target);
    if (IoError err = StillSame(at, target.c_str(), read)) return err;
    if (::unlinkat(at, target.c_str(), 0) != 0) return Errno();
    return 0;
  }

  IoError RenameNoReplaceIn(const Dir& dir, std::string_view from, std::string_view to) override {
    std::string source, target;
    const int at = At(dir, from, &source);
    At(dir, to, &target);
    return RenameNoReplaceAt(at, source.c_str(), target.c_str());
  }

  IoError ReadFileIn(const Dir& dir, std::string_view name, char* head, size_t headSize, char* buf,
                     size_t max, size_t* got, ReadHandle* file) override {
    file->Close();
    *got = 0;
    std::string target;
    const int at = At(dir, name, &target);
    int fd = ::openat(at, target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Errno();
    Attach(file, std::make_unique<Descriptor>(fd));
    // The status at the open: the caller compares the bytes read with its
    // size, and the name with it before it replaces or deletes the file.
    struct stat st;
    if (StatOpen(fd, &st) != 0) {
      IoError err = Errno();
      file->Close();
      return err;
    }
    FileInfo opened;
    Fill(st, &opened);
    SetOpened(file, opened);
    // One plain read into `buf`, the header copied out and the text moved
    // to the buffer's start (cheaper than a scattered read); an ordinary
    // file gives fewer bytes than asked only at its end. A file that fills
    // the buffer is read on for the bytes the header took.
    if (max < headSize) {
      struct iovec parts[2] = {{head, headSize}, {buf, max}};
      return ReadAll(
          file, [&] { return ::readv(fd, parts, 2); }, got);
    }
    size_t n = 0;
    if (IoError err = ReadAll(
            file, [&] { return ::read(fd, buf, max); }, &n))
      return err;
    if (n <= headSize) {
      std::memcpy(head, buf, n);
      *got = n;
      return 0;
    }
    std::memcpy(head, buf, headSize);
    std::memmove(buf, buf + headSize, n - headSize);
    *got = n;
    if (n < max || headSize == 0) return 0;
    size_t more = 0;
    if (IoError err = ReadOn(file, buf + max - headSize, headSize, &more)) return err;
    *got += more;
    return 0;
  }

  // One read: an ordinary file gives fewer bytes than asked only at its end.
  IoError ReadOn(ReadHandle* file, char* buf, size_t max, size_t* got) override {
    *got = 0;
    const int fd = FdOf(*file);
    if (fd < 0) return EBADF;
    return ReadAll(
        file, [&] { return ::read(fd, buf, max); }, got);
  }

  IoError StatRead(const ReadHandle& file, FileInfo* info) override {
    const int fd = FdOf(file);
    if (fd < 0) return EBADF;
    struct stat st;
    if (StatOpen(fd, &st) != 0) return Errno();
    Fill(st, info);
    return 0;
  }

  // A message rewritten after its rules is replaced this way, once per
  // changed message, so the cost of each step counts. The new contents go to
  // a temporary file that is written and closed completely (a full disk or a
  // quota shows there, and the old file stays), then renamed over the old
  // name. Against a killed program that is enough: the system keeps what was
  // written. Against a crash of the machine, ext4 (auto_da_alloc, on by
  // default), btrfs and tmpfs order a rename over an existing file behind
  // the data of the file renamed, so the name holds the old message or the
  // new one. Elsewhere (XFS, ext4 mounted noauto_da_alloc or data=writeback,
  // network file systems) the rename can reach the disk before the data and
  // leave an empty file; there the data is flushed first (fdatasync). OpenDir
  // decided which; what each costs is in bench/RESULTS.md. A Dir that holds
  // nothing (a file named by its path) asks for the flush.
  //
  // With `ifSame` the new file and the old one change places in one step
  // (renameat2 RENAME_EXCHANGE), so a name deleted meanwhile is never made
  // anew, and the file taken out is checked once more and put back when it
  // is not the one read (ReplaceIfSame).
  IoError ReplaceFileIn(const Dir& dir, std::string_view name, std::string_view data,
                        const FileTime* mtime, uint32_t mode, const FileInfo* ifSame,
                        const FileOwner* owner) override {
    std::string target;
    const int at = At(dir, name, &target);
    const std::string tmp = at != AT_FDCWD ? TempName() : dir.path() + TempName();
    if (ifSame != nullptr)
      return ReplaceIfSame(dir, at, target, tmp, data, mtime, mode, *ifSame, owner);
    return ReplaceAt(at, tmp, target, data, mtime, mode,
                     dir.dataBeforeRename() ? Flush::kToSystem : Flush::kToDisk, owner);
  }

  // A new name (a carbon copy, ROUTE.BIN, a new log) is linked to the
  // temporary file, which no file system orders behind the file's data as it
  // does a rename over an existing file: a crash could leave the name on an
  // empty file. So the data is on the disk before the name appears.
  IoError CreateNewFileIn(const Dir& dir, std::string_view name, std::string_view data,
                          const FileOwner* owner) override {
    std::string target;
    const int at = At(dir, name, &target);
    return CreateAt(at, at != AT_FDCWD ? TempName() : dir.path() + TempName(), target, data, owner);
  }

  IoError TakeLockIn(const Dir& dir, std::string_view name, LockKind kind,
                     LockHandle* lock) override {
    lock->Release();
    std::string target;
    const int at = At(dir, name, &target);
    for (int attempt = 0; attempt < 100; ++attempt) {
      int fd = ::openat(at, target.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) return Errno();
      int r;
      if (kind == LockKind::kFlock) {
        do {
          r = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (r != 0 && errno == EINTR);
      } else {
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        do {
          r = ::fcntl(fd, F_SETLK, &fl);
        } while (r != 0 && errno == EINTR);
        if (r != 0 && errno == EACCES) errno = EWOULDBLOCK;
      }
      if (r != 0) {
        IoError err = Errno();
        ::close(fd);
        return err;
      }
      // The holder before may have removed the file on its way out after
      // this program opened it: then the lock is on a file nobody sees.
      struct stat held, named;
      if (kind == LockKind::kFcntl ||
          (::fstat(fd, &held) == 0 && ::fstatat(at, target.c_str(), &named, 0) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino)) {
        Attach(lock, std::make_unique<Descriptor>(fd));
        SetHeld(lock, true);
        return 0;
      }
      ::close(fd);
    }
    return EWOULDBLOCK;
  }

  IoError WriteLocked(const LockHandle& lock, std::string_view data) override {
    const int fd = FdOf(lock);
    if (fd < 0) return EBADF;
    // Written over the old bytes first, then cut to its length: a process
    // killed in between leaves the new bytes in front, never an empty file.
    auto write = [fd](const char* bytes, size_t left, size_t done) {
      return ::pwrite(fd, bytes, left, static_cast<off_t>(done));
    };
    if (IoError err = WriteAllWith(data.data(), data.size(), write)) return err;
    if (::ftruncate(fd, static_cast<off_t>(data.size())) != 0) return Errno();
    return 0;
  }

  IoError OpenAppendIn(const Dir& dir, std::string_view name, AppendHandle* file) override {
    file->Close();  // first: its close must not touch the errno of the open
    std::string target;
    const int at = At(dir, name, &target);
    const int fd = ::openat(at, target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return Errno();
    Attach(file, std::make_unique<Descriptor>(fd));
    return 0;
  }

  IoError Append(const AppendHandle& file, std::string_view data) override {
    const int fd = FdOf(file);
    if (fd < 0) return EBADF;
    return WriteOnce(fd, data);
  }

  IoError OpenInPlaceIn(const Dir& dir, std::string_view name, InPlaceHandle* file) override {
    file->Close();
    std::string target;
    const int at = At(dir, name, &target);
    const int fd = ::openat(at, target.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return Errno();
    Attach(file, std::make_unique<Descriptor>(fd));
    return 0;
  }

  // pread until `max` bytes are read or the file ends.
  IoError ReadAt(const InPlaceHandle& file, uint64_t offset, char* buf, size_t max,
                 size_t* got) override {
    *got = 0;
    const int fd = FdOf(file);
    if (fd < 0) return EBADF;
    while (*got < max) {
      ssize_t r = ::pread(fd, buf + *got, max - *got, static_cast<off_t>(offset + *got));
      if (r < 0) {
        if (errno == EINTR) continue;
        return Errno();
      }
      if (r == 0) break;
      *got += static_cast<size_t>(r);
    }
    return 0;
  }

  IoError WriteAt(const InPlaceHandle& file, uint64_t offset, std::string_view data) override {
    const int fd = FdOf(file);
    if (fd < 0) return EBADF;
    auto write = [fd, offset](const char* bytes, size_t left, size_t done) {
      return ::pwrite(fd, bytes, left, static_cast<off_t>(offset + done));
    };
    return WriteAllWith(data.data(), data.size(), write);
  }

  IoError SizeOf(const InPlaceHandle& file, uint64_t* size) override {
    const int fd = FdOf(file);
    if (fd < 0) return EBADF;
    struct stat st;
    if (::fstat(fd, &st) != 0) return Errno();
    *size = static_cast<uint64_t>(st.st_size);
    return 0;
  }

  IoError SyncInPlace(const InPlaceHandle& file) override {
    const int fd = FdOf(file);
    if (fd < 0) return EBADF;
    int r;
    do {
      r = ::fdatasync(fd);
    } while (r != 0 && errno == EINTR);
    return r == 0 ? IoError() : IoError(Errno());
  }

  IoError CurrentDir(std::string* out) override {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) == nullptr) return Errno();
    *out = buf;
    return 0;
  }

 private:
  // The descriptor of a handle this Env opened, else -1.
  static int FdOf(const Handle& handle) {
    const Descriptor* d = StateOf<Descriptor>(handle);
    return d != nullptr ? d->fd : -1;
  }

  // The descriptor to resolve `name` of `dir` against and, in *target, the
  // name to give it: the open directory and the name, or for a Dir that
  // holds nothing the current directory and the Dir's path joined with the
  // name.
  static int At(const Dir& dir, std::string_view name, std::string* target) {
    const int fd = FdOf(dir);
    if (fd >= 0) {
      target->assign(name);
      return fd;
    }
    *target = dir.path();
    target->append(name);
    return AT_FDCWD;
  }

  static IoError StatAt(const Dir& dir, std::string_view name, int flags, FileInfo* info) {
    std::string target;
    const int at = At(dir, name, &target);
    struct stat st;
    if (::fstatat(at, target.c_str(), &st, flags) != 0) return Errno();
    Fill(st, info);
    return 0;
  }

  // Runs `read` (one read call of file's descriptor) until it is not
  // interrupted; *got receives what it read. On a failure the file is
  // closed.
  template <typename ReadCall>
  static IoError ReadAll(ReadHandle* file, ReadCall read, size_t* got) {
    ssize_t r;
    do {
      r = read();
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
      IoError err = Errno();
      file->Close();
      return err;
    }
    *got = static_cast<size_t>(r);
    return 0;
  }

  // ReplaceFileIn with `ifSame` (`read`), for `target` relative to `at`
  // through the temporary file `tmp`. The new contents are written under
  // the temporary name, the name is checked, and the two files change
  // places in one step: a name another program deleted meanwhile is not
  // made anew (ENOENT). The file taken out is checked once more, for a
  // change between the check and the exchange; when it is not the one
  // read, the two change places back and nothing has changed (ESTALE).
  // File systems without the exchange rename over the checked name.
  IoError ReplaceIfSame(const Dir& dir, int at, const std::string& target, const std::string& tmp,
                        std::string_view data, const FileTime* mtime, uint32_t mode,
                        const FileInfo& read, const FileOwner* owner) {
    if (IoError err = StillSame(at, target.c_str(), read)) return err;
    const Flush flush = !dir.dataBeforeRename() ? Flush::kToDisk
                        : dir.exchangeOrdered() ? Flush::kStartToDisk
                                                : Flush::kToSystem;
    if (IoError err =
            WriteTemp(at, tmp, data, static_cast<mode_t>(mode & 07777), mtime, flush, owner))
      return err;
#ifdef RENAME_EXCHANGE
    if (dir.exchangeOrdered() &&
        ::renameat2(at, tmp.c_str(), at, target.c_str(), RENAME_EXCHANGE) == 0) {
      IoError err = StillSame(at, tmp.c_str(), read, true);
      if (err != 0 && ::renameat2(at, tmp.c_str(), at, target.c_str(), RENAME_EXCHANGE) != 0) {
        // The other program's file must not stay under a temporary name,
        // which the next run removes: it goes back by a plain rename over
        // the new file, which nobody else knows.
        if (::renameat(at, tmp.c_str(), at, target.c_str()) == 0) return ESTALE;
        return Errno();
      }
      // The old file, now under the temporary name, goes; one that stays
      // is a failure of its own, though the new contents are in place.
      if (::unlinkat(at, tmp.c_str(), 0) != 0 && err == 0) err = Errno();
      return err;
    }
    if (dir.exchangeOrdered() && errno != EINVAL && errno != ENOSYS) {
      IoError err = Errno();
      ::unlinkat(at, tmp.c_str(), 0);
      return err;
    }
#endif
    // No exchange here (btrfs orders only a rename over a file behind its
    // data; a file system without the exchange): the name checked a moment
    // ago is renamed over.
    return RenameTempOver(at, tmp, target);
  }
};

}  // namespace

Env* DefaultEnv() {
  static PosixEnv env;
  return &env;
}

}  // namespace halvek
