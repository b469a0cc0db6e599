#include "engine/agc_start_level.h"

#include <algorithm>
#include <cmath>

#include "core/setting_bounds.h"
#include "engine/level_controls.h"
#include "records/engine_settings.h"

namespace orvalis {

namespace {

constexpr float kFullScale = 32768.0f;   // 16-bit sample units
constexpr float kLeastInput = 1.0f;      // one sample step
constexpr float kPercent = 0.01f;
constexpr float kMostLevel = 0.01f;
// The start-up input level control's ends, as a share of full scale. Far
// above full scale the AGC started so far down that the programme came out
// as digital zero for many seconds.
constexpr float kLowestStartLevel = 0.0f;
constexpr float kHighestStartLevel = 1.0f;

}  // namespace

float agc_start_level(const EngineSettings& settings) {
  const float preamp = held_amplifier_gain(settings.MainPreA, kLargestInputGain);
  const float start = held_within(settings.agc.AgStart, kLowestStartLevel, kHighestStartLevel);
  const float input = kFullScale * start * preamp;
  const float denominator = std::max(input, kLeastInput);
  // Single precision throughout, as the cores hold the level.
  const float level = settings.agc.AgTarget * kPercent / denominator;
  if (std::isnan(level)) return kMostLevel;
  return std::max(std::min(level, kMostLevel), 0.0f);
}

}  // namespace orvalis
