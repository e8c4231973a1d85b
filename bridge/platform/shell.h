#pragma once
// Asking the desktop to open a file, folder or address with its usual program.
#include <string>

#include "errors.h"

namespace qpb::shell {

// Opens the target with the verb "open": a file in the program associated
// with its type, a folder in the file explorer, an address in the browser.
// Does not wait for the program.
Err openPath(const std::string& target);

}  // namespace qpb::shell
