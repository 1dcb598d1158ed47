#include "support/memory_env.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/status.h"

namespace halvek::testing {

MemoryEnv::MemoryEnv() { nodes_["/"].isDir = true; }

// Works on the text alone: a relative path is put behind cwd, empty and "." components are
// dropped, and ".." removes the component before it. With cwd "/w", "x/../b" gives "/w/b"; ".." at
// the root is ignored, so "/../a" gives "/a".
std::string MemoryEnv::Normal(const std::string& path) const {
  std::string full = !path.empty() && path[0] == '/' ? path : cwd + "/" + path;
  std::vector<std::string_view> parts;
  // The parts are views into full, which must stay unchanged until out is built.
  std::string_view rest(full);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view comp = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(comp);
  }
  if (parts.empty()) return "/";
  std::string out;
  for (std::string_view p : parts) {
    out += '/';
    out += p;
  }
  return out;
}

namespace {
std::string ParentOf(const std::string& p) {
  // Expects a normalised path: "/a/b" gives "/a", while "/a" and "/" both give "/".
  size_t slash = p.rfind('/');
  return slash == 0 ? "/" : p.substr(0, slash);
}
}  // namespace

FileTime MemoryEnv::Tick() { return FileTime{++clock_, 0}; }

int MemoryEnv::ParentOk(const std::string& p) const {
  if (p == "/") return EEXIST;
  auto it = nodes_.find(ParentOf(p));
  if (it == nodes_.end()) return ENOENT;
  return it->second.isDir ? 0 : ENOTDIR;
}

void MemoryEnv::MakeDir(const std::string& path) {
  std::string p = Normal(path);
  // Climbs from the path itself to the root, so every ancestor is a directory at the end. A file
  // met on the way is turned into a directory and loses its data.
  while (true) {
    Node& n = nodes_[p];
    n.isDir = true;
    n.data.clear();
    // Only a time still at zero is filled in, so a repeated call leaves the times of known
    // directories alone.
    if (n.mtime.sec == 0) n.mtime = Tick();
    if (p == "/") break;
    p = ParentOf(p);
  }
}

void MemoryEnv::PutFile(const std::string& path, std::string_view data) {
  // The time is taken before the parents are made, so directories first created by this call get
  // later times than the file.
  PutFile(path, data, Tick());
}

void MemoryEnv::PutFile(const std::string& path, std::string_view data, FileTime mtime) {
  std::string p = Normal(path);
  MakeDir(ParentOf(p));
  Node& n = nodes_[p];
  // A fresh node also puts the permissions back to 0644, where ReplaceFileIn keeps them.
  n = Node{};
  n.data = std::string(data);
  n.mtime = mtime;
}

// The pointer leads into the map and holds until that node is deleted or renamed.
const MemoryEnv::Node* MemoryEnv::Find(const std::string& path) const {
  auto it = nodes_.find(Normal(path));
  return it == nodes_.end() ? nullptr : &it->second;
}

std::vector<std::string> MemoryEnv::Names(const std::string& dir) const {
  std::vector<DirEntry> entries;
  IgnoreError(const_cast<MemoryEnv*>(this)->ListDir(dir, &entries),
              "a directory not there has no names");
  std::vector<std::string> names;
  for (const DirEntry& e : entries) names.push_back(e.name);
  return names;
}

int MemoryEnv::ReadCount(const std::string& path) const {
  auto it = reads_.find(Normal(path));
  return it == reads_.end() ? 0 : it->second;
}

IoError MemoryEnv::ListDir(const std::string& dir, std::vector<DirEntry>* out) {
  out->clear();
  std::string p = Normal(dir.empty() ? "." : dir);
  auto it = nodes_.find(p);
  if (it == nodes_.end()) return ENOENT;
  if (!it->second.isDir) return ENOTDIR;
  std::string prefix = p == "/" ? "/" : p + "/";
  for (auto c = nodes_.lower_bound(prefix); c != nodes_.end(); ++c) {
    const std::string& name = c->first;
    if (name.compare(0, prefix.size(), prefix) != 0) break;
    if (name.size() == prefix.size() || name.find('/', prefix.size()) != std::string::npos)
      continue;
    DirEntry e;
    e.name = name.substr(prefix.size());
    e.regular = !c->second.isDir;
    out->push_back(std::move(e));
  }
  return 0;
}

IoError MemoryEnv::Stat(const std::string& path, FileInfo* info) {
  auto it = nodes_.find(Normal(path));
  if (it == nodes_.end()) return ENOENT;
  const Node& n = it->second;
  info->isDir = n.isDir;
  info->regular = !n.isDir;
  info->size = n.isDir ? 4096 : n.data.size();
  info->mtime = n.mtime;
  info->mode = (n.isDir ? S_IFDIR | 0755 : S_IFREG) | n.perms;
  info->owner = n.owner;
  return 0;
}

IoError MemoryEnv::UsableDir(const std::string& path) {
  const Node* n = Find(path);
  if (n == nullptr) return ENOENT;
  return n->isDir ? IoError() : IoError(ENOTDIR);
}

// The file is looked up by its path at every read: a file replaced or
// deleted meanwhile is read as it is now, from the offset reached.
namespace {

// A file MemoryEnv reads: its path and the bytes read so far.
struct MemoryRead final : HandleStateOf<MemoryRead> {
  MemoryRead(std::string path, uint64_t offset) : path(std::move(path)), offset(offset) {}
  std::string path;
  uint64_t offset;
};

}  // namespace

