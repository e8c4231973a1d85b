#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "gofmt.h"
#include "platform/shell.h"

extern char** environ;

namespace qpb::shell {

// The desktop's opener where there is one; without it the failure says so.
Err openPath(const std::string& target) {
  pid_t pid;
  const char* argv[] = {"xdg-open", target.c_str(), nullptr};
  int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char**>(argv), environ);
  if (rc != 0) return error(formatf("open %s: %s", target, std::strerror(rc)));
  // Reaped in the background: the opener is not waited for.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return std::nullopt;
}

}  // namespace qpb::shell
