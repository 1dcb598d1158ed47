// The carbon copies of a run: numbering, writing, and turning them into
// messages at the end of the run.
#include "msg/copy_store.h"

#include <algorithm>
#include <cerrno>

#include "msg/message_files.h"
#include "platform/fatal.h"

namespace halvek {

void CopyStore::Clear() {
  names_.Clear();
  next_ = 2;
  anyCopy_ = false;
}

void CopyStore::Found(std::string_view name) {
  if (!MatchesPattern(name, "*.MST")) return;
  names_.Add(name);
  anyCopy_ = true;
  next_ = std::max(next_, NumberedName(name, "mst") + 1);
}

std::string CopyStore::Write(Env& env, const Env::Dir& dir, const std::string& dirPath,
                             std::string_view data) {
  for (uint32_t n = next_;; ++n) {
    std::string name = std::to_string(n) + ".mst";
    if (names_.Has(name)) continue;
    IoError err = env.CreateNewFileIn(dir, name, data);
    if (err == EEXIST) {
      names_.Add(name);
      anyCopy_ = true;
      continue;
    }
    if (err) FatalIoError(err, "writing carbon copy", dirPath + name);
    names_.Add(name);
    anyCopy_ = true;
    next_ = n + 1;
    ofMessage_.push_back(name);
    return name;
  }
}

void CopyStore::DropMessageCopies(Env& env, const Env::Dir& dir, const std::string& dirPath) {
  for (const std::string& name : ofMessage_) {
    IoError err = env.DeleteIn(dir, name);
    if (err && err != ENOENT) FatalIoError(err, "deleting carbon copy", dirPath + name);
    names_.Remove(name);
  }
  ofMessage_.clear();
}

// The copies get the numbers after the highest message number: tossers write
// new mail so, and a tosser that keeps its high-water mark in 1.MSG exports
// only what lies above it, so a copy in a gap below the mark would never
// leave the node. Number 1 is never given. No rename ever replaces a file: a
// name that appeared since the search passes the copy on to the next number.
uint32_t CopyStore::TurnIntoMessages(Env& env, const Env::Dir& dir, const std::string& dirPath,
                                     uint32_t above) const {
  if (!anyCopy_) return 0;
  FileList copies;
  uint32_t highest = 0;
  IoError err = env.ScanDir(dirPath, [&](std::string_view name, bool regular) {
    if (halvek::Found(name, regular, "*.MST")) copies.Add(name);
    highest = std::max(highest, NumberedName(name, "msg"));
  });
  if (err) FatalIoError(err, "searching", dirPath);
  if (copies.empty()) return highest;
  copies.Sort();
  uint32_t n = std::max<uint32_t>(std::max(highest, above) + 1, 2);
  for (size_t i = 0; i < copies.size(); ++i) {
    const std::string from = dirPath + std::string(copies[i]);
    for (;; ++n) {
      err = env.RenameNoReplaceIn(dir, copies[i], std::to_string(n) + ".msg");
      if (!err) break;
      if (err != EEXIST) FatalIoError(err, "renaming carbon copy", from);
    }
    highest = std::max(highest, n);
    ++n;
  }
  return highest;
}

}  // namespace halvek
