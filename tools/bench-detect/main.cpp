// bench-detect: builds a tree of about 60,000 folders (six levels, a few files
// in each, one data folder deep inside), then times the start-up search over
// it beside `find ROOT -maxdepth 7 -iname cash-register-data` on the same warm
// tree, alternating runs, and prints both wall times and their ratio.
//
// Usage: bench-detect [parent folder] [runs]   (default: the temp folder, 7 runs)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "detect.h"
#include "path.h"
#include "platform/fs.h"
#include "platform/sys.h"
#include "temp_dir.h"

using namespace qpb;
using qpb::testing::removeTree;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFanOut = 6;  // 6 + 36 + ... + 6^6 = 55,986 folders below the root
constexpr int kLevels = 6;
const char* const kFiles[] = {"notes.txt", "report.pdf", "settings.ini"};

long long made = 0;

void build(const std::string& dir, int level) {
  for (const char* f : kFiles) fs::writeFile(joinPath(dir, f), "x");
  if (level == kLevels) return;
  for (int i = 0; i < kFanOut; i++) {
    std::string sub = joinPath(dir, "Folder " + std::to_string(i));
    fs::makeDirs(sub);
    made++;
    build(sub, level + 1);
  }
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs find and answers its output.
std::string runFind(const std::string& root) {
  std::string cmd = "find " + shellQuote(root) + " -maxdepth 7 -iname cash-register-data";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string parent = argc > 1 ? argv[1] : fs::tempDir();
  int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  std::string base = joinPath(parent, "qpb-bench-detect-" + std::to_string(::getpid()));
  std::string root = joinPath(base, "profile");
  std::string exeDir = joinPath(base, "bridge");
  fs::makeDirs(root);
  fs::makeDirs(exeDir);

  auto t0 = Clock::now();
  build(root, 0);
  // The data folder, seven levels below the root (the deepest the search sees).
  std::string data = joinPath(root, "Folder 5/Folder 3/Folder 1/Folder 4/Folder 2/Folder 0/Cash-Register-Data");
  fs::makeDirs(data);
  std::printf("build type %s%s\n", QPB_BENCH_BUILD_TYPE, QPB_BENCH_SANITIZE ? " with sanitizers" : "");
  std::printf("tree: %lld folders below %s, %zu files in each, built in %.1f s\n", made, root.c_str(),
              std::size(kFiles), ms(Clock::now() - t0) / 1000);

  // Only the profile root: every other root variable is cleared.
  sys::setEnv("USERPROFILE", root);
  for (const char* v : {"PUBLIC", "SystemDrive", "ProgramFiles", "ProgramFiles(x86)"}) sys::setEnv(v, "");
  logger log(joinPath(base, "bench.log"), nullptr);

  auto tw = Clock::now();
  long reads = 60000;
  long long entries = 0;
  walk(root, 0, 6, reads, Clock::now() + std::chrono::minutes(10),
       [&](const std::string&, const fs::DirEntry&) { entries++; });
  std::printf("the walk lists %ld folders and sees %lld entries (first, cold walk: %.1f s)\n", 60000 - reads, entries,
              ms(Clock::now() - tw) / 1000);

  // Warm both once, and check they find the same folder.
  auto found = detectDataDir(exeDir, log);
  std::string findOut = runFind(root);
  std::printf("search found: %s (%s)\nfind found:   %s", found.first.c_str(), found.second.c_str(),
              findOut.c_str());
  bool ok = found.first == data && findOut == data + "\n";
  if (!ok) std::printf("MISMATCH: expected %s\n", data.c_str());

  std::vector<double> search, find;
  for (int i = 0; i < runs; i++) {
    auto a = Clock::now();
    auto r = detectDataDir(exeDir, log);
    search.push_back(ms(Clock::now() - a));
    auto b = Clock::now();
    std::string f = runFind(root);
    find.push_back(ms(Clock::now() - b));
    if (r.first != data || f != data + "\n") ok = false;
  }
  double ms1 = median(search), ms2 = median(find);
  std::printf("runs: %d, alternating, warm tree\n", runs);
  std::printf("search: median %.1f ms, min %.1f ms\n", ms1, *std::min_element(search.begin(), search.end()));
  std::printf("find:   median %.1f ms, min %.1f ms\n", ms2, *std::min_element(find.begin(), find.end()));
  std::printf("ratio search/find (medians): %.2f (goal: at most 1.20)\n", ms1 / ms2);

  auto tr = Clock::now();
  removeTree(base);
  std::printf("tree removed in %.1f s\n", ms(Clock::now() - tr) / 1000);
  return ok ? 0 : 1;
}
