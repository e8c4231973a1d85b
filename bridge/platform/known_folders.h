#pragma once
// Folders the system keeps for the current user.
#include <string>

namespace qpb::known {

// The user's Startup folder as the system gives it (known folder Startup, no
// flags); empty when the system gives none.
std::string startupFolder();

}  // namespace qpb::known
