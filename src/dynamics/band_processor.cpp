#include "dynamics/band_processor.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "core/block_context.h"
#include "core/scratch_pool.h"
#include "core/setting_bounds.h"
#include "core/window_masks.h"

namespace orvalis {

namespace {

// The widest knee, the slider's top. The knee's curve is drawn over 128 steps
// up to its upper edge, so a much wider knee leaves every level in its first
// step, at a gain of 1; at 1e9 dB the knee's factor was infinite and the band
// stopped compressing altogether.
constexpr float kWidestKneeDb = 32.0f;

// A negative knee cannot come from the registry, but a settings file can carry
// one; below 0 dB the curves would leave their tables, so the knee counts as 0.
float knee_db(const BandSettings& s) {
  if (!(s.knee > 0.0f)) return 0.0f;
  return s.knee < kWidestKneeDb ? s.knee : kWidestKneeDb;
}

// 1 - 0.17^(1 / max(samples, 0.001)) in double, rounded to single: the
// coefficient that leaves 17 % of a step after `samples` samples.
float attack_coefficient(double samples) {
  return static_cast<float>(1.0 - std::pow(0.17, 1.0 / std::max(samples, 0.001)));
}

// The per-sample rise that lifts a gain by 10 dB in `ms` milliseconds, at most 1.
float rise_step(float ms, float rate) {
  const double per_ms = static_cast<double>(10.0f / std::max(ms, 1e-10f) * 0.05f);
  const double exponent = 1000.0 / std::max(static_cast<double>(rate), 1.0);
  float step = static_cast<float>(std::pow(std::pow(10.0, per_ms), exponent) - 1.0);
  if (!(step <= 1.0f)) step = 1.0f;
  return step;
}

}  // namespace

BandProcessor::BandProcessor(float* work_area, void* fft_work_buffer, const BandSettings* settings_record)
    : settings(settings_record) {
  attach_buffers(work_area, fft_work_buffer);
  for (void*& work : detector_fft_work) work = fft_work_buffer;
  sidechain_weights = make_aligned_array<float>(kSidechainBins);
  peq_bins = make_aligned_array<float>(kPeqBins);
  gain_track = make_aligned_array<float>(static_cast<std::size_t>(kChannels) * kRow);
  band_gain = make_aligned_array<float>(static_cast<std::size_t>(kChannels) * kRow);
  detector_input = make_aligned_array<float>(static_cast<std::size_t>(kChannels) * kDetectorRow);
  overlap_tail = make_aligned_array<float>(static_cast<std::size_t>(kChannels) * kTailRow);
  group_sum = make_aligned_array<float>(static_cast<std::size_t>(kChannels) * kGroupRow);
  group_abs_sum = make_aligned_array<float>(static_cast<std::size_t>(kChannels) * kGroupRow);
  group_peak = make_aligned_array<float>(static_cast<std::size_t>(kChannels) * kGroupRow);
  nd_block_peak = make_aligned_array<float>(static_cast<std::size_t>(kChannels) * kGroupRow);
  nd_previous_block_peak = make_aligned_array<float>(static_cast<std::size_t>(kChannels) * kGroupRow);
  nd_punch = make_aligned_array<float>(static_cast<std::size_t>(kChannels) * kGroupRow);
  nd_punch_hold = make_aligned_array<float>(static_cast<std::size_t>(kChannels) * kGroupRow);
  nd_boost = make_aligned_array<float>(static_cast<std::size_t>(kChannels) * kGroupRow);
  nd_level_histogram = make_aligned_array<std::int32_t>(static_cast<std::size_t>(kChannels) * kLevelHistogramBins);
  shape_storage = make_aligned_array<float>(4 * static_cast<std::size_t>(kShapeEntries));
  attack_shape = shape_storage.get();
  release_shape = attack_shape + kShapeEntries;
  fast_attack_shape = release_shape + kShapeEntries;
  fast_release_shape = fast_attack_shape + kShapeEntries;
  reset_state(BufferState::fresh);
}

void BandProcessor::reset() { reset_state(BufferState::used); }

void BandProcessor::reset_state(BufferState buffers) {
  for (int c = 0; c < kChannels; ++c) {
    gain_state[c] = fast_gain_state[c] = fast_gain_previous[c] = 1.0f;
    hold_ramp[c] = fast_hold_ramp[c] = 1.0f;
    limiter_gain[c] = meter_gain[c] = meter_out_gain[c] = limiter_min_meter[c] = 1.0f;
    burst_level[c] = release_run[c] = fast_release_run[c] = coupled_gain_meter[c] = 0.0f;
    nd_peak_carry[c] = 0.0f;
    nd_hold_level[c] = nd_hold_step[c] = 0.0f;
    nd_punch_level[c] = nd_punch_step[c] = 0.0f;
    dynamics_factor[c] = 0.0f;
    nd_follow[c] = 1.0f;
    nd_slow_floor[c] = nd_slow_ceiling[c] = 1.0f;
    nd_boost_previous[c] = nd_boost_filtered[c] = 1.0f;
    nd_boost_decay[c] = 0.0f;
  }
  clear_buffer(overlap_tail.get(), static_cast<std::size_t>(kChannels) * kTailRow, buffers);
  const std::size_t groups = static_cast<std::size_t>(kChannels) * kGroupRow;
  clear_buffer(nd_block_peak.get(), groups, buffers);
  clear_buffer(nd_previous_block_peak.get(), groups, buffers);
  clear_buffer(nd_punch.get(), groups, buffers);
  clear_buffer(nd_punch_hold.get(), groups, buffers);
  clear_buffer(nd_level_histogram.get(), static_cast<std::size_t>(kChannels) * kLevelHistogramBins, buffers);
  sidechain_size = -1;
  sidechain_head = sidechain_bass = sidechain_peq = 0;
  sidechain_change_count = 0;
  curve_slope = curve_inv_knee = curve_threshold = -1.0f;
  init_channels();
  threshold_multiplier = 1.0f;
}

void BandProcessor::init_channels() {
  for (int c = 0; c < kChannels; ++c) {
    std::fill(gain_histogram[c], gain_histogram[c] + kHistogramBins, std::uint64_t{0});
    gain_histogram_total[c] = 0;
  }
}

bool BandProcessor::prepare_block(const BlockContext& context, float* signal_rows, int channels) {
  const BandSettings& s = *settings;
  crossfade_weight = context.window_masks->crossfade;
  tail_weight = context.window_masks->soft_inverse;
  if (context.block_order != order) set_order(context.block_order);
  overlap = context.overlap;
  block_length = context.block_length;
  sample_rate = context.rate;
  rate = context.rate;
  update_sidechain_curve(s.peq_curve);
  peak_detection = s.detection_type == 0 ? 1 : 0;
  windowed_rms = (s.detection_type == 4 || s.detection_type == 1) ? 1 : 0;
  detection_factor = s.detection_type == 1 ? 1.3f : 1.0f;
  signal = signal_rows;
  channel_count = channels;
  ScratchPool& pool = *context.scratch_pool;
  raw_peak = pool.claim_ss("raw_peak_per_sample");
  smoothed_raw_peak_limiter = pool.claim_ss("smoothed_raw_peak_per_sample_limiter");
  smooth_peak = pool.claim_ss("smooth_peak_per_sample");
  update_static_curves();
  update_makeup_gain();
  if (raw_peak == nullptr || smoothed_raw_peak_limiter == nullptr || smooth_peak == nullptr) {
    release_block(pool);
    return false;
  }
  return true;
}

void BandProcessor::release_block(ScratchPool& pool) {
  if (raw_peak != nullptr) pool.release_ss(raw_peak);
  if (smoothed_raw_peak_limiter != nullptr) pool.release_ss(smoothed_raw_peak_limiter);
  if (smooth_peak != nullptr) pool.release_ss(smooth_peak);
  raw_peak = smoothed_raw_peak_limiter = smooth_peak = nullptr;
}

namespace {

// A threshold near or below 0 compresses every level to nothing: the lowest
// threshold the level controls offer (kLowestThresholdLevel) is the floor of
// every threshold, a factor on the AGC target's too.

// The Post Agc Compressor's threshold, a factor on the AGC target, is read
// as the settings hold keeps it within the 0.5 to 6 its control offers: near
// or below 0 it fell to the lowest level above and compressed the programme
// some 9 dB below what a threshold of half the target gives. A level
// threshold stays held here: Vuviviror Evazivodiv 3's rows keep theirs from
// 1 (presets store it in unused bands), below the 520 the band uses.
float usable_threshold(const BandSettings& s) {
  if (s.kind != kBandKindPostAgc) return held_within(s.threshold, kLowestThresholdLevel, kHighestThresholdLevel);
  return s.threshold;
}

// The threshold the detector compares with: the setting (a factor on the AGC
// target where `multiplier` is that target), scaled for the detection type.
float threshold_level(const BandSettings& s, float multiplier, float detection_factor) {
  return std::max(kLowestThresholdLevel, usable_threshold(s) * multiplier) * detection_factor;
}

// The aggressiveness the release and hold times are divided by, within the
// 0.1 to 10 its controls offer: far above 10 the release was instant and a
// heavily driven band ran to full scale far more often than at 10. NaN gives
// the lowest.
constexpr float kLowestAggressiveness = 0.1f;
constexpr float kHighestAggressiveness = 10.0f;

float usable_aggressiveness(float aggressiveness) {
  return held_within(aggressiveness, kLowestAggressiveness, kHighestAggressiveness);
}

}  // namespace

// Two tables over x = i/128, i = 0..129: x^S (the gain above the knee, read at
// the threshold over the level) and the soft-knee curve (read at the level over
// the upper knee edge). Rebuilt only when the knee, the slope or the effective
// threshold changes.
void BandProcessor::update_static_curves() {
  const BandSettings& s = *settings;
  const float k = std::pow(10.0f, 0.05f * knee_db(s));
  const float a = 1.0f / k;
  const float slope = 1.0f - 1.0f / s.ratio;
  const float threshold = threshold_level(s, threshold_multiplier, detection_factor);
  if (a == curve_inv_knee && slope == curve_slope && threshold == curve_threshold) return;
  curve_inv_knee = a;
  curve_slope = slope;
  curve_threshold = threshold;
  const float log_k = std::log(k);
  for (int i = 0; i < 130; ++i) {
    const float x = static_cast<float>(i) * 0.0078125f;
    static_curve_plain[i] = std::pow(x, slope);
    const float lambda = (k * threshold * x == 0.0f) ? -1000000.0f : std::log(k * x);
    float v = 1.0f - lambda / log_k;
    v = (v < 2.0f) ? v : 2.0f;  // also an undefined v (k = 1, x = 1)
    v = (v > 0.0f) ? v : 0.0f;
    const float w = 0.5f * v;
    const float h = std::pow(w, 1.0f - 0.70710677f * w);
    const float g = h + (1.0f - h) * a;
    const float m = x == 0.0f ? 1.0f : a / x;
    static_curve_knee[i] = std::pow(std::min(g, m), slope);
  }
}

void BandProcessor::update_makeup_gain() {
  const BandSettings& s = *settings;
  const float d = std::log(usable_density(s.density)) * 20.0f * 0.434294462f;
  const float r = s.ratio;
  float q;
  if (r < 2.0f) {
    q = (r - 1.0f) * 0.16666667f;
  } else if (r < 4.0f) {
    q = (r - 2.0f) * 0.5f * 0.16666667f + 0.16666667f;
  } else if (r < 8.0f) {
    q = (r - 4.0f) * 0.25f * 0.1f + 0.33333334f;
  } else {
    q = 0.5f - 0.5f / r;
  }
  const float feedback = unit_coefficient(s.feedback);
  makeup_gain = 1.0f / std::pow(10.0f, 0.05f * (1.0f / std::max(1.0f, r) + q * feedback * feedback) * d);
}

// Peak detection links by the largest value, RMS detection by the RMS over the
// channels; a separation of 1 or more leaves every channel on its own.
void BandProcessor::link_channels() {
  // Below 0 the other channel would count with a negative weight.
  const float a = std::max(0.0f, settings->channel_separation);
  const int n = channel_count;
  if (a >= 1.0f || n <= 1) return;
  const int count = size;
  const float b = 1.0f - a;
  float* sets[2] = {smooth_peak, raw_peak};
  for (float* base : sets) {
    if (n == 2) {
      // The stereo case in straight loops, which the compiler vectorises.
      float* __restrict x0 = base;
      float* __restrict x1 = base + kRow;
      if (peak_detection) {
        for (int j = 0; j < count; ++j) {
          const float v = b * std::max(x0[j], x1[j]);
          x0[j] = std::max(a * x0[j] + v, x0[j]);
          x1[j] = std::max(a * x1[j] + v, x1[j]);
        }
      } else {
        // Four at a time: the packed square root rounds exactly like the scalar one.
        const __m128 va = _mm_set1_ps(a);
        const __m128 vb = _mm_set1_ps(b);
        const __m128 half = _mm_set1_ps(0.5f);
        int j = 0;
        for (; j + 4 <= count; j += 4) {
          const __m128 p0 = _mm_loadu_ps(x0 + j);
          const __m128 p1 = _mm_loadu_ps(x1 + j);
          const __m128 r = _mm_sqrt_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(p0, p0), _mm_mul_ps(p1, p1)), half));
          _mm_storeu_ps(x0 + j, _mm_add_ps(_mm_mul_ps(va, p0), _mm_mul_ps(vb, r)));
          _mm_storeu_ps(x1 + j, _mm_add_ps(_mm_mul_ps(va, p1), _mm_mul_ps(vb, r)));
        }
        for (; j < count; ++j) {
          const float r = std::sqrt((x0[j] * x0[j] + x1[j] * x1[j]) * 0.5f);
          x0[j] = a * x0[j] + b * r;
          x1[j] = a * x1[j] + b * r;
        }
      }
      continue;
    }
    float* x[kChannels];
    for (int c = 0; c < n; ++c) x[c] = base + static_cast<std::size_t>(c) * kRow;
    for (int j = 0; j < count; ++j) {
      if (peak_detection) {
        float m = 0.0f;
        for (int c = 0; c < n; ++c) m = std::max(m, x[c][j]);
        for (int c = 0; c < n; ++c) x[c][j] = std::max(a * x[c][j] + b * m, x[c][j]);
      } else {
        float sum = 0.0f;
        for (int c = 0; c < n; ++c) sum += x[c][j] * x[c][j];
        const float r = std::sqrt(sum / static_cast<float>(n));
        for (int c = 0; c < n; ++c) x[c][j] = a * x[c][j] + b * r;
      }
    }
  }
}

