// The file system under a directory: whether it orders a rename behind the
// data of the file renamed (so a replaced message needs no flush first), told
// from its type and its line of /proc/self/mountinfo. PosixEnv::OpenDir asks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvek {

// The statfs magic number of tmpfs (linux/magic.h).
inline constexpr uint64_t kTmpfsMagic = 0x01021994;

// Whether a file system writes the data of a file that is renamed over an
// existing one before it makes the rename durable, so a crash of the machine
// leaves the old or the new contents under the name without a flush. True
// for tmpfs (nothing survives a crash), btrfs, and ext4 in its default
// data=ordered or in data=journal mode unless it is mounted noauto_da_alloc.
// `fsType` is the statfs magic number; `fsName` and `superOptions` are the
// file-system type and the super options of its line in
// /proc/self/mountinfo (empty when not found). Anything else, XFS among
// them, is false: the data must be flushed first.
bool DataBeforeRename(uint64_t fsType, std::string_view fsName, std::string_view superOptions);

// Finds the line of /proc/self/mountinfo text `mountinfo` for the device
// `major`:`minor` and gives its file-system type and super options (those
// belong to the device, so every mount of it shows the same). False when no
// line names the device.
bool FindMount(std::string_view mountinfo, unsigned major, unsigned minor, std::string* fsName,
               std::string* superOptions);

}  // namespace halvek
