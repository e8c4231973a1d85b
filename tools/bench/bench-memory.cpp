// Resident memory (VmRSS) of the program:
//   1. idle, a second after start;
//   2. idle again after 10,000 receipts printed over 8 keep-alive connections;
//   3. with 1,000 keep-alive connections and 500 waiting status requests open;
//   4. idle after those closed.
// Usage: bench-memory [binary] [prints, default 10000]
// The data folder lies under TMPDIR (receipt files are flushed to disk one by
// one; a memory-backed TMPDIR makes the run quicker without changing the
// program's own memory).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "bridge_process.h"
#include "http_crowd.h"
#include "temp_dir.h"

using namespace qpb;
using namespace qpb::testing;
using namespace std::chrono_literals;

namespace {

double mib(long long b) { return static_cast<double>(b) / (1024.0 * 1024.0); }

// VmRSS, and how much of it is the process's own memory (RssAnon); the rest
// are pages of the executable and the shared libraries, which other
// processes share.
// Open descriptors of a process.
int descriptors(int pid) {
  std::error_code ec;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    n++;
  return n;
}

void report(const char* what, int pid, const std::string& extra = "") {
  long long rss = residentBytes(pid), own = statusBytes(pid, "RssAnon");
  // "Threads:" is a count, which the reader takes for KiB.
  long long threads = statusBytes(pid, "Threads") / 1024;
  std::printf("%-40s RSS %6.2f MiB (own %5.2f MiB, mapped files %5.2f MiB), %lld threads, %d descriptors%s\n", what,
              mib(rss), mib(own), mib(rss - own), threads, descriptors(pid), extra.c_str());
}

std::string receipt(int n) {
  nlohmann::json lines = nlohmann::json::array();
  for (int k = 1; k <= 8; k++)
    lines.push_back("S,1,______,_,__;Produs " + std::to_string(k) + ";1;" + std::to_string(k) + ",50");
  lines.push_back("P,1,______,_,__;1;40");
  lines.push_back("T,1,______,_,__;;40");
  return nlohmann::json{{"lines", lines}, {"id", std::to_string(1000000 + n)}}.dump();
}

}  // namespace

int main(int argc, char** argv) {
  std::string binary = argc > 1 ? argv[1] : QPB_BINARY;
  int prints = argc > 2 ? std::atoi(argv[2]) : 10000;
  raiseOpenFileLimit();
  TempDir t;
  std::string data = t.mkdir("cash-register-data");
  int port = freePort();
  BridgeProcess p(t, {"--no-tray", "--no-autostart", "--port", std::to_string(port), "--dir", data}, {}, binary);
  if (!p.waitReady(port)) {
    std::fprintf(stderr, "the program did not start: %s\n", p.stderrText().c_str());
    return 1;
  }
  std::this_thread::sleep_for(1s);
  report("idle after start:", p.pid());

  constexpr size_t kPrinters = 8;
  HttpCrowd printers(port);
  printers.open(kPrinters);
  int done = 0, failed = 0;
  auto start = std::chrono::steady_clock::now();
  while (done < prints) {
    int base = done;
    auto replies = printers.roundTrip([&](size_t i) {
      return keepAliveRequest(port, "POST", "/print", receipt(base + static_cast<int>(i)));
    });
    for (size_t i = 0; i < replies.size() && done < prints; i++, done++)
      if (replies[i].status != 200 || replies[i].body.find("\"ok\":true") == std::string::npos) failed++;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printers.closeAll();
  std::this_thread::sleep_for(2s);
  char note[128];
  std::snprintf(note, sizeof note, "  %d failed, %.0f prints/s", failed, prints / secs);
  report(("idle after " + std::to_string(prints) + " prints:").c_str(), p.pid(), note);

  HttpCrowd crowd(port), polls(port);
  size_t opened = crowd.open(1000) + polls.open(500);
  polls.send([&](size_t i) {
    return keepAliveRequest(port, "GET", "/status/" + std::to_string(8000000 + i) + "?wait=5000&answer=1");
  });
  auto replies = crowd.roundTrip([&](size_t) { return keepAliveRequest(port, "GET", "/version"); });
  std::snprintf(note, sizeof note, "  %zu of 1500 connected", opened);
  report("with 1,000 connections + 500 polls:", p.pid(), note);
  size_t ok = 0;
  for (const auto& r : replies) ok += r.status == 200;
  auto polled = polls.collect(20s);
  for (const auto& r : polled) ok += r.status == 200;
  std::printf("%zu of 1500 requests answered\n", ok);
  crowd.closeAll();
  polls.closeAll();
  std::this_thread::sleep_for(2s);
  report("idle after those closed:", p.pid());
  return failed == 0 ? 0 : 1;
}
