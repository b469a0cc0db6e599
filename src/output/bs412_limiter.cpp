#include "output/bs412_limiter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/block_context.h"
#include "core/window_masks.h"

namespace orvalis {

namespace {

constexpr float kSideWeight = 0.70710677f;
constexpr float kClampLow = -32768.0f;
constexpr float kClampHigh = 32767.0f;
constexpr int kSearchSteps = 10;
constexpr int kOffsets = 10;

float clamp16(float x) { return std::clamp(x, kClampLow, kClampHigh); }

}  // namespace

Bs412Limiter::Bs412Limiter(const Bs412Settings* settings) : settings_(settings) {
  output_ring_ = make_aligned_array<std::int64_t>(kMaxOutputChunks);
  block_ring_ = make_aligned_array<float>(kMaxBlocks);
  Bs412Limiter::reset();
}

void Bs412Limiter::reset() {
  BlockStage::reset();
  reset_history();
  reference_level = kFullReference;
  chunk_count = 0;
  chunk_sum = 0.0f;
  recovery = 0.0f;
}

void Bs412Limiter::reset_history() {
  output_total = 0;
  pending_energy = 0.0f;
  output_chunks = -1;
  blocks = -1;
  output_index = 0;
  block_index = 0;
  slow_factor = 1.0f;
  slow_factor_display = 1.0f;
  gain_memory = 1.0f;
  release = 1.0f;
  reset_rate_ = settings_->derived.measuring_rate_hz;
  reset_block_rate_ = block_rate_;
}

void Bs412Limiter::add_power(float p) {
  pending_energy += p;
  chunk_count = (chunk_count + 1) % kChunkSamples;
  if (chunk_count != 0) {
    chunk_sum += p;
    return;
  }
  const auto value = static_cast<std::int64_t>(chunk_sum + p);
  chunk_sum = 0.0f;
  const float rate_hz = settings_->derived.measuring_rate_hz;
  const auto length = std::clamp(static_cast<std::int32_t>((60.0f * rate_hz + 128.0f) / 256.0f), 1,
                                 static_cast<std::int32_t>(kMaxOutputChunks));
  std::int64_t* ring = output_ring_.get();
  if (length != output_chunks) {
    std::fill(ring, ring + length, std::int64_t{0});
    output_chunks = length;
    output_index = 0;
    output_total = 0;
  }
  output_total += value - ring[output_index];
  ring[output_index] = value;
  output_index = output_index + 1 >= output_chunks ? 0 : output_index + 1;
}

void Bs412Limiter::accumulate_output_power(float left, float right) {
  const float l = clamp16(left);
  const float r = clamp16(right);
  const float mid = std::fabs(l + r) * 0.5f;
  const float side = std::fabs(l - r) * 0.5f * kSideWeight;
  add_power(mid * mid + side * side);
}

void Bs412Limiter::accumulate_output_power_mono(float x) {
  const float y = clamp16(x);
  add_power(y * y);
}

void Bs412Limiter::measure(const BlockContext& context, float* pairs, int count) {
  block_rate_ = context.rate;
  if (context.block_order != order) set_order(context.block_order);
  const float rate_hz = settings_->derived.measuring_rate_hz;  // F
  if (rate_hz != reset_rate_ || block_rate_ != reset_block_rate_) reset_history();
  if (rate_hz <= 0.0f || block_rate_ <= 0.0f) return;  // not configured yet

  const int n = count;
  const int o = std::clamp(context.overlap, 0, n / 2);
  const int hop = std::max(n - o, 1);
  const auto d = std::clamp(static_cast<std::int32_t>(block_rate_ * 60.0f / static_cast<float>(hop)), 1,
                            static_cast<std::int32_t>(kMaxBlocks));
  float* ring = block_ring_.get();
  if (d != blocks) {
    std::fill(ring, ring + d, 0.0f);
    block_index = blocks > 0 ? block_index % d : 0;
    blocks = d;
  }

  const float e = reference_level;
  const double total = static_cast<double>(output_total);
  level_60s = static_cast<float>(std::sqrt(total / rate_hz / 60.0)) / e;

  // The block's power, with the block window taken off.
  const float* w = context.window_masks->soft_inverse;
  float block_power = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float l = pairs[2 * i];
    const float r = pairs[2 * i + 1];
    const float mid = (l + r) * 0.5f * w[i];
    const float side = (l - r) * 0.5f * w[i] * kSideWeight;
    block_power += mid * mid + side * side;
  }

