#pragma once
// UTF-8 inside the program, UTF-16 at Win32 calls; system error texts.
#ifdef _WIN32
#include <windows.h>

#include <string>
#include <string_view>

namespace qpb::win {

std::wstring wide(std::string_view s);
std::string utf8(std::wstring_view s);
// The system's message text for an error code (FormatMessageW), without the trailing line break.
std::string errorText(DWORD code);
// "op path: message" for the calling thread's last error.
std::string lastError(const std::string& op, const std::string& path);

}  // namespace qpb::win
#endif
