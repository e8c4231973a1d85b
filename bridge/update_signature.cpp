#include "update_signature.h"

#include "identity.h"
#include "platform/sha256.h"
#include "platform/signature.h"
#include "text.h"

namespace qpb {

std::string signedText(const std::string& version, const std::string& arch, const std::string& sha256) {
  return std::string(kName) + " " + version + " " + arch + " " + lowerASCII(sha256);
}

Result<std::string> decodeBase64(const std::string& text) {
  // By hand: neither BCrypt nor OpenSSL's EVP decoder refuses a missing padding or stray blanks.
  using R = Result<std::string>;
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return R::fail("base64: length not a multiple of 4");
  std::string out;
  for (size_t i = 0; i < text.size(); i += 4) {
    unsigned v = 0;
    int pad = 0;
    for (size_t j = 0; j < 4; j++) {
      char c = text[i + j];
      if (c == '=' && i + 4 == text.size() && j >= 2 && (j == 3 || text[i + 3] == '=')) {
        pad++;
        v <<= 6;
        continue;
      }
      auto pos = alphabet.find(c);
      if (pos == std::string::npos || pad > 0) return R::fail("base64: bad character");
      v = (v << 6) | static_cast<unsigned>(pos);
    }
    // Bits that padding leaves over must be zero, so that each text has one reading.
    if ((pad == 1 && (v & 0xff)) || (pad == 2 && (v & 0xffff))) return R::fail("base64: bits left over");
    out += static_cast<char>(v >> 16);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(v & 0xff);
  }
  return R::ok(std::move(out));
}

Err checkReleaseSignature(const std::string& key, const std::string& version, const std::string& arch,
                          const std::string& sha256, const std::string& sig) {
  if (sig.empty()) return error("semnătură lipsă");
  auto raw = decodeBase64(sig);
  auto digest = crypto::sha256Hex(signedText(version, arch, sha256));
  if (raw.err || raw.value.size() != 64 || digest.err) return error("semnătură invalidă");
  std::string bytes;
  for (size_t i = 0; i + 1 < digest.value.size(); i += 2)
    bytes += static_cast<char>(std::stoi(digest.value.substr(i, 2), nullptr, 16));
  if (!crypto::verifyP256(key, bytes, raw.value)) return error("semnătură invalidă");
  return std::nullopt;
}

}  // namespace qpb