  ring[block_index] = pending_energy;
  pending_energy = 0.0f;

  // Up to twice the power once the output runs above 0.96 of the reference.
  const float loud = std::clamp((level_60s - 0.96f) * 25.0f, 0.0f, 1.0f);
  const float p = std::sqrt((1.25f + 0.75f * loud) * block_power / static_cast<float>(n));

  const auto samples_per_block = static_cast<float>(std::floor(static_cast<float>(hop) * rate_hz / block_rate_));
  const float minute_samples = static_cast<float>(d) * samples_per_block;
  const float block_energy = p * p * samples_per_block;

  // The gain that keeps the minute that ends with the coming blocks within the
  // target, for ten headroom steps, against the block energies sent so far.
  const float headroom = settings_->B412Head;
  const float t = slow_factor;
  float best = 1.0f;
  float last_limit = 1.0f;
  float first_target = e;
  for (int i = 0; i < kSearchSteps; ++i) {
    const float target = (1.0f - 0.09f * headroom + 0.01f * headroom * static_cast<float>(i)) * e;
    if (i == 0) first_target = target;
    const float allowed = minute_samples * target * target;
    float sum = 0.0f;
    int used = 0;
    for (int j = 0; j < kOffsets; ++j) {
      if (i > 0 && j != 0 && j != kOffsets - 1) continue;
      float spent = static_cast<float>(j) * static_cast<float>(d) * (t * e) * (t * e) + block_energy;
      // The tightest allowance over the walk (newest entry first); the square
      // root is monotonic, so it is taken once, of the smallest.
      float tightest = std::numeric_limits<float>::max();
      for (int k = 0; k < d; ++k) {
        const float entry = ring[(block_index - k + d) % d];
        const float remaining = (allowed - spent) / (samples_per_block * static_cast<float>(d - k));
        spent += entry;
        tightest = std::min(tightest, remaining);
      }
      sum += std::min(1.0f, std::sqrt(std::max(tightest, 1.0f)) / target);
      ++used;
    }
    const float g = std::max(sum / static_cast<float>(used), 0.01f);
    last_limit = std::min(g, 1.0f);
    const float held = std::max((1.0f - static_cast<float>((i + 1) * (i + 1)) * 0.000003f) * gain_memory, last_limit);
    best = std::min(best, held);
  }
  gain_memory = best;
  best = std::min(best, last_limit);

  // A fast bound from what the minute still allows.
  const float e2 = e * e;
  const float a = std::sqrt((block_power / e2) /
                            std::max(60.0f * rate_hz - static_cast<float>(total / e2), 1e-9f));
  const float b = std::sqrt(t * t * e2 * static_cast<float>(n) / (block_power + 1.0f));
  const float c = std::cbrt(std::min({a, b, 1.0f}));
  const float x = std::max(best, c);

  slow_factor = std::min(t + (std::max((first_target - p) / first_target, 0.0f) * 0.999f + 0.001f) * 0.02f * (1.0f - t),
                         gain_memory);
  slow_factor_display = slow_factor;
  block_index = (block_index + 1) % d;

  const float growth = static_cast<float>(n - 1024) / 2048.0f;
  const float y = std::pow(1.0005f - 0.0003f * recovery * recovery, growth);
  const float gain = std::min(x * x * x, release * y);
  last_gain = gain;
  const float previous_release = release;
  release = std::max((1.0f - 0.01f * growth) * release, gain);
  recovery = std::clamp(recovery + 0.00125f * growth + 16.0f * (release - previous_release), 0.0f, 1.0f);

  for (int i = 0; i < 2 * n; ++i) pairs[i] *= gain;
}

}  // namespace orvalis
