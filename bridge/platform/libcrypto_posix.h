#pragma once
// OpenSSL's libcrypto, opened at its first use (the digest of a download or
// the check of its signature), so that start-up does not load it.
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "errors.h"

namespace qpb::crypto {

// The functions the platform layer calls; all null and err set when the
// library or one of them is missing.
struct LibCrypto {
  Err err;
  // SHA-256
  decltype(&::EVP_MD_CTX_new) EVP_MD_CTX_new = nullptr;
  decltype(&::EVP_MD_CTX_free) EVP_MD_CTX_free = nullptr;
  decltype(&::EVP_sha256) EVP_sha256 = nullptr;
  decltype(&::EVP_DigestInit_ex) EVP_DigestInit_ex = nullptr;
  decltype(&::EVP_DigestUpdate) EVP_DigestUpdate = nullptr;
  decltype(&::EVP_DigestFinal_ex) EVP_DigestFinal_ex = nullptr;
  // P-256 signatures
  decltype(&::d2i_PUBKEY) d2i_PUBKEY = nullptr;
  decltype(&::EVP_PKEY_free) EVP_PKEY_free = nullptr;
  decltype(&::ECDSA_SIG_new) ECDSA_SIG_new = nullptr;
  decltype(&::ECDSA_SIG_free) ECDSA_SIG_free = nullptr;
  decltype(&::ECDSA_SIG_set0) ECDSA_SIG_set0 = nullptr;
  decltype(&::i2d_ECDSA_SIG) i2d_ECDSA_SIG = nullptr;
  decltype(&::BN_bin2bn) BN_bin2bn = nullptr;
  decltype(&::BN_free) BN_free = nullptr;
  decltype(&::CRYPTO_free) CRYPTO_free = nullptr;
  decltype(&::EVP_PKEY_CTX_new) EVP_PKEY_CTX_new = nullptr;
  decltype(&::EVP_PKEY_CTX_free) EVP_PKEY_CTX_free = nullptr;
  decltype(&::EVP_PKEY_verify_init) EVP_PKEY_verify_init = nullptr;
  decltype(&::EVP_PKEY_verify) EVP_PKEY_verify = nullptr;
};

// Opened and looked up once, at the first call; safe from any thread.
const LibCrypto& libcrypto();

}  // namespace qpb::crypto
