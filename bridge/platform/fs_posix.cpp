#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "path.h"
#include "platform/fs.h"

namespace qpb::fs {

namespace {
std::string sysError(const std::string& op, const std::string& path, int err) {
  return op + " " + path + ": " + std::strerror(err);
}
// Times beyond what the clock can count (after 2262 with nanoseconds) are held
// at its ends instead of wrapping round.
WallTime toWall(const struct timespec& ts) {
  using namespace std::chrono;
  constexpr auto kMaxSec = duration_cast<seconds>(WallTime::duration::max()).count() - 1;
  if (ts.tv_sec >= kMaxSec) return WallTime::max();
  if (ts.tv_sec <= -kMaxSec) return WallTime::min();
  return WallTime(duration_cast<WallTime::duration>(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)));
}
// The system stops such a path at the NUL and would act on another path.
bool hasNul(const std::string& path) { return path.find('\0') != std::string::npos; }
}  // namespace

FileStat stat(const std::string& path) {
  struct ::stat st;
  FileStat out;
  if (path.empty() || hasNul(path) || ::stat(path.c_str(), &st) != 0) return out;
  out.exists = true;
  out.dir = S_ISDIR(st.st_mode);
  out.size = st.st_size;
  out.mtime = toWall(st.st_mtim);
  return out;
}

Result<std::string> readFile(const std::string& path, size_t maxBytes) {
  if (hasNul(path)) return Result<std::string>::fail(sysError("open", path, EINVAL));
  // Without O_NONBLOCK a FIFO would hold the open until a writer came.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Result<std::string>::fail(sysError("open", path, errno));
  struct ::stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Result<std::string>::fail("read " + path + ": not an ordinary file");
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Result<std::string>::fail(sysError("read", path, e));
    }
    if (n == 0) break;
    if (data.size() + static_cast<size_t>(n) > maxBytes) {
      ::close(fd);
      return Result<std::string>::fail("read " + path + ": file too large");
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return Result<std::string>::ok(std::move(data));
}

namespace {
Err writeWhole(const std::string& path, const std::string& data, bool durable, bool fresh = false) {
  if (hasNul(path)) return sysError("open", path, EINVAL);
  int flags = fresh ? O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC : O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return sysError("open", path, errno);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return sysError("write", path, e);
    }
    done += static_cast<size_t>(n);
  }
  if (durable && ::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return sysError("fsync", path, e);
  }
  if (::close(fd) != 0) return sysError("close", path, errno);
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
  if (hasNul(from) || hasNul(to)) return "rename " + from + " " + to + ": " + std::strerror(EINVAL);
  if (::rename(from.c_str(), to.c_str()) != 0) return "rename " + from + " " + to + ": " + std::strerror(errno);
  return std::nullopt;
}

Err removeFile(const std::string& path, bool missingOk) {
  if (hasNul(path)) return sysError("remove", path, EINVAL);
  if (::unlink(path.c_str()) != 0) {
    if (missingOk && errno == ENOENT) return std::nullopt;
    return sysError("remove", path, errno);
  }
  return std::nullopt;
}

Err removeDir(const std::string& path) {
  if (hasNul(path)) return sysError("rmdir", path, EINVAL);
  if (::rmdir(path.c_str()) != 0) return sysError("rmdir", path, errno);
  return std::nullopt;
}

Err makeDirs(const std::string& path) {
  if (hasNul(path)) return sysError("mkdir", path, EINVAL);
  if (path.empty() || isDir(path)) return std::nullopt;
  std::string parent = dirName(path);
  if (parent != path) {
    if (Err e = makeDirs(parent)) return e;
  }
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return sysError("mkdir", path, errno);
  return std::nullopt;
}

Err setModTime(const std::string& path, WallTime t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(ns / 1000000000);
  ts[0].tv_nsec = ts[1].tv_nsec = static_cast<long>(ns % 1000000000);
  if (ns < 0 && ts[0].tv_nsec != 0) {
    ts[0].tv_sec -= 1;
    ts[1].tv_sec -= 1;
    ts[0].tv_nsec += 1000000000;
    ts[1].tv_nsec += 1000000000;
  }
  if (hasNul(path)) return sysError("chtimes", path, EINVAL);
  if (::utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) return sysError("chtimes", path, errno);
  return std::nullopt;
}

Err makeExecutable(const std::string& path) {
  if (hasNul(path)) return sysError("chmod", path, EINVAL);
  if (::chmod(path.c_str(), 0755) != 0) return sysError("chmod", path, errno);
  return std::nullopt;
}

Result<std::vector<DirEntry>> listDirUnsorted(const std::string& path) {
  if (hasNul(path)) return Result<std::vector<DirEntry>>::fail(sysError("open", path, EINVAL));
  DIR* d = ::opendir(path.c_str());
  if (!d) return Result<std::vector<DirEntry>>::fail(sysError("open", path, errno));
  std::vector<DirEntry> out;
  int dfd = ::dirfd(d);
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    DirEntry entry;
    entry.name = e->d_name;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct ::stat st;
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) type = DT_DIR;
        else if (S_ISLNK(st.st_mode)) type = DT_LNK;
        else if (S_ISREG(st.st_mode)) type = DT_REG;
      }
    }
    switch (type) {
      case DT_DIR: entry.kind = EntryKind::dir; break;
      case DT_LNK: entry.kind = EntryKind::link; break;
      case DT_REG: entry.kind = EntryKind::file; break;
      default: entry.kind = EntryKind::other; break;
    }
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  return Result<std::vector<DirEntry>>::ok(std::move(out));
}

bool isMissing(const std::string& path) {
  struct ::stat st;
  if (path.empty() || hasNul(path)) return false;
  return ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

std::string pathFromForeignText(std::string_view text) { return std::string(text); }

std::string currentDir() {
  char buf[4096];
  if (::getcwd(buf, sizeof buf)) return buf;
  return ".";
}

std::string tempDir() {
  const char* t = std::getenv("TMPDIR");
  return (t && *t) ? t : "/tmp";
}

}  // namespace qpb::fs

namespace qpb::fs {

bool AppendFile::open(const std::string& path) {
  if (hasNul(path)) return false;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close();
  handle_ = fd;
  return true;
}

bool AppendFile::write(const std::string& data) {
  if (handle_ < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(static_cast<int>(handle_), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

long long AppendFile::size() {
  struct ::stat st;
  if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &st) != 0) return -1;
  return st.st_size;
}

void AppendFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace qpb::fs
