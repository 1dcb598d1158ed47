// The changes of a JamBase. Each is made under JAM's lock, in writes
// ordered so that a program killed between any two of them leaves every
// message readable: the bytes a message will point at are written (and put
// on the disk) before what points at them, and the base header, with the
// modcounter and activemsgs, is written last. In a batch (BeginBatch) the
// same order holds for all its changes together (Flush).
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "msg/jam_base.h"
#include "msg/jam_crc.h"

namespace halvek {
namespace {

constexpr std::string_view kHeaders = ".jhr";
constexpr std::string_view kIndex = ".jdx";
constexpr std::string_view kTexts = ".jdt";
// The most a file of the base holds: its offsets are 32 bits wide.
constexpr uint64_t kMostOffset = 0xffffffff;

JamIndexRecord IndexOf(const JamMessageHeader& header, uint64_t offset) {
  const std::string* receiver = header.Find(jam::field::kReceiverName);
  return JamIndexRecord{JamNameCrc(receiver ? *receiver : std::string()),
                        static_cast<uint32_t>(offset)};
}

}  // namespace

Status JamBase::CheckLocked() const {
  if (!lock_.held()) return Status::IoFailure(ENOLCK, "changing JAM base", PathOf(kHeaders));
  return {};
}

Status JamBase::WriteAt(const Env::InPlaceHandle& file, std::string_view ext, uint64_t offset,
                        std::string_view data) {
  if (IoError err = env_.WriteAt(file, offset, data)) {
    return Status::IoFailure(err, "writing JAM base", PathOf(ext));
  }
  return {};
}

Status JamBase::Sync(const Env::InPlaceHandle& file, std::string_view ext) {
  if (IoError err = env_.SyncInPlace(file)) {
    return Status::IoFailure(err, "writing JAM base", PathOf(ext));
  }
  return {};
}

Status JamBase::Put(Region region, const Env::InPlaceHandle& file, std::string_view ext,
                    uint64_t offset, std::string data) {
  if (batching_ && region != Region::kEnd) {
    pending_.push_back(Pending{region, &file, ext, offset, std::move(data)});
    return {};
  }
  return WriteAt(file, ext, offset, data);
}

Status JamBase::SyncEnd(const Env::InPlaceHandle& file, std::string_view ext) {
  if (!batching_) return Sync(file, ext);
  (&file == &jdt_ ? textsAppended_ : headersAppended_) = true;
  return {};
}

Status JamBase::Changed() {
  if (!batching_ || ++batchChanges_ < kBatchChanges) return {};
  return Flush();
}

Status JamBase::Flush() {
  if (pending_.empty() && !textsAppended_ && !headersAppended_ && !baseChanged_) return {};
  // What was appended, on the disk before the index points at it; the
  // index entries on the disk before an old copy is marked deleted; then
  // the headers changed in place and the count.
  if (textsAppended_) {
    if (Status s = Sync(jdt_, kTexts); !s.ok()) return s;
  }
  if (headersAppended_) {
    if (Status s = Sync(jhr_, kHeaders); !s.ok()) return s;
  }
  bool indexWritten = false;
  for (const Pending& p : pending_) {
    if (p.region != Region::kIndex) continue;
    if (Status s = WriteAt(*p.file, p.ext, p.offset, p.data); !s.ok()) return s;
    indexWritten = true;
  }
  if (indexWritten) {
    if (Status s = Sync(jdx_, kIndex); !s.ok()) return s;
  }
  for (const Pending& p : pending_) {
    if (p.region != Region::kInPlace) continue;
    if (Status s = WriteAt(*p.file, p.ext, p.offset, p.data); !s.ok()) return s;
  }
  if (baseChanged_) {
    if (Status s = WriteAt(jhr_, kHeaders, 0, JamRecordBytes(base_)); !s.ok()) return s;
  }
  if (Status s = Sync(jhr_, kHeaders); !s.ok()) return s;
  pending_.clear();
  batchChanges_ = 0;
  textsAppended_ = headersAppended_ = baseChanged_ = false;
  return {};
}

Status JamBase::RecountIfStale() {
  if (Status locked = CheckLocked(); !locked.ok()) return locked;
  if (!CountStale()) return {};
  return CountChange(0);
}

Status JamBase::WriteIndex(size_t at, const JamIndexRecord& record) {
  Status written =
      Put(Region::kIndex, jdx_, kIndex, at * jam::kIndexRecordSize, JamRecordBytes(record));
  if (written.ok()) index_[at] = record;
  return written;
}

Status JamBase::CountChange(int activeChange) {
  base_.modCounter += 1;  // wraps to 0 after ffffffff, as JAM-001 asks
  // activemsgs as the messages count, not moved from what the file said:
  // a change whose count did not reach the disk (the run stopped at this
  // very write) is counted by the next.
  active_ += static_cast<uint32_t>(activeChange);
  base_.activeMsgs = active_;
  if (batching_) {
    baseChanged_ = true;
    return Changed();
  }
  return WriteAt(jhr_, kHeaders, 0, JamRecordBytes(base_));
}

Status JamBase::WriteAttribute(size_t at, uint32_t attribute) {
  // One write of the word: the header reads whole before and after it.
  std::string word(sizeof attribute, '\0');
  std::memcpy(word.data(), &attribute, sizeof attribute);
  Status written = Put(Region::kInPlace, jhr_, kHeaders,
                       index_[at].headerOffset + offsetof(JamFixedHeader, attribute), word);
  if (written.ok()) headers_[at]->fixed.attribute = attribute;
  return written;
}

Status JamBase::SetAttributes(uint32_t number, uint32_t set, uint32_t clear) {
  if (Status locked = CheckLocked(); !locked.ok()) return locked;
  size_t at = 0;
  if (Status found = Find(number, &at); !found.ok()) return found;
  const uint32_t was = headers_[at]->fixed.attribute;
  const uint32_t attribute = (was & ~clear) | set;
  if (attribute == was) return {};
  if (Status s = WriteAttribute(at, attribute); !s.ok()) return s;
  return CountChange(int{!(attribute & jam::attr::kDeleted)} - int{!(was & jam::attr::kDeleted)});
}

Status JamBase::RewriteHeader(uint32_t number, const JamMessageHeader& header) {
  if (Status locked = CheckLocked(); !locked.ok()) return locked;
  size_t at = 0;
  if (Status found = Find(number, &at); !found.ok()) return found;
  JamMessageHeader fresh = header;
  fresh.fixed.messageNumber = number;
  const std::string bytes = EncodeJamMessageHeader(fresh);
  std::memcpy(&fresh.fixed, bytes.data(), sizeof fresh.fixed);  // SubfieldLen as encoded
  const JamMessageHeader& old = *headers_[at];
  const uint64_t oldOffset = index_[at].headerOffset;
  const uint64_t oldSize = JamStoredSize(old);
  const int activeChange = int{!(fresh.fixed.attribute & jam::attr::kDeleted)} -
                           int{!(old.fixed.attribute & jam::attr::kDeleted)};
  if (bytes.size() <= oldSize) {
    // In place, in one write: a shorter header leaves zeros behind it up to
    // where the next one begins, which readers that walk .jhr pass over.
    std::string slot = bytes;
    slot.resize(oldSize, '\0');
    if (Status s = Put(Region::kInPlace, jhr_, kHeaders, oldOffset, slot); !s.ok()) return s;
    headers_[at] = fresh;
    // The receiver's CRC only helps a search by name: it follows the header.
    if (Status s = WriteIndex(at, IndexOf(fresh, oldOffset)); !s.ok()) return s;
    return CountChange(activeChange);
  }
  // A header that grows goes to the end of .jhr (JAM-001): first the new
  // copy, which nothing points at yet (the message reads as before), on the
  // disk before the index entry points at it; then the index entry (the
  // message reads anew); last the old copy marked deleted with TxtLen 0, so
  // that no maintenance program frees the text the new one points at.
  if (jhrSize_ + bytes.size() > kMostOffset) {
    return Status::IoFailure(EFBIG, "writing JAM base", PathOf(kHeaders));
  }
  const uint64_t newOffset = jhrSize_;
  if (Status s = Put(Region::kEnd, jhr_, kHeaders, newOffset, bytes); !s.ok()) return s;
  jhrSize_ += bytes.size();
  if (Status s = SyncEnd(jhr_, kHeaders); !s.ok()) return s;
  if (Status s = WriteIndex(at, IndexOf(fresh, newOffset)); !s.ok()) return s;
  // The index entry on the disk before the old copy dies: a power loss
  // between the two must not leave the entry at the dead copy.
  if (!batching_) {
    if (Status s = Sync(jdx_, kIndex); !s.ok()) return s;
  }
  // The old copy keeps its SubfieldLen with its subfield bytes zeroed:
  // CrashMail II 1.7 cannot read the base while the old subfields stay
  // (it seems to walk the headers in the order of .jhr).
  JamFixedHeader dead = old.fixed;
  dead.attribute |= jam::attr::kDeleted;
  dead.txtLen = 0;
  std::string deadBytes = JamRecordBytes(dead);
  deadBytes.resize(oldSize, '\0');
  if (Status s = Put(Region::kInPlace, jhr_, kHeaders, oldOffset, deadBytes); !s.ok()) return s;
  headers_[at] = fresh;
  return CountChange(activeChange);
}

Status JamBase::RewriteMessage(uint32_t number, const JamMessageHeader& header,
                               std::string_view text) {
  if (Status locked = CheckLocked(); !locked.ok()) return locked;
  size_t at = 0;
  if (Status found = Find(number, &at); !found.ok()) return found;
  if (jdtSize_ + text.size() > kMostOffset) {
    return Status::IoFailure(EFBIG, "writing JAM base", PathOf(kTexts));
  }
  JamMessageHeader fresh = header;
  fresh.fixed.offset = static_cast<uint32_t>(jdtSize_);
  fresh.fixed.txtLen = static_cast<uint32_t>(text.size());
  if (Status s = Put(Region::kEnd, jdt_, kTexts, jdtSize_, std::string(text)); !s.ok()) return s;
  jdtSize_ += text.size();
  if (Status s = SyncEnd(jdt_, kTexts); !s.ok()) return s;
  return RewriteHeader(number, fresh);
}

Status JamBase::Delete(uint32_t number) {
  if (Status locked = CheckLocked(); !locked.ok()) return locked;
  size_t at = 0;
  if (Status found = Find(number, &at); !found.ok()) return found;
  // The header's MSG_DELETED, then the count. The index entry keeps
  // pointing at the header, which is still there: JAM-001's pair of
  // ffffffff means no header at all, and CrashMail II 1.7's SCAN fails on
  // such an entry ("Failed to read message").
  const uint32_t was = headers_[at]->fixed.attribute;
  if (Status s = WriteAttribute(at, was | jam::attr::kDeleted); !s.ok()) return s;
  return CountChange(was & jam::attr::kDeleted ? 0 : -1);
}

Status JamBase::Append(const JamMessageHeader& header, std::string_view text, uint32_t* number) {
  if (Status locked = CheckLocked(); !locked.ok()) return locked;
  if (endNumber() == 0) {  // the numbers ran past ffffffff
    return Status::IoFailure(EFBIG, "writing JAM base", PathOf(kIndex));
  }
  JamMessageHeader fresh = header;
  std::memcpy(fresh.fixed.signature, jam::kSignature, sizeof jam::kSignature);
  fresh.fixed.revision = jam::kRevision;
  fresh.fixed.messageNumber = endNumber();
  fresh.fixed.offset = static_cast<uint32_t>(jdtSize_);
  fresh.fixed.txtLen = static_cast<uint32_t>(text.size());
  const std::string bytes = EncodeJamMessageHeader(fresh);
  std::memcpy(&fresh.fixed, bytes.data(), sizeof fresh.fixed);
  if (jdtSize_ + text.size() > kMostOffset || jhrSize_ + bytes.size() > kMostOffset) {
    return Status::IoFailure(EFBIG, "writing JAM base", PathOf(kHeaders));
  }
  // The text and the header first, at the ends of their files, where
  // nothing points at them; both on the disk before the index entry that
  // makes them a message; the count last.
  if (Status s = WriteAt(jdt_, kTexts, jdtSize_, text); !s.ok()) return s;
  jdtSize_ += text.size();
  const uint64_t offset = jhrSize_;
  if (Status s = WriteAt(jhr_, kHeaders, offset, bytes); !s.ok()) return s;
  jhrSize_ += bytes.size();
  if (Status s = SyncEnd(jdt_, kTexts); !s.ok()) return s;
  if (Status s = SyncEnd(jhr_, kHeaders); !s.ok()) return s;
  const JamIndexRecord record = IndexOf(fresh, offset);
  if (Status s = Put(Region::kIndex, jdx_, kIndex, index_.size() * jam::kIndexRecordSize,
                     JamRecordBytes(record));
      !s.ok()) {
    return s;
  }
  index_.push_back(record);
  headers_.emplace_back(fresh);
  *number = fresh.fixed.messageNumber;
  return CountChange(fresh.fixed.attribute & jam::attr::kDeleted ? 0 : 1);
}

}  // namespace halvek
