// File names without regard to case. Linux file systems tell 12.MSG from
// 12.msg; FidoNet software and sysops do not. These helpers find a file
// whatever the case of its name, with one directory listing per directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/env.h"
#include "text/text.h"

namespace halvek {

// True when `name` matches the wildcard `pattern` ("*" any run of bytes, "?"
// one byte), ignoring ASCII case.
bool MatchesPattern(std::string_view name, std::string_view pattern);

// The names of one directory, loaded with one listing and kept up to date by
// the caller as it adds and removes files.
class DirNames {
 public:
  // Lists `dir` (one ListDir). Returns the error of the listing.
  IoError Load(Env& env, const std::string& dir);
  // Starts empty (for a directory known to be new, or in tests).
  void Clear() { byFold_.clear(); }

  // The name on disk that equals `name` without regard to case; a name of
  // exactly that spelling is preferred. Empty when there is none.
  std::string Find(std::string_view name) const;
  bool Has(std::string_view name) const { return byFold_.count(UpperCase(name)) != 0; }

  void Add(std::string_view name);
  void Remove(std::string_view name);

 private:
  std::unordered_multimap<std::string, std::string> byFold_;
};

// The path `path` with its last component replaced by the spelling on disk
// when a file of that name exists in another case; otherwise `path` as given.
std::string ResolveFileName(Env& env, const std::string& path);

// `path` with every component resolved on disk without regard to case; a
// component that does not exist in any case is kept as written. When
// `error` is not null it receives the first failure to look at a component
// or to list a directory other than its absence or a permission the user
// lacks (EIO, ENOMEM), and the path is resolved no further: a directory the
// system failed to look at is not one that does not exist.
std::string ResolvePath(Env& env, const std::string& path, IoError* error = nullptr);

// The number of a name "n.<ext>" in any case of the extension, leading
// zeros allowed ("007.MSG" is message 7, as tossers read it); nothing for
// any other name and for one of more than nine digits, zeros included.
std::optional<uint32_t> NameNumber(std::string_view name, std::string_view ext);

// NameNumber, 0 for a name that holds no number.
inline uint32_t NumberOfName(std::string_view name, std::string_view ext) {
  return NameNumber(name, ext).value_or(0);
}

// Deletes every ordinary file that matches `mask` (a directory part and a
// name that may hold wildcards), read-only ones included: each is made
// writable first. Returns the error of listing the directory (ENOENT,
// EACCES, EIO) or the first error of a deletion (EACCES, EIO, EROFS), after
// every other file was deleted; a file gone meanwhile is no error. When
// `cutTo79` is set the mask is first cut to 79 bytes (the 16-bit build).
IoError DeleteFiles(Env& env, std::string_view mask, bool cutTo79);

}  // namespace halvek
