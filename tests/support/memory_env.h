// A file system in memory behind the Env interface, for the fuzzers and for
// tests that want many whole runs without touching the disk. It behaves as
// the POSIX Env does where the program relies on it: errors as errno values,
// exclusive creates, renames that never replace, case-sensitive names. It
// keeps files by their paths (PathEnv) and holds no links.
// Every write gives the file a new modification time from a counter, so a
// file written later is always newer.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/path_env.h"

namespace halvek::testing {

class MemoryEnv : public PathEnv {
 public:
  struct Node {
    bool isDir = false;
    std::string data;
    FileTime mtime;
    uint32_t perms = 0644;
    FileOwner owner{kSelf};
  };

  // The owner and group of the files the fake's process makes: the owner
  // of every file put in, and of a new or replaced one not given another.
  static constexpr FileOwner kSelf{1000, 1000};

  MemoryEnv();

  // Setting up and looking at the tree. Paths are absolute or relative to
  // cwd; "." and ".." are understood. Parents are created as needed.
  void MakeDir(const std::string& path);
  void PutFile(const std::string& path, std::string_view data);
  void PutFile(const std::string& path, std::string_view data, FileTime mtime);
  const Node* Find(const std::string& path) const;
  // Names directly inside `dir`, sorted.
  std::vector<std::string> Names(const std::string& dir) const;
  // How often ReadFileIn was called on `path`.
  int ReadCount(const std::string& path) const;
  // The absolute, normalised form of `path` ("/" for the root).
  std::string Normal(const std::string& path) const;

  std::string cwd = "/";

  IoError ListDir(const std::string& dir, std::vector<DirEntry>* out) override;
  IoError Stat(const std::string& path, FileInfo* info) override;
  IoError UsableDir(const std::string& path) override;
  IoError ReadFileIn(const Dir& dir, std::string_view name, char* head, size_t headSize, char* buf,
                     size_t max, size_t* got, ReadHandle* file) override;
  IoError ReadOn(ReadHandle* file, char* buf, size_t max, size_t* got) override;
  IoError StatRead(const ReadHandle& file, FileInfo* info) override;
  // Keeps the permissions the file has, whatever `mode` says.
  IoError ReplaceFileIn(const Dir& dir, std::string_view name, std::string_view data,
                        const FileTime* mtime, uint32_t mode, const FileInfo* ifSame,
                        const FileOwner* owner) override;
  // The process may give a file any owner (it is root's).
  IoError CreateNewFileIn(const Dir& dir, std::string_view name, std::string_view data,
                          const FileOwner* owner) override;
  // The owner and group of `path`, as a test sets them up.
  void SetOwner(const std::string& path, FileOwner owner);
  IoError AppendFile(const std::string& path, std::string_view data) override;
  IoError RenameNoReplace(const std::string& from, const std::string& to) override;
  IoError DeleteFile(const std::string& path) override;
  IoError MakeWritable(const std::string& path) override;
  IoError CurrentDir(std::string* out) override;

 private:
  FileTime Tick();
  // 0 when a file may be created at `p` (normalised): its parent is a
  // directory. ENOENT or ENOTDIR otherwise.
  int ParentOk(const std::string& p) const;

  std::map<std::string, Node> nodes_;
  std::map<std::string, int> reads_;
  int64_t clock_ = 1'000'000'000;
};

}  // namespace halvek::testing
