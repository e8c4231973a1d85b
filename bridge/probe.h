#pragma once
#include <string>

namespace qpb {

// The single-instance probe: the version of a bridge answering on addr
// ("127.0.0.1:7788"), "?" for one without a version, empty when none answers.
std::string runningVersion(const std::string& addr);

}  // namespace qpb
