#pragma once
// File system calls of the platform layer (POSIX and Win32 implementations).
// Paths are UTF-8 texts; the Windows side converts to UTF-16 at the call.
// A path holding a NUL byte names nothing on any system: every call refuses it
// as an invalid argument (and the existence tests answer absent).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "timeutil.h"

namespace qpb::fs {

struct FileStat {
  bool exists = false;
  bool dir = false;
  long long size = 0;
  WallTime mtime{};
};

// Follows links; a path that cannot be examined counts as absent.
FileStat stat(const std::string& path);

// Whole-file read; a file longer than maxBytes is an error. Only ordinary files
// are read, and the open never waits (a FIFO is refused, not waited on).
Result<std::string> readFile(const std::string& path, size_t maxBytes = SIZE_MAX);
// Creates or truncates an ordinary writable file (rw-r--r--) and writes data.
Err writeFile(const std::string& path, const std::string& data);
// Like writeFile, and the data reaches the disk before it returns (files that
// must survive a crash or power cut whole once renamed into place).
Err writeFileDurable(const std::string& path, const std::string& data);
// Writes data durably into a file that is certainly new: whatever stands at the
// path (a file, a link, a FIFO) is removed first, and the file is then created
// exclusively, never through a link; an entry that reappears meanwhile is an error.
Err writeNewFileDurable(const std::string& path, const std::string& data);
// Renames, replacing an existing target.
Err renameReplace(const std::string& from, const std::string& to);
// Deletes a file. missingOk: a file that does not exist is no error.
Err removeFile(const std::string& path, bool missingOk = false);
bool exists(const std::string& path);
// True only when the system answers that nothing is at the path; a path that
// cannot be examined (access denied) is not missing.
bool isMissing(const std::string& path);
// Deletes an empty folder (or a link / junction to one, without touching its target).
Err removeDir(const std::string& path);
// Creates a folder with any missing parents.
Err makeDirs(const std::string& path);
// Sets the modification time (tests and tools).
Err setModTime(const std::string& path, WallTime t);
// Marks a file executable (rwxr-xr-x on POSIX; leaves it writable on Windows).
Err makeExecutable(const std::string& path);

enum class EntryKind { file, dir, link, other };
struct DirEntry {
  std::string name;
  EntryKind kind = EntryKind::other;
};
// The entries of a folder, sorted by name in byte order; kinds come from the
// listing itself, and a link or junction is a link, never a folder.
Result<std::vector<DirEntry>> listDir(const std::string& path);
// The same in the order the file system gives (a folder of 100,000 answers is
// not sorted when only a few names are wanted).
Result<std::vector<DirEntry>> listDirUnsorted(const std::string& path);

// A path read from another program's text file (the invoicing program's
// config.ini). Valid UTF-8 stays as it is; other text is, on Windows, decoded
// from the system's ANSI code page, in which older Windows programs write.
// Natively the bytes stay as they are: the file system takes any bytes.
std::string pathFromForeignText(std::string_view text);

std::string currentDir();
std::string tempDir();

// Existence tests that follow links; a path that cannot be examined is absent.
bool isDir(const std::string& path);
bool isFile(const std::string& path);

}  // namespace qpb::fs

namespace qpb::fs {

// A file opened for appending (the log). Writes to a closed file fail silently.
class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile() { close(); }
  // Opens (creating when missing) for appending; false on failure.
  bool open(const std::string& path);
  bool write(const std::string& data);
  // Current size from the file system, or -1 when it cannot be asked.
  long long size();
  void close();

 private:
  long long handle_ = -1;
};

}  // namespace qpb::fs
