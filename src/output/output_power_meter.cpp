#include "output/output_power_meter.h"

#include <algorithm>

#include "core/setting_bounds.h"

namespace orvalis {

OutputPowerMeter::OutputPowerMeter() {
  chunk_storage_ = make_aligned_array<std::int64_t>(kMaxChunks);
  chunk_power = chunk_storage_.get();
  rate = -1.0f;
  OutputPowerMeter::reset();
}

void OutputPowerMeter::reset() {
  chunk_sum = 0.0;
  filled = 0;
  position = 0;
  window_chunks = 0;
  sample_count = 0;
  total = 0;
}

std::int32_t OutputPowerMeter::window_chunks_for_rate(float rate_hz) {
  const double chunks = (static_cast<double>(rate_hz) * 60.0 + kChunkSamples / 2) / kChunkSamples;
  if (!(chunks >= 1.0)) return 1;
  return static_cast<std::int32_t>(std::min<double>(chunks, kMaxChunks));
}

void OutputPowerMeter::add_sample(float x) {
  const double v = std::clamp(static_cast<double>(x), -32768.0, 32767.0);
  chunk_sum += v * v;
  sample_count = (sample_count + 1) & (kChunkSamples - 1);
  if (sample_count == 0) close_chunk();
}

void OutputPowerMeter::add_block(const float* x, int n) {
  for (int i = 0; i < n; ++i) add_sample(x[i]);
}

void OutputPowerMeter::close_chunk() {
  const std::int32_t w = window_chunks_for_rate(rate);
  if (w != window_chunks) {
    // A new window length starts a new history: the old chunks no longer belong
    // to a 60-second window.
    window_chunks = w;
    std::fill(chunk_power, chunk_power + w, std::int64_t{0});
    position = 0;
    total = 0;
    filled = 0;
  }
  // Samples are held to 16 bits, so a chunk sums to 2^40 at most; a NaN
  // sample (NaN passes the hold) counts as silence.
  const std::int64_t c = clamped_int64(chunk_sum, 0, std::int64_t{kChunkSamples} << 30);
  chunk_sum = 0.0;
  total = total - chunk_power[position] + c;
  chunk_power[position] = c;
  position = (position + 1) % window_chunks;
  filled = std::min(filled + 1, w);
}

double OutputPowerMeter::mean_power() const {
  const std::int32_t n = filled > 0 ? filled : 1;
  return static_cast<double>(total) / (static_cast<double>(n) * kChunkSamples);
}

}  // namespace orvalis
