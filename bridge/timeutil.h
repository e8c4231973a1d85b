#pragma once
// Points in time that carry both the wall clock (for files and replies) and a
// monotonic reading (for elapsed-time rules that must ignore clock changes).
#include <chrono>
#include <string>

namespace qpb {

using WallTime = std::chrono::system_clock::time_point;

struct Instant {
  WallTime wall{};
  std::chrono::steady_clock::time_point mono{};
  bool zero() const { return wall == WallTime{}; }
  static Instant now() { return {std::chrono::system_clock::now(), std::chrono::steady_clock::now()}; }
};

// "2025-03-07 18:30:02" in local time (the log's time stamp).
std::string localStamp(WallTime t);
// "2025-03-07" in local time.
std::string localDate(WallTime t);
// RFC 3339 in local time to the second: "2025-03-07T18:30:02+02:00", or "...Z" at offset zero.
std::string rfc3339Local(WallTime t);
// Milliseconds since 1970 to a point in time.
WallTime fromUnixMillis(long long ms);
long long unixSeconds(WallTime t);

}  // namespace qpb