void BandProcessor::prepare_gain(bool coupled) {
  const BandSettings& s = *settings;
  if (s.natural_dynamics_path) {
    update_nd_fades();
    variant_ = nullptr;
    pair_variant_ = nullptr;
    lane_variant_ = nullptr;
    return;
  }
  const float rate_hz = sample_rate;
  const float speed = usable_aggressiveness(s.aggressiveness);
  const float release_ms = (s.release_ms * usable_time_multiplier(s.release_multiplier)) * (1.0f / speed);
  const float hold_ms = (s.soft_release_start * usable_time_multiplier(s.release_hold_multiplier)) * (1.0f / speed);
  const float fast_release_ms = release_ms / s.fast_release_speedup;
  const float attack_ms =
      (s.attack_ms * usable_time_multiplier(s.attack_multiplier)) / std::max(s.attack_speed, 0.01f);
  GainArguments& g = arguments;
  g.coupled = coupled;
  g.attack_coeff = attack_coefficient(static_cast<double>(attack_ms) * 0.001 * rate_hz);
  g.fast_attack_coeff = attack_coefficient(static_cast<double>(s.fast_attack_ms) * 0.001 * rate_hz);
  const float knee_factor = std::pow(10.0f, knee_db(s) * 0.05f);
  g.threshold_level = threshold_level(s, threshold_multiplier, detection_factor);
  g.knee_low = g.threshold_level * (1.0f / knee_factor);
  g.knee_high = g.threshold_level / (1.0f / knee_factor);
  const float r1 = rise_step(release_ms, rate_hz);
  const float r2 = rise_step(fast_release_ms, rate_hz);
  const float r3 = rise_step(s.limiter_max_release_ms, rate_hz);
  const float gass_mode = unit_coefficient(s.gass_mode);
  spring_step = r1 * gass_mode;
  fast_spring_step = r2 * gass_mode;
  limiter_recovery = 1.0f + r3;
  const float release_share = 1.0f - gass_mode;
  g.release_step = r1 * release_share;
  g.fast_release_step = r2 * release_share;
  g.output_gain = usable_density(s.density) * usable_drive(s.drive) * usable_output_level(s.output_level) * makeup_gain;
  g.inverse_gate = s.gate_level > 0.0f ? 1.0f / s.gate_level : 0.0f;
  g.hold_step = hold_ms == 0.0f ? 1.0f : (1.0f / rate_hz) * (1000.0f / hold_ms);
  // Shares of the shaped release, held within 0..1 as their sliders are: with
  // both at 1e30 the release's terms were 1e30 apart in sign and summed to NaN.
  block_dynamic_release_speed = unit_coefficient(s.dynamic_release_speed);
  block_dynamic_release_to_0db = unit_coefficient(s.dynamic_release_to_0db);
  variant_ = select_variant(s, coupled);
  pair_variant_ = select_pair_variant(s, coupled);
  lane_variant_ = select_lane_variant(s, coupled);
  update_shape_tables();
}