IoError MemoryEnv::ReadFileIn(const Dir& dir, std::string_view name, char* head, size_t headSize,
                              char* buf, size_t max, size_t* got, ReadHandle* file) {
  file->Close();
  *got = 0;
  std::string p = Normal(Join(dir, name));
  ++reads_[p];
  auto it = nodes_.find(p);
  if (it == nodes_.end()) return ENOENT;
  if (it->second.isDir) return EISDIR;
  FileInfo opened;
  if (IoError err = Stat(p, &opened)) return err;
  SetOpened(file, opened);
  const std::string& data = it->second.data;
  const size_t n = std::min(headSize + max, data.size());
  std::copy_n(data.data(), std::min(n, headSize), head);
  if (n > headSize) std::copy_n(data.data() + headSize, n - headSize, buf);
  *got = n;
  Attach(file, std::make_unique<MemoryRead>(p, n));
  return 0;
}

IoError MemoryEnv::ReadOn(ReadHandle* file, char* buf, size_t max, size_t* got) {
  *got = 0;
  MemoryRead* read = StateOf<MemoryRead>(*file);
  if (read == nullptr) return EBADF;
  auto it = nodes_.find(read->path);
  if (it == nodes_.end()) {
    file->Close();
    return ENOENT;
  }
  const std::string& data = it->second.data;
  if (read->offset < data.size()) {
    *got = std::min<size_t>(max, data.size() - static_cast<size_t>(read->offset));
    std::copy_n(data.data() + read->offset, *got, buf);
  }
  read->offset += *got;
  return 0;
}

IoError MemoryEnv::StatRead(const ReadHandle& file, FileInfo* info) {
  const MemoryRead* read = StateOf<MemoryRead>(file);
  if (read == nullptr) return EBADF;
  return Stat(read->path, info);
}

IoError MemoryEnv::ReplaceFileIn(const Dir& dir, std::string_view name, std::string_view data,
                                 const FileTime* mtime, uint32_t, const FileInfo* ifSame,
                                 const FileOwner* owner) {
  std::string p = Normal(Join(dir, name));
  if (ifSame != nullptr) {
    FileInfo now;
    if (IoError err = Stat(p, &now)) return err;
    if (!SameFile(*ifSame, now)) return ESTALE;
  }
  if (IoError err = ParentOk(p)) return err;
  auto it = nodes_.find(p);
  if (it != nodes_.end() && it->second.isDir) return EISDIR;
  Node& n = nodes_[p];
  n.data = std::string(data);
  n.mtime = mtime != nullptr ? *mtime : Tick();
  n.owner = owner != nullptr ? *owner : kSelf;
  return 0;
}

IoError MemoryEnv::CreateNewFileIn(const Dir& dir, std::string_view name, std::string_view data,
                                   const FileOwner* owner) {
  std::string p = Normal(Join(dir, name));
  if (nodes_.count(p) != 0) return EEXIST;
  if (IoError err = ParentOk(p)) return err;
  Node& n = nodes_[p];
  n.data = std::string(data);
  n.mtime = Tick();
  n.owner = owner != nullptr ? *owner : kSelf;
  return 0;
}

void MemoryEnv::SetOwner(const std::string& path, FileOwner owner) {
  auto it = nodes_.find(Normal(path));
  if (it != nodes_.end()) it->second.owner = owner;
}

IoError MemoryEnv::AppendFile(const std::string& path, std::string_view data) {
  std::string p = Normal(path);
  auto it = nodes_.find(p);
  if (it == nodes_.end()) return ENOENT;
  if (it->second.isDir) return EISDIR;
  it->second.data.append(data);
  it->second.mtime = Tick();
  return 0;
}

IoError MemoryEnv::RenameNoReplace(const std::string& from, const std::string& to) {
  std::string f = Normal(from), t = Normal(to);
  auto it = nodes_.find(f);
  if (it == nodes_.end()) return ENOENT;
  if (nodes_.count(t) != 0) return EEXIST;
  if (IoError err = ParentOk(t)) return err;
  // A directory cannot move into itself: "/a" to "/a/b" is refused because the target starts with
  // "/a/". The added slash still lets "/a" become "/ab".
  if (f == "/" || t.compare(0, f.size() + 1, f + "/") == 0) return EINVAL;
  // A directory moves with everything in it.
  std::vector<std::pair<std::string, Node>> moved;
  moved.emplace_back(t, it->second);
  nodes_.erase(it);
  std::string prefix = f + "/";
  for (auto c = nodes_.lower_bound(prefix);
       c != nodes_.end() && c->first.compare(0, prefix.size(), prefix) == 0;) {
    // Keeps the part behind the old name: when "/a" becomes "/b", "/a/x" becomes "/b/x". Nodes are
    // carried over whole, with their times and permissions.
    moved.emplace_back(t + c->first.substr(f.size()), c->second);
    c = nodes_.erase(c);
  }
  for (auto& m : moved) nodes_[m.first] = std::move(m.second);
  return 0;
}

IoError MemoryEnv::DeleteFile(const std::string& path) {
  auto it = nodes_.find(Normal(path));
  if (it == nodes_.end()) return ENOENT;
  if (it->second.isDir) return EISDIR;
  nodes_.erase(it);
  return 0;
}

IoError MemoryEnv::MakeWritable(const std::string& path) {
  auto it = nodes_.find(Normal(path));
  if (it == nodes_.end()) return ENOENT;
  it->second.perms |= 0200;
  return 0;
}

IoError MemoryEnv::CurrentDir(std::string* out) {
  *out = Normal(cwd);
  return 0;
}

}  // namespace halvek::testing
