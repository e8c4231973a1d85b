#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fs.h"
#include "platform/process.h"

extern char** environ;

namespace qpb::proc {

std::vector<std::string> ownArguments() {
  // /proc keeps the arguments as NUL-terminated texts; the first is the program name.
  auto data = fs::readFile("/proc/self/cmdline", 1 << 22);
  std::vector<std::string> args;
  if (data.err) return args;
  size_t start = 0;
  const std::string& s = data.value;
  while (start < s.size()) {
    size_t end = s.find('\0', start);
    if (end == std::string::npos) end = s.size();
    args.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

namespace {

class PosixChild : public Child {
 public:
  explicit PosixChild(pid_t pid) : pid_(pid) {}
  bool running() override {
    if (reaped_) return false;
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
  }
  void end() override {
    if (reaped_) return;
    ::kill(pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

}  // namespace

Result<std::unique_ptr<Child>> startChild(const std::string& exe, const std::vector<std::string>& args) {
  using R = Result<std::unique_ptr<Child>>;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // No standard streams of ours: /dev/null in their place, so that the first
  // files the new process opens do not become its standard output or error.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Nothing else either: an inherited listening socket would keep the port
  // busy for the new process.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return R::fail("start " + exe + ": " + std::strerror(rc));
  return R::ok(std::make_unique<PosixChild>(pid));
}

Err startDetached(const std::string& exe, const std::vector<std::string>& args) {
  auto child = startChild(exe, args);
  return child.err;
}

}  // namespace qpb::proc