void BandProcessor::compute_gain(int channel) {
  if (settings->natural_dynamics_path) {
    fast_peak_gain(channel);
    return;
  }
  variant_(*this, channel, arguments);
}

void BandProcessor::compute_gain_pair(int first, int second) {
  if (settings->natural_dynamics_path) {
    fast_peak_gain_pair(first, second);
    return;
  }
  pair_variant_(*this, first, second, arguments);
}

void BandProcessor::process(const BlockContext& context, StageIo& io) {
  process_block(context, io.block, io.channels, *io.channel_order);
}

void BandProcessor::share_channels(WorkerPool* workers, std::int32_t job_code, void* const* channel_fft_work) {
  workers_ = workers;
  job_code_ = job_code;
  for (int c = 0; c < kChannels; ++c) detector_fft_work[c] = channel_fft_work[c];
}

void BandProcessor::run_channel_job(int share) {
  if (share < 0 || share >= shared_channels_) return;
  if (gain_pass_) {
    compute_gain(share);
  } else {
    detect_level(share);
  }
}

void BandProcessor::process_block(const BlockContext& context, float* block, int channels,
                                  std::uint8_t& order_flag) {
  const int n = std::min(channels, kChannels);
  if (!prepare_block(context, block, n)) return;
  if (multicore && workers_ != nullptr && n > 1) {
    // One share per channel; the order byte, which both passes would turn,
    // stays as it was.
    shared_channels_ = n;
    gain_pass_ = false;
    workers_->run_shares(n, job_code_, [this] { run_channel_job(0); });
    link_channels();
    prepare_gain(false);
    gain_pass_ = true;
    workers_->run_shares(n, job_code_, [this] { run_channel_job(0); });
    release_block(*context.scratch_pool);
    return;
  }
  auto pass = [&](auto&& f) {
    if (order_flag == 0) {
      for (int c = 0; c < n; ++c) f(c);
      order_flag = 1;
    } else {
      for (int c = n - 1; c >= 0; --c) f(c);
      order_flag = 0;
    }
  };
  pass([&](int c) { detect_level(c); });
  link_channels();
  prepare_gain(false);
  pass([&](int c) { compute_gain(c); });
  release_block(*context.scratch_pool);
}

}  // namespace orvalis
