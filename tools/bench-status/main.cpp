// Prints what receipt-status lookups cost on a data folder after a year of
// printing: 50,000 answer files and 50,000 response files in "raspuns" (nothing
// ever cleans it), 50,000 executed receipts in "executate".
//   1. CPU time of one look in this process: without deep scan; with a deep
//      scan as the previous lookup made it (every folder listed and sorted);
//      with a listing taken now (the id filter before the sort); with the
//      kept listing, unchanged and right after a change of "raspuns";
//   2. CPU of the real program's first status request (it takes the listings
//      the program keeps), then its share while 20 and 200 pages wait at once
//      (wait=10000&answer=1), for this build and for a base build;
//   3. the delay from writing an answer that only a deep scan finds
//      (bon_<id>.nrb) to the reply of the page waiting for it, both builds.
// Usage: bench-status [base binary] [seconds to wait, default 10]
// tools/bench-status/run.sh builds the base binary from git and runs this.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "bridge_process.h"
#include "listing_cache.h"
#include "nrb.h"
#include "path.h"
#include "platform/fs.h"
#include "receipt.h"
#include "temp_dir.h"

using namespace qpb;
using namespace qpb::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kYear = 50000;  // receipts answered in a year
constexpr int kFirstID = 1000000;
constexpr int kFirstWaitingID = 2000000;
constexpr int kMaxWaiting = 200;

const char* kAnswer =
    "OK;Z=12|NR=345|BF=67\r\n"
    "NumeTipPlata=Card|CodTipPlata=2|Suma=25,50|ReceiptNo=77|AuthCode=AB12|RRN=900\r\n"
    "|CardNo=XXXXXXXXXXXX1234|BatchNo=5|CardCompany=VISA|PaymentDate=2025-03-07 12:00\r\n";
const char* kReceipt = "S,1,______,_,__;Paine;1;2.50\r\nT,1,______,_,__;cash;2.50\r\n";

void fill(const std::string& data) {
  fs::makeDirs(joinPath(data, kExecutedFolder));
  fs::makeDirs(joinPath(data, "raspuns"));
  for (int i = 0; i < kYear; i++) {
    std::string id = std::to_string(kFirstID + i);
    fs::writeFile(joinPath(data, kExecutedFolder, id + ".txt"), kReceipt);
    fs::writeFile(joinPath(data, "raspuns", id + ".nrb"), kAnswer);
    fs::writeFile(joinPath(data, "raspuns", id + ".txt"), kReceipt);
  }
  for (int i = 0; i < kMaxWaiting; i++)
    fs::writeFile(joinPath(data, std::to_string(kFirstWaitingID + i) + ".txt"), kReceipt);
}

double threadCpuMicros() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// CPU microseconds per call (this thread), the median of five batches.
template <class F>
double cpuMicrosPer(int n, F f) {
  std::vector<double> batches;
  for (int b = 0; b < 5; b++) {
    double start = threadCpuMicros();
    for (int i = 0; i < n; i++) f(i);
    batches.push_back((threadCpuMicros() - start) / n);
  }
  std::sort(batches.begin(), batches.end());
  return batches[2];
}

size_t sink = 0;

// The tests of a look besides the deep scan: pending, executed and the reads by
// name (every name opened, or only those the kept listing has).
void namedPart(const std::string& data, const std::string& id, ListingCache* listings = nullptr) {
  sink += fs::isFile(joinPath(data, id + ".txt")) + fs::isFile(joinPath(data, kExecutedFolder, id + ".txt"));
  AnswerFiles f = findAnswer(data, id, std::nullopt, false, listings);
  sink += f.answer.size() + f.response.size();
}

