#include "output/test_tone.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "records/tone_settings.h"

namespace orvalis {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kStereoCarrierHz = 38000.0;

// What channel `channel` carries in tone mode `mode`: channel 0 the tone (the
// programme in mode -1); the others the same tone (1), the inverted tone (3),
// silence (2, 4, 5 and any other mode), or in mode -1 silence on channel 1 and
// the programme above it.
float routed(std::int32_t mode, int channel, float tone, float programme) {
  if (channel == 0) return mode == -1 ? programme : tone;
  switch (mode) {
    case 1:
      return tone;
    case 3:
      return -tone;
    case -1:
      return channel == 1 ? 0.0f : programme;
    default:
      return 0.0f;
  }
}

}  // namespace

double test_tone_frequency_hz(std::int32_t tone_select, std::int32_t tone_mode) {
  if (tone_select == 0) return 0.0;
  if (tone_select >= 1 && tone_select <= 10) return 20.0 * static_cast<double>(1 << (tone_select - 1));
  if (tone_select == 11) return 19000.0;
  if (tone_select >= 12 && tone_select <= 18) {
    const double f = 23000.0 + 5000.0 * (tone_select - 12);
    return tone_mode == 1 ? f : std::fabs(kStereoCarrierHz - f);
  }
  if (tone_select == 19) return 57000.0;
  return 192000.0;
}

bool TestTone::apply(const ToneSettings& settings, bool selected, float attenuation, float* output, int stride,
                     int channels, int length, int emitted, float rate_hz) {
  if (!selected && !playing) return false;
  if (selected) {
    played_select_ = settings.tone_select;
    played_mode_ = settings.tone_mode;
    played_attenuation_ = attenuation;
  }
  const double frequency_hz = test_tone_frequency_hz(played_select_, played_mode_);
  // Written so that a rate of 0 (or not a number) holds the phase too.
  const bool held = !(frequency_hz < 0.5 * static_cast<double>(rate_hz));
  const double step = held ? 0.0 : frequency_hz / static_cast<double>(rate_hz) * kTwoPi;
  const double level = kFullScale * (1.0 - static_cast<double>(played_attenuation_));
  const int count = selected ? length : std::min(length, kFadeSamples);

  double kept = phase;
  for (int k = 0; k < count; ++k) {
    if (held) {
      phase = kHeldPhase;
    } else {
      phase += step;
      if (phase > kTwoPi) phase -= kTwoPi;
    }
    const auto tone = static_cast<float>(std::sin(phase) * level);
    if (selected) {
      for (int c = 0; c < channels; ++c) {
        float& x = output[static_cast<std::ptrdiff_t>(c) * stride + k];
        x = routed(played_mode_, c, tone, x);
      }
    } else {
      const float weight = static_cast<float>(kFadeSamples - k) / kFadeSamples;
      for (int c = 0; c < channels; ++c) {
        float& x = output[static_cast<std::ptrdiff_t>(c) * stride + k];
        x = routed(played_mode_, c, tone, x) * weight + x * (1.0f - weight);
      }
    }
    if (k + 1 == emitted) kept = phase;
  }
  if (selected) phase = kept;
  playing = selected;
  return true;
}

}  // namespace orvalis
