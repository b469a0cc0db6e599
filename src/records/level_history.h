// One display history of a meter: three series that share one write position.
//
// The block output stage appends one entry per history tick (every 2,048 output
// samples at the internal rate); display entries read the series from
// read_position on their own thread. Entries are written without a lock, one
// float at a time, so a reader may see a half-written entry; displays accept that.
// A series that a meter does not use holds -1.
//
// Real-time contract: fixed-size storage, no allocation after construction.
#pragma once

#include <cstdint>

namespace orvalis {

class LevelHistory {
 public:
  static constexpr int kLength = 1200;
  // Output samples between two entries.
  static constexpr int kTickSamples = 2048;

  // Seconds between entries at an output rate of rate_hz; -1 when there is no rate.
  static float interval_for_rate(float rate_hz);

  // Writes a, b and c at write_position, stores the interval and advances the
  // position (wrapping at kLength).
  void append(float a, float b, float c, float interval);

  // One entry of the three series.
  struct Entry {
    float a;
    float b;
    float c;
  };

  std::int32_t write_position = 0;  // slot written next
  std::int32_t read_position = 0;   // moved only by the display entries
  float interval_seconds = 0.0f;    // between entries; negative when there is no history
  float current_value = -1.0f;      // single value shown beside the series; -1 = none
  // The series side by side and after the fields above, so that a short run
  // touches one page per history. No initialiser: histories made in fresh
  // zero-filled memory (make_aligned_records) are not written at start-up;
  // value-initialise any other (LevelHistory{}, a vector of them).
  Entry entries[kLength];
};

}  // namespace orvalis
