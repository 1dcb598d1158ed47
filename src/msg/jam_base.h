// A JAM message base on disk, read and changed through the Env: its .jhr,
// .jdx and .jdt named as a tosser names them (a directory and the base name
// without an extension), the base header, the index and every header the
// index points to, checked as the codec checks them. Changes are made under
// JAM's lock, in place, in an order that leaves the base readable between
// any two writes (jam_change.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "msg/jam_codec.h"
#include "msg/jam_records.h"
#include "platform/env.h"
#include "platform/status.h"

namespace halvek {

// What a check of a base tells: its index entries, and of them the
// messages not deleted and those deleted (a deleted header, or an entry
// that points at none).
struct JamCounts {
  uint32_t entries = 0;
  uint32_t active = 0;
  uint32_t deleted = 0;
};

class JamBase {
 public:
  explicit JamBase(Env& env) : env_(env) {}
  JamBase(const JamBase&) = delete;
  JamBase& operator=(const JamBase&) = delete;

  // Opens the base `name` of the directory `dirPath` (ending in '/', or
  // empty) and reads it. A missing file fails with ENOENT; a damaged one
  // with EBADMSG, its path telling the file, the fault and its offset.
  Status Open(const std::string& dirPath, std::string_view name);
  // Lets the lock go and closes the files.
  void Close();

  // Takes JAM's lock, a write lock of fcntl(2) on .jhr that keeps out a
  // tosser's lock on its first byte, without waiting (EWOULDBLOCK while
  // another process holds it), and reads the base again: what was read
  // before the lock may be stale. The lock belongs to the process, so any
  // descriptor of .jhr the process closes lets it go: while it is held the
  // base reads .jhr only through the descriptor it keeps open.
  Status Lock();
  void Unlock() { lock_.Release(); }
  bool locked() const { return lock_.held(); }

  const JamBaseHeader& baseHeader() const { return base_; }
  uint32_t firstNumber() const { return base_.baseMsgNum; }
  // The number after the last message (the next one appended).
  uint32_t endNumber() const { return base_.baseMsgNum + static_cast<uint32_t>(index_.size()); }
  // The header of message `number`; nullptr for a number outside the
  // index or an entry that points at no header.
  const JamMessageHeader* Header(uint32_t number) const;
  // The text of message `number` from .jdt.
  Status ReadText(uint32_t number, std::string* out);
  JamCounts Counts() const;

  // Gathers the changes from now on into batches: what a change appends
  // to the end of a file is written at once (nothing points at it yet);
  // its index entries, and every write into bytes already there (a header
  // rewritten in place, an attribute, the old copy of a grown header, the
  // base header), wait for Flush. Flush puts the appended bytes on the
  // disk first, one sync a file, then the index entries, then the rest:
  // a program stopped before it leaves the base as it was, and the syncs
  // of a whole batch cost what one change's cost. A batch is flushed by
  // itself once it holds kBatchChanges changes.
  void BeginBatch() { batching_ = true; }
  // Writes what the batch holds, in that order, and puts it on the disk.
  Status Flush();
  // The base header's activemsgs is not the number of messages not
  // deleted (a run stopped between a change and its count).
  bool CountStale() const { return base_.activeMsgs != active_; }
  // Under the lock: writes the count of messages not deleted into the
  // base header when it is stale (as a change, counting modcounter up).
  Status RecountIfStale();

  // The changes, each under the lock (ENOLCK without it) and on a message
  // that has a header (ENOENT else); each counts the base's modcounter up.
  //
  // Sets the bits `set` and clears `clear` in the Attribute of `number`.
  Status SetAttributes(uint32_t number, uint32_t set, uint32_t clear);
  // Gives `number` the header `header` (its MessageNumber taken as
  // `number`), in place when it is no longer, else appended to .jhr.
  Status RewriteHeader(uint32_t number, const JamMessageHeader& header);
  // Gives `number` the header `header` and the text `text`: the text goes
  // to the end of .jdt, on the disk before the header (as RewriteHeader
  // writes it) points at it; the old text stays where it is until the
  // tosser packs the base.
  Status RewriteMessage(uint32_t number, const JamMessageHeader& header, std::string_view text);
  // Marks `number` deleted: MSG_DELETED in its header; its index entry
  // still points at it.
  Status Delete(uint32_t number);
  // Appends a message: `text` to .jdt, `header` (Offset, TxtLen and
  // MessageNumber set here) to .jhr and its index entry; *number is its
  // number.
  Status Append(const JamMessageHeader& header, std::string_view text, uint32_t* number);

 private:
  // Reads the base header, the index and the headers into memory.
  Status Load();
  std::string PathOf(std::string_view ext) const { return dirPath_ + name_ + std::string(ext); }
  // The place of `number` in the index, or a failure when it has no header.
  Status Find(uint32_t number, size_t* at) const;
  Status CheckLocked() const;
  Status WriteAt(const Env::InPlaceHandle& file, std::string_view ext, uint64_t offset,
                 std::string_view data);
  Status Sync(const Env::InPlaceHandle& file, std::string_view ext);
  // Where a write of a change goes, in the order a batch writes them.
  enum class Region : uint8_t {
    kEnd,      // behind the end of .jdt or .jhr, where nothing points
    kIndex,    // an index entry
    kInPlace,  // into a header already there
  };
  // A write of a change: at once, or kept for the batch's Flush (kEnd
  // goes at once either way).
  Status Put(Region region, const Env::InPlaceHandle& file, std::string_view ext, uint64_t offset,
             std::string data);
  // Puts what was written behind the end of `file` on the disk before
  // anything points at it: at once, or in the batch's Flush.
  Status SyncEnd(const Env::InPlaceHandle& file, std::string_view ext);
  // A change is made: the batch is flushed when it is full.
  Status Changed();
  // Writes the Attribute of the header of index entry `at`, in memory too.
  Status WriteAttribute(size_t at, uint32_t attribute);
  // Writes index entry `at`, kept in memory as well.
  Status WriteIndex(size_t at, const JamIndexRecord& record);
  // Counts the modcounter up and the messages not deleted by
  // `activeChange`, and writes the base header with that count: the last
  // write of every change.
  Status CountChange(int activeChange);

  Env& env_;
  std::string dirPath_;
  std::string name_;
  Env::Dir dir_;
  Env::InPlaceHandle jhr_, jdx_, jdt_;
  Env::LockHandle lock_;
  JamBaseHeader base_{};
  std::vector<JamIndexRecord> index_;
  // The header of each index entry; none for an entry that points at none.
  std::vector<std::optional<JamMessageHeader>> headers_;
  // The messages not deleted, counted when the base is read.
  uint32_t active_ = 0;
  uint64_t jhrSize_ = 0;
  uint64_t jdtSize_ = 0;

  struct Pending {
    Region region;
    const Env::InPlaceHandle* file;
    std::string_view ext;
    uint64_t offset;
    std::string data;
  };
  static constexpr size_t kBatchChanges = 1024;
  bool batching_ = false;
  std::vector<Pending> pending_;
  size_t batchChanges_ = 0;
  bool textsAppended_ = false, headersAppended_ = false, baseChanged_ = false;
};

// The size of `header` as stored: its fixed part and its subfields.
uint64_t JamStoredSize(const JamMessageHeader& header);

}  // namespace halvek
