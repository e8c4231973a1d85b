#include "timeutil.h"

#include <cstdio>
#include <ctime>

namespace qpb {

namespace {

// Local broken-down time and its offset from UTC in seconds.
std::tm localTm(WallTime t, long& offset) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  // to_time_t may round; the stamps want the second the time lies in.
  if (std::chrono::system_clock::from_time_t(secs) > t) secs -= 1;
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &secs);
  std::tm copy = tm;
  offset = static_cast<long>(_mkgmtime(&copy) - secs);
#else
  localtime_r(&secs, &tm);
  offset = tm.tm_gmtoff;
#endif
  return tm;
}

}  // namespace

std::string localStamp(WallTime t) {
  long off;
  std::tm tm = localTm(t, off);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string localDate(WallTime t) {
  long off;
  std::tm tm = localTm(t, off);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

std::string rfc3339Local(WallTime t) {
  long off;
  std::tm tm = localTm(t, off);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (off == 0) {
    std::snprintf(buf + n, sizeof buf - n, "Z");
  } else {
    char sign = off < 0 ? '-' : '+';
    long a = off < 0 ? -off : off;
    std::snprintf(buf + n, sizeof buf - n, "%c%02ld:%02ld", sign, a / 3600, (a % 3600) / 60);
  }
  return buf;
}

WallTime fromUnixMillis(long long ms) {
  using namespace std::chrono;
  // Held at the clock's ends: a nanosecond clock cannot count past 2262.
  constexpr long long kMaxMs = duration_cast<milliseconds>(WallTime::duration::max()).count();
  if (ms >= kMaxMs) return WallTime::max();
  if (ms <= -kMaxMs) return WallTime::min();
  return WallTime(duration_cast<WallTime::duration>(milliseconds(ms)));
}

long long unixSeconds(WallTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace qpb
