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

}  // namespace qpb::fs
