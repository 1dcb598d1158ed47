#include "platform/names.h"

#include <algorithm>
#include <cerrno>

#include "platform/file_helpers.h"
#include "platform/status.h"
#include "text/text.h"

namespace halvek {

bool MatchesPattern(std::string_view name, std::string_view pattern) {
  // A '*' and a tail without wildcards ("*.MSG", the pattern of every
  // directory search): the end of the name compared with the tail.
  const std::string_view tail = pattern.substr(pattern.empty() ? 0 : 1);
  if (pattern.starts_with('*') &&
      std::none_of(tail.begin(), tail.end(), [](char c) { return c == '*' || c == '?'; })) {
    // From the last byte back: names that differ mostly differ there
    // ("1.MSG" against "*.MST").
    if (name.size() < tail.size()) return false;
    const std::string_view end = name.substr(name.size() - tail.size());
    for (size_t i = tail.size(); i-- > 0;)
      if (UpperAscii(tail[i]) != UpperAscii(end[i])) return false;
    return true;
  }
  // Iterative glob with one backtrack point: linear in practice.
  size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() &&
        (pattern[p] == '?' || UpperAscii(pattern[p]) == UpperAscii(name[n]))) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

IoError DirNames::Load(Env& env, const std::string& dir) {
  byFold_.clear();
  std::vector<DirEntry> entries;
  IoError err = ListDir(env, dir, &entries);
  for (const DirEntry& e : entries) Add(e.name);
  return err;
}

std::string DirNames::Find(std::string_view name) const {
  auto range = byFold_.equal_range(UpperCase(name));
  std::string found;
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == name) return it->second;
    // With several other-case spellings on disk, which one comes first is up to the hash table.
    if (found.empty()) found = it->second;
  }
  return found;
}

void DirNames::Add(std::string_view name) { byFold_.emplace(UpperCase(name), std::string(name)); }

// Takes out one entry of exactly this spelling: other spellings stay, and a name added twice needs
// two calls.
void DirNames::Remove(std::string_view name) {
  auto range = byFold_.equal_range(UpperCase(name));
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == name) {
      byFold_.erase(it);
      return;
    }
  }
}

std::string ResolveFileName(Env& env, const std::string& path) {
  FileInfo info;
  if (Stat(env, path, &info) == 0) return path;
  const size_t slash = path.rfind(kSeparator);
  const std::string base(NameOf(path));
  DirNames names;
  IgnoreError(names.Load(env, DirectoryOf(path)),
              "a directory that cannot be listed leaves the name as given: opening it tells");
  std::string found = names.Find(base);
  if (found.empty()) return path;
  return slash == std::string::npos ? found : path.substr(0, slash + 1) + found;
}

namespace {

// `name` in the directory `dir`: behind a separator, or alone when `dir` is
// empty.
std::string InDirectory(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  std::string path = dir;
  AddSeparator(path);
  return path + name;
}

}  // namespace

std::string ResolvePath(Env& env, const std::string& path, IoError* error) {
  if (error != nullptr) *error = {};
  if (path.empty()) return path;
  std::string out;
  size_t i = 0;
  if (path[0] == '/') {
    out = "/";
    i = 1;
  }
  while (i <= path.size()) {
    size_t next = path.find('/', i);
    if (next == std::string::npos) next = path.size();
    std::string comp = path.substr(i, next - i);
    if (!comp.empty()) {
      std::string candidate = InDirectory(out, comp);
      FileInfo info;
      IoError err = comp == "." || comp == ".." ? IoError() : Stat(env, candidate, &info);
      if (err) {
        DirNames names;
        std::string parent = out.empty() ? "." : out;
        IoError listed = err == ENOENT ? names.Load(env, parent) : err;
        if (listed == 0) {
          std::string found = names.Find(comp);
          if (!found.empty()) candidate = InDirectory(out, found);
        } else if (error != nullptr && listed != ENOENT && listed != ENOTDIR && listed != EACCES) {
          *error = listed;
          return path;
        }
      }
      out = candidate;
    }
    if (next == path.size()) break;
    i = next + 1;
  }
  if (path.size() > 1 && path.back() == kSeparator && !out.empty()) AddSeparator(out);
  return out;
}

std::optional<uint32_t> NameNumber(std::string_view name, std::string_view ext) {
  // At least one byte, the dot and `ext` must fit, which also keeps the index from wrapping.
  if (name.size() < ext.size() + 2 || name[name.size() - ext.size() - 1] != '.' ||
      !EqualAnyCase(name.substr(name.size() - ext.size()), ext))
    return std::nullopt;
  std::string_view digits = name.substr(0, name.size() - ext.size() - 1);
  uint32_t n;
  if (digits.size() > 9 || !DigitsValue(digits, UINT32_MAX, &n)) return std::nullopt;
  return n;
}

IoError DeleteFiles(Env& env, std::string_view maskIn, bool cutTo79) {
  std::string mask(maskIn);
  if (cutTo79 && mask.size() > 79) mask.resize(79);
  size_t slash = mask.rfind(kSeparator);
  std::string dirPart = slash == std::string::npos ? "" : mask.substr(0, slash + 1);
  std::string pattern(NameOf(mask));
  std::vector<DirEntry> entries;
  if (IoError err = ListDir(env, dirPart.empty() ? "." : dirPart, &entries)) return err;
  IoError first;
  for (const DirEntry& e : entries) {
    if (!e.regular || !MatchesPattern(e.name, pattern)) continue;
    std::string path = dirPart + e.name;
    // A file that cannot be made writable may still be deleted: only the
    // deletion tells.
    IgnoreError(MakeWritable(env, path), "only the deletion tells");
    IoError err = DeleteFile(env, path);
    if (err && err != ENOENT && !first) first = err;
  }
  return first;
}

}  // namespace halvek
