#include "logger.h"

#include "text.h"
#include "timeutil.h"

namespace qpb {

logger::logger(std::string path, Echo echo, long long maxSize)
    : path_(std::move(path)), maxSize_(maxSize), echo_(std::move(echo)) {
  open();
}

bool logger::open() {
  if (!f_.open(path_)) return false;
  hasFile_ = true;
  return true;
}

void logger::writeLine(const std::string& message) {
  // Messages quote outside input (paths, origins, error texts): one line must
  // not fill the log by itself.
  std::string line = localStamp(std::chrono::system_clock::now()) + " " + clipText(message, kMaxMessage) + "\n";
  std::lock_guard lock(mu_);
  if (echo_) echo_(line);
  if (!hasFile_) return;
  f_.write(line);
  long long size = f_.size();
  if (size > maxSize_) rotate();
}

void logger::rotate() {
  f_.close();
  fs::removeFile(path_ + ".2", true);
  fs::renameReplace(path_ + ".1", path_ + ".2");
  fs::renameReplace(path_, path_ + ".1");
  // When reopening fails the closed file stays: file logging stops, the echo goes on.
  open();
}

}  // namespace qpb
