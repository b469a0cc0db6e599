// Feeds an engine the way the front end's sample loop does: one interleaved
// sample per call, channel = index & 1, the periodic check on every 2,048th
// sample.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/engine.h"

namespace orvalis::test {

// What the engine wrote back for each input sample (its delay included).
inline std::vector<float> run_engine(Engine& engine, const std::vector<float>& input, float rate_hz) {
  std::vector<float> output(input);
  for (std::size_t c = 0; c < output.size(); ++c) {
    engine.process_sample(&output[c], rate_hz, (c & 0x7FF) == 0, static_cast<int>(c & 1));
  }
  return output;
}

// The output lined up with the input: the engine's delay removed, so the last
// `delay` samples of the input have no output.
inline std::vector<float> run_engine_aligned(Engine& engine, const std::vector<float>& input, float rate_hz) {
  std::vector<float> output = run_engine(engine, input, rate_hz);
  const auto delay = static_cast<std::ptrdiff_t>(engine.output_delay());
  return std::vector<float>(output.begin() + delay, output.end());
}

}  // namespace orvalis::test
