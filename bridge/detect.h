#pragma once
// Finding the data folder by itself: next to the bridge, through the invoicing
// program's config.ini, or by a bounded search of the disks.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config.h"
#include "logger.h"
#include "platform/fs.h"
#include "timeutil.h"

namespace qpb {

inline constexpr const char* kDataDirName = "cash-register-data";
inline constexpr const char* kInvoicingExe = "Ledgrovax.exe";

// One folder found by the search.
struct cand {
  std::string dir;  // full path of the candidate data folder
  std::string src;  // how it was found; becomes DirSource when chosen
  WallTime mtime{};  // its last use
};

// Candidates in discovery order, never two whose paths are equal ignoring
// letter case (the first one found stays).
class candList {
 public:
  // Takes lastUse of the folder for a new candidate; a repeated folder is ignored.
  void add(const std::string& dir, const std::string& src);
  const std::vector<cand>& items() const { return items_; }
  // The first candidate with the latest last use; nullptr when the list is empty.
  const cand* newest() const;

 private:
  std::vector<cand> items_;
  std::vector<std::string> folded_;  // foldCase of each dir, for the duplicate test
};

// The bounds of one disk search.
struct searchLimits {
  std::chrono::steady_clock::duration time = std::chrono::seconds(40);
  long reads = 60000;  // successful folder listings, shared by all roots
  int deepest = 6;     // deepest depth that is listed; entries one level deeper are still seen
};

// (folder, source text); both empty when nothing was found.
std::pair<std::string, std::string> detectDataDir(const std::string& exeDir, logger& log);
// The disk search after the checks of the bridge's own folder: walks the roots
// in order within the limits, logs every candidate and answers the newest.
std::pair<std::string, std::string> searchDisks(const std::vector<std::string>& roots, const searchLimits& limits,
                                                logger& log);

// The data folder that a Ledgrovax.exe in folder uses, or empty.
std::string dirFromOldConfig(const std::string& folder);
// The CASH_REGISTER_PATH value of a config.ini text ("cash-register-data" when none).
std::string cashRegisterValue(std::string_view iniText);
// The folder a config.ini value names: absolute values stay, others are taken
// relative to the invoicing program's folder.
std::string resolveOldConfigValue(const std::string& folder, const std::string& value);

// The latest modification time of the folder, its "executate" and its "raspuns";
// the zero time when none can be examined.
WallTime lastUse(const std::string& folder);

// Existing folders to search, in order, from the environment.
std::vector<std::string> searchRoots();

// True when the search never enters a folder of this name.
bool inSkipList(std::string_view name);

using walkVisitor = std::function<void(const std::string& path, const fs::DirEntry& entry)>;
// Bounded depth-first listing: calls visit for every entry of every listed
// folder and descends into real folders (never links) outside the skip list
// whose names do not begin with ".". reads is shared by all calls of one search.
void walk(const std::string& folder, int depth, int deepest, long& reads,
          std::chrono::steady_clock::time_point deadline, const walkVisitor& visit);

// Start-up hook: detect, set Dir and DirSource, log the outcome and save the settings.
void startupDetect(config& cfg, const std::string& exeDir, const std::string& cfgPath, logger& log);

}  // namespace qpb
