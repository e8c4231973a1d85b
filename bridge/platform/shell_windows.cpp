#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "gofmt.h"
#include "platform/shell.h"
#include "platform/win_text.h"

namespace qpb::shell {

Err openPath(const std::string& target) {
  // Shell extensions that the open may load expect COM on the calling thread.
  HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  auto rc = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", win::wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  DWORD code = GetLastError();
  if (SUCCEEDED(co)) CoUninitialize();
  if (rc > 32) return std::nullopt;  // values up to 32 report a failure
  if (code == 0) code = rc == 0 ? ERROR_OUTOFMEMORY : ERROR_NO_ASSOCIATION;
  return error(formatf("open %s: %s", target, win::errorText(code)));
}

}  // namespace qpb::shell
