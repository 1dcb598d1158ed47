// The carbon copies of a run: numbering, writing, and turning them into
// messages at the end of the run.
#include "msg/copy_store.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <thread>
#include <utility>

#include "msg/message.h"
#include "msg/message_files.h"
#include "platform/file_helpers.h"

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
  next_ = std::max(next_, NumberOfName(name, "mst") + 1);
}

Status CopyStore::Write(Env& env, const Env::Dir& dir, const std::string& dirPath,
                        std::string_view data) {
  for (uint32_t n = next_;; ++n) {
    std::string name = std::to_string(n) + ".mst";
    if (names_.Has(name)) continue;
    IoError err = env.CreateNewFileIn(dir, name, data, dir.owner());
    if (err == EEXIST) {
      names_.Add(name);
      anyCopy_ = true;
      continue;
    }
    if (err) return Status::IoFailure(err, "writing carbon copy", dirPath + name);
    names_.Add(name);
    anyCopy_ = true;
    next_ = n + 1;
    ofMessage_.push_back(std::move(name));
    return {};
  }
}

Status CopyStore::DropMessageCopies(Env& env, const Env::Dir& dir, const std::string& dirPath) {
  for (const std::string& name : ofMessage_) {
    IoError err = env.DeleteIn(dir, name);
    if (err && err != ENOENT) return Status::IoFailure(err, "deleting carbon copy", dirPath + name);
    names_.Remove(name);
  }
  ofMessage_.clear();
  return {};
}

// The copies get the numbers after the highest message number: tossers write
// new mail so, and a tosser that keeps its high-water mark in 1.MSG exports
// only what lies above it, so a copy in a gap below the mark would never
// leave the node. Number 1 is never given. No rename ever replaces a file: a
// name that appeared since the search passes the copy on to the next number.
//
// A tosser that runs at the same moment may take the very number a copy
// gets: CrashMail II looks whether N.msg is free and then opens it with
// O_TRUNC, which does not fail on the copy renamed there in between, and
// writes its own message over the copy. So each copy's bytes are read
// before its rename, and once a batch of copies is in place (and at least
// kCopySettle later, for a tosser that looked just before a rename) each
// is looked at again: a copy whose file now holds another message is written
// once more, under the next free number. A copy the tosser exported and
// removed or marked Sent meanwhile is its own again.
Status CopyStore::TurnIntoMessages(Env& env, const Env::Dir& dir, const std::string& dirPath,
                                   Turned* turned, uint32_t above, bool alone) const {
  *turned = Turned{};
  if (!anyCopy_) return {};
  FileList copies;
  uint32_t& highest = turned->highest;
  IoError err = ScanDir(env, dirPath, [&](std::string_view name, bool regular) {
    if (IsSearchedFile(name, regular, "*.MST")) copies.Add(name);
    highest = std::max(highest, NumberOfName(name, "msg"));
  });
  if (err) return Status::IoFailure(err, "searching", dirPath);
  if (copies.empty()) return {};
  copies.Sort();
  uint32_t n = std::max<uint32_t>(std::max(highest, above) + 1, 2);
  std::vector<Placed> batch;
  size_t batchBytes = 0;
  for (size_t i = 0; i < copies.size(); ++i) {
    const std::string from = dirPath + std::string(copies[i]);
    Placed placed;
    if (!alone) {
      if (IoError e = ReadWholeFileIn(env, dir, copies[i], &placed.bytes))
        return Status::IoFailure(e, "reading carbon copy", from);
      if (IoError e = env.StatIn(dir, copies[i], &placed.info))
        return Status::IoFailure(e, "reading carbon copy", from);
    }
    for (;; ++n) {
      err = env.RenameNoReplaceIn(dir, copies[i], std::to_string(n) + ".msg");
      if (!err) break;
      if (err != EEXIST) return Status::IoFailure(err, "renaming carbon copy", from);
    }
    placed.number = n++;
    highest = std::max(highest, placed.number);
    if (alone) continue;
    batchBytes += placed.bytes.size();
    batch.push_back(std::move(placed));
    if (batch.size() >= kCopyBatch || batchBytes >= kCopyBatchBytes) {
      if (Status s = LookAgain(env, dir, dirPath, &batch, &n, turned); !s.ok()) return s;
      batchBytes = 0;
    }
  }
  return LookAgain(env, dir, dirPath, &batch, &n, turned);
}

namespace {

// Whether `now` still is the copy `ours` as written, but for what a tosser
// changes when it exports it (the times-read and attribute words).
bool StillTheCopy(std::string_view ours, std::string_view now) {
  constexpr size_t kTimesRead = offsetof(MsgHeader, timesRead);
  constexpr size_t kAfterTimesRead = kTimesRead + sizeof(MsgHeader::timesRead);
  constexpr size_t kAttribute = offsetof(MsgHeader, attribute);
  constexpr size_t kAfterAttribute = kAttribute + sizeof(MsgHeader::attribute);
  if (ours.size() != now.size() || ours.size() < kAfterAttribute) return false;
  return ours.substr(0, kTimesRead) == now.substr(0, kTimesRead) &&
         ours.substr(kAfterTimesRead, kAttribute - kAfterTimesRead) ==
             now.substr(kAfterTimesRead, kAttribute - kAfterTimesRead) &&
         ours.substr(kAfterAttribute) == now.substr(kAfterAttribute);
}

}  // namespace

Status CopyStore::PlaceAgain(Env& env, const Env::Dir& dir, const std::string& dirPath,
                             Placed* copy, uint32_t* n) const {
  for (int tries = 0;; ++*n) {
    const std::string name = std::to_string(*n) + ".msg";
    IoError err = env.CreateNewFileIn(dir, name, copy->bytes, dir.owner());
    if (err == EEXIST) continue;
    if (err) return Status::IoFailure(err, "writing carbon copy", dirPath + name);
    // Its status as made, once its bytes are seen to be the copy's: a
    // tosser may have written over it already.
    std::string bytes;
    if (env.StatIn(dir, name, &copy->info) == 0 && ReadWholeFileIn(env, dir, name, &bytes) == 0 &&
        bytes == copy->bytes) {
      copy->number = (*n)++;
      return {};
    }
    if (++tries == 100) return Status::IoFailure(EBUSY, "writing carbon copy", dirPath + name);
  }
}

Status CopyStore::LookAgain(Env& env, const Env::Dir& dir, const std::string& dirPath,
                            std::vector<Placed>* batch, uint32_t* n, Turned* turned) const {
  while (!batch->empty()) {
    std::this_thread::sleep_for(kCopySettle);
    std::vector<Placed> again;
    for (Placed& p : *batch) {
      const std::string name = std::to_string(p.number) + ".msg";
      // The rename set the file's change time; the rest tells whether it is
      // still the copy as written.
      FileInfo now;
      if (env.StatIn(dir, name, &now) != 0) continue;
      now.ctime = p.info.ctime;
      if (SameFile(p.info, now)) continue;
      std::string bytes;
      if (ReadWholeFileIn(env, dir, name, &bytes) != 0 || StillTheCopy(p.bytes, bytes)) continue;
      // Another program wrote its message over the copy: the copy goes in
      // once more, as a new file under the next free number.
      Placed redo;
      redo.bytes = std::move(p.bytes);
      if (Status s = PlaceAgain(env, dir, dirPath, &redo, n); !s.ok()) return s;
      turned->highest = std::max(turned->highest, redo.number);
      turned->rewritten.emplace_back(p.number, redo.number);
      again.push_back(std::move(redo));
    }
    *batch = std::move(again);
  }
  return {};
}

}  // namespace halvek
