#pragma once
// A fresh temporary folder per test, removed with its content afterwards.
#include <atomic>
#include <chrono>
#include <string>

#include "path.h"
#include "platform/fs.h"

namespace qpb::testing {

void removeTree(const std::string& path);

class TempDir {
 public:
  TempDir();
  ~TempDir() { removeTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return joinPath(path_, name); }
  // Writes a file (creating parent folders) and answers its path.
  std::string write(const std::string& rel, const std::string& content) const;
  std::string mkdir(const std::string& rel) const;

 private:
  std::string path_;
};

}  // namespace qpb::testing
