#include <windows.h>

#include <vector>

#include "platform/sys.h"
#include "platform/win_text.h"

namespace qpb::sys {

void initProcess() { SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX); }

std::string executablePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) break;
    buf.resize(buf.size() * 2);
  }
  // Resolve links and the letter case stored on disk.
  HANDLE h = CreateFileW(buf.data(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    std::vector<wchar_t> final(32768);
    DWORD n = GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
    CloseHandle(h);
    if (n > 0 && n < final.size()) {
      std::wstring p(final.data(), n);
      if (p.rfind(L"\\\\?\\UNC\\", 0) == 0) p = L"\\\\" + p.substr(8);
      else if (p.rfind(L"\\\\?\\", 0) == 0) p = p.substr(4);
      return win::utf8(p);
    }
  }
  return win::utf8(buf.data());
}

std::string getEnv(const std::string& name) {
  std::wstring wname = win::wide(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return "";
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), v.data(), n);
  v.resize(n);
  return win::utf8(v);
}

void setEnv(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(win::wide(name).c_str(), value.empty() ? nullptr : win::wide(value).c_str());
}

static void writeHandle(DWORD which, const std::string& s) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  DWORD n;
  WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &n, nullptr);
}

void writeStdout(const std::string& s) { writeHandle(STD_OUTPUT_HANDLE, s); }
void writeStderr(const std::string& s) { writeHandle(STD_ERROR_HANDLE, s); }

void alert(const std::string& title, const std::string& text) {
  MessageBoxW(nullptr, win::wide(text).c_str(), win::wide(title).c_str(), MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
}

void exitProcess(int status) { ExitProcess(static_cast<UINT>(status)); }

}  // namespace qpb::sys
