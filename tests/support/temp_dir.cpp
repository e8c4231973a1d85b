#include "temp_dir.h"

#include <random>
#include <stdexcept>

namespace qpb::testing {

void removeTree(const std::string& path) {
  auto list = fs::listDir(path);
  if (!list.err) {
    for (const auto& e : list.value) {
      std::string p = joinPath(path, e.name);
      if (e.kind == fs::EntryKind::dir) removeTree(p);
      else if (fs::removeFile(p)) fs::removeDir(p);  // a link to a folder or a junction
    }
  }
  fs::removeDir(path);
}

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  path_ = joinPath(fs::tempDir(), "qpb-test-" + std::to_string(rd() % 1000000) + "-" + std::to_string(counter++));
  if (Err e = fs::makeDirs(path_)) throw std::runtime_error(*e);
}

std::string TempDir::write(const std::string& rel, const std::string& content) const {
  std::string p = joinPath(path_, rel);
  fs::makeDirs(dirName(p));
  if (Err e = fs::writeFile(p, content)) throw std::runtime_error(*e);
  return p;
}

std::string TempDir::mkdir(const std::string& rel) const {
  std::string p = joinPath(path_, rel);
  if (Err e = fs::makeDirs(p)) throw std::runtime_error(*e);
  return p;
}

}  // namespace qpb::testing
