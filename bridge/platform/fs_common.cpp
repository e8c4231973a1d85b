#include <algorithm>

#include "platform/fs.h"

namespace qpb::fs {

bool isDir(const std::string& path) {
  FileStat s = stat(path);
  return s.exists && s.dir;
}

bool isFile(const std::string& path) {
  FileStat s = stat(path);
  return s.exists && !s.dir;
}

bool exists(const std::string& path) { return stat(path).exists; }

Result<std::vector<DirEntry>> listDir(const std::string& path) {
  auto r = listDirUnsorted(path);
  if (!r.err)
    std::sort(r.value.begin(), r.value.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return r;
}

}  // namespace qpb::fs
