#include <windows.h>

#include <algorithm>

#include "path.h"
#include "platform/fs.h"
#include "platform/win_text.h"

namespace qpb::fs {

namespace {

// FILETIME counts 100 ns since 1601; the wall clock counts from 1970.
constexpr long long kEpochDiff100ns = 116444736000000000LL;

// Times beyond what the clock can count (after 2262 with nanoseconds) are held
// at its ends instead of wrapping round.
WallTime fromFileTime(const FILETIME& ft) {
  using namespace std::chrono;
  unsigned long long raw = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  using Ticks = duration<long long, std::ratio<1, 10000000>>;  // FILETIME's 100 ns
  long long t = static_cast<long long>(raw & 0x7FFFFFFFFFFFFFFFULL) - kEpochDiff100ns;
  constexpr long long kMaxTicks = duration_cast<Ticks>(WallTime::duration::max()).count() - 1;
  if (t >= kMaxTicks) return WallTime::max();
  if (t <= -kMaxTicks) return WallTime::min();
  return WallTime(duration_cast<WallTime::duration>(Ticks(t)));
}

// The system stops such a path at the NUL and would act on another path.
bool hasNul(const std::string& path) { return path.find('\0') != std::string::npos; }
std::string invalidArgument(const std::string& op, const std::string& path) { return op + " " + path + ": invalid argument"; }

FILETIME toFileTime(WallTime t) {
  long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  long long v = ns / 100 + kEpochDiff100ns;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(v & 0xFFFFFFFF);
  ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
  return ft;
}

// Folders kept by a cloud drive (files on demand) carry reparse points of their
// own; they are ordinary folders, not links, and are searched like any other.
bool isCloudPlaceholder(DWORD tag) {
  constexpr DWORD kCloud = 0x9000001A, kCloudMask = 0xFFFF0FFF, kOneDrive = 0x80000021;
  return (tag & kCloudMask) == kCloud || tag == kOneDrive;
}

}  // namespace

FileStat stat(const std::string& path) {
  FileStat out;
  if (path.empty() || hasNul(path)) return out;
  // Opening the path follows links and junctions, as the existence tests want.
  HANDLE h = CreateFileW(win::wide(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return out;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info)) {
    out.exists = true;
    out.dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    out.size = (static_cast<long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    out.mtime = fromFileTime(info.ftLastWriteTime);
  }
  CloseHandle(h);
  return out;
}

Result<std::string> readFile(const std::string& path, size_t maxBytes) {
  if (hasNul(path)) return Result<std::string>::fail(invalidArgument("open", path));
  HANDLE h = CreateFileW(win::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Result<std::string>::fail(win::lastError("open", path));
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return Result<std::string>::fail("read " + path + ": not an ordinary file");
  }
  std::string data;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      std::string e = win::lastError("read", path);
      CloseHandle(h);
      return Result<std::string>::fail(e);
    }
    if (n == 0) break;
    if (data.size() + n > maxBytes) {
      CloseHandle(h);
      return Result<std::string>::fail("read " + path + ": file too large");
    }
    data.append(buf, n);
  }
  CloseHandle(h);
  return Result<std::string>::ok(std::move(data));
}

namespace {
Err writeWhole(const std::string& path, const std::string& data, bool durable, bool fresh = false) {
  if (hasNul(path)) return invalidArgument("open", path);
  // CREATE_NEW fails on any existing entry, a link included, so it never writes through one.
  HANDLE h = CreateFileW(win::wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         fresh ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win::lastError("open", path);
  size_t done = 0;
  while (done < data.size()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1 << 20));
    if (!WriteFile(h, data.data() + done, want, &n, nullptr)) {
      std::string e = win::lastError("write", path);
      CloseHandle(h);
      return e;
    }
    done += n;
  }
  if (durable && !FlushFileBuffers(h)) {
    std::string e = win::lastError("flush", path);
    CloseHandle(h);
    return e;
  }
  if (!CloseHandle(h)) return win::lastError("close", path);
  return std::nullopt;
}
}  // namespace

Err writeFile(const std::string& path, const std::string& data) { return writeWhole(path, data, false); }
Err writeFileDurable(const std::string& path, const std::string& data) { return writeWhole(path, data, true); }

Err writeNewFileDurable(const std::string& path, const std::string& data) {
  if (Err e = removeFile(path, true)) return e;
  return writeWhole(path, data, true, true);
}

