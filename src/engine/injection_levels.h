// The pilot and RDS volumes as the engine uses them, in percent of the
// multiplex: held within the ranges the settings offer, so that a stored
// volume far outside them can neither take the whole multiplex nor overflow
// the level sums. NaN is taken as 0.
//
// Real-time contract: pure arithmetic; any thread.
#pragma once

#include <algorithm>

namespace orvalis {

inline constexpr float kMaxPilotPercent = 18.0f;
inline constexpr float kMaxRdsPercent = 9.0f;

inline float clamped_percent(float value, float largest) { return value > 0.0f ? std::min(value, largest) : 0.0f; }

inline float pilot_percent(float setting) { return clamped_percent(setting, kMaxPilotPercent); }
inline float rds_percent(float setting) { return clamped_percent(setting, kMaxRdsPercent); }

}  // namespace orvalis
