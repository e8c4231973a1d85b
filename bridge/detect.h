#pragma once
// Finding the data folder by itself: next to the bridge, through the invoicing
// program's config.ini, or by a bounded search of the disks.
#include <string>
#include <utility>

#include "config.h"
#include "logger.h"

namespace qpb {

// (folder, source text); both empty when nothing was found.
std::pair<std::string, std::string> detectDataDir(const std::string& exeDir, logger& log);

// Start-up hook: detect, set Dir and DirSource, log the outcome and save the settings.
void startupDetect(config& cfg, const std::string& exeDir, const std::string& cfgPath, logger& log);

}  // namespace qpb
