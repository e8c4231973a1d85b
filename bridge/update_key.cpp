// The release key, generated from QPB_UPDATE_KEY at configure time. A unit of
// its own, so that a test build with another key reuses the compiled core.
#include "update_key_data.h"
#include "update_signature.h"

namespace qpb {

std::string buildUpdateKey() { return std::string(kUpdateKeyPoint, sizeof kUpdateKeyPoint - 1); }

}  // namespace qpb
