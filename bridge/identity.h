#pragma once
// Program identity: name, display name, version and the build's platform names.

namespace qpb {
inline constexpr const char* kName = "quintava-pos-bridge";
inline constexpr const char* kDisplayName = "Quintava POS bridge";
// Defined in version.cpp, a unit of its own, so that a second build of the
// program with another version reuses the compiled core.
extern const char* const kVersion;
inline constexpr const char* kOS = QPB_OS;
inline constexpr const char* kArch = QPB_ARCH;
}  // namespace qpb
