#pragma once
// Program identity: name, display name, version and the build's platform names.

namespace qpb {
inline constexpr const char* kName = "quintava-pos-bridge";
inline constexpr const char* kDisplayName = "Quintava POS bridge";
inline constexpr const char* kVersion = QPB_VERSION;
inline constexpr const char* kOS = QPB_OS;
inline constexpr const char* kArch = QPB_ARCH;
}  // namespace qpb
