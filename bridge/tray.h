#pragma once
// The tray icon and its menu.
#include <functional>
#include <string>

namespace qpb {

struct bridge;

// Start-up hook: hands the calling (main) thread to the tray. `shutdown` is
// the on-exit action. Without a tray facility (POSIX) this blocks for ever.
void runTrayHook(bridge& b, const std::string& exe, std::function<void()> shutdown);

}  // namespace qpb
