#include <memory>

#include "platform/libcrypto_posix.h"
#include "platform/signature.h"

namespace qpb::crypto {

namespace {

// The DER head of a SubjectPublicKeyInfo for an uncompressed P-256 point:
// id-ecPublicKey, prime256v1, then the 65-byte point as a BIT STRING.
const unsigned char kSpkiHead[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                                   0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

}  // namespace

bool verifyP256(const std::string& point, const std::string& digest, const std::string& sig) {
  if (point.size() != 65 || point[0] != 0x04 || digest.size() != 32 || sig.size() != 64) return false;
  const LibCrypto& lib = libcrypto();
  if (lib.err) return false;  // a system that cannot check accepts nothing
  std::string spki(reinterpret_cast<const char*>(kSpkiHead), sizeof kSpkiHead);
  spki += point;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(spki.data());
  std::unique_ptr<EVP_PKEY, decltype(&::EVP_PKEY_free)> key(
      lib.d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())), lib.EVP_PKEY_free);
  if (!key) return false;  // not a point on the curve

  // EVP_PKEY_verify takes the DER form of the signature.
  std::unique_ptr<ECDSA_SIG, decltype(&::ECDSA_SIG_free)> es(lib.ECDSA_SIG_new(), lib.ECDSA_SIG_free);
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(sig.data());
  BIGNUM* r = lib.BN_bin2bn(raw, 32, nullptr);
  BIGNUM* s = lib.BN_bin2bn(raw + 32, 32, nullptr);
  if (!es || !r || !s || lib.ECDSA_SIG_set0(es.get(), r, s) != 1) {
    lib.BN_free(r);
    lib.BN_free(s);
    return false;
  }
  unsigned char* der = nullptr;
  int derLen = lib.i2d_ECDSA_SIG(es.get(), &der);
  if (derLen <= 0) return false;
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> derOwner(
      der, [](unsigned char* d) { libcrypto().CRYPTO_free(d, OPENSSL_FILE, OPENSSL_LINE); });

  std::unique_ptr<EVP_PKEY_CTX, decltype(&::EVP_PKEY_CTX_free)> ctx(lib.EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                    lib.EVP_PKEY_CTX_free);
  if (!ctx || lib.EVP_PKEY_verify_init(ctx.get()) != 1) return false;
  return lib.EVP_PKEY_verify(ctx.get(), der, static_cast<size_t>(derLen),
                             reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
}

}  // namespace qpb::crypto
