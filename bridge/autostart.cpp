#include "autostart.h"

#include "server.h"

namespace qpb {

// Comes with the autostart work.
void startupAutostart(bridge& b, const std::string& exe) {}

}  // namespace qpb
