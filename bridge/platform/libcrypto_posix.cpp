#include "platform/libcrypto_posix.h"

#include "platform/shared_library_posix.h"

namespace qpb::crypto {

const LibCrypto& libcrypto() {
  static const LibCrypto lib = [] {
    LibCrypto l;
    sys::SharedLibrary so("libcrypto.so.3");
    so.resolve(l.EVP_MD_CTX_new, "EVP_MD_CTX_new");
    so.resolve(l.EVP_MD_CTX_free, "EVP_MD_CTX_free");
    so.resolve(l.EVP_sha256, "EVP_sha256");
    so.resolve(l.EVP_DigestInit_ex, "EVP_DigestInit_ex");
    so.resolve(l.EVP_DigestUpdate, "EVP_DigestUpdate");
    so.resolve(l.EVP_DigestFinal_ex, "EVP_DigestFinal_ex");
    so.resolve(l.d2i_PUBKEY, "d2i_PUBKEY");
    so.resolve(l.EVP_PKEY_free, "EVP_PKEY_free");
    so.resolve(l.ECDSA_SIG_new, "ECDSA_SIG_new");
    so.resolve(l.ECDSA_SIG_free, "ECDSA_SIG_free");
    so.resolve(l.ECDSA_SIG_set0, "ECDSA_SIG_set0");
    so.resolve(l.i2d_ECDSA_SIG, "i2d_ECDSA_SIG");
    so.resolve(l.BN_bin2bn, "BN_bin2bn");
    so.resolve(l.BN_free, "BN_free");
    so.resolve(l.CRYPTO_free, "CRYPTO_free");
    so.resolve(l.EVP_PKEY_CTX_new, "EVP_PKEY_CTX_new");
    so.resolve(l.EVP_PKEY_CTX_free, "EVP_PKEY_CTX_free");
    so.resolve(l.EVP_PKEY_verify_init, "EVP_PKEY_verify_init");
    so.resolve(l.EVP_PKEY_verify, "EVP_PKEY_verify");
    l.err = so.error();
    return l;
  }();
  return lib;
}

}  // namespace qpb::crypto
