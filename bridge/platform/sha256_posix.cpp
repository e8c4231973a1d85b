#include "platform/libcrypto_posix.h"
#include "platform/sha256.h"

namespace qpb::crypto {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  bool failed = false;
  bool done = false;
};

Sha256::Sha256() : s_(std::make_unique<State>()) {
  const LibCrypto& lib = libcrypto();
  if (lib.err) {
    s_->failed = true;
    return;
  }
  s_->ctx = lib.EVP_MD_CTX_new();
  s_->failed = !s_->ctx || lib.EVP_DigestInit_ex(s_->ctx, lib.EVP_sha256(), nullptr) != 1;
}

Sha256::~Sha256() {
  if (s_->ctx) libcrypto().EVP_MD_CTX_free(s_->ctx);
}

void Sha256::update(const void* data, size_t n) {
  if (s_->failed || s_->done || n == 0) return;
  if (libcrypto().EVP_DigestUpdate(s_->ctx, data, n) != 1) s_->failed = true;
}

Result<std::string> Sha256::hexDigest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (s_->failed || s_->done || libcrypto().EVP_DigestFinal_ex(s_->ctx, md, &len) != 1 || len != 32) {
    s_->failed = true;
    const Err& load = libcrypto().err;
    return Result<std::string>::fail("sha256: cannot compute the digest" + (load ? ": " + *load : std::string()));
  }
  s_->done = true;
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; i++) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return Result<std::string>::ok(out);
}

}  // namespace qpb::crypto
