// Helpers of the RDS tests: a clock the test sets, a time zone for one test,
// and a clock-time group's fields as a receiver reads them.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>

namespace orvalis::test {

inline std::time_t g_fixed_time = 0;
inline std::time_t fixed_time() { return g_fixed_time; }

// UTC seconds of a civil date and time.
inline std::time_t utc_time(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return timegm(&t);
}

// Sets TZ (POSIX form, e.g. "UTC0" or "EST5") for the scope's lifetime.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

// The fields of a clock-time group (4A) from the information bits of its
// blocks B, C and D: the MJD in the last two bits of B and the top fifteen of
// C, the hour split between C and D, then the minute and the local offset in
// signed half hours.
struct RdsClockTime {
  int mjd = 0;
  int hour = 0;
  int minute = 0;
  int offset_half_hours = 0;
  bool operator==(const RdsClockTime&) const = default;
};

inline RdsClockTime rds_clock_time(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  const int offset = static_cast<int>(d & 31);
  return {static_cast<int>((b & 3) << 15 | c >> 1), static_cast<int>((c & 1) << 4 | d >> 12),
          static_cast<int>(d >> 6 & 63), (d & 32) != 0 ? -offset : offset};
}

inline std::ostream& operator<<(std::ostream& out, const RdsClockTime& t) {
  return out << "MJD " << t.mjd << ' ' << t.hour << ':' << t.minute << " offset " << t.offset_half_hours;
}

}  // namespace orvalis::test
