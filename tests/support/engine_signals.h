// Test programmes for runs through the whole engine and the measure read off
// their output.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace orvalis::test {

struct Tone {
  double frequency_hz;
  double amplitude;
};

// `frames` interleaved stereo frames with the same tones on both channels,
// faded in over 20 ms so that no stage sees a step at the start.
inline std::vector<float> faded_tones(const std::vector<Tone>& parts, int frames, float rate_hz) {
  std::vector<float> x(2 * static_cast<std::size_t>(frames));
  const int fade = static_cast<int>(0.02f * rate_hz);
  for (int i = 0; i < frames; ++i) {
    const double t = i / static_cast<double>(rate_hz);
    const double g = i < fade ? 0.5 - 0.5 * std::cos(std::numbers::pi * i / fade) : 1.0;
    double v = 0.0;
    for (const Tone& tone : parts) v += tone.amplitude * std::sin(2.0 * std::numbers::pi * tone.frequency_hz * t);
    x[2 * static_cast<std::size_t>(i)] = x[2 * static_cast<std::size_t>(i) + 1] = static_cast<float>(g * v);
  }
  return x;
}

// A loud interleaved stereo programme of `seconds`, with different tones and
// noise in the two channels: every dynamics stage has work and the clippers
// clip.
inline std::vector<float> loud_stereo_programme(float rate_hz, double seconds) {
  const int frames = static_cast<int>(rate_hz * seconds);
  std::vector<float> x(2 * static_cast<std::size_t>(frames));
  std::uint32_t state = 4242;
  for (int i = 0; i < frames; ++i) {
    state = state * 1664525u + 1013904223u;
    const double noise = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    const double w = 2.0 * std::numbers::pi * i / static_cast<double>(rate_hz);
    const double left = 16000.0 * std::sin(w * 71.0) + 9000.0 * std::sin(w * 523.0) + 5000.0 * std::sin(w * 6100.0) +
                        2000.0 * noise;
    const double right = 14000.0 * std::sin(w * 113.0 + 0.5) + 8000.0 * std::sin(w * 1250.0) +
                         4000.0 * std::sin(w * 9800.0) - 2000.0 * noise;
    x[2 * static_cast<std::size_t>(i)] = static_cast<float>(std::clamp(left, -32767.0, 32767.0));
    x[2 * static_cast<std::size_t>(i) + 1] = static_cast<float>(std::clamp(right, -32767.0, 32767.0));
  }
  return x;
}

// Amplitude of one frequency in the left channel over the second half of an
// interleaved signal (past every start-up transient), by correlation with a
// sine and a cosine.
inline double left_amplitude(const std::vector<float>& x, double frequency_hz, float rate_hz) {
  const std::size_t frames = x.size() / 2;
  double s = 0.0, c = 0.0;
  std::size_t n = 0;
  for (std::size_t i = frames / 2; i < frames; ++i, ++n) {
    const double phase = 2.0 * std::numbers::pi * frequency_hz * static_cast<double>(i) / rate_hz;
    s += x[2 * i] * std::sin(phase);
    c += x[2 * i] * std::cos(phase);
  }
  return 2.0 * std::sqrt(s * s + c * c) / static_cast<double>(n);
}

}  // namespace orvalis::test
