/*
 * Derives noise gate thresholds from the levels already in the settings, so a later level write
 * leaves them stale, and computes a clipper fallback level.
 */
#include "presets/direct_preset_rules.h"

#include "params/binding_side_effects.h"

namespace orvalis {

void recompute_noise_gate_thresholds(EngineSettings& settings) {
  for (int band = 0; band < NoiseGateSettings::kSlots; ++band) recompute_noise_gate_threshold(settings, band);
}

void recompute_noise_gate_threshold(EngineSettings& settings, int band) {
  if (band < 0 || band >= NoiseGateSettings::kSlots) return;
  settings.noise_gate.derived.band_level[band] = noise_gate_band_threshold(settings.NoisLevl, settings.NoisLvl[band]);
}

float delay_clip_fallback_level(float strict_bass_level) {
  // The sum is rounded to float here; halving it is then exact.
  const float sum = 1.0f + strict_bass_level;
  return sum * 0.5f;
}

}  // namespace orvalis
