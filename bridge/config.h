#pragma once
// The state folder, the settings record and the settings file.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "errors.h"

namespace qpb {

class logger;

struct config {
  std::string Dir;        // "dir": the data folder watched by the fiscal driver
  std::string DirSource;  // "dir_source": how Dir was found
  int Port = 7788;        // "port"
  std::vector<std::string> Origins;  // "origins": allowed besides the built-in origins
  std::optional<bool> Autostart;     // "autostart": absent means yes
  std::string UpdateURL;             // "update_url"
  std::string PosURL;                // "pos_url"
  bool Dev = false;                  // "dev": pages opened from files are accepted
  bool CardTerminal = false;         // "card_terminal"

  bool autostart() const { return !Autostart.has_value() || *Autostart; }
  std::string posURL() const;
  std::string updateURL() const;
};

inline constexpr const char* kSettingsFileName = "quintava-pos-bridge.json";
inline constexpr const char* kLogFileName = "quintava-pos-bridge.log";
// Beside the settings file: an unreadable one, kept before it is saved over.
inline constexpr const char* kUnreadableSuffix = ".bad";

// The executable's folder when the program may write there, else a folder
// under the user's local application data.
std::string stateDir(const std::string& exeDir);

// Always answers a usable record; the error says the defaults are in use. Only
// a file that does not exist means defaults without an error; one that cannot
// be examined or read is an error.
Result<config> loadConfig(const std::string& path);
// Saves one at a time. A settings file that cannot be read or decoded is first
// renamed to the path plus ".bad" (replacing an older one), which is logged
// when a log is given; when it cannot be moved aside nothing is written.
Err saveConfig(const std::string& path, const config& c, logger* log = nullptr);

// The settings file's text for a record (also the "config" member of GET /config, compact).
std::string encodeConfigFile(const config& c);
std::string encodeConfigCompact(const config& c);
// Decodes settings JSON; an error leaves the default record.
Result<config> decodeConfig(const std::string& text);

}  // namespace qpb