// The previous deep scan: both folders listed and sorted whole, then every
// name tested for the id. (Its candidates' reads are the same as now; a
// receipt without answer has none.)
void previousScan(const std::string& data, const std::string& id) {
  for (const std::string& folder : {joinPath(data, "raspuns"), data}) {
    auto listing = fs::listDir(folder);
    if (listing.err) continue;
    for (const auto& e : listing.value)
      if (e.kind != fs::EntryKind::dir && nameHasID(e.name, id)) sink += e.name.size();
  }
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

struct Program {
  std::string name;
  std::unique_ptr<TempDir> home = std::make_unique<TempDir>();
  std::unique_ptr<BridgeProcess> process;
  int port = freePort();
};

bool start(Program& p, const std::string& binary, const std::string& data) {
  p.process = std::make_unique<BridgeProcess>(
      *p.home, std::vector<std::string>{"--no-tray", "--no-autostart", "--port", std::to_string(p.port), "--dir", data},
      std::vector<std::string>{}, binary);
  if (!p.process->waitReady(p.port)) {
    std::fprintf(stderr, "%s did not start: %s\n", p.name.c_str(), p.process->stderrText().c_str());
    return false;
  }
  return true;
}

// CPU share of one core while `waiting` pages wait `seconds` for receipts nobody picks up.
void waitingPages(Program& p, int waiting, int seconds) {
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  double before = cpuSeconds(p.process->pid());
  auto start = Clock::now();
  for (int i = 0; i < waiting; i++) {
    clients.emplace_back([&, i] {
      std::string target = "/status/" + std::to_string(kFirstWaitingID + i) +
                           "?wait=" + std::to_string(seconds * 1000) + "&answer=1";
      HttpReply r = httpRequest(p.port, "GET", target, {}, "", std::chrono::seconds(seconds + 30));
      if (r.status == 200 && r.body.find("\"pending\":true") != std::string::npos) ok++;
    });
  }
  for (auto& c : clients) c.join();
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  double used = cpuSeconds(p.process->pid()) - before;
  std::printf("  %-8s %3d pages waiting %d s: %5.1f%% of a core (%.2f s CPU in %.1f s; %d replies pending)\n",
              p.name.c_str(), waiting, seconds, 100 * used / wall, used, wall, ok.load());
}

// Delay from writing bon_<id>.nrb into "raspuns" to the reply of a page
// waiting for that receipt's answer; the write falls at varied points of the
// page's rhythm.
void answerDelay(Program& p, const std::string& data, int firstID, int trials) {
  std::vector<double> delays;
  for (int i = 0; i < trials; i++) {
    std::string id = std::to_string(firstID + i);
    fs::writeFile(joinPath(data, id + ".txt"), kReceipt);
    std::atomic<bool> answered{false};
    Clock::time_point replied;
    std::thread page([&] {
      HttpReply r = httpRequest(p.port, "GET", "/status/" + id + "?wait=15000&answer=1", {}, "",
                                std::chrono::seconds(30));
      replied = Clock::now();
      answered = r.body.find("\"answered\":true") != std::string::npos;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500 + 370 * i));
    fs::removeFile(joinPath(data, id + ".txt"));
    fs::writeFile(joinPath(data, "raspuns", "bon_" + id + ".nrb"), kAnswer);
    Clock::time_point written = Clock::now();
    page.join();
    delays.push_back(answered ? std::chrono::duration<double>(replied - written).count() : -1);
  }
  std::sort(delays.begin(), delays.end());
  std::printf("  %-8s answer seen after: median %.2f s, longest %.2f s (%d trials; -1 = not seen)\n", p.name.c_str(),
              delays[delays.size() / 2], delays.back(), trials);
}

}  // namespace

