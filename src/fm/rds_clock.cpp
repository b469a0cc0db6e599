#include "fm/rds_clock.h"

#include <cmath>

namespace orvalis {

std::time_t rds_system_time() { return std::time(nullptr); }

RdsTime rds_time_at(std::time_t t) {
  RdsTime out;
  localtime_r(&t, &out.local);
  gmtime_r(&t, &out.utc);
  out.utc_offset_seconds = out.local.tm_gmtoff;
  return out;
}

int rds_modified_julian_day(int year, int month, int day) {
  // January and February count as months 13 and 14 of the year before.
  const int l = (month == 1 || month == 2) ? 1 : 0;
  return 14956 + day + static_cast<int>((year - 1900 - l) * 365.25) +
         static_cast<int>((month + 1 + 12 * l) * 30.6001);
}

int rds_half_hour_offset(long utc_offset_seconds) {
  return static_cast<int>(std::lround(static_cast<double>(utc_offset_seconds) / 1800.0));
}

}  // namespace orvalis
