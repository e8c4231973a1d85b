// Prints what receipt-status lookups cost on a busy data folder: 10,000
// executed receipts in "executate" and 10,000 answer files in "raspuns".
//   1. one look without a deep scan (two file tests and the reads by name),
//   2. one deep scan (listing "raspuns" and the data folder),
//   3. the CPU time the real program uses while 200 status requests wait
//      at once for 15 s each.
// Usage: bench-status [seconds to wait, default 15] [waiting requests, default 200]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "bridge_process.h"
#include "nrb.h"
#include "path.h"
#include "platform/fs.h"
#include "receipt.h"
#include "server.h"
#include "temp_dir.h"

using namespace qpb;
using namespace qpb::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kExecuted = 10000;
constexpr int kFirstID = 1000000;
constexpr int kFirstWaitingID = 2000000;

const char* kAnswer =
    "OK;Z=12|NR=345|BF=67\r\n"
    "NumeTipPlata=Card|CodTipPlata=2|Suma=25,50|ReceiptNo=77|AuthCode=AB12|RRN=900\r\n"
    "|CardNo=XXXXXXXXXXXX1234|BatchNo=5|CardCompany=VISA|PaymentDate=2025-03-07 12:00\r\n";

void fill(const std::string& data, int waiting) {
  fs::makeDirs(joinPath(data, kExecutedFolder));
  fs::makeDirs(joinPath(data, "raspuns"));
  std::string receipt = "S,1,______,_,__;Paine;1;2.50\r\nT,1,______,_,__;cash;2.50\r\n";
  for (int i = 0; i < kExecuted; i++) {
    std::string id = std::to_string(kFirstID + i);
    fs::writeFile(joinPath(data, kExecutedFolder, id + ".txt"), receipt);
    fs::writeFile(joinPath(data, "raspuns", id + ".nrb"), kAnswer);
  }
  for (int i = 0; i < waiting; i++) fs::writeFile(joinPath(data, std::to_string(kFirstWaitingID + i) + ".txt"), receipt);
}

template <class F>
double microsPer(int n, F f) {
  auto start = Clock::now();
  for (int i = 0; i < n; i++) f(i);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
}

// The look of a status request, made of the same calls the handler makes.
size_t look(const std::string& data, const std::string& id, bool deep) {
  bool pending = fs::isFile(joinPath(data, id + ".txt"));
  bool executed = fs::isFile(joinPath(data, kExecutedFolder, id + ".txt"));
  AnswerFiles f = findAnswer(data, id, std::nullopt, deep);
  size_t used = pending + executed + f.response.size() + refusedLines(f.response).size();
  if (!f.answer.empty()) used += encodeJSON(toJSON(parseNrb(f.answer))).size();
  return used;
}

// User plus system CPU seconds of a process, from /proc/<pid>/stat.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  auto close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && rest >> field; i++) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  int waitSeconds = argc > 1 ? std::atoi(argv[1]) : 15;
  int waiting = argc > 2 ? std::atoi(argv[2]) : 200;
  TempDir t;
  std::string data = t.mkdir("cash-register-data");
  auto setupStart = Clock::now();
  fill(data, waiting);
  std::printf("data folder: %d executed receipts, %d answer files, %d pending receipts (%.1f s to create)\n",
              kExecuted, kExecuted, waiting, std::chrono::duration<double>(Clock::now() - setupStart).count());

  size_t sink = 0;
  std::string answered = std::to_string(kFirstID + kExecuted / 2);
  std::string pending = std::to_string(kFirstWaitingID);
  look(data, answered, true);  // warm the file system's caches
  double lookAnswered = microsPer(20000, [&](int) { sink += look(data, answered, false); });
  double lookPending = microsPer(20000, [&](int) { sink += look(data, pending, false); });
  double deepAnswered = microsPer(200, [&](int) { sink += look(data, answered, true); });
  double deepPending = microsPer(200, [&](int) { sink += look(data, pending, true); });
  double scanOnly = microsPer(200, [&](int) { sink += findAnswer(data, pending, std::nullopt, true).answer.size(); });

  // The whole handler once (wait 0: one look, always with a deep scan).
  config cfg;
  cfg.Dir = data;
  logger log(t / "bench.log", nullptr);
  bridge b(cfg, t / "bench.json", log, Instant::now());
  Request req;
  req.method = "GET";
  req.path = "/status/" + answered;
  double handler = microsPer(200, [&](int) {
    Response w;
    b.status(req, w);
    sink += w.body.size();
  });

  std::printf("one look without deep scan: %.1f us (answered receipt), %.1f us (pending, no answer)\n", lookAnswered,
              lookPending);
  std::printf("one look with deep scan:    %.0f us (answered), %.0f us (pending); the scan alone %.0f us\n",
              deepAnswered, deepPending, scanOnly);
  std::printf("one status request, wait 0: %.0f us (handler in-process, reply included)\n", handler);

  // Many requests waiting at once in the real program.
  int port = freePort();
  BridgeProcess p(t, {"--no-tray", "--no-autostart", "--port", std::to_string(port), "--dir", data});
  if (!p.waitReady(port)) {
    std::fprintf(stderr, "the program did not start: %s\n", p.stderrText().c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // start-up work settles
  double idleBefore = cpuSeconds(p.pid());
  std::this_thread::sleep_for(std::chrono::seconds(waitSeconds));
  double idle = cpuSeconds(p.pid()) - idleBefore;

  std::atomic<int> ok{0}, early{0};
  std::vector<std::thread> clients;
  double before = cpuSeconds(p.pid());
  auto start = Clock::now();
  for (int i = 0; i < waiting; i++) {
    clients.emplace_back([&, i] {
      auto sent = Clock::now();
      std::string target = "/status/" + std::to_string(kFirstWaitingID + i) + "?wait=" +
                           std::to_string(waitSeconds * 1000) + "&answer=1";
      HttpReply r = httpRequest(port, "GET", target, {}, "", std::chrono::seconds(waitSeconds + 30));
      if (r.status == 200 && r.body.find("\"pending\":true") != std::string::npos) ok++;
      if (Clock::now() - sent < std::chrono::seconds(waitSeconds)) early++;
    });
  }
  for (auto& c : clients) c.join();
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  double used = cpuSeconds(p.pid()) - before;
  std::printf("%d requests waiting %d s at once: %d answered pending, %d ended early; %.1f s wall\n", waiting,
              waitSeconds, ok.load(), early.load(), wall);
  std::printf("  program CPU: %.2f s (%.1f%% of one core over the wait); idle for the same time: %.2f s\n", used,
              100 * used / wall, idle);
  std::printf("  per request: %.1f ms of CPU for about %d looks and %d deep scans\n", 1000 * used / waiting,
              waitSeconds * 4, (waitSeconds + 1) / 2);
  return sink == 42 ? 2 : 0;  // keeps the measured work from being optimised away
}
