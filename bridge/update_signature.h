#pragma once
// Signed releases: the public key built into the program, and the check of a
// manifest entry's "sig" against it.
#include <string>

#include "errors.h"

namespace qpb {

// The release key of this build as a P-256 point (65 bytes: 0x04, X, Y); empty
// when the build was made without QPB_UPDATE_KEY.
std::string buildUpdateKey();

// The text whose SHA-256 a release signature covers:
// "quintava-pos-bridge <version> <arch> <sha256>", digest in lower case.
std::string signedText(const std::string& version, const std::string& arch, const std::string& sha256);

// Checks sig (base64 of r and s) of the file whose digest is sha256, published
// as version for arch. Errors: "semnătură lipsă", "semnătură invalidă".
Err checkReleaseSignature(const std::string& key, const std::string& version, const std::string& arch,
                          const std::string& sha256, const std::string& sig);

// Standard base64 with padding; an error for anything else (other alphabets,
// missing padding, blanks, bits left over).
Result<std::string> decodeBase64(const std::string& text);

}  // namespace qpb