int main(int argc, char** argv) {
  std::string base = argc > 1 ? argv[1] : "";
  int waitSeconds = argc > 2 ? std::atoi(argv[2]) : 10;
  TempDir t;
  std::string data = t.mkdir("cash-register-data");
  auto setupStart = Clock::now();
  fill(data);
  std::printf("data folder: raspuns holds %d answer and %d response files, executate %d receipts; %d receipts "
              "wait (%.1f s to create)\n",
              kYear, kYear, kYear, kMaxWaiting, std::chrono::duration<double>(Clock::now() - setupStart).count());

  std::string answered = std::to_string(kFirstID + kYear / 2);
  std::string pending = std::to_string(kFirstWaitingID);
  std::string answerDir = joinPath(data, "raspuns");
  ListingCache kept;
  previousScan(data, pending);  // warm the file system's caches

  std::printf("== CPU time of one look in this process (median of 5 batches)\n");
  double named = cpuMicrosPer(2000, [&](int) { namedPart(data, answered); });
  double namedPending = cpuMicrosPer(2000, [&](int) { namedPart(data, pending); });
  std::printf("  look without deep scan:                    %8.1f us answered receipt, %8.1f us waiting receipt\n",
              named, namedPending);
  double previous = cpuMicrosPer(5, [&](int) {
    namedPart(data, pending);
    previousScan(data, pending);
  });
  double now = cpuMicrosPer(5, [&](int) { findAnswer(data, pending, std::nullopt, true, nullptr); });
  std::printf("  deep look, every folder listed and sorted: %8.1f us  (before)\n", previous);
  std::printf("  deep look, listing taken now, id filter before the sort: %8.1f us\n", now);
  findAnswer(data, pending, std::nullopt, true, &kept);
  std::this_thread::sleep_for(kListingSettle + std::chrono::milliseconds(200));
  findAnswer(data, pending, std::nullopt, true, &kept);  // the listing taken once the folder times settled
  double unchanged = cpuMicrosPer(2000, [&](int i) {
    auto f = findAnswer(data, std::to_string(kFirstWaitingID + i % kMaxWaiting), std::nullopt, true, &kept);
    sink += f.answer.size();
  });
  std::printf("  deep look, kept listing, folders unchanged: %7.1f us  (after)\n", unchanged);
  double namedKeptAnswered = cpuMicrosPer(2000, [&](int) { namedPart(data, answered, &kept); });
  double namedKept = cpuMicrosPer(2000, [&](int i) {
    namedPart(data, std::to_string(kFirstWaitingID + i % kMaxWaiting), &kept);
  });
  std::printf("  look without deep scan, kept listing:      %8.1f us answered receipt, %8.1f us waiting receipt\n",
              namedKeptAnswered, namedKept);
  int change = 0;
  double changed = cpuMicrosPer(5, [&](int) {
    fs::writeFile(joinPath(answerDir, "x" + std::to_string(3000000 + change++) + ".nrb"), kAnswer);
    namedPart(data, pending);
    auto f = findAnswer(data, pending, std::nullopt, true, &kept);
    sink += f.answer.size();
  });
  std::printf("  deep look, kept listing, raspuns just changed: %4.1f us (the file write included)\n", changed);
  for (int i = 0; i < change; i++) fs::removeFile(joinPath(answerDir, "x" + std::to_string(3000000 + i) + ".nrb"));

  std::vector<Program> programs;
  for (const std::string& binary : {base, std::string(QPB_BINARY)}) {
    if (binary.empty()) continue;
    programs.emplace_back().name = binary == base ? "before" : "after";
    if (!start(programs.back(), binary, data)) return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // start-up work settles

  std::printf("== the real programs (optimised build), pages waiting at once\n");
  for (auto& p : programs) {
    double idleBefore = cpuSeconds(p.process->pid());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf("  %-8s idle: %.2f s CPU in 2 s\n", p.name.c_str(), cpuSeconds(p.process->pid()) - idleBefore);
    // The first deep scan takes the listings a program keeps; the waves then show what waiting costs.
    double firstBefore = cpuSeconds(p.process->pid());
    httpRequest(p.port, "GET", "/status/" + pending, {}, "", std::chrono::seconds(30));
    std::printf("  %-8s first status request: %.2f s CPU\n", p.name.c_str(), cpuSeconds(p.process->pid()) - firstBefore);
    for (int waiting : {20, 200}) waitingPages(p, waiting, waitSeconds);
  }
  std::printf("== delay until a page waiting with answer=1 sees bon_<id>.nrb\n");
  int firstID = 4000000;
  for (auto& p : programs) {
    answerDelay(p, data, firstID, 6);
    firstID += 1000;
  }
  return sink == 42 ? 2 : 0;  // keeps the measured work from being optimised away
}
