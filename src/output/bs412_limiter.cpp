#include "output/bs412_limiter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "records/shared_field.h"
#include "core/block_context.h"
#include "core/scratch_pool.h"
#include "core/setting_bounds.h"
#include "core/window_masks.h"
#include "dsp/spectral_curve_filter.h"
#include "dsp/target_level.h"

namespace orvalis {

namespace {

constexpr float kSideWeight = 0.70710677f;
constexpr float kClampLow = -32768.0f;
constexpr float kClampHigh = 32767.0f;
constexpr int kSearchSteps = 10;
// Bound of a chunk's power sum: 90,000 of them (a minute at 384 kHz) still
// add up within an int64.
constexpr std::int64_t kLargestChunkPower = std::int64_t{1} << 46;
constexpr int kOffsets = 10;

// Core levels are chunk-level units (about 3 x RMS) of the derived RMS levels.
constexpr float kBs412LevelScale = 3.012f;
// The high-passed copy that the de-basser compares against.
constexpr float kBs412SplitHz = 300.0f;
constexpr float kBs412TaperHz = 200.0f;

float clamp16(float x) { return std::clamp(x, kClampLow, kClampHigh); }

// The attack speed is read as the settings hold keeps it within its
// control's 0 to 1: below 0 the gain fell where it should rise, the
// companions' cube law made the speed hugely negative, and the programme ran
// near full scale.

// The companion cores follow the final limiter's speeds, faster by the cube law.
float bs412_companion_speed(float s) {
  const float r = 1.0f - s;
  return 1.0f - r * r * r;
}

void bs412_set_levels(AgcCore& core, std::int32_t level) {
  core.target_level[0] = level;
  core.target_level[1] = level;
}

}  // namespace

Bs412Limiter::Bs412Limiter(float* work_area, void* fft_work_buffer, float* shared_buffer,
                           const Bs412Settings* settings)
    : settings_(settings) {
  attach_buffers(work_area, fft_work_buffer);
  output_ring_ = make_aligned_array<std::int64_t>(kMaxOutputChunks);
  block_ring_ = make_aligned_array<float>(kMaxBlocks);
  // Allocated here rather than on the first block so that the block loop never
  // allocates. The first entry starts at "no data"; every later one is begun with
  // its start values when the history reaches it.
  history_ = make_aligned_array<float>(static_cast<std::size_t>(kHistoryRows) * kHistoryEntries);
  for (int row = 0; row < kHistoryRows; ++row) history_row(row)[0] = -1.0f;
  history_begun_ = 1;
  for (auto& slot : cores_) {
    slot = make_aligned_object<AgcCore>(work_area, fft_work_buffer);
    // Limiters at 1/100 gain scale with hard (not soft) target gains, each
    // channel on its own level, and no slowed release.
    AgcCore& c = *slot;
    c.peak_threshold = 0.0f;
    c.channel_link = 1.0f;
    c.soft_gain_on = false;
    c.small_scale_on = true;
  }
  highpass_ = make_aligned_object<FftFilter>(work_area, fft_work_buffer, 0, shared_buffer, nullptr, false);
  Bs412Limiter::reset();
}

void Bs412Limiter::configure(const BlockInputs& inputs) {
  preemphasis_path = inputs.preemphasis_path;
  preemphasis_filter_ = inputs.preemphasis;
  final_curve_filter_ = inputs.final_curve;
}

void Bs412Limiter::process(const BlockContext& context, StageIo& io) {
  if (preemphasis_filter_ == nullptr || final_curve_filter_ == nullptr) return;
  apply(context, io.spectrum_scratch, *io.pairs, *preemphasis_filter_, *final_curve_filter_);
  *io.channel_order = 0;
}

void Bs412Limiter::change_order(int new_order) {
  set_order(new_order);
  highpass_->set_order(new_order);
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
  // The samples are held to 16 bits, so a chunk sums to below 2^39; a NaN
  // sample (settings at the float limits upstream; NaN passes the hold) counts
  // as silence rather than as a 64-bit integer out of range.
  const std::int64_t value = clamped_int64(chunk_sum + p, 0, kLargestChunkPower);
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
  float& peak = history_row(9)[history_index];
  peak = std::max(peak, std::max(std::fabs(l), std::fabs(r)) / kFullReference);
}

void Bs412Limiter::accumulate_output_power_mono(float x) {
  const float y = clamp16(x);
  add_power(y * y);
  float& peak = history_row(9)[history_index];
  peak = std::max(peak, std::fabs(x) / kFullReference);
}

void Bs412Limiter::measure(const BlockContext& context, float* pairs, int count) {
  block_rate_ = context.rate;
  if (context.block_order != order) change_order(context.block_order);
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
  raise_flag(display_updated[0]);
  raise_flag(display_updated[1]);
}

void Bs412Limiter::record_history(float level_factor, float final_gain) {
  const float v = std::min(final_gain, 0.005f) * 200.0f * last_gain;
  float* h3 = history_row(3);
  float* h4 = history_row(4);
  h3[history_index] = std::min(h3[history_index], v);
  h4[history_index] = std::max(h4[history_index], v);
  history_count += static_cast<float>(hop_);
  const float quarter_second = block_rate_ * 0.25f;
  if (history_count >= quarter_second) {
    history_count -= quarter_second;
    history_index = history_index + 1 >= kHistoryEntries ? 0 : history_index + 1;
    history_begun_ = std::max(history_begun_, history_index + 1);
    const float start[kHistoryRows] = {level_factor, std::max(level_60s, 1e-11f), last_gain, v, v,
                                       100.0f, 0.0f, 100.0f, 0.0f, 0.0f};
    for (int row = 0; row < kHistoryRows; ++row) history_row(row)[history_index] = start[row];
  }
  float& h0 = history_row(0)[history_index];
  float& h1 = history_row(1)[history_index];
  float& h2 = history_row(2)[history_index];
  h0 = std::min(h0, level_factor);
  h1 = std::max(h1, level_60s);
  h2 = std::min(h2, last_gain);
  h3[history_index] = std::min(h3[history_index], v);
  h4[history_index] = std::max(h4[history_index], v);
}

void Bs412Limiter::apply(const BlockContext& context, float* spectrum_scratch, float* pairs,
                         SpectralCurveFilter& preemphasis, SpectralCurveFilter& final_curve) {
  const Bs412Settings& s = *settings_;
  const int n = context.block_length;
  block_rate_ = context.rate;
  hop_ = n - context.overlap;
  if (context.block_order != order) change_order(context.block_order);
  highpass_->rate = context.rate;

  for (int i = 0; i < kCores; ++i) {
    AgcCore& c = *cores_[i];
    c.up_speed = s.B412Up;
    c.down_speed = s.B412Down;
    c.peak_removal[0] = s.B412RPA;
    if (i == kFinal || i == kPreemphPlain || i == kDebassWhole || i == kDebassHigh) c.peak_removal[1] = s.B412RPA;
    c.hold_lower_on = true;
  }

  // Every buffer first: a block that cannot have them all passes untouched (the
  // pool reports the shortage).
  ScratchPool& pool = *context.scratch_pool;
  const char* const names[] = {"limited_normal 2", "limited_1770",    "incoming_1770",         "processed_temp",
                               "limited_normal",   "limited_preemp", "processed_preemp_temp", "incoming_preemp"};
  const int wanted = preemphasis_path ? 8 : 3;
  float* buffers[8] = {};
  bool complete = true;
  for (int i = 0; i < wanted && complete; ++i) {
    buffers[i] = pool.claim_ss(names[i]);
    complete = buffers[i] != nullptr;
  }
  if (complete) {
    const float amplification = 2.0f * s.B412Amp;
    for (int i = 0; i < 2 * n; ++i) pairs[i] *= amplification;

    const float loud = std::clamp((level_60s - 0.95f) * 20.0f, 0.0f, 1.0f);
    // The drop shape is read as the settings hold keeps it within its
    // control's 1 to 5: beyond the steepest the level fell to its floor at
    // once, and below 0 a falling slow factor raised the limit instead of
    // lowering it, letting more peaks through to full scale.
    const float drop_shape = s.B412Dow;
    const float level_factor = std::max(std::pow(slow_factor, 2.0f * drop_shape) - 0.02f * loud, 0.0001f);
    AgcCore& final_core = *cores_[kFinal];
    record_history(level_factor, std::min(final_core.output_gain[0], final_core.output_gain[1]));

    final_core.up_speed = s.B412Up;
    final_core.down_speed = std::max(s.B412Down, 0.0f);
    const std::int32_t level = truncate_level(s.derived.limit_level * kBs412LevelScale * level_factor);
    bs412_set_levels(final_core, level);
    const std::int32_t bass_level = truncate_level(static_cast<float>(level) * s.derived.debasser_ratio);
    for (int i : {kDebassWhole, kDebassHigh}) {
      AgcCore& c = *cores_[i];
      bs412_set_levels(c, bass_level);
      c.up_speed = bs412_companion_speed(final_core.up_speed);
      c.down_speed = bs412_companion_speed(final_core.down_speed);
    }
    debass(context, spectrum_scratch, pairs, n, buffers[0], buffers[1], buffers[2]);
    if (preemphasis_path) {
      deess(context, spectrum_scratch, pairs, n, level, preemphasis, buffers[3], buffers[4], buffers[5], buffers[6],
            buffers[7]);
    }

    final_core.gate_level = s.derived.core_level * kBs412LevelScale * debass_ratio_ * debass_ratio_;
    final_core.hold_lower_on = s.final_core_option != 0;
    final_core.run(context, spectrum_scratch, pairs, pairs, pairs, n);
    if (preemphasis_path) final_curve.process(spectrum_scratch, pairs, pairs, nullptr, n, 0, 2, 1, 0);
  }
  for (int i = wanted - 1; i >= 0; --i) {
    if (buffers[i] != nullptr) pool.release_ss(buffers[i]);
  }
}

// Two limiters on the block, one measuring the whole signal and one only its
// part above the split: where the whole signal is the louder one (bass), the
// ratio of their outputs falls below 1, and it scales the part below the split
// (or, with B412DeBP at 1, the whole value).
void Bs412Limiter::debass(const BlockContext& context, float* spectrum_scratch, float* pairs, int n, float* whole,
                          float* high_limited, float* high) {
  FftFilter& split = *highpass_;
  split.settings->lowpass_hz = kBs412SplitHz;
  split.settings->highpass_hz = kBs412TaperHz;
  split.process(spectrum_scratch, pairs, high, nullptr, n, FftFilter::none, FftFilter::high_band,
                FftFilter::no_output);
  cores_[kDebassWhole]->run(context, spectrum_scratch, pairs, pairs, whole, n);
  cores_[kDebassHigh]->run(context, spectrum_scratch, high, pairs, high_limited, n);

  const float pump = unit_coefficient(settings_->B412DeBP);
  float k = 1.0f;
  float middle = 1.0f;
  for (int j = 0; j < 2 * n; ++j) {
    const float reference = std::fabs(high_limited[j]);
    // Below one 16-bit step the ratio means nothing; hold the last one.
    if (reference > 1.0f) k = std::fabs(whole[j]) / reference;
    if (j == n) middle = k;
    const float kk = std::min(k, 1.0f);
    const float x = pairs[j];
    pairs[j] = x * kk * pump + (high[j] + (x - high[j]) * kk) * (1.0f - pump);
  }
  debass_ratio_ = n >= 1 ? middle : 1.0f;
  float& h7 = history_row(7)[history_index];
  float& h8 = history_row(8)[history_index];
  h7 = std::min(h7, debass_ratio_);
  h8 = std::max(h8, debass_ratio_);
}

// A plain limiter and a pair that compares a pre-emphasised copy's level with
// the copy's own: where the emphasised highs are the louder, the block moves
// from its pre-emphasised form towards the plain one, which the final curve
// filter later turns into less treble.
void Bs412Limiter::deess(const BlockContext& context, float* spectrum_scratch, float* pairs, int n,
                         std::int32_t level, SpectralCurveFilter& preemphasis, float* limited, float* normal,
                         float* emphasised_limited, float* emphasised_copy, float* incoming) {
  const Bs412Settings& s = *settings_;
  AgcCore& final_core = *cores_[kFinal];
  AgcCore& plain = *cores_[kPreemphPlain];
  final_core.up_speed = s.B412Up;
  final_core.down_speed = s.B412Down;
  plain.up_speed = s.B412Up;
  plain.down_speed = s.B412Down;
  bs412_set_levels(plain, level);
  plain.run(context, spectrum_scratch, pairs, pairs, limited, n);

  const std::int32_t pair_level = truncate_level(static_cast<float>(level) * s.derived.deesser_ratio * 0.5f);
  for (int i : {kPreemphNormal, kPreemphEmphasised}) {
    AgcCore& c = *cores_[i];
    bs412_set_levels(c, pair_level);
    c.up_speed = bs412_companion_speed(final_core.up_speed);
    c.down_speed = bs412_companion_speed(final_core.down_speed);
  }
  preemphasis.process(spectrum_scratch, limited, emphasised_copy, nullptr, n, 0, 2, 1, 0);
  cores_[kPreemphNormal]->run(context, spectrum_scratch, limited, limited, normal, n);
  cores_[kPreemphEmphasised]->run(context, spectrum_scratch, emphasised_copy, limited, emphasised_limited, n);
  preemphasis.process(spectrum_scratch, pairs, incoming, nullptr, n, 0, 2, 1, 0);

  float x = 1.0f;
  for (int j = 0; j < 2 * n; ++j) {
    if (std::fabs(normal[j]) > 1.0f) x = std::fabs(emphasised_limited[j]) / std::fabs(normal[j]);
    pairs[j] += (incoming[j] - pairs[j]) * x;
  }
  float& h5 = history_row(5)[history_index];
  float& h6 = history_row(6)[history_index];
  h5 = std::min(h5, x);
  h6 = std::max(h6, x);
}

}  // namespace orvalis
