#pragma once
// Whether a folder's modification time can stand for its list of names.
#include <string>

namespace qpb::fs {

// True when the file system holding the folder sets the folder's modification
// time to the clock whenever a name in it is added, removed or renamed, and a
// file test reads that time fresh: local NTFS and ReFS on Windows; ext4, XFS,
// btrfs, F2FS, tmpfs and overlay on Linux. False for FAT and exFAT (Windows
// leaves a FAT folder's time alone), network drives (the redirector may answer
// from a cache), anything else and anything that cannot be asked.
bool folderTimeFollowsNames(const std::string& folder);

}  // namespace qpb::fs
