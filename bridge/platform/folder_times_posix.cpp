#include <sys/vfs.h>

#include "platform/folder_times.h"

namespace qpb::fs {

bool folderTimeFollowsNames(const std::string& folder) {
  struct ::statfs s;
  if (::statfs(folder.c_str(), &s) != 0) return false;
  // Magic numbers of linux/magic.h; NFS, CIFS, FUSE and FAT mounts are not among them.
  switch (static_cast<unsigned long>(s.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // btrfs
    case 0xF2F52010:  // F2FS
    case 0x01021994:  // tmpfs
    case 0x794C7630:  // overlay
      return true;
    default:
      return false;
  }
}

}  // namespace qpb::fs
