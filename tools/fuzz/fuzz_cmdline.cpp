// The command line: the input is split at NUL bytes into arguments.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmdline.h"
#include "connection_stack.h"

static int oneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string cur;
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(data[i]);
    }
  }
  if (size > 0) args.push_back(cur);

  const std::string defaultConfig = "/state/quintava-pos-bridge.json";
  qpb::Options o;
  qpb::ParseOutcome r = qpb::parseCommandLine(args, defaultConfig, o);
  // A refused command line is reported with its problem and the usage summary.
  if (r.kind == qpb::ParseOutcome::error && r.message.empty()) std::abort();
  if (r.kind != qpb::ParseOutcome::ok) qpb::usageText(defaultConfig);
  return 0;
}

// As in the program, on a thread with a connection's stack.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qpb::fuzzing::ConnectionStack::run([&] { oneInput(data, size); });
  return 0;
}
