#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <vector>

#include "platform/sha256.h"

namespace qpb::crypto {

// BCryptCreateHash with a hash object of our own: works on every Windows since Vista.
struct Sha256::State {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::vector<UCHAR> object;
  bool failed = false;
  bool done = false;
};

Sha256::Sha256() : s_(std::make_unique<State>()) {
  State& s = *s_;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&s.alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    s.alg = nullptr;
    s.failed = true;
    return;
  }
  DWORD objLen = 0, got = 0;
  if (!BCRYPT_SUCCESS(BCryptGetProperty(s.alg, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objLen),
                                        sizeof objLen, &got, 0))) {
    s.failed = true;
    return;
  }
  s.object.resize(objLen);
  if (!BCRYPT_SUCCESS(BCryptCreateHash(s.alg, &s.hash, s.object.data(), objLen, nullptr, 0, 0))) {
    s.hash = nullptr;
    s.failed = true;
  }
}

Sha256::~Sha256() {
  if (s_->hash) BCryptDestroyHash(s_->hash);
  if (s_->alg) BCryptCloseAlgorithmProvider(s_->alg, 0);
}

void Sha256::update(const void* data, size_t n) {
  State& s = *s_;
  const UCHAR* p = static_cast<const UCHAR*>(data);
  while (!s.failed && !s.done && n > 0) {
    ULONG part = n > 0x40000000 ? 0x40000000 : static_cast<ULONG>(n);
    if (!BCRYPT_SUCCESS(BCryptHashData(s.hash, const_cast<UCHAR*>(p), part, 0))) s.failed = true;
    p += part;
    n -= part;
  }
}

Result<std::string> Sha256::hexDigest() {
  State& s = *s_;
  UCHAR md[32];
  if (s.failed || s.done || !BCRYPT_SUCCESS(BCryptFinishHash(s.hash, md, sizeof md, 0))) {
    s.failed = true;
    return Result<std::string>::fail("sha256: cannot compute the digest");
  }
  s.done = true;
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (UCHAR b : md) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return Result<std::string>::ok(out);
}

}  // namespace qpb::crypto
