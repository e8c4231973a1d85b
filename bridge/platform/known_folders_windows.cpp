#include <windows.h>
// initguid.h makes knownfolders.h define the folder identifiers here instead of linking them.
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/known_folders.h"
#include "platform/win_text.h"

namespace qpb::known {

std::string startupFolder() {
  PWSTR p = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_Startup, 0, nullptr, &p);
  std::string out;
  if (SUCCEEDED(hr) && p) out = win::utf8(p);
  CoTaskMemFree(p);
  return out;
}

}  // namespace qpb::known
