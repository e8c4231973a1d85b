#pragma once
// ECDSA P-256 signature check of the platform layer (OpenSSL on POSIX, BCrypt
// on Windows), for the signed entries of the update manifest.
#include <string>

namespace qpb::crypto {

// True when sig (64 bytes, r then s, big-endian) is a valid signature of the
// 32-byte SHA-256 digest under the public key point (65 bytes: 0x04, X, Y).
// Any malformed input, or a system that cannot check, gives false.
bool verifyP256(const std::string& point, const std::string& digest, const std::string& sig);

}  // namespace qpb::crypto
