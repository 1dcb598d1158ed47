// Env on POSIX system calls.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/env.h"

namespace halvek {
namespace {

int Errno() { return errno != 0 ? errno : EIO; }

FileTime MTime(const struct stat& st) {
  return FileTime{static_cast<int64_t>(st.st_mtim.tv_sec),
                  static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Errno();
    }
    if (w == 0) return kShortWrite;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

std::string TempPathFor(const std::string& path) {
  // The process id, asked once: a name is written for every rewritten
  // message. Exclusive creation guards against any clash all the same.
  static const long pid = static_cast<long>(::getpid());
  static std::atomic<unsigned> counter{0};
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, "%s%ld-%u", kTempFilePrefix, pid, counter.fetch_add(1));
  std::string dir = DirOf(path);
  if (path.find('/') == std::string::npos) return suffix;
  return (dir == "/" ? std::string("/") : dir + "/") + suffix;
}

// How far a temporary file is flushed before it is put in place.
enum class Flush {
  // Written out of the program into the system: every write and the close
  // came back complete. What a crash of the machine leaves is the file
  // system's ordering of the rename behind the data (see ReplaceFile).
  kToSystem,
  // Also on the disk (fdatasync) before the name appears.
  kToDisk,
};

// Writes `data` to a new temporary file next to `path`. On success *tmp
// names it; on failure nothing is left behind.
int WriteTemp(const std::string& path, std::string_view data, mode_t mode,
              const FileTime* mtime, Flush flush, std::string* tmp) {
  *tmp = TempPathFor(path);
  int fd = ::open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Errno();
  int err = WriteAll(fd, data.data(), data.size());
  if (err == 0 && ::fchmod(fd, mode) != 0) err = Errno();
  if (err == 0 && flush == Flush::kToDisk && ::fdatasync(fd) != 0) err = Errno();
  if (err == 0 && mtime != nullptr) {
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = static_cast<time_t>(mtime->sec);
    ts[1].tv_nsec = static_cast<long>(mtime->nsec);
    ::futimens(fd, ts);  // a time stamp that cannot be set does not stop the run
  }
  if (::close(fd) != 0 && err == 0) err = Errno();
  if (err != 0) ::unlink(tmp->c_str());
  return err;
}

void Fill(const struct stat& st, FileInfo* info) {
  info->isDir = S_ISDIR(st.st_mode);
  info->regular = S_ISREG(st.st_mode);
  info->size = static_cast<uint64_t>(st.st_size);
  info->mtime = MTime(st);
  info->mode = st.st_mode;
}

// Renames `from` to `to`, both relative to the directory `dir` (or the
// current directory, AT_FDCWD), never replacing an existing `to`.
int RenameNoReplaceAt(int dir, const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return Errno();
#endif
  // File systems without RENAME_NOREPLACE: link fails on an existing name.
  if (::linkat(dir, from, dir, to, 0) != 0) return Errno();
  if (::unlinkat(dir, from, 0) != 0) {
    int err = Errno();
    ::unlinkat(dir, to, 0);
    return err;
  }
  return 0;
}

class PosixEnv final : public Env {
 public:
  int ListDir(const std::string& dir, std::vector<DirEntry>* out) override {
    out->clear();
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return Errno();
    int dfd = ::dirfd(d);
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      DirEntry entry;
      entry.name = e->d_name;
      struct stat st;
      if (::fstatat(dfd, e->d_name, &st, 0) == 0) {
        entry.regular = S_ISREG(st.st_mode);
        entry.size = static_cast<uint64_t>(st.st_size);
        entry.mtime = MTime(st);
      }
      out->push_back(std::move(entry));
      errno = 0;
    }
    int err = errno;
    ::closedir(d);
    return err;
  }

  int ScanDir(const std::string& dir, const DirVisitor& visit) override {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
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
    int err = errno;
    ::closedir(d);
    return err;
  }

  int Stat(const std::string& path, FileInfo* info) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return Errno();
    Fill(st, info);
    return 0;
  }

  bool IsUsableDir(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return ::access(path.c_str(), R_OK | W_OK | X_OK) == 0;
  }

  int ReadFile(const std::string& path, char* buf, size_t max, size_t* got,
               uint64_t* size) override {
    FileInfo info;
    int err = ReadFileAndInfo(path, buf, max, got, &info);
    *size = info.size;
    return err;
  }

