/*
 * Passes meter values from one writing thread to one reading thread without locks. append() fills
 * a slot with relaxed stores and then releases the new position; a reader that first acquires it
 * through published_write_position() sees the entries stored before it. first_readable() then
 * picks the slot from which load_entry() carries on.
 */
#include "records/level_history.h"

#include <algorithm>

namespace orvalis {

namespace {

// The remainder of a negative index is negative in C++, so -1 becomes 1199 here.
std::int32_t wrap(std::int64_t index) {
  const std::int64_t m = index % LevelHistory::kLength;
  return static_cast<std::int32_t>(m < 0 ? m + LevelHistory::kLength : m);
}

float load_float(const float& x) {
  return std::atomic_ref<float>(const_cast<float&>(x)).load(std::memory_order_relaxed);
}

void store_float(float& x, float value) { std::atomic_ref<float>(x).store(value, std::memory_order_relaxed); }

}  // namespace

float LevelHistory::interval_for_rate(float rate_hz) {
  // Written as a negated test so that NaN is refused along with zero and negative rates.
  if (!(rate_hz > 0.0f)) return -1.0f;
  return static_cast<float>(kTickSamples) / std::max(rate_hz, 1.0f);
}

void LevelHistory::append(float a, float b, float c, float interval) {
  // Only this thread writes the position: its plain value is its own to read.
  const std::int32_t at = wrap(write_position);
  Entry& e = entries[at];
  store_float(e.a, a);
  store_float(e.b, b);
  store_float(e.c, c);
  store_float(interval_seconds, interval);
  // The release store must stay last, or a reader could see the new position before the entry's
  // values.
  std::atomic_ref<std::int32_t>(write_position).store((at + 1) % kLength, std::memory_order_release);
}

std::int32_t LevelHistory::published_write_position() const {
  return wrap(std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(write_position)).load(std::memory_order_acquire));
}

LevelHistory::Entry LevelHistory::load_entry(std::int32_t index) const {
  const Entry& e = entries[wrap(index)];
  return Entry{load_float(e.a), load_float(e.b), load_float(e.c)};
}

float LevelHistory::load_interval() const { return load_float(interval_seconds); }

float LevelHistory::load_current_value() const { return load_float(current_value); }

std::int32_t LevelHistory::first_readable(std::int32_t from, std::int32_t write, std::int32_t behind) {
  behind = std::clamp(behind, 1, kReadableSpan);
  // Distance across the wrap: write 10 and from 1190 give 20, so reading resumes at 1190, or at
  // 1160 when behind is 50.
  std::int32_t back = wrap(static_cast<std::int64_t>(write) - from);
  // 0: the slot written next, which an old position reaches after a lap.
  if (back == 0 || back > kReadableSpan) back = kReadableSpan;
  back = std::max(back, behind);
  return wrap(static_cast<std::int64_t>(write) - back);
}

}  // namespace orvalis
