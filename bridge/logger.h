#pragma once
// The log: one line per call, "YYYY-MM-DD hh:mm:ss message", with a copy to
// the echo (standard error) and size-based rotation to ".1" and ".2".
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "gofmt.h"
#include "platform/fs.h"

namespace qpb {

class logger {
 public:
  using Echo = std::function<void(const std::string&)>;
  static constexpr long long kMaxSize = 1048576;
  static constexpr size_t kMaxMessage = 4096;  // longer messages are cut

  // Never fails: without a file the logger writes to the echo alone.
  logger(std::string path, Echo echo, long long maxSize = kMaxSize);

  // Opens the path for appending; on failure the current file stays.
  bool open();

  template <class... A>
  void Printf(std::string_view format, const A&... args) {
    writeLine(goFormat(format, {FmtArg(args)...}));
  }
  // Writes one already formatted message as a line.
  void writeLine(const std::string& message);

  const std::string& path() const { return path_; }

 private:
  void rotate();

  std::mutex mu_;
  std::string path_;
  fs::AppendFile f_;
  bool hasFile_ = false;
  long long maxSize_;
  Echo echo_;
};

}  // namespace qpb
