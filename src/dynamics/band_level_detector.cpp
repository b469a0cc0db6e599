// BandProcessor::detect_level and the side-chain weights it filters through.
//
// The detector rebuilds a continuous band signal from the overlapping, windowed
// blocks (the head of a block cross-faded with the tail saved from the previous
// one), scales it by drive x density, and measures it either as a sliding-window
// RMS or as a peak envelope over groups of 8 samples smoothed backwards and
// forwards, whose smoothing slows down on bass.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/fft_plan_table.h"
#include "core/setting_bounds.h"
#include "dsp/curve_resampling.h"
#include "dynamics/band_processor.h"

namespace orvalis {

namespace {

// Piecewise-linear weight tables over frequency, shaped like the two filters of
// the BS.1770 loudness weighting.
constexpr float kBassHz[] = {0, 10, 20, 30, 40, 50, 60, 80, 100, 200, 300};
constexpr float kBassWeight[] = {0.02f, 0.063f, 0.224f, 0.4f, 0.53f, 0.631f, 0.724f, 0.794f, 0.861f, 0.966f, 1.0f};
constexpr float kHeadHz[] = {400, 500, 750, 1000, 1500, 2000, 3000, 4000};
constexpr float kHeadWeight[] = {1.0f, 1.03f, 1.1f, 1.23f, 1.35f, 1.43f, 1.51f, 1.57f};

template <std::size_t n>
float interpolate(const float (&hz)[n], const float (&weight)[n], float f) {
  if (f <= hz[0]) return weight[0];
  for (std::size_t k = 1; k < n; ++k) {
    if (f < hz[k]) {
      const float t = (f - hz[k - 1]) / (hz[k] - hz[k - 1]);
      return weight[k - 1] + (weight[k] - weight[k - 1]) * t;
    }
  }
  return weight[n - 1];
}

// The smoothing limit of each group from its running sum `y` (replaced by the
// limit) and running magnitude sum `z`: smoothing x (1 - min(|y| / z, 1))^power,
// the factors multiplied in one by one, 1 for the ratio where z is not above 0.
// Four groups at a time (the packed division and minimum round and pick like
// the scalar ones), the rest one by one.
void bass_smoothing_limits(float* y, const float* z, int groups, float smoothing, int power) {
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 sign = _mm_set1_ps(-0.0f);
  const __m128 start = _mm_set1_ps(smoothing);
  int b = 0;
  for (; b + 4 <= groups; b += 4) {
    const __m128 zv = _mm_load_ps(z + b);
    const __m128 above = _mm_cmpgt_ps(zv, _mm_setzero_ps());
    const __m128 ratio = _mm_div_ps(_mm_andnot_ps(sign, _mm_load_ps(y + b)), zv);
    __m128 r = _mm_or_ps(_mm_and_ps(above, ratio), _mm_andnot_ps(above, one));
    r = _mm_min_ps(one, r);
    __m128 f = start;
    for (int k = 0; k < power; ++k) f = _mm_mul_ps(f, _mm_sub_ps(one, r));
    _mm_store_ps(y + b, f);
  }
  for (; b < groups; ++b) {
    float r = z[b] > 0.0f ? std::fabs(y[b]) / z[b] : 1.0f;
    r = std::min(r, 1.0f);
    float f = smoothing;
    for (int k = 0; k < power; ++k) f *= 1.0f - r;
    y[b] = f;
  }
}

}  // namespace

void BandProcessor::update_sidechain_curve(const CurveBlock& curve) {
  const BandSettings& s = *settings;
  const int n = size;
  bool rebuild = sample_rate != sidechain_rate;
  if (!rebuild) {
    rebuild = s.bs1770_head != sidechain_head || s.bs1770_bass != sidechain_bass || s.peq_on != sidechain_peq;
  }
  if (!rebuild && s.peq_on && curve.revision != sidechain_change_count) rebuild = true;
  if (!rebuild && n != sidechain_size) rebuild = true;
  if (!rebuild) return;
  sidechain_rate = sample_rate;
  sidechain_head = s.bs1770_head;
  sidechain_bass = s.bs1770_bass;
  sidechain_peq = s.peq_on;
  sidechain_change_count = curve.revision;
  sidechain_size = n;

  const int bins = std::max(n / 2, 1);
  // Only the user curve's weighting reads the sampled curve.
  if (sidechain_peq) sample_user_curve(curve, bins);
  for (int j = 0; j <= n / 2; ++j) {
    const float f = static_cast<float>(j) * sample_rate / static_cast<float>(n);
    float weight = 1.0f;
    if (sidechain_bass && f < 300.0f) weight = interpolate(kBassHz, kBassWeight, f);
    if (sidechain_head && f >= 400.0f) weight = interpolate(kHeadHz, kHeadWeight, f);
    if (sidechain_peq) {
      // The Nyquist bin has no sampled value of its own and takes its neighbour's.
      const float db = bounded_db(peq_bins[std::min(j, bins - 1)]);
      weight *= std::pow(10.0f, 0.05f * db);
    }
    sidechain_weights[j] = weight;
  }
}

// The user curve sampled per bin: a raised-cosine average over one bin spacing
// on each side of the bin centre, combined with the centre value, then held to a
// limited slope between neighbouring bins.
void BandProcessor::sample_user_curve(const CurveBlock& curve, int bins) {
  const int n = size;
  const double spacing = sample_rate / (2.0 * bins);
  resample_curve_to_bins(curve, spacing, bins, peq_bins.get(),
                         {.step_bins = 0.09999, .width_from_neighbours = true, .accumulate_steps = true});
  // Held to the curve's span before the slope limit, which would otherwise
  // carry a stored extreme of one point down to every bin.
  for (int i = 0; i < bins; ++i) peq_bins[i] = bounded_db(peq_bins[i]);
  // Slope limit: neighbouring bins differ by at most sigma dB.
  if (bins > 1) {
    const float sigma = ((4096.0f / static_cast<float>(n) - 1.0f) * 0.125f + 1.0f) * 2.0f;
    float prev = peq_bins[bins - 1];
    for (int i = bins - 2; i >= 0; --i) {
      peq_bins[i] = std::max(prev - sigma, std::min(peq_bins[i], prev + sigma));
      prev = peq_bins[i];
    }
    prev = peq_bins[0];
    for (int i = 1; i < bins; ++i) {
      peq_bins[i] = std::max(prev - sigma, std::min(peq_bins[i], prev + sigma));
      prev = peq_bins[i];
    }
  }
}

void BandProcessor::detect_level(int channel) {
  const float* d = detection_input(channel);
  if (windowed_rms) {
    const int h = rms_half_window();
    const float sum = rms_body(channel, h, rms_head(channel, h));
    rms_roots(channel, h);
    rms_tail(channel, h, sum);
    return;
  }
  peak_level(channel, d);
}

// The side-chain weighting and the overlap reconstruction of one channel's
// band signal, scaled by drive x density, in the channel's detector row.
const float* BandProcessor::detection_input(int channel) {
  const BandSettings& s = *settings;
  const int n = size;
  const int m = block_length;
  const int l = overlap;
  float* d = detector_input.get() + static_cast<std::size_t>(channel) * kDetectorRow;
  float* tail = overlap_tail.get() + static_cast<std::size_t>(channel) * kTailRow;
  const float* x = signal + static_cast<std::size_t>(channel) * kRow;
  const float gain = usable_drive(s.drive) * usable_density(s.density);

  if (s.bs1770_head || s.bs1770_bass || s.peq_on) {
    const FftPlan* plan = plan_for_order(order);
    void* work = detector_fft_work[channel];
    fft_forward(x, d, plan, work);
    // The weighted spectrum goes where the inverse reads it (no copy first).
    // The inverse's 1/N rides on the weights (see fft_inverse_scale).
    float* weighted = fft_inverse_input(d, plan, work);
    const float scale = fft_inverse_scale(plan);
    for (int j = 0; j <= n / 2; ++j) {
      const float g = sidechain_weights[j] * scale;
      weighted[2 * j] = d[2 * j] * g;
      weighted[2 * j + 1] = d[2 * j + 1] * g;
    }
    fft_inverse_from_input_unscaled(d, plan, work);
    x = d;
  }

  // Overlap reconstruction: head + saved tail, middle, provisional tail.
  const float* wc = crossfade_weight;
  const float* wt = tail_weight;
  for (int i = 0; i < l; ++i) d[i] = (x[i] * wc[i] + tail[i]) * gain;
  for (int i = l; i < m - l; ++i) d[i] = x[i] * gain;
  for (int i = std::max(m - l, l); i < m; ++i) {
    const float v = x[i];
    tail[i - (m - l)] = v * wc[i];
    d[i] = v * wt[i] * gain;
  }
  return d;
}

// Half the RMS window in samples, a multiple of 4, at most half the block. The
// window size is bounded before it becomes an int: a file may hold any size
// (a NaN size counts as the smallest window).
int BandProcessor::rms_half_window() const {
  const float half = std::max(1.0f, settings->rms_block_size * 0.001f * sample_rate * 0.5f) + 3.0f;
  const int h = clamped_int(half, 0, block_length / 2 + 3) & ~3;
  return std::min(h, block_length / 2);
}

// The sliding-window RMS in four parts: the head (a window growing from h
// samples), the body's running sums of squares (sequential), their square
// roots, and the tail (a shrinking window). Each returns the running sum the
// next part continues with.
float BandProcessor::rms_head(int channel, int h) {
  const float* d = detector_input.get() + static_cast<std::size_t>(channel) * kDetectorRow;
  float* pr = raw_peak + static_cast<std::size_t>(channel) * kRow;
  float* ps = smooth_peak + static_cast<std::size_t>(channel) * kRow;
  float sum = 0.0f;
  for (int k = 0; k < h; ++k) sum += d[k] * d[k];
  for (int i = 0; i < h; ++i) {
    sum += d[i + h] * d[i + h];
    const float v = std::sqrt(sum / static_cast<float>(h + i));
    pr[i] = v;
    ps[i] = v;
  }
  return sum;
}

float BandProcessor::rms_body(int channel, int h, float sum) {
  const int m = block_length;
  const float* d = detector_input.get() + static_cast<std::size_t>(channel) * kDetectorRow;
  float* pr = raw_peak + static_cast<std::size_t>(channel) * kRow;
  for (int i = h; i < m - h; ++i) {
    sum -= d[i - h] * d[i - h];
    sum = std::max(sum, 0.0f);
    pr[i] = sum;
    sum += d[i + h] * d[i + h];
  }
  return sum;
}

void BandProcessor::rms_roots(int channel, int h) {
  const int m = block_length;
  float* pr = raw_peak + static_cast<std::size_t>(channel) * kRow;
  float* ps = smooth_peak + static_cast<std::size_t>(channel) * kRow;
  // Four at a time: the packed root rounds like the scalar one.
  const float body_scale = 0.5f / static_cast<float>(h);
  const __m128 scale = _mm_set1_ps(body_scale);
  int i = h;
  for (; i + 4 <= m - h; i += 4) {
    const __m128 v = _mm_sqrt_ps(_mm_mul_ps(_mm_loadu_ps(pr + i), scale));
    _mm_storeu_ps(pr + i, v);
    _mm_storeu_ps(ps + i, v);
  }
  for (; i < m - h; ++i) {
    const float v = std::sqrt(pr[i] * body_scale);
    pr[i] = v;
    ps[i] = v;
  }
}

void BandProcessor::rms_tail(int channel, int h, float sum) {
  const int m = block_length;
  const float* d = detector_input.get() + static_cast<std::size_t>(channel) * kDetectorRow;
  float* pr = raw_peak + static_cast<std::size_t>(channel) * kRow;
  float* ps = smooth_peak + static_cast<std::size_t>(channel) * kRow;
  for (int i = std::max(m - h, h); i < m; ++i) {
    sum -= d[i - h] * d[i - h];
    sum = std::max(sum, 0.0f);
    const float v = std::sqrt(sum / static_cast<float>(m + h - i));
    pr[i] = v;
    ps[i] = v;
  }
}

// detect_level() of four tracks; the RMS body's running sums side by side in
// packed registers when the four measure RMS over the same window and block
// (each lane adds and subtracts exactly what its track alone does).
void BandProcessor::detect_level_lanes(BandProcessor* const* lanes, const int* channels) {
  for (int k = 0; k < kLanes; ++k) lanes[k]->detection_input(channels[k]);
  const BandProcessor& first = *lanes[0];
  const int h = first.windowed_rms ? first.rms_half_window() : 0;
  bool together = first.windowed_rms != 0 && (first.block_length - 2 * h) % 4 == 0 && first.block_length - 2 * h > 0;
  for (int k = 1; k < kLanes && together; ++k) {
    const BandProcessor& q = *lanes[k];
    together = q.windowed_rms != 0 && q.block_length == first.block_length && q.rms_half_window() == h;
  }
  if (!together) {
    for (int k = 0; k < kLanes; ++k) {
      BandProcessor& q = *lanes[k];
      const int c = channels[k];
      const float* d = q.detector_input.get() + static_cast<std::size_t>(c) * kDetectorRow;
      if (q.windowed_rms) {
        const int hq = q.rms_half_window();
        const float sum = q.rms_body(c, hq, q.rms_head(c, hq));
        q.rms_roots(c, hq);
        q.rms_tail(c, hq, sum);
      } else {
        q.peak_level(c, d);
      }
    }
    return;
  }
  alignas(16) float sums[kLanes];
  const float* d[kLanes];
  float* pr[kLanes];
  for (int k = 0; k < kLanes; ++k) {
    BandProcessor& q = *lanes[k];
    const int c = channels[k];
    sums[k] = q.rms_head(c, h);
    d[k] = q.detector_input.get() + static_cast<std::size_t>(c) * kDetectorRow;
    pr[k] = q.raw_peak + static_cast<std::size_t>(c) * kRow;
  }
  // std::max(sum, 0) keeps the sum unless it is below 0: the packed maximum
  // with 0 as its first operand chooses alike (also for -0 and NaN).
  const __m128 zero = _mm_setzero_ps();
  __m128 sum = _mm_load_ps(sums);
  const int m = first.block_length;
  for (int i0 = h; i0 < m - h; i0 += 4) {
    __m128 out_sq[4], in_sq[4], out[4];
    for (int k = 0; k < kLanes; ++k) {
      out_sq[k] = _mm_loadu_ps(d[k] + i0 - h);
      in_sq[k] = _mm_loadu_ps(d[k] + i0 + h);
    }
    _MM_TRANSPOSE4_PS(out_sq[0], out_sq[1], out_sq[2], out_sq[3]);
    _MM_TRANSPOSE4_PS(in_sq[0], in_sq[1], in_sq[2], in_sq[3]);
    for (int t = 0; t < 4; ++t) {
      sum = _mm_sub_ps(sum, _mm_mul_ps(out_sq[t], out_sq[t]));
      sum = _mm_max_ps(zero, sum);
      out[t] = sum;
      sum = _mm_add_ps(sum, _mm_mul_ps(in_sq[t], in_sq[t]));
    }
    _MM_TRANSPOSE4_PS(out[0], out[1], out[2], out[3]);
    for (int k = 0; k < kLanes; ++k) _mm_storeu_ps(pr[k] + i0, out[k]);
  }
  _mm_store_ps(sums, sum);
  for (int k = 0; k < kLanes; ++k) {
    BandProcessor& q = *lanes[k];
    q.rms_roots(channels[k], h);
    q.rms_tail(channels[k], h, sums[k]);
  }
}

// Peak envelope over groups of 8 of the reconstructed signal `d`.
void BandProcessor::peak_level(int channel, const float* d) {
  const BandSettings& s = *settings;
  const int n = size;
  const float fs = sample_rate;
  float* pr = raw_peak + static_cast<std::size_t>(channel) * kRow;
  float* ps = smooth_peak + static_cast<std::size_t>(channel) * kRow;

  const int groups = n / 8;
  float* gs = group_sum.get() + static_cast<std::size_t>(channel) * kGroupRow;
  float* ga = group_abs_sum.get() + static_cast<std::size_t>(channel) * kGroupRow;
  float* gp = group_peak.get() + static_cast<std::size_t>(channel) * kGroupRow;
  for (int b = 0; b < groups; ++b) {
    float sum = 0.0f, abs_sum = 0.0f, peak = 0.0f;
    for (int j = 0; j < 8; ++j) {
      const float v = d[8 * b + j];
      const float a = std::fabs(v);
      sum += v;
      abs_sum += a;
      peak = std::max(peak, a);
    }
    gs[b] = sum;
    ga[b] = abs_sum;
    gp[b] = peak;
  }
  const float smoothing = 1.0f - std::pow(0.70710677f, 1.0f / (s.peak_smoothing * 0.001f * fs));
  const float coefficient_step = 0.04f * smoothing;
  const float decay = std::pow(0.70710677f, 1.0f / (fs / (4.0f * s.peak_bass_detection)));
  const float decay2 = decay * decay;
  const float decay4 = decay2 * decay2;
  const float decay8 = decay4 * decay4;
  const int power = std::clamp(s.smoothing_bass_power, 0, 5);
  // The bass slow-down's limit of the coefficient per group, for the backward
  // and then the forward pass (the level sums run on through both passes): the
  // sums group by group, then the limits four groups at a time.
  alignas(16) float backward_limit[kGroupRow];
  alignas(16) float forward_limit[kGroupRow];
  alignas(16) float abs_level[kGroupRow];
  if (power > 0) {
    float y = 1.0f, z = 1.0f;
    for (int b = groups - 1; b >= 0; --b) {
      y = y * decay8 + gs[b];
      z = z * decay8 + ga[b];
      backward_limit[b] = y;
      abs_level[b] = z;
    }
    bass_smoothing_limits(backward_limit, abs_level, groups, smoothing, power);
    for (int b = 0; b < groups; ++b) {
      y = y * decay8 + gs[b];
      z = z * decay8 + ga[b];
      forward_limit[b] = y;
      abs_level[b] = z;
    }
    bass_smoothing_limits(forward_limit, abs_level, groups, smoothing, power);
  }
  float c = 0.0f;
  auto smoothing_weight = [](float coefficient) {
    const float u = 1.0f - coefficient;
    const float u2 = u * u;
    const float u4 = u2 * u2;
    return u4 * u4;
  };
  // E_b goes to ps[8b] (per sample) or ps[b] (compact), both written group by
  // group in the order read.
  const bool compact = s.natural_dynamics_path != 0;
  float* envelope = ps;
  const int stride = compact ? 1 : 8;
  float e = 0.0f;
  for (int b = groups - 1; b >= 0; --b) {
    c = std::min(c + coefficient_step, power == 0 ? smoothing : backward_limit[b]);
    const float q = smoothing_weight(c);
    e = std::max(q * e + (1.0f - q) * gp[b], gp[b]);
    envelope[b * stride] = e;
  }
  e = 0.0f;
  for (int b = 0; b < groups; ++b) {
    c = std::min(c + coefficient_step, power == 0 ? smoothing : forward_limit[b]);
    const float q = smoothing_weight(c);
    const float eb = envelope[b * stride];
    e = std::max(e * q + (1.0f - q) * eb, gp[b]);
    envelope[b * stride] = std::max(eb, e);
  }
  if (compact) return;
  for (int b = 0; b + 1 < groups; ++b) {
    const float here = ps[8 * b];
    const float next = ps[8 * b + 8];
    pr[8 * b] = std::fabs(d[8 * b]);
    for (int j = 1; j < 8; ++j) {
      pr[8 * b + j] = std::fabs(d[8 * b + j]);
      const float t = static_cast<float>(j) * 0.125f;
      ps[8 * b + j] = (1.0f - t) * here + t * next;
    }
  }
  const int last = n - 8;
  for (int j = 0; j < 8; ++j) pr[last + j] = std::fabs(d[last + j]);
  for (int j = 1; j < 8; ++j) ps[last + j] = ps[last];
}

}  // namespace orvalis
