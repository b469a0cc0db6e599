#include "engine/agc_start_level.h"

#include <algorithm>
#include <cmath>

#include "engine/level_controls.h"
#include "records/engine_settings.h"

namespace orvalis {

namespace {

constexpr float kFullScale = 32768.0f;   // 16-bit sample units
constexpr float kLeastInput = 1.0f;      // one sample step
constexpr float kPercent = 0.01f;
constexpr float kMostLevel = 0.01f;

}  // namespace

float agc_start_level(const EngineSettings& settings) {
  const float preamp = held_amplifier_gain(settings.MainPreA, kLargestInputGain);
  const float input = kFullScale * settings.agc.AgStart * preamp;
  const float denominator = std::max(input, kLeastInput);
  // Single precision throughout, as the cores hold the level.
  const float level = settings.agc.AgTarget * kPercent / denominator;
  if (std::isnan(level)) return kMostLevel;
  return std::max(std::min(level, kMostLevel), 0.0f);
}

}  // namespace orvalis
