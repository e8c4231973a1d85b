#include <chrono>
#include <thread>

#include "platform/tray_facility.h"

namespace qpb {

namespace {

// No notification area here: the tray keeps the main thread and shows nothing.
class NoTray : public TrayFacility {
 public:
  void run(std::function<void()>, std::function<void()>) override {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  void quit() override { endClicks(); }
  void setIcon(std::string_view) override {}
  void setTooltip(const std::string&) override {}
};

}  // namespace

std::unique_ptr<TrayFacility> newTrayFacility() { return std::make_unique<NoTray>(); }

}  // namespace qpb
