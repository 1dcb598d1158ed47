// Which file systems order a rename behind the data of the file renamed,
// told from their type and from their line of /proc/self/mountinfo.
#include "platform/mount_table.h"

#include <string>

namespace halvek {
namespace {

// The statfs magic numbers (linux/magic.h) of the other file systems looked
// at.
constexpr uint64_t kBtrfsMagic = 0x9123683E;
constexpr uint64_t kExt4Magic = 0xEF53;  // shared by ext2, ext3 and ext4

bool HasOption(std::string_view options, std::string_view option) {
  while (!options.empty()) {
    size_t comma = options.find(',');
    if (options.substr(0, comma) == option) return true;
    if (comma == std::string_view::npos) break;
    options.remove_prefix(comma + 1);
  }
  return false;
}

// The next field of a mountinfo line (fields are separated by one blank).
std::string_view NextField(std::string_view* line) {
  size_t blank = line->find(' ');
  std::string_view field = line->substr(0, blank);
  line->remove_prefix(blank == std::string_view::npos ? line->size() : blank + 1);
  return field;
}

}  // namespace

bool DataBeforeRename(uint64_t fsType, std::string_view fsName, std::string_view superOptions) {
  if (fsType == kTmpfsMagic || fsType == kBtrfsMagic) return true;
  // ext4 starts writing a file renamed over another one at the rename and
  // commits the rename behind that data (auto_da_alloc, on unless switched
  // off) in data=ordered mode, its default; data=journal writes data and
  // rename in one commit. ext2 has no journal to order, and data=writeback
  // orders nothing. ext2 and ext3 file systems show their own names even
  // where the ext4 driver mounts them.
  if (fsType == kExt4Magic && fsName == "ext4")
    return !HasOption(superOptions, "noauto_da_alloc") &&
           !HasOption(superOptions, "data=writeback");
  return false;
}

bool FindMount(std::string_view mountinfo, unsigned major, unsigned minor, std::string* fsName,
               std::string* superOptions) {
  const std::string device = std::to_string(major) + ":" + std::to_string(minor);
  while (!mountinfo.empty()) {
    size_t end = mountinfo.find('\n');
    std::string_view line = mountinfo.substr(0, end);
    mountinfo.remove_prefix(end == std::string_view::npos ? mountinfo.size() : end + 1);
    // "id parent major:minor root mount-point options [optional...] - type source super-options"
    NextField(&line);
    NextField(&line);
    if (NextField(&line) != device) continue;
    size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    line.remove_prefix(dash + 3);
    *fsName = std::string(NextField(&line));
    NextField(&line);
    *superOptions = std::string(NextField(&line));
    return true;
  }
  return false;
}

}  // namespace halvek
