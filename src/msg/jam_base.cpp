#include "msg/jam_base.h"

#include <cerrno>
#include <utility>

namespace halvek {
namespace {

constexpr std::string_view kHeaders = ".jhr";
constexpr std::string_view kIndex = ".jdx";
constexpr std::string_view kTexts = ".jdt";

// A damaged base: the file, what is wrong and where.
Status Damaged(const std::string& path, JamFault fault, uint64_t at) {
  return Status::IoFailure(
      EBADMSG, "reading JAM base",
      path + " (" + std::string(JamFaultText(fault)) + " at offset " + std::to_string(at) + ")");
}

// The whole of `file`, read at offsets.
IoError ReadAll(Env& env, const Env::InPlaceHandle& file, std::string* out) {
  uint64_t size = 0;
  if (IoError err = env.SizeOf(file, &size)) return err;
  out->assign(size, '\0');
  size_t got = 0;
  if (IoError err = env.ReadAt(file, 0, out->data(), out->size(), &got)) return err;
  // A file cut while it was read is read as it now ends.
  out->resize(got);
  return 0;
}

}  // namespace

uint64_t JamStoredSize(const JamMessageHeader& header) {
  uint64_t size = jam::kFixedHeaderSize;
  for (const JamSubfield& s : header.subfields) size += jam::kSubfieldHeaderSize + s.data.size();
  return size;
}

Status JamBase::Open(const std::string& dirPath, std::string_view name) {
  Close();
  dirPath_ = dirPath;
  name_ = name;
  if (IoError err = env_.OpenDir(dirPath.empty() ? "." : dirPath, &dir_)) {
    return Status::IoFailure(err, "entering directory", dirPath);
  }
  const std::pair<std::string_view, Env::InPlaceHandle*> files[] = {
      {kHeaders, &jhr_}, {kIndex, &jdx_}, {kTexts, &jdt_}};
  for (const auto& [ext, file] : files) {
    if (IoError err = env_.OpenInPlaceIn(dir_, name_ + std::string(ext), file)) {
      Status failed = Status::IoFailure(err, "opening JAM base", PathOf(ext));
      Close();
      return failed;
    }
  }
  return Load();
}

void JamBase::Close() {
  // The lock first: closing .jhr lets it go all the same.
  lock_.Release();
  jhr_.Close();
  jdx_.Close();
  jdt_.Close();
  dir_.Close();
  index_.clear();
  headers_.clear();
  // A batch not flushed is dropped: what it appended nothing points at.
  pending_.clear();
  batching_ = false;
  batchChanges_ = 0;
  textsAppended_ = headersAppended_ = baseChanged_ = false;
}

Status JamBase::Lock() {
  if (IoError err =
          env_.TakeLockIn(dir_, name_ + std::string(kHeaders), LockKind::kFcntl, &lock_)) {
    return Status::IoFailure(err, "locking JAM base", PathOf(kHeaders));
  }
  Status loaded = Load();
  if (!loaded.ok()) lock_.Release();
  return loaded;
}

Status JamBase::Load() {
  index_.clear();
  headers_.clear();
  std::string jhr, jdx;
  if (IoError err = ReadAll(env_, jhr_, &jhr)) {
    return Status::IoFailure(err, "reading JAM base", PathOf(kHeaders));
  }
  if (IoError err = ReadAll(env_, jdx_, &jdx)) {
    return Status::IoFailure(err, "reading JAM base", PathOf(kIndex));
  }
  if (IoError err = env_.SizeOf(jdt_, &jdtSize_)) {
    return Status::IoFailure(err, "reading JAM base", PathOf(kTexts));
  }
  jhrSize_ = jhr.size();
  JamParsed<JamBaseHeader> base = ParseJamBaseHeader(jhr);
  if (!base.ok()) return Damaged(PathOf(kHeaders), base.fault, base.at);
  JamParsed<std::vector<JamIndexRecord>> index =
      ParseJamIndex(jdx, jhrSize_, base.value.baseMsgNum);
  if (!index.ok()) return Damaged(PathOf(kIndex), index.fault, index.at);
  std::vector<std::optional<JamMessageHeader>> headers;
  headers.reserve(index.value.size());
  for (const JamIndexRecord& record : index.value) {
    if (record.receiverCrc == jam::kNoHeader && record.headerOffset == jam::kNoHeader) {
      headers.emplace_back();
      continue;
    }
    JamParsed<JamMessageHeader> header = ParseJamMessageHeader(jhr, record.headerOffset, jdtSize_);
    if (!header.ok()) return Damaged(PathOf(kHeaders), header.fault, header.at);
    headers.emplace_back(std::move(header.value));
  }
  base_ = base.value;
  index_ = std::move(index.value);
  headers_ = std::move(headers);
  active_ = Counts().active;
  return {};
}

const JamMessageHeader* JamBase::Header(uint32_t number) const {
  if (number < base_.baseMsgNum || number - base_.baseMsgNum >= headers_.size()) return nullptr;
  const auto& header = headers_[number - base_.baseMsgNum];
  return header ? &*header : nullptr;
}

Status JamBase::Find(uint32_t number, size_t* at) const {
  if (Header(number) == nullptr) {
    return Status::IoFailure(ENOENT, "finding JAM message",
                             PathOf(kIndex) + " #" + std::to_string(number));
  }
  *at = number - base_.baseMsgNum;
  return {};
}

Status JamBase::ReadText(uint32_t number, std::string* out) {
  out->clear();
  size_t at = 0;
  if (Status found = Find(number, &at); !found.ok()) return found;
  const JamFixedHeader& fixed = headers_[at]->fixed;
  out->assign(fixed.txtLen, '\0');
  size_t got = 0;
  if (IoError err = env_.ReadAt(jdt_, fixed.offset, out->data(), out->size(), &got)) {
    return Status::IoFailure(err, "reading JAM base", PathOf(kTexts));
  }
  if (got != out->size()) return Status::IoFailure(kShortRead, "reading JAM base", PathOf(kTexts));
  return {};
}

JamCounts JamBase::Counts() const {
  JamCounts counts;
  counts.entries = static_cast<uint32_t>(headers_.size());
  for (const auto& header : headers_) {
    if (header && !(header->fixed.attribute & jam::attr::kDeleted)) ++counts.active;
  }
  counts.deleted = counts.entries - counts.active;
  return counts;
}

}  // namespace halvek
