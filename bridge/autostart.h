#pragma once
// Starting with Windows: the registry Run value, else a command file in the
// user's Startup folder; hand-made shortcuts are recognised.
#include <functional>
#include <string>

#include "errors.h"

namespace qpb {

namespace reg {
class Registry;
}
struct bridge;

inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kRunValueName = "QuintavaPosBridge";
inline constexpr const char* kStartupFileName = "Quintava POS bridge.cmd";
// Larger files in the Startup folder are not searched for the program's name.
inline constexpr long long kShortcutSizeLimit = 1048576;

struct AutostartOutcome {
  std::string mechanism;    // "registry", "startup-folder" or empty
  std::string description;  // for the log
  Err err;
};

// What the autostart operations reach: the user's registry and the system's
// answer for the Startup folder. The program uses systemAutostart(); tests
// put in another registry or another folder lookup.
struct AutostartSystem {
  reg::Registry& registry;
  std::function<std::string()> knownStartupFolder;  // empty when the system gives none
};
AutostartSystem systemAutostart();

// The Startup folder: the known folder, else under APPDATA; empty when unknown.
std::string startupDir(const AutostartSystem& os);

// True when the Run value text starts this executable.
bool pointsTo(const std::string& value, const std::string& exe);

// The Run value: read (any failure is false), written, removed (missing is no error).
bool registryAutostart(reg::Registry& r, const std::string& exe);
Err registrySet(reg::Registry& r, const std::string& exe);
Err registryRemove(reg::Registry& r);

// The entry in the folder that starts the program (our command file, else a
// hand-made shortcut), or empty.
std::string startupEntry(const std::string& folder);
// The first hand-made entry, in name order, that mentions the program, or empty.
std::string foreignStartupEntry(const std::string& folder);
// Puts the command file in place unless it is current or a hand-made shortcut
// exists; answers the entry now in place.
Result<std::string> ensureStartupFile(const std::string& folder, const std::string& exe);
// Deletes our command file only; a missing file is no error.
Err removeStartupFile(const std::string& folder);

// Which mechanism starts this executable now.
std::string autostartState(const std::string& exe);
std::string autostartState(const AutostartSystem& os, const std::string& exe);
// Switches autostart on or off and reports what is in place afterwards.
AutostartOutcome setAutostart(const std::string& exe, bool on);
AutostartOutcome setAutostart(const AutostartSystem& os, const std::string& exe, bool on);

// Start-up hook (the autostart step): applies or inspects the setting and
// records the mechanism in the bridge record.
void startupAutostart(bridge& b, const std::string& exe);
void startupAutostart(bridge& b, const std::string& exe, const AutostartSystem& os);

}  // namespace qpb
