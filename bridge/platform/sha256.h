#pragma once
// SHA-256 of the platform layer (OpenSSL's EVP on POSIX, BCrypt on Windows),
// fed piece by piece so that a download is hashed while it streams to disk.
#include <cstddef>
#include <memory>
#include <string>

#include "errors.h"

namespace qpb::crypto {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t n);
  // The digest as 64 lower-case hexadecimal digits; ends the hash. An error
  // when the system could not compute it.
  Result<std::string> hexDigest();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The digest of a whole text (tests and small inputs).
Result<std::string> sha256Hex(const std::string& data);

}  // namespace qpb::crypto
