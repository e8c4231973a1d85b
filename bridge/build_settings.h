#pragma once
// Build settings: the POS web application's origins and the maker's update service.

namespace qpb {

// The two HTTPS origins of the POS web application, always allowed. The first
// also serves the built-in POS page address.
inline constexpr const char* kBuiltinOrigins[2] = {"https://pos.quintava.ro", "https://casa.quintava.ro"};
inline constexpr const char* kBuiltinPosURL = "https://pos.quintava.ro/pos";
inline constexpr const char* kBuiltinUpdateURL = "https://update.quintava.ro/bridge/latest.json";

}  // namespace qpb
