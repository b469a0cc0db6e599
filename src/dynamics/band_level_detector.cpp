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
      const float db = peq_bins[std::min(j, bins - 1)];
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
  const double fs = sample_rate;
  const double spacing = fs / (2.0 * bins);
  const int points = std::max(curve.capacity, 2);
  const double log_lo = std::log(10.0);
  const double log_span = std::log(24000.0) - log_lo;
  for (int i = 0; i < bins; ++i) {
    const double m = i * spacing;
    const double a = std::max(i - 1, 0) * spacing;
    const double b = (i + 1) * spacing;
    const double w = std::max(m - a, b - m);
    const double step = 0.09999 * w;
    double sum_w = 0.0;
    double sum_wv = 0.0;
    double centre = 0.0;
    for (double g = a; g < b; g += step) {
      const double gc = std::clamp(g, 10.0, 24000.0);
      double p = (std::log(gc) - log_lo) / log_span * points;
      p = std::min(p, points - 1.01);
      const int k = static_cast<int>(p);
      const double frac = p - k;
      const double value = (1.0 - frac) * curve.points[k] + frac * curve.points[k + 1];
      const double weight = 0.5 + 0.5 * std::cos(std::numbers::pi * (gc - m) / w);
      sum_w += weight;
      sum_wv += weight * value;
      if (g <= m) centre = value;
    }
    const double average = sum_w > 0.0 ? sum_wv / sum_w : centre;
    double v = average;
    if (curve.mode == -1) v = std::min(centre, average);
    if (curve.mode == 1) v = std::max(centre, average);
    peq_bins[i] = static_cast<float>(v);
  }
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
  const BandSettings& s = *settings;
  const int n = size;
  const int m = block_length;
  const int l = overlap;
  const float fs = sample_rate;
  float* d = detector_input.get() + static_cast<std::size_t>(channel) * kDetectorRow;
  float* tail = overlap_tail.get() + static_cast<std::size_t>(channel) * kTailRow;
  const float* x = signal + static_cast<std::size_t>(channel) * kRow;
  float* pr = raw_peak + static_cast<std::size_t>(channel) * kRow;
  float* ps = smooth_peak + static_cast<std::size_t>(channel) * kRow;
  const float gain = s.drive * s.density;

  if (s.bs1770_head || s.bs1770_bass || s.peq_on) {
    const FftPlan* plan = plan_for_order(order);
    void* work = detector_fft_work[channel];
    fft_forward(x, d, plan, work);
    for (int j = 0; j <= n / 2; ++j) {
      d[2 * j] *= sidechain_weights[j];
      d[2 * j + 1] *= sidechain_weights[j];
    }
    fft_inverse_in_place(d, plan, work);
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

  if (windowed_rms) {
    int h = static_cast<int>(std::max(s.rms_block_size * 0.001f * fs * 0.5f, 1.0f) + 3.0f) & ~3;
    h = std::min(h, m / 2);
    float sum = 0.0f;
    for (int k = 0; k < h; ++k) sum += d[k] * d[k];
    for (int i = 0; i < h; ++i) {
      sum += d[i + h] * d[i + h];
      const float v = std::sqrt(sum / static_cast<float>(h + i));
      pr[i] = v;
      ps[i] = v;
    }
    // The running sum is sequential; the square roots of the body are taken
    // afterwards, four at a time (the packed root rounds like the scalar one).
    const float body_scale = 0.5f / static_cast<float>(h);
    for (int i = h; i < m - h; ++i) {
      sum -= d[i - h] * d[i - h];
      sum = std::max(sum, 0.0f);
      pr[i] = sum;
      sum += d[i + h] * d[i + h];
    }
    {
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
    for (int i = std::max(m - h, h); i < m; ++i) {
      sum -= d[i - h] * d[i - h];
      sum = std::max(sum, 0.0f);
      const float v = std::sqrt(sum / static_cast<float>(m + h - i));
      pr[i] = v;
      ps[i] = v;
    }
    return;
  }

  // Peak envelope over groups of 8.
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
  float y = 1.0f, z = 1.0f, c = 0.0f;
  auto limit = [&](int b) {
    if (power == 0) return smoothing;
    y = y * decay8 + gs[b];
    z = z * decay8 + ga[b];
    float r = z > 0.0f ? std::fabs(y) / z : 1.0f;
    r = std::min(r, 1.0f);
    float f = smoothing;
    for (int k = 0; k < power; ++k) f *= 1.0f - r;
    return f;
  };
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
    c = std::min(c + coefficient_step, limit(b));
    const float q = smoothing_weight(c);
    e = std::max(q * e + (1.0f - q) * gp[b], gp[b]);
    envelope[b * stride] = e;
  }
  e = 0.0f;
  for (int b = 0; b < groups; ++b) {
    c = std::min(c + coefficient_step, limit(b));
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
