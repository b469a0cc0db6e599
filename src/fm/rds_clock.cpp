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

RdsTime rds_utc_time_at(std::time_t t) {
  // Counted here rather than by gmtime_r, which takes the library's time-zone
  // lock and, under a zone with leap seconds, would let the zone in after all.
  const long long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  const long long seconds = t - days * 86400;
  // Civil date of a day count from 1970-01-01, in eras of 400 years that
  // start on 1 March (so the leap day ends its year).
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long day_of_era = z - era * 146097;
  const long long year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const long long day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const long long march_month = (5 * day_of_year + 2) / 153;  // 0 = March
  const long long month = march_month < 10 ? march_month + 3 : march_month - 9;
  const long long year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  RdsTime out;
  std::tm& u = out.utc;
  u.tm_year = static_cast<int>(year - 1900);
  u.tm_mon = static_cast<int>(month - 1);
  u.tm_mday = static_cast<int>(day_of_year - (153 * march_month + 2) / 5 + 1);
  u.tm_hour = static_cast<int>(seconds / 3600);
  u.tm_min = static_cast<int>(seconds / 60 % 60);
  u.tm_sec = static_cast<int>(seconds % 60);
  out.local = out.utc;
  return out;
}

RdsTime RdsClock::now() const {
  if (bits_sent_ == nullptr) return rds_time_at(wall_());
  // 1187.5 bits a second: whole seconds are 2 bits in 2375.
  return rds_utc_time_at(kRdsSeededStart + static_cast<std::time_t>(*bits_sent_ * 2 / 2375));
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
