#pragma once
// The tray icon and its menu: the shop's everyday actions, the folder state
// at a glance, switching autostart, the update check and quitting.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "autostart.h"
#include "errors.h"

namespace qpb {

struct bridge;
class TrayFacility;

// What the menu's entries do outside the program. The real ones by default;
// tests put in their own.
struct TrayActions {
  std::function<Err(const std::string& target)> openPath;
  std::function<void(const std::string& text)> alert;  // a message box titled with the display name
  std::function<AutostartOutcome(const std::string& exe, bool on)> setAutostart;
  std::function<std::string()> checkUpdate;  // a check that also downloads; answers the status text
  std::function<void(std::function<void()>)> startTask;
};
TrayActions defaultTrayActions(bridge& b);

// The on-ready action: builds the menu, stores the state refresh in
// b.onState, runs it once and starts the click loop, then returns.
void runTray(bridge& b, const std::string& exe, TrayFacility& tray, TrayActions actions);

// The path itself when it has at most `limit` bytes, else "…" and the path's
// tail of at most limit-1 bytes, starting at a character boundary.
std::string trimPath(std::string_view path, size_t limit);

// Start-up hook: hands the calling (main) thread to the tray. `shutdown` is
// the on-exit action. Without a tray facility (POSIX) this blocks for ever.
void runTrayHook(bridge& b, const std::string& exe, std::function<void()> shutdown);

}  // namespace qpb
