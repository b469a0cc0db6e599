// Wall-clock time for the RDS texts and clock-time groups: the current time as a
// source that tests can replace, broken down into local time and UTC.
//
// Real-time contract: nothing here allocates or touches files. The breakdown uses
// the C library's localtime_r/gmtime_r, which take the library's time-zone lock
// (uncontended unless another thread converts times at the same moment); it runs
// at most once per RDS group (about every 88 ms), never per sample.
#pragma once

#include <ctime>

namespace orvalis {

using RdsTimeSource = std::time_t (*)();

std::time_t rds_system_time();

struct RdsTime {
  std::tm local{};
  std::tm utc{};
  long utc_offset_seconds = 0;  // local minus UTC
};

RdsTime rds_time_at(std::time_t t);

// Modified Julian Day of a civil date (month 1..12) by the broadcast formula,
// valid from 1900-03-01 to 2100-02-28.
int rds_modified_julian_day(int year, int month, int day);

// Local offset in half hours, rounded to the nearest, halves away from zero.
int rds_half_hour_offset(long utc_offset_seconds);

}  // namespace orvalis
