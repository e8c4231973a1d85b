#pragma once
// Starting with Windows: the registry Run value, else a command file in the
// user's Startup folder; hand-made shortcuts are recognised.
#include <string>

namespace qpb {

struct bridge;

// Start-up hook (the autostart step): applies or inspects the setting and
// records the mechanism in the bridge record.
void startupAutostart(bridge& b, const std::string& exe);

}  // namespace qpb
