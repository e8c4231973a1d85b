// fiscal-driver-sim: a stand-in for the fiscal driver, for demonstrations and tests.
#include <cstdlib>
#include <string>
#include <vector>

#include "driver.h"
#include "gofmt.h"
#include "platform/fs.h"
#include "platform/sys.h"

#ifdef _WIN32
#include "platform/win_text.h"
#endif

namespace {

using namespace qpb;

const char* kUsage =
    "Usage: fiscal-driver-sim --dir FOLDER [--delay MS] [--answer ok|cancelled|none] [--hold]\n"
    "Watches FOLDER like the fiscal driver: each <id>.txt is executed MS milliseconds after it\n"
    "appears (default 1000), moved into executate, and answered in raspuns with the response\n"
    "<id>.txt (lines echoed; a line whose text holds REFUZ is marked Er and the receipt is not\n"
    "printed) and the answer <id>.nrb.\n"
    "  --answer ok         answer OK with the Z, NR and BF counters (default)\n"
    "  --answer cancelled  answer CANCELLED\n"
    "  --answer none       move receipts into executate and answer nothing\n"
    "  --hold              never pick up receipts: they stay pending\n";

// Writes the problem and then the full usage text to stderr, and returns 2 so every parsing
// failure exits with the same code.
int usageError(const std::string& problem) {
  sys::writeStderr(problem + "\n" + kUsage);
  return 2;
}

int run(const std::vector<std::string>& args) {
  sim::DriverOptions opt;
  for (size_t i = 0; i < args.size(); i++) {
    std::string a = args[i];
    // A single dash works like a double one, so "-dir" and "--dir" are the same option; any bare
    // word is rejected.
    if (a.rfind("--", 0) == 0) a = a.substr(2);
    else if (a.rfind("-", 0) == 0) a = a.substr(1);
    else return usageError("unexpected argument: " + args[i]);
    std::string value;
    bool hasValue = false;
    // An inline value such as "--delay=500" is split here into the name "delay" and the value
    // "500".
    if (size_t eq = a.find('='); eq != std::string::npos) {
      value = a.substr(eq + 1), a = a.substr(0, eq), hasValue = true;
    }
    // Uses the inline value if there was one; otherwise it consumes the next argument and advances
    // i so the loop skips it.
    auto take = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    if (a == "h" || a == "help") {
      sys::writeStderr(kUsage);
      return 0;
    } else if (a == "hold") {
      // A bare "--hold" turns holding on, and so do "=true" and "=1"; any other inline value, such
      // as "--hold=yes", turns it off.
      opt.hold = !hasValue || value == "true" || value == "1";
    } else if (a == "dir") {
      if (!take()) return usageError("--dir needs a folder");
      opt.dir = value;
    } else if (a == "delay") {
      if (!take()) return usageError("--delay needs milliseconds");
      char* end = nullptr;
      long ms = std::strtol(value.c_str(), &end, 10);
      // Rejects empty and negative values, and any trailing text: for "12ms", end stops at 'm'.
      if (value.empty() || *end != '\0' || ms < 0) return usageError("bad --delay: " + value);
      opt.delay = std::chrono::milliseconds(ms);
    } else if (a == "answer") {
      if (!take()) return usageError("--answer needs ok, cancelled or none");
      if (value == "ok") opt.answer = sim::AnswerMode::ok;
      else if (value == "cancelled") opt.answer = sim::AnswerMode::cancelled;
      else if (value == "none") opt.answer = sim::AnswerMode::none;
      else return usageError("bad --answer: " + value);
    } else {
      return usageError("unknown option: " + args[i]);
    }
  }
  // The folder is checked only after all options are read, so options can come in any order.
  if (opt.dir.empty()) return usageError("--dir is required");
  if (!fs::isDir(opt.dir)) return usageError("not a folder: " + opt.dir);
  sim::Driver driver(opt);
  // Hold wins in this message whatever answer mode was chosen.
  const char* mode = opt.hold ? "hold (receipts stay pending)"
                     : opt.answer == sim::AnswerMode::ok      ? "answer OK"
                     : opt.answer == sim::AnswerMode::cancelled ? "answer CANCELLED"
                                                                : "answer nothing";
  // NR and BF are shown plus one, as the next numbers, from the counters the Driver holds after it
  // is constructed.
  sys::writeStdout(formatf("fiscal-driver-sim: watching %s, delay %d ms, %s, next NR=%d BF=%d\n", opt.dir,
                           static_cast<long long>(opt.delay.count()), mode, driver.counters().nr + 1,
                           driver.counters().bf + 1));
  // run never returns, so no return statement follows it.
  driver.run();
}

}  // namespace

#ifdef _WIN32
// Windows passes wide arguments, which are converted to UTF-8 so run sees the same strings as on
// other systems.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; i++) args.push_back(qpb::win::utf8(argv[i]));
  return run(args);
}
#else
// argv + 1 skips the program name.
int main(int argc, char** argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
