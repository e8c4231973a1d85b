#include "tray.h"

#include <chrono>
#include <thread>

#include "server.h"

namespace qpb {

// The menu comes with the tray work; until then the main thread blocks.
void runTrayHook(bridge& b, const std::string& exe, std::function<void()> shutdown) {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace qpb
