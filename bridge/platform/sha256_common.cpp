#include "platform/sha256.h"

namespace qpb::crypto {

Result<std::string> sha256Hex(const std::string& data) {
  Sha256 h;
  h.update(data.data(), data.size());
  return h.hexDigest();
}

}  // namespace qpb::crypto
