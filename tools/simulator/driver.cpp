#include "driver.h"

#include <thread>

#include "gofmt.h"
#include "path.h"
#include "platform/fs.h"
#include "platform/sys.h"
#include "text.h"
#include "timeutil.h"

namespace qpb::sim {

namespace {

constexpr size_t kMaxReceipt = 1 << 20;

void say(const std::string& line) { sys::writeStdout("fiscal-driver-sim: " + line + "\n"); }

// Files appear whole: written under a name without the receipt id, then renamed.
Err writeWhole(const std::string& folder, const std::string& name, const std::string& content) {
  std::string tmp = joinPath(folder, ".fiscal-driver-sim.tmp");
  if (Err e = fs::writeFile(tmp, content)) return e;
  return fs::renameReplace(tmp, joinPath(folder, name));
}

}  // namespace

Driver::Driver(DriverOptions opt) : opt_(std::move(opt)) {
  // Go on counting after the answers already in the folder.
  std::string answers = joinPath(opt_.dir, "raspuns");
  if (auto list = fs::listDir(answers)) {
    for (const auto& e : list.value) {
      if (!endsWith(lowerASCII(e.name), ".nrb")) continue;
      if (auto text = fs::readFile(joinPath(answers, e.name), kMaxReceipt)) continueCounters(text.value, counters_);
    }
  }
}

void Driver::poll() {
  if (opt_.hold) return;
  auto list = fs::listDir(opt_.dir);
  if (!list) return;
  auto now = std::chrono::steady_clock::now();
  std::map<std::string, std::chrono::steady_clock::time_point> still;
  for (const auto& e : list.value) {
    if (!endsWith(e.name, ".txt")) continue;
    if (e.kind != fs::EntryKind::file && !(e.kind == fs::EntryKind::link && fs::isFile(joinPath(opt_.dir, e.name))))
      continue;
    auto it = seen_.find(e.name);
    auto since = it == seen_.end() ? now : it->second;
    if (now - since >= opt_.delay) {
      execute(e.name);
      // A receipt that could not be moved yet is tried again after another delay.
      if (fs::isFile(joinPath(opt_.dir, e.name))) still[e.name] = now;
    } else {
      still[e.name] = since;
    }
  }
  seen_ = std::move(still);
}

void Driver::run() {
  for (;;) {
    poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void Driver::execute(const std::string& name) {
  std::string id = name.substr(0, name.size() - 4);
  std::string from = joinPath(opt_.dir, name);
  auto content = fs::readFile(from, kMaxReceipt);
  if (!content) {
    say(formatf("%s: cannot read: %v", name, *content.err));
    return;
  }
  std::string executed = joinPath(opt_.dir, "executate"), answers = joinPath(opt_.dir, "raspuns");
  for (const auto& d : {executed, answers}) {
    if (Err e = fs::makeDirs(d)) {
      say(formatf("cannot create %s: %v", d, *e));
      return;
    }
  }
  if (Err e = fs::renameReplace(from, joinPath(executed, name))) {
    say(formatf("%s: cannot move into executate: %v", name, *e));
    return;
  }
  std::vector<std::string> lines = splitReceipt(content.value);
  if (opt_.answer == AnswerMode::none) {
    say(formatf("%s executed (%d lines), no answer written", id, static_cast<int>(lines.size())));
    return;
  }
  int refused = 0;
  std::string response = responseText(lines, refused);
  if (Err e = writeWhole(answers, id + ".txt", response)) {
    say(formatf("%s: cannot write the response: %v", id, *e));
    return;
  }
  if (refused > 0) {
    say(formatf("%s refused: %d line(s) marked Er, receipt not printed", id, refused));
    return;
  }
  Counters next = counters_;
  std::string answer = answerText(lines, opt_.answer, next, localStamp(std::chrono::system_clock::now()));
  if (Err e = writeWhole(answers, id + ".nrb", answer)) {
    say(formatf("%s: cannot write the answer: %v", id, *e));
    return;
  }
  counters_ = next;
  say(formatf("%s executed (%d lines): %s", id, static_cast<int>(lines.size()),
              trimSpace(answer.substr(0, answer.find('\n')))));
}

}  // namespace qpb::sim
