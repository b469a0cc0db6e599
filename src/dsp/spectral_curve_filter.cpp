#include "dsp/spectral_curve_filter.h"
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <numbers>
#endif

#include "core/assertion_log.h"
#include "core/block_context.h"
#include "core/fft_plan_table.h"
#include "core/packed_pair_inverse.h"
#include "core/pair_packing.h"
#include "core/setting_bounds.h"
#include "dsp/curve_resampling.h"

namespace orvalis {

namespace {

// Emphasis coefficients b = (2 pi tau)^2 in 1/Hz^2 for emphasis_choice 0 (50 us)
// and 1 (75 us); any other choice is in effect flat.
constexpr float kEmphasis50Us = 9.86960416e-8f;
constexpr float kEmphasis75Us = 2.22066106e-7f;
constexpr float kNoEmphasis = 1e-17f;

// Sub-sample step of the custom curve's reading, in bin widths.
constexpr double kCustomStepShare = 0.09999;
// Neighbouring custom dB values differ by at most this much per bin at N = 4,096,
// more for shorter blocks whose bins are wider.
constexpr double kSlopeDbPerBinAt4096 = 2.0;
constexpr double kSlopeGrowthPerHalving = 0.125;

// Loudness weighting: piecewise-linear segments, each (from Hz, value at from,
// slope per Hz) and valid up to the next segment's start.
struct WeightSegment {
  double from_hz;
  double value;
  double slope_per_hz;
};

constexpr double kBassWeightingTopHz = 300.0;
constexpr WeightSegment kBassWeight[] = {
    {0.0, 0.02, 0.0043},     {10.0, 0.063, 0.0161},  {20.0, 0.224, 0.0176},   {30.0, 0.4, 0.013},
    {40.0, 0.53, 0.0101},    {50.0, 0.631, 0.0093},  {60.0, 0.724, 0.0035},   {80.0, 0.794, 0.00335},
    {100.0, 0.861, 0.00105}, {200.0, 0.966, 0.00034},
};
constexpr WeightSegment kPresenceWeight[] = {
    {0.0, 1.0, 0.0},         {400.0, 1.0, 0.0003},    {500.0, 1.03, 0.00028},  {750.0, 1.1, 0.00052},
    {1000.0, 1.23, 0.00024}, {1500.0, 1.35, 0.00016}, {2000.0, 1.43, 0.00008}, {3000.0, 1.51, 0.00006},
    {4000.0, 1.57, 0.0},
};

template <std::size_t Count>
double weight_at(const WeightSegment (&segments)[Count], double f_hz) {
  const WeightSegment* segment = &segments[0];
  for (const WeightSegment& candidate : segments) {
    if (f_hz >= candidate.from_hz) segment = &candidate;
  }
  return segment->value + segment->slope_per_hz * (f_hz - segment->from_hz);
}

// Peak reduction: the search band, the number of peaks looked for and how the
// cap on the band's bins follows from the first and the last peak.
constexpr double kPeakBandLowHz = 300.0;
constexpr double kPeakBandHighHz = 1500.0;
constexpr int kPeakPasses = 4;
constexpr float kPeakFloor = 1.0f;  // magnitudes at or below this never count as peaks
constexpr float kFirstPeakShare = 0.25f;
constexpr float kLastPeakFactor = 3.0f;

// Room for bins 0 .. kMaxCurveBins and one spare bin on either side.
constexpr int kMagnitudeBins = SpectralCurveFilter::kMaxCurveBins + 8;

// ---------------------------------------------------------------------------
// Per-bin kernels, four floats at a time where the layout allows, with plain
// tails; no transcendental calls.

// Packed spectrum: all four floats of bin k times gain[k].
void scale_packed_bins(float* __restrict packed, const float* __restrict gain, int bins) {
  int k = 0;
#if defined(__SSE2__)
  for (; k + 4 <= bins; k += 4) {
    const __m128 g = _mm_loadu_ps(gain + k);
    float* p = packed + 4 * k;
    _mm_storeu_ps(p, _mm_mul_ps(_mm_loadu_ps(p), _mm_shuffle_ps(g, g, _MM_SHUFFLE(0, 0, 0, 0))));
    _mm_storeu_ps(p + 4, _mm_mul_ps(_mm_loadu_ps(p + 4), _mm_shuffle_ps(g, g, _MM_SHUFFLE(1, 1, 1, 1))));
    _mm_storeu_ps(p + 8, _mm_mul_ps(_mm_loadu_ps(p + 8), _mm_shuffle_ps(g, g, _MM_SHUFFLE(2, 2, 2, 2))));
    _mm_storeu_ps(p + 12, _mm_mul_ps(_mm_loadu_ps(p + 12), _mm_shuffle_ps(g, g, _MM_SHUFFLE(3, 3, 3, 3))));
  }
#endif
  for (; k < bins; ++k) {
    for (int j = 0; j < 4; ++j) packed[4 * k + j] *= gain[k];
  }
}

// CCS spectrum of one channel: both floats of bin k times gain[k].
void scale_ccs_bins(float* __restrict spectrum, const float* __restrict gain, int bins) {
  int k = 0;
#if defined(__SSE2__)
  for (; k + 4 <= bins; k += 4) {
    const __m128 g = _mm_loadu_ps(gain + k);
    float* s = spectrum + 2 * k;
    _mm_storeu_ps(s, _mm_mul_ps(_mm_loadu_ps(s), _mm_unpacklo_ps(g, g)));
    _mm_storeu_ps(s + 4, _mm_mul_ps(_mm_loadu_ps(s + 4), _mm_unpackhi_ps(g, g)));
  }
#endif
  for (; k < bins; ++k) {
    spectrum[2 * k] *= gain[k];
    spectrum[2 * k + 1] *= gain[k];
  }
}

// Magnitudes of a packed spectrum's bins as (left, right) pairs; exact square
// roots, so a zero bin gives 0.
void packed_magnitudes(const float* __restrict packed, float* __restrict magnitudes, int bins) {
  int k = 0;
#if defined(__SSE2__)
  for (; k + 2 <= bins; k += 2) {
    const __m128 a = _mm_loadu_ps(packed + 4 * k);      // L re, L im, R re, R im of bin k
    const __m128 b = _mm_loadu_ps(packed + 4 * k + 4);  // the same of bin k + 1
    const __m128 a2 = _mm_mul_ps(a, a);
    const __m128 b2 = _mm_mul_ps(b, b);
    const __m128 re2 = _mm_shuffle_ps(a2, b2, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 im2 = _mm_shuffle_ps(a2, b2, _MM_SHUFFLE(3, 1, 3, 1));
    _mm_storeu_ps(magnitudes + 2 * k, _mm_sqrt_ps(_mm_add_ps(re2, im2)));
  }
#endif
  for (; k < bins; ++k) {
    for (int c = 0; c < 2; ++c) {
      const float re = packed[4 * k + 2 * c];
      const float im = packed[4 * k + 2 * c + 1];
      magnitudes[2 * k + c] = std::sqrt(re * re + im * im);
    }
  }
}

struct ChannelSums {
  float left = 0.0f;
  float right = 0.0f;
};

// Sums of the (left, right) magnitude pairs of bins first .. last - 1, each
// magnitude first limited to the channel's cap.
ChannelSums sum_magnitudes(const float* magnitudes, int first, int last, float cap_left, float cap_right) {
  ChannelSums sums;
  int k = first;
#if defined(__SSE2__)
  __m128 acc_a = _mm_setzero_ps();
  __m128 acc_b = _mm_setzero_ps();
  const __m128 cap = _mm_setr_ps(cap_left, cap_right, cap_left, cap_right);
  for (; k + 4 <= last; k += 4) {
    acc_a = _mm_add_ps(acc_a, _mm_min_ps(_mm_loadu_ps(magnitudes + 2 * k), cap));
    acc_b = _mm_add_ps(acc_b, _mm_min_ps(_mm_loadu_ps(magnitudes + 2 * k + 4), cap));
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, _mm_add_ps(acc_a, acc_b));
  sums.left = lanes[0] + lanes[2];
  sums.right = lanes[1] + lanes[3];
#endif
  for (; k < last; ++k) {
    sums.left += std::min(magnitudes[2 * k], cap_left);
    sums.right += std::min(magnitudes[2 * k + 1], cap_right);
  }
  return sums;
}

ChannelSums sum_magnitudes(const float* magnitudes, int first, int last) {
  const float no_cap = std::numeric_limits<float>::infinity();
  return sum_magnitudes(magnitudes, first, last, no_cap, no_cap);
}

// Converts a bin position to an index within 0 .. limit; NaN counts as 0.
int bin_index(double bins, int limit) {
  if (!(bins >= 0.0)) return 0;
  return static_cast<int>(std::min(bins, static_cast<double>(limit)));
}

}  // namespace

SpectralCurveFilter::SpectralCurveFilter(float* work_area, void* fft_work_buffer, Emphasis direction,
                                         float* shared_output_buffer, CurveFilterSettings* settings_record)
    : shared_output(shared_output_buffer),
      emphasis_boost(static_cast<std::uint8_t>(direction)),
      settings(settings_record),
      curve_(make_aligned_array<float>(kMaxCurveBins)),
      custom_db_(make_aligned_array<float>(kMaxCurveBins)),
      magnitudes_(make_aligned_array<float>(2 * kMagnitudeBins)),
      peak_search_(make_aligned_array<float>(kMagnitudeBins)) {
  report_assertion(settings != nullptr, "SpectralCurveFilter: settings != NULL");
  if (settings == nullptr) {
    owned_settings_ = std::make_unique<CurveFilterSettings>();
    settings = owned_settings_.get();
  }
  attach_buffers(work_area, fft_work_buffer);
  overlap_shift = 0;
  set_fft_order(kInitialOrder);
  SpectralCurveFilter::reset();
}

SpectralCurveFilter::~SpectralCurveFilter() = default;

void SpectralCurveFilter::reset() {
  lossy_on = 0;
  lossy_time = kDefaultLossyTimeUs;
  peak_reduction = 0.0f;
}

void SpectralCurveFilter::set_fft_order(int new_order) {
  const int bounded = std::clamp(new_order, FftPlanTable::kMinOrder, kMaxOrder);
  report_assertion(bounded == new_order, "SpectralCurveFilter::set_fft_order: order <= 12");
  order = bounded;
  size = 1 << bounded;
  size_mask = size - 1;
  half = size / 2;
  half_mask = half - 1;
  set_frame_geometry(overlap_shift);
}

float SpectralCurveFilter::emphasis_coefficient() const {
  if (lossy_on) {
    const double omega_tau = 2.0 * std::numbers::pi * 1e-6 * static_cast<double>(lossy_time);
    return static_cast<float>(omega_tau * omega_tau);
  }
  switch (settings->emphasis_choice) {
    case 0:
      return kEmphasis50Us;
    case 1:
      return kEmphasis75Us;
    default:
      return kNoEmphasis;
  }
}

void SpectralCurveFilter::update_curve() { update_curve(settings->custom_curve); }

void SpectralCurveFilter::update_curve(const CurveBlock& custom_curve) {
  const float b = emphasis_coefficient();
  const std::uint8_t custom_on = settings->custom_curve_on;
  // Exact comparisons on purpose: any change, however small, rebuilds.
  const bool unchanged = b == built_.emphasis_coefficient && rate == built_.rate_hz &&
                         presence_weighting == built_.presence_weighting &&
                         bass_weighting == built_.bass_weighting &&
                         weighting_deemphasis == built_.weighting_deemphasis && weighting_on == built_.weighting_on &&
                         emphasis_boost == built_.emphasis_boost && custom_on == built_.custom_curve_on &&
                         size == built_.size && (!custom_on || custom_curve.revision == built_.revision);
  if (unchanged) return;

  built_.emphasis_coefficient = b;
  built_.rate_hz = rate;
  built_.presence_weighting = presence_weighting;
  built_.bass_weighting = bass_weighting;
  built_.weighting_deemphasis = weighting_deemphasis;
  built_.weighting_on = weighting_on;
  built_.emphasis_boost = emphasis_boost;
  built_.custom_curve_on = custom_on;
  built_.size = size;
  built_.revision = custom_curve.revision;
  build_curve(custom_curve, b);
}

void SpectralCurveFilter::build_custom_db(const CurveBlock& custom_curve) {
  const int bins = std::max(half, 1);
  const double bin_width_hz = static_cast<double>(rate) / (2.0 * bins);
  float* db = custom_db_.get();
  resample_curve_to_bins(custom_curve, bin_width_hz, bins, db, {kCustomStepShare, true});
  // Held to the curve's span before the slope limit, which would otherwise
  // carry a stored extreme of one point to every bin: a side chain weighted by
  // thousands of dB measures an infinite level, and its AGC silences the
  // programme.
  for (int i = 0; i < bins; ++i) db[i] = bounded_db(db[i]);
  // Limit the slope between neighbouring bins, from the top down, then up.
  limit_curve_slope(db, bins, kSlopeDbPerBinAt4096 * (1.0 + kSlopeGrowthPerHalving * (4096.0 / size - 1.0)));
}

void SpectralCurveFilter::build_curve(const CurveBlock& custom_curve, float b) {
  ++build_count_;
  const bool custom_on = settings->custom_curve_on != 0;
  if (custom_on) build_custom_db(custom_curve);

  const double coefficient = b;
  const double rate_hz = rate;
  const double points = size;
  float* gain = curve_.get();
  for (int i = 0; i < half; ++i) {
    const double f_hz = i * rate_hz / points;
    const double emphasis = std::sqrt(1.0 + coefficient * f_hz * f_hz);
    double w;
    if (weighting_on) {
      w = 1.0;
      if (bass_weighting && f_hz < kBassWeightingTopHz) {
        w = weight_at(kBassWeight, f_hz);
      } else if (presence_weighting) {
        w = weight_at(kPresenceWeight, f_hz);
      }
      if (weighting_deemphasis) w /= emphasis;
    } else {
      w = emphasis_boost ? emphasis : 1.0 / emphasis;
    }
    if (custom_on) w *= std::pow(10.0, 0.05 * custom_db_[i]);
    gain[i] = static_cast<float>(w);
  }
}

void SpectralCurveFilter::apply_curve(float* packed_spectrum) {
  update_curve();
  scale_packed_bins(packed_spectrum, curve_.get(), half);
  if (peak_reduction > 0.0f) reduce_peaks(packed_spectrum);
}

void SpectralCurveFilter::reduce_peaks(float* packed_spectrum) {
  const int bins = half;
  float* magnitudes = magnitudes_.get();
  packed_magnitudes(packed_spectrum, magnitudes, bins);

  const ChannelSums totals = sum_magnitudes(magnitudes, 0, bins);
  const double points = size;
  const double rate_hz = rate;
  const int first = std::max(bin_index(kPeakBandLowHz * points / rate_hz, bins), 1);
  const int last = std::min(bin_index(kPeakBandHighHz * points / rate_hz, bins), bins - 1);

  float reduction[2] = {1.0f, 1.0f};
  if (first < last) {
    // The strongest peak and the fourth strongest (each taken with its two
    // neighbours) set the cap on the band's magnitudes.
    float cap[2];
    float* search = peak_search_.get();
    for (int c = 0; c < 2; ++c) {
      for (int k = first; k <= last; ++k) search[k] = magnitudes[2 * k + c];
      float first_peak = kPeakFloor;
      float last_peak = kPeakFloor;
      for (int pass = 0; pass < kPeakPasses; ++pass) {
        float best = kPeakFloor;
        int at = -1;
        for (int k = first; k < last; ++k) {
          if (search[k] > best) {
            best = search[k];
            at = k;
          }
        }
        if (at >= 0) {
          // first >= 1, so at - 1 is a valid slot even below the band.
          search[at - 1] = 0.0f;
          search[at] = 0.0f;
          search[at + 1] = 0.0f;
        }
        if (pass == 0) first_peak = best;
        if (pass == kPeakPasses - 1) last_peak = best;
      }
      cap[c] = std::max(kFirstPeakShare * first_peak, kLastPeakFactor * last_peak);
    }
    const ChannelSums band = sum_magnitudes(magnitudes, first, last);
    const ChannelSums capped = sum_magnitudes(magnitudes, first, last, cap[0], cap[1]);
    const float total[2] = {1.0f + totals.left, 1.0f + totals.right};
    const float band_sum[2] = {band.left, band.right};
    const float capped_sum[2] = {capped.left, capped.right};
    for (int c = 0; c < 2; ++c) {
      const float kept = std::min((total[c] - band_sum[c] + capped_sum[c]) / total[c], 1.0f);
      reduction[c] = std::max(kept * kept, 1.0f - peak_reduction);
    }
  }

  for (int c = 0; c < 2; ++c) {
    if (reduction[c] == 1.0f) continue;
    const float g = reduction[c];
    float* bin = packed_spectrum + 2 * c;
    for (int k = 0; k < bins; ++k) {
      bin[4 * k] *= g;
      bin[4 * k + 1] *= g;
    }
  }
}

void SpectralCurveFilter::process(float* spectrum_scratch, const float* input, float* output) {
  const int n = size;
  const FftPlan* plan = plan_for_order(order);
  float* left = spectrum_left;
  float* right = spectrum_right;

  split_pairs(input, left, right, n);
  fft_forward_in_place(left, plan, fft_work);
  fft_forward_in_place(right, plan, fft_work);
  pack_bins(left, right, spectrum_scratch, half + 1);
  // The packed form carries one bin beyond N/2; keep it defined.
  std::fill(spectrum_scratch + 4 * (half + 1), spectrum_scratch + 4 * (half + 2), 0.0f);

  apply_curve(spectrum_scratch);

  inverse_packed_pair(spectrum_scratch, half + 1, left, right, plan, fft_work);
  join_pairs(left, right, output, n);
}

void SpectralCurveFilter::process(float* spectrum_scratch, const float* input, float* output, float*, int, int, int,
                                  int, int) {
  process(spectrum_scratch, input, output);
}

void SpectralCurveFilter::filter_planar(const float* source, float* target, int channels,
                                        std::uint8_t* channel_order) {
  update_curve();
  const FftPlan* plan = plan_for_order(order);
  const int count = std::clamp(channels, 0, kMaxPlanarChannels);
  const bool descending = channel_order != nullptr && *channel_order != 0;
  for (int i = 0; i < count; ++i) {
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(descending ? count - 1 - i : i) * kPlanarStride;
    float* channel = target + offset;
    if (source == target) {
      fft_forward_in_place(channel, plan, fft_work);
    } else {
      fft_forward(source + offset, channel, plan, fft_work);
    }
    scale_ccs_bins(channel, curve_.get(), half);
    fft_inverse_in_place(channel, plan, fft_work);
  }
  if (channel_order != nullptr) *channel_order = descending ? 0 : 1;
}

void SpectralCurveFilter::configure(const BlockInputs& inputs) {
  lossy_on = inputs.lossy_on ? 1 : 0;
  lossy_time = inputs.lossy_time_us;
}

void SpectralCurveFilter::prepare(const BlockContext& context) {
  rate = context.rate;
  set_fft_order(context.block_order);
}

void SpectralCurveFilter::process(const BlockContext& context, StageIo& io) {
  prepare(context);
  float* target = io.second_output != nullptr ? io.second_output : io.block;
  filter_planar(io.block, target, io.channels, io.channel_order);
}

}  // namespace orvalis
