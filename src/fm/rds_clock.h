// The time the RDS clock-time groups and text macros carry, broken down into
// local time and UTC.
//
// On air it is the wall clock with the local offset. A seeded run
// (ORVALIS_RANDOM_SEED) reads no clock at all: its time starts at
// kRdsSeededStart, in UTC with no local offset, and advances with the bits the
// encoder has sent (1187.5 a second, locked to the pilot, so to the samples),
// so that two seeded runs give the same bytes whenever and in whatever time
// zone each starts, and clock-time groups still go out as the minutes turn.
//
// Real-time contract: nothing here allocates or touches files. The wall
// clock's breakdown uses the C library's localtime_r/gmtime_r, which take the
// library's time-zone lock (uncontended unless another thread converts times
// at the same moment); it runs at most once per RDS group (about every 88 ms),
// never per sample. The seeded time takes no lock.
#pragma once

#include <ctime>

namespace orvalis {

using RdsTimeSource = std::time_t (*)();
// No wall clock: the seeded time, counted from kRdsSeededStart with the bits sent.
inline constexpr RdsTimeSource kRdsSeededClock = nullptr;

std::time_t rds_system_time();

// Where a seeded run's RDS time starts: 2000-01-01 00:00:00 UTC.
inline constexpr std::time_t kRdsSeededStart = 946684800;

struct RdsTime {
  std::tm local{};
  std::tm utc{};
  long utc_offset_seconds = 0;  // local minus UTC
};

RdsTime rds_time_at(std::time_t t);

// UTC with no local offset: the breakdown of a seeded run's time, which must
// not depend on the time zone the run starts in.
RdsTime rds_utc_time_at(std::time_t t);

// One encoder's time: a wall-clock source (the system's, or a test's), or the
// seeded time counted from the bits at `bits_sent`, which the scheduler that
// owns the count keeps. Copied into each builder and text source.
class RdsClock {
 public:
  // Implicit: a time source is a wall clock.
  RdsClock(RdsTimeSource wall = rds_system_time) : wall_(wall) {}  // NOLINT(google-explicit-constructor)
  static RdsClock counting(const long long* bits_sent) {
    RdsClock clock(nullptr);
    clock.bits_sent_ = bits_sent;
    return clock;
  }

  RdsTime now() const;

 private:
  RdsTimeSource wall_;
  const long long* bits_sent_ = nullptr;
};

// Modified Julian Day of a civil date (month 1..12) by the broadcast formula,
// valid from 1900-03-01 to 2100-02-28.
int rds_modified_julian_day(int year, int month, int day);

// Local offset in half hours, rounded to the nearest, halves away from zero.
int rds_half_hour_offset(long utc_offset_seconds);

}  // namespace orvalis
