#pragma once
#include <string>
#include <vector>

namespace qpb {

// The whole life of the process: start-up in its fixed order, then serving.
// args excludes the program name. Returns the exit status of an early end.
int runBridge(const std::vector<std::string>& args);

}  // namespace qpb
