#pragma once
// Integration-test support: the real native binary started in a temporary
// folder of its own, and a small raw HTTP client that sends exactly what a
// test says.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http.h"
#include "temp_dir.h"

namespace qpb::testing {

struct HttpReply {
  int status = 0;  // 0: no reply (connection failed or closed)
  Headers headers;
  std::string body;
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
};

// One request over a fresh connection ("Connection: close" is added).
HttpReply httpRequest(int port, const std::string& method, const std::string& target, const Headers& headers = {},
                      const std::string& body = "", std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A port that nothing listens on right now.
int freePort();

class BridgeProcess {
 public:
  // Places the binary (hard link or copy) into dir and starts it there with args.
  // env holds extra variables ("NAME=value").
  BridgeProcess(const TempDir& dir, std::vector<std::string> args, std::vector<std::string> env = {},
                const std::string& binary = QPB_BINARY);
  ~BridgeProcess();
  BridgeProcess(const BridgeProcess&) = delete;
  BridgeProcess& operator=(const BridgeProcess&) = delete;

  // Waits until GET /version answers on port; false after the timeout or when the process ended.
  bool waitReady(int port, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for the exit status; -1 after the timeout (the process is left running).
  int waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  bool running();
  void kill(int sig = 9);
  pid_t pid() const { return pid_; }
  const std::string& exePath() const { return exe_; }
  std::string logText() const;   // the log file in the state folder
  std::string stderrText() const;
  std::string stdoutText() const;

 private:
  std::string exe_, dir_, errPath_, outPath_;
  pid_t pid_ = -1;
  int status_ = -1;
  bool exited_ = false;
};

}  // namespace qpb::testing
