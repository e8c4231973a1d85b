#pragma once
// Lexical path rules, pure functions tested in every build. The Windows rules
// serve the Windows build and the parts that read Windows paths on any build
// (the POS page's folder, config.ini values); the native rules pick the
// platform's own.
#include <string>
#include <string_view>

namespace qpb {

#ifdef _WIN32
inline constexpr char kPathSep = '\\';
#else
inline constexpr char kPathSep = '/';
#endif

// Shortest equivalent path: separators collapsed, "." dropped, ".." removing
// the element before it, no trailing separator except at a root. Windows
// rules turn "/" into "\" and keep a drive ("C:") or UNC ("\\host\share") prefix.
std::string cleanWindowsPath(std::string_view p);
std::string cleanPosixPath(std::string_view p);
std::string cleanPath(std::string_view p);  // the native rules

// Joins the non-empty elements with the native separator and cleans the result.
std::string joinPath(std::string_view a, std::string_view b);
std::string joinPath(std::string_view a, std::string_view b, std::string_view c);
// Everything but the last element (cleaned), and the last element.
std::string dirName(std::string_view p);
std::string baseName(std::string_view p);

// A separator by the native rules ("\" and "/" on Windows, "/" elsewhere).
bool isPathSep(char c);

// Windows absolute path: a drive letter and a separator, or two leading separators.
bool isWindowsAbs(std::string_view p);
bool isAbsPath(std::string_view p);  // the native rule

// A last element ending in "." or " ": Windows drops those characters when it
// opens the path, so the folder it tests is not the one it would write into.
bool endsInDotOrBlank(std::string_view p);
// A folder path from outside that can name the data folder by the native rules:
// absolute (a relative one would follow the working folder), and on Windows
// without a last element that Windows would alter.
bool isFolderPathUsable(std::string_view p);

}  // namespace qpb
