#include <limits.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/sys.h"

namespace qpb::sys {

void initProcess() {}

std::string executablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = '\0';
  char resolved[PATH_MAX];
  if (::realpath(buf, resolved)) return resolved;
  return std::string(buf, static_cast<size_t>(n));
}

std::string getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

void setEnv(const std::string& name, const std::string& value) {
  if (value.empty()) ::unsetenv(name.c_str());
  else ::setenv(name.c_str(), value.c_str(), 1);
}

static void writeAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void writeStdout(const std::string& s) { writeAll(1, s); }
void writeStderr(const std::string& s) { writeAll(2, s); }

void alert(const std::string& title, const std::string& text) { writeStderr("[" + title + "] " + text + "\n"); }

void exitProcess(int status) { ::_exit(status); }

}  // namespace qpb::sys
