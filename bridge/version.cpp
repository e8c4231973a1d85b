// The version string, compiled with the QPB_VERSION of the executable being built.
#include "identity.h"

namespace qpb {
extern constinit const char* const kVersion = QPB_VERSION;
}  // namespace qpb
