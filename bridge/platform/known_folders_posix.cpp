#include "platform/known_folders.h"

namespace qpb::known {

// No system keeps a Startup folder here: callers fall back to APPDATA.
std::string startupFolder() { return ""; }

}  // namespace qpb::known
