#include "detect.h"

namespace qpb {

// The search itself comes with the detection work.
std::pair<std::string, std::string> detectDataDir(const std::string& exeDir, logger& log) { return {"", ""}; }

void startupDetect(config& cfg, const std::string& exeDir, const std::string& cfgPath, logger& log) {}

}  // namespace qpb
