#include "records/level_history.h"

#include <algorithm>

namespace orvalis {

float LevelHistory::interval_for_rate(float rate_hz) {
  if (!(rate_hz > 0.0f)) return -1.0f;
  return static_cast<float>(kTickSamples) / std::max(rate_hz, 1.0f);
}

void LevelHistory::append(float a, float b, float c, float interval) {
  entries[write_position] = Entry{a, b, c};
  interval_seconds = interval;
  write_position = (write_position + 1) % kLength;
}

}  // namespace orvalis
