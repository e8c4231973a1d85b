#include <windows.h>

#include <cwchar>

#include "platform/folder_times.h"
#include "platform/win_text.h"

namespace qpb::fs {

bool folderTimeFollowsNames(const std::string& folder) {
  wchar_t root[MAX_PATH + 1];
  if (!GetVolumePathNameW(win::wide(folder).c_str(), root, MAX_PATH + 1)) return false;
  UINT type = GetDriveTypeW(root);
  if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) return false;
  wchar_t fsName[MAX_PATH + 1];
  if (!GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, fsName, MAX_PATH + 1)) return false;
  return wcscmp(fsName, L"NTFS") == 0 || wcscmp(fsName, L"ReFS") == 0;
}

}  // namespace qpb::fs