Err renameReplace(const std::string& from, const std::string& to) {
  if (hasNul(from) || hasNul(to)) return "rename " + from + " " + to + ": invalid argument";
  if (!MoveFileExW(win::wide(from).c_str(), win::wide(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return "rename " + from + " " + to + ": " + win::errorText(GetLastError());
  return std::nullopt;
}

Err removeFile(const std::string& path, bool missingOk) {
  if (hasNul(path)) return invalidArgument("remove", path);
  if (!DeleteFileW(win::wide(path).c_str())) {
    DWORD code = GetLastError();
    if (missingOk && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)) return std::nullopt;
    return "remove " + path + ": " + win::errorText(code);
  }
  return std::nullopt;
}

Err removeDir(const std::string& path) {
  if (hasNul(path)) return invalidArgument("rmdir", path);
  if (!RemoveDirectoryW(win::wide(path).c_str())) return win::lastError("rmdir", path);
  return std::nullopt;
}

Err makeDirs(const std::string& path) {
  if (hasNul(path)) return invalidArgument("mkdir", path);
  if (path.empty() || isDir(path)) return std::nullopt;
  std::string parent = dirName(path);
  if (parent != path && parent != ".") {
    if (Err e = makeDirs(parent)) return e;
  }
  if (!CreateDirectoryW(win::wide(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return win::lastError("mkdir", path);
  return std::nullopt;
}

Err setModTime(const std::string& path, WallTime t) {
  if (hasNul(path)) return invalidArgument("chtimes", path);
  HANDLE h = CreateFileW(win::wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win::lastError("chtimes", path);
  FILETIME ft = toFileTime(t);
  BOOL ok = SetFileTime(h, nullptr, &ft, &ft);
  std::string e = ok ? "" : win::lastError("chtimes", path);
  CloseHandle(h);
  if (!ok) return e;
  return std::nullopt;
}

Err makeExecutable(const std::string& path) {
  if (hasNul(path)) return invalidArgument("chmod", path);
  // Windows has no execute bit; make sure the file is not read-only.
  DWORD attrs = GetFileAttributesW(win::wide(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return win::lastError("chmod", path);
  if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(win::wide(path).c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  return std::nullopt;
}

Result<std::vector<DirEntry>> listDirUnsorted(const std::string& path) {
  if (hasNul(path)) return Result<std::vector<DirEntry>>::fail(invalidArgument("open", path));
  std::wstring pattern = win::wide(path);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) return Result<std::vector<DirEntry>>::fail(win::lastError("open", path));
  std::vector<DirEntry> out;
  do {
    if (wcscmp(fd.cFileName, L".") == 0 || wcscmp(fd.cFileName, L"..") == 0) continue;
    DirEntry e;
    e.name = win::utf8(fd.cFileName);
    if ((fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && !isCloudPlaceholder(fd.dwReserved0)) e.kind = EntryKind::link;
    else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) e.kind = EntryKind::dir;
    else e.kind = EntryKind::file;
    out.push_back(std::move(e));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return Result<std::vector<DirEntry>>::ok(std::move(out));
}

bool isMissing(const std::string& path) {
  if (path.empty() || hasNul(path)) return false;
  if (GetFileAttributesW(win::wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  DWORD code = GetLastError();
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

std::string pathFromForeignText(std::string_view text) {
  if (text.empty()) return {};
  int size = static_cast<int>(text.size());
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0) > 0) return std::string(text);
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  if (n <= 0) return std::string(text);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), size, w.data(), n);
  return win::utf8(w);
}

std::string currentDir() {
  wchar_t buf[MAX_PATH * 4];
  DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(std::size(buf)), buf);
  if (n == 0 || n >= std::size(buf)) return ".";
  return win::utf8(std::wstring_view(buf, n));
}

std::string tempDir() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0) return ".";
  std::string t = win::utf8(std::wstring_view(buf, n));
  while (t.size() > 3 && (t.back() == '\\' || t.back() == '/')) t.pop_back();
  return t;
}

}  // namespace qpb::fs

namespace qpb::fs {

bool AppendFile::open(const std::string& path) {
  if (hasNul(path)) return false;
  HANDLE h = CreateFileW(win::wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  close();
  handle_ = reinterpret_cast<long long>(h);
  return true;
}

bool AppendFile::write(const std::string& data) {
  if (handle_ < 0) return false;
  DWORD n = 0;
  return WriteFile(reinterpret_cast<HANDLE>(handle_), data.data(), static_cast<DWORD>(data.size()), &n, nullptr) &&
         n == data.size();
}

long long AppendFile::size() {
  LARGE_INTEGER sz;
  if (handle_ < 0 || !GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &sz)) return -1;
  return sz.QuadPart;
}

void AppendFile::close() {
  if (handle_ >= 0) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace qpb::fs
