#include "platform/file_helpers.h"

#include <algorithm>
#include <vector>

#include "platform/process.h"
#include "platform/status.h"

namespace halvek {

namespace {

// The first read of a whole file: a configuration or a carbon copy fits in
// it, so the read that comes back short ends the file without another call.
constexpr size_t kFirstRead = 65536;

}  // namespace

IoError Stat(Env& env, const std::string& path, FileInfo* info) {
  std::string name;
  const Env::Dir dir = DirOfPath(path, &name);
  return env.StatIn(dir, name, info);
}

IoError StatNoFollow(Env& env, const std::string& path, FileInfo* info) {
  std::string name;
  const Env::Dir dir = DirOfPath(path, &name);
  return env.StatNoFollowIn(dir, name, info);
}

IoError UsableDir(Env& env, const std::string& path) {
  std::string name;
  const Env::Dir dir = DirOfPath(path, &name);
  return env.UsableDirIn(dir, name);
}

IoError MakeWritable(Env& env, const std::string& path) {
  std::string name;
  const Env::Dir dir = DirOfPath(path, &name);
  return env.MakeWritableIn(dir, name);
}

IoError DeleteFile(Env& env, const std::string& path) {
  std::string name;
  const Env::Dir dir = DirOfPath(path, &name);
  return env.DeleteIn(dir, name);
}

IoError ScanDir(Env& env, const std::string& path, const Env::DirVisitor& visit) {
  return env.ScanDir(DirNamed(path), visit);
}

IoError ListDir(Env& env, const std::string& path, std::vector<DirEntry>* out) {
  out->clear();
  return ScanDir(env, path, [out](std::string_view name, bool regular) {
    out->push_back(DirEntry{std::string(name), regular});
  });
}

IoError TakeLock(Env& env, const std::string& path, LockKind kind, Env::LockHandle* lock) {
  std::string name;
  const Env::Dir dir = DirOfPath(path, &name);
  return env.TakeLockIn(dir, name, kind, lock);
}

IoError OpenAppend(Env& env, const std::string& path, Env::AppendHandle* file) {
  std::string name;
  const Env::Dir dir = DirOfPath(path, &name);
  return env.OpenAppendIn(dir, name, file);
}

IoError ReadWholeFileIn(Env& env, const Env::Dir& dir, std::string_view name, std::string* out) {
  Env::ReadHandle file;
  char noHead = 0;
  char first[kFirstRead];
  size_t got = 0;
  IoError err = env.ReadFileIn(dir, name, &noHead, 0, first, sizeof first, &got, &file);
  out->assign(first, got);
  // A read of an ordinary file comes back short only at its end; the rest
  // of a bigger one is read in one call as far as its size at the open, and
  // one byte past it to see the end.
  size_t want = sizeof first;
  while (!err && got == want) {
    const size_t have = out->size();
    want = std::max<size_t>(kFirstRead, file.opened().size > have
                                            ? static_cast<size_t>(file.opened().size - have) + 1
                                            : 0);
    out->resize(have + want);
    err = env.ReadOn(&file, out->data() + have, want, &got);
    out->resize(have + (err ? 0 : got));
  }
  return err;
}

bool CannotOpen(IoError err) {
  return err == ENOENT || err == EACCES || err == EPERM || err == EISDIR || err == ENOTDIR ||
         err == ELOOP || err == ENAMETOOLONG;
}

IoError ReadWholeFile(Env& env, const std::string& path, std::string* out) {
  std::string name;
  const Env::Dir dir = DirOfPath(path, &name);
  return ReadWholeFileIn(env, dir, name, out);
}

IoError ReadFileStart(Env& env, const std::string& path, char* buf, size_t max, size_t* got,
                      uint64_t* size) {
  std::string name;
  const Env::Dir dir = DirOfPath(path, &name);
  Env::ReadHandle file;
  char noHead = 0;
  *got = 0;
  *size = 0;
  IoError err = env.ReadFileIn(dir, name, &noHead, 0, buf, max, got, &file);
  *size = file.opened().size;
  if (err) return err;
  if (static_cast<uint64_t>(*got) < std::min<uint64_t>(max, *size)) return kShortRead;
  return 0;
}

IoError ReplaceFile(Env& env, const std::string& path, std::string_view data, const FileTime* mtime,
                    const uint32_t* mode) {
  std::string name;
  const Env::Dir dir = DirOfPath(path, &name);
  uint32_t bits = 0644;
  FileInfo old;
  if (mode != nullptr) bits = *mode;
  else if (env.StatIn(dir, name, &old) == 0) bits = old.mode & 07777;
  return env.ReplaceFileIn(dir, name, data, mtime, bits, nullptr, nullptr);
}

IoError CreateNewFile(Env& env, const std::string& path, std::string_view data) {
  std::string name;
  const Env::Dir dir = DirOfPath(path, &name);
  return env.CreateNewFileIn(dir, name, data, nullptr);
}

void RemoveTemporariesOfStoppedRuns(Env& env, const std::string& dir) {
  std::vector<std::string> stale;
  if (ScanDir(env, dir, [&](std::string_view name, bool regular) {
        const long maker = TemporaryFileMaker(name);
        if (regular && maker != 0 && maker != CurrentProcess() && StoppedRun(maker))
          stale.emplace_back(name);
      }) != 0)
    return;
  for (const std::string& name : stale)
    IgnoreError(DeleteFile(env, dir + name), "a temporary left is removed by the next run");
}

}  // namespace halvek
