// One display history of a meter: three series that share one write position.
//
// The block output stage appends one entry per history tick (every 2,048 output
// samples at the internal rate); display entries read the series from
// read_position on their own thread. While both threads run, the writer goes
// through append() and set_current_value() and the reader through the load
// functions: every value is stored and loaded atomically (so never half
// written), and the write position is published after the entry it covers. The
// reader reads only entries at most kReadableSpan behind the write position, so
// it never reads the slots the writer comes to next; a reader lapped by the
// writer skips ahead. read_position is the reader's alone.
// A series that a meter does not use holds -1.
//
// Real-time contract: fixed-size storage, no allocation after construction.
#pragma once

#include <atomic>
#include <cstdint>

namespace orvalis {

class LevelHistory {
 public:
  static constexpr int kLength = 1200;
  // Output samples between two entries.
  static constexpr int kTickSamples = 2048;

  // Seconds between entries at an output rate of rate_hz; -1 when there is no rate.
  static float interval_for_rate(float rate_hz);

  // How far behind the write position a reader may read: the rest of the ring
  // is where the writer goes next.
  static constexpr int kReadableSpan = kLength - 64;

  // Writer: writes a, b and c at write_position, stores the interval and
  // advances the position (wrapping at kLength), publishing it last.
  void append(float a, float b, float c, float interval);
  void set_current_value(float value) {
    std::atomic_ref<float>(current_value).store(value, std::memory_order_relaxed);
  }

  // One entry of the three series.
  struct Entry {
    float a;
    float b;
    float c;
  };

  // Reader: the write position as last published, always inside the ring.
  std::int32_t published_write_position() const;
  // Reader: the entry at `index` (wrapped into the ring).
  Entry load_entry(std::int32_t index) const;
  float load_interval() const;
  float load_current_value() const;
  // Reader: the oldest slot to read when the last read ended at `from` and the
  // reading wants the entries up to `behind` (at least 1) slots behind the
  // write position `write`: `from` itself while it is no further back than
  // kReadableSpan and no newer than the end wanted, else the nearest of those
  // two limits.
  static std::int32_t first_readable(std::int32_t from, std::int32_t write, std::int32_t behind);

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
