// Helpers of the RDS tests: a clock the test sets, and a time zone for one test.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <ctime>
#include <optional>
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

}  // namespace orvalis::test
