// Starts the program (no tray, no autostart, a data folder given so that no
// detection runs) and ends as soon as GET /version has answered, killing it.
// Meant to be timed from outside:
//   hyperfine 'first-answer [binary]'
// It also prints its own measurement of start-to-answer to standard error.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "bridge_process.h"
#include "temp_dir.h"

using namespace qpb::testing;

int main(int argc, char** argv) {
  std::string binary = argc > 1 ? argv[1] : QPB_BINARY;
  TempDir t;
  std::string data = t.mkdir("cash-register-data");
  int port = freePort();
  auto start = std::chrono::steady_clock::now();
  BridgeProcess p(t, {"--no-tray", "--no-autostart", "--port", std::to_string(port), "--dir", data}, {}, binary);
  auto deadline = start + std::chrono::seconds(20);
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() < deadline && p.running()) {
    answered = httpRequest(port, "GET", "/version", {}, "", std::chrono::seconds(2)).status == 200;
    if (!answered) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  p.kill(SIGKILL);
  p.waitExit();
  if (!answered) {
    std::fprintf(stderr, "no answer from %s: %s\n", binary.c_str(), p.stderrText().c_str());
    return 1;
  }
  std::fprintf(stderr, "first answer of /version after %.1f ms\n", ms);
  return 0;
}
