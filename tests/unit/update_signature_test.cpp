// Release signatures: the strict base64 of "sig", and the ECDSA P-256 check
// of the platform (OpenSSL natively, BCrypt on Windows) against signatures
// that tools/release/sign-manifest made at build time.
#include <gtest/gtest.h>

#include "identity.h"
#include "platform/sha256.h"
#include "platform/signature.h"
#include "signed_fixture.h"
#include "text.h"
#include "update_signature.h"

using namespace qpb;

namespace {

const std::string kKey(signed_fixture::kKey, sizeof signed_fixture::kKey - 1);

std::string field(const std::string& entry, const std::string& name) {
  auto p = entry.find("\"" + name + "\":\"") + name.size() + 4;
  return entry.substr(p, entry.find('"', p) - p);
}

}  // namespace

TEST(UpdateSignature, Base64IsStrict) {
  struct Row {
    const char* text;
    bool ok;
    std::string bytes;
  } rows[] = {
      {"", true, ""},           {"QQ==", true, "A"},       {"QUI=", true, "AB"},     {"QUJD", true, "ABC"},
      {"/+8=", true, "\xff\xef"}, {"QQ", false, ""},       {"QR==", false, ""},      {"QUJ=", false, ""},
      {"Q Q=", false, ""},      {"QQ=A", false, ""},       {"Q===", false, ""},      {"-_8=", false, ""},
      {"QQ==QUJD", false, ""},  {"QUJD\n", false, ""},
  };
  for (const auto& r : rows) {
    auto got = decodeBase64(r.text);
    EXPECT_EQ(!got.err, r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(got.value, r.bytes) << r.text;
    }
  }
}

TEST(UpdateSignature, SignManifestOutputVerifies) {
  const std::string entry = signed_fixture::kEntry;
  const std::string sha = field(entry, "sha256");
  const std::string sig = field(entry, "sig");
  const std::string version = signed_fixture::kVersion;
  // The script's digest is the file's.
  EXPECT_EQ(sha, crypto::sha256Hex(signed_fixture::kBody).value);
  EXPECT_EQ(signedText(version, kArch, "ABCdef"), std::string(kName) + " " + version + " " + kArch + " abcdef");

  std::string flipped = sig;
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  std::string offCurve = kKey;
  offCurve[40] = static_cast<char>(offCurve[40] ^ 1);
  struct Row {
    const char* what;
    std::string key, version, arch, sha, sig;
    std::string want;  // empty: valid
  } rows[] = {
      {"as signed", kKey, version, kArch, sha, sig, ""},
      {"digest in upper case", kKey, version, kArch, upperASCII(sha), sig, ""},
      {"no sig", kKey, version, kArch, sha, "", "semnătură lipsă"},
      {"one character changed", kKey, version, kArch, sha, flipped, "semnătură invalidă"},
      {"not base64", kKey, version, kArch, sha, "not base64!", "semnătură invalidă"},
      {"padding dropped", kKey, version, kArch, sha, sig.substr(0, sig.find('=')), "semnătură invalidă"},
      {"a shorter sig", kKey, version, kArch, sha, "AAAA" + sig.substr(8), "semnătură invalidă"},
      {"another version", kKey, "99.1.1", kArch, sha, sig, "semnătură invalidă"},
      {"another architecture", kKey, version, "386x", sha, sig, "semnătură invalidă"},
      {"another file", kKey, version, kArch, crypto::sha256Hex("other").value, sig, "semnătură invalidă"},
      {"a key off the curve", offCurve, version, kArch, sha, sig, "semnătură invalidă"},
      {"a cut key", kKey.substr(0, 33), version, kArch, sha, sig, "semnătură invalidă"},
  };
  for (const auto& r : rows) {
    Err e = checkReleaseSignature(r.key, r.version, r.arch, r.sha, r.sig);
    EXPECT_EQ(e.value_or(""), r.want) << r.what;
  }
}