  int ReadFileAndInfo(const std::string& path, char* buf, size_t max, size_t* got,
                      FileInfo* info) override {
    *got = 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Errno();
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      int err = Errno();
      ::close(fd);
      return err;
    }
    Fill(st, info);
    size_t want = max;
    if (static_cast<uint64_t>(want) > info->size) want = static_cast<size_t>(info->size);
    int err = 0;
    while (*got < want) {
      ssize_t r = ::read(fd, buf + *got, want - *got);
      if (r < 0) {
        if (errno == EINTR) continue;
        err = Errno();
        break;
      }
      if (r == 0) {
        err = kShortRead;
        break;
      }
      *got += static_cast<size_t>(r);
    }
    ::close(fd);
    return err;
  }

  int ReadWholeFile(const std::string& path, std::string* out) override {
    out->clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Errno();
    char buf[65536];
    int err = 0;
    for (;;) {
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r < 0) {
        if (errno == EINTR) continue;
        err = Errno();
        break;
      }
      if (r == 0) break;
      out->append(buf, static_cast<size_t>(r));
    }
    ::close(fd);
    return err;
  }

  // A message rewritten after its rules is replaced this way, once per
  // changed message, so the cost of each step counts. The new contents go to
  // a temporary file that is written and closed completely (a full disk or a
  // quota shows there, and the old file stays), then renamed over the old
  // name. The data is not forced to the disk first: an fdatasync waits for
  // the device every time (about 6 ms a message on the benchmark machine,
  // a minute for 10,000 messages), and it buys nothing against a killed
  // program, whose written data the system keeps anyway. Against a crash of
  // the machine, the file systems a netmail directory lives on order a
  // rename over an existing file behind the data of the file renamed: ext4
  // (auto_da_alloc, on by default) starts writing the new file's blocks at
  // the rename and commits the rename only behind them, btrfs does the
  // same; that costs about 0.1 ms a message. So the name holds the old
  // message or the new one, never an empty or half-written one. The tossers
  // that wrote the messages do not flush them either. New files
  // (CreateNewFile) have no old file to fall back to and are few; they are
  // still flushed to the disk.
  int ReplaceFile(const std::string& path, std::string_view data,
                  const FileTime* mtime) override {
    mode_t mode = 0644;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    return ReplaceFileWithMode(path, data, mtime, mode);
  }

  int ReplaceFileWithMode(const std::string& path, std::string_view data,
                          const FileTime* mtime, uint32_t mode) override {
    std::string tmp;
    if (int err = WriteTemp(path, data, static_cast<mode_t>(mode & 07777), mtime,
                            Flush::kToSystem, &tmp))
      return err;
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
      int err = Errno();
      ::unlink(tmp.c_str());
      return err;
    }
    return 0;
  }

  // A new name (a carbon copy, ROUTE.BIN, a new log) is linked to the
  // temporary file, which no file system orders behind the file's data as it
  // does a rename over an existing file: a crash could leave the name on an
  // empty file. So the data is on the disk before the name appears.
  int CreateNewFile(const std::string& path, std::string_view data) override {
    std::string tmp;
    if (int err = WriteTemp(path, data, 0644, nullptr, Flush::kToDisk, &tmp)) return err;
    int err = 0;
    if (::link(tmp.c_str(), path.c_str()) != 0) err = Errno();
    ::unlink(tmp.c_str());
    return err;
  }

  int CreateEmptyExclusive(const std::string& path) override {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return Errno();
    if (::close(fd) != 0) return Errno();
    return 0;
  }

  int AppendFile(const std::string& path, std::string_view data, bool create,
                 bool* created) override {
    if (created != nullptr) *created = false;
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd >= 0) {
        if (created != nullptr) *created = true;
      } else if (errno == EEXIST) {
        // Another program created it just now: append to theirs.
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      }
    }
    if (fd < 0) return Errno();
    // One write() per call, so lines of programs sharing the file never mix.
    int err = 0;
    ssize_t w;
    do {
      w = ::write(fd, data.data(), data.size());
    } while (w < 0 && errno == EINTR);
    if (w < 0) err = Errno();
    else if (static_cast<size_t>(w) != data.size()) err = kShortWrite;
    if (::close(fd) != 0 && err == 0) err = Errno();
    return err;
  }

  int RenameNoReplace(const std::string& from, const std::string& to) override {
    return RenameNoReplaceAt(AT_FDCWD, from.c_str(), to.c_str());
  }

  int DeleteFile(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return Errno();
    return 0;
  }

  int OpenDir(const std::string& path, Dir* dir) override {
    dir->path = path;
    if (dir->path.empty() || dir->path.back() != '/') dir->path += '/';
    dir->handle = ::open(dir->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return dir->handle < 0 ? Errno() : 0;
  }

  void CloseDir(Dir* dir) override {
    if (dir->handle >= 0) ::close(dir->handle);
    dir->handle = -1;
  }

  int StatIn(const Dir& dir, std::string_view name, FileInfo* info) override {
    struct stat st;
    if (::fstatat(dir.handle, std::string(name).c_str(), &st, 0) != 0) return Errno();
    Fill(st, info);
    return 0;
  }

  int DeleteIn(const Dir& dir, std::string_view name) override {
    if (::unlinkat(dir.handle, std::string(name).c_str(), 0) != 0) return Errno();
    return 0;
  }

  int RenameNoReplaceIn(const Dir& dir, std::string_view from, std::string_view to) override {
    return RenameNoReplaceAt(dir.handle, std::string(from).c_str(), std::string(to).c_str());
  }

  int MakeWritable(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return Errno();
    if (::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) return Errno();
    return 0;
  }

  int SetFileTime(const std::string& path, const FileTime& mtime) override {
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = static_cast<time_t>(mtime.sec);
    ts[1].tv_nsec = static_cast<long>(mtime.nsec);
    if (::utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) return Errno();
    return 0;
  }

  int CurrentDir(std::string* out) override {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) == nullptr) return Errno();
    *out = buf;
    return 0;
  }
};

}  // namespace

Env* DefaultEnv() {
  static PosixEnv env;
  return &env;
}

}  // namespace halvek
