#include "stages/stereo_image_stage.h"

#include "records/shared_field.h"
#include "core/scratch_pool.h"
#include "core/block_context.h"
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>

#include "core/assertion_log.h"
#include "core/fft_plan_table.h"
#include "core/setting_bounds.h"

namespace orvalis {

namespace {
constexpr float kHalfPiF = std::numbers::pi_v<float> * 0.5f;
// Added inside square roots and denominators so that silent bins stay finite.
constexpr float kEpsilon = 1e-23f;
// Below this real part a bin's phase counts as +pi/2 instead of dividing by it.
constexpr float kPhaseRealFloor = 1e-12f;
// The search wraps phases with 16-bit integers: 65,536 steps per pi.
constexpr float kWrapStepsPerRadian = 65536.0f / std::numbers::pi_v<float>;
constexpr float kRadiansPerWrapStep = std::numbers::pi_v<float> / 65536.0f;
// Keeps the wrapped product inside the integer range whatever the settings.
constexpr float kWrapProductLimit = 1099511627776.0f;  // 2^40
constexpr float kSearchTopHz = 16000.0f;
constexpr int kEstimateReferenceSize = 4096;
// A measurement counts only when its score dips below this share of its neighbours.
constexpr float kValidRatio = 0.75f;
// The image width amplifier's slider top.
constexpr float kWidestImage = 8.0f;
constexpr float kScoreFloor = 1e-5f;
constexpr float kNoRatio = 100.0f;
// Above this (V + eps) / |M| the channels are nearly opposite and the mid's
// phase is unreliable; from there over the next 20,000 it is replaced by the left's.
constexpr float kOppositeStart = 40000.0f;
constexpr float kOppositeSpan = 20000.0f;
// The azimuth limit control's end, in micrometres: beyond it the search would
// span slopes no tape holds, its candidates spread ever thinner.
constexpr float kLargestAzimuthLimit = 100.0f;
// The mono-or-stereo control's ends: -1 keeps only the mono part, 1 only the
// stereo part; factors far beyond them drove the channels to full scale.
constexpr float kMonoStereoEnd = 1.0f;

// Phase of a bin modulo pi: atan(im / re), or pi/2 for a vanishing real part.
inline float bin_phase(float re, float im) {
  if (std::fabs(re) < kPhaseRealFloor) return kHalfPiF;
  return std::atan(im / re);
}

}  // namespace

StereoImageStage::StereoImageStage(float* work_area, void* fft_work_buffer, float* shared_buffer_a,
                                   const StereoImageSettings* settings_record)
    : settings(settings_record),
      shared_buffer(shared_buffer_a),
      overshoot_limiter(work_area, fft_work_buffer, SpectralOvershootLimiter::kFrameOrder) {
  if (settings == nullptr) {
    report_assertion(false, "StereoImageStage: settings record");
    own_settings_.derived.azimuth_on = 0;
    own_settings_.derived.image_on = 0;
    settings = &own_settings_;
  }
  for (Candidate& c : candidates) c = Candidate{};
  attach_buffers(work_area, fft_work_buffer);
  azimuth_estimate = 0.0f;
  change_order(kInitialOrder);
  estimate_size = kEstimateReferenceSize;
  azimuth_valid = 0;
  azimuth_ran = 0;
  separation_sum = 0.0f;
  magnitude_sum = 0.0f;
  separation_gain = 1.0f;
  azimuth_limit = 0.0f;
  azimuth_measured = 0.0f;
  azimuth_applied = 0.0f;
  reset();
  long_fades = 0;
  overshoot_limiter.limiting_on = 1;
}

void StereoImageStage::reset() {
  spread_in = 0.0f;
  spread_out = 0.0f;
  difference_in = 0.0f;
  difference_out = 0.0f;
  search_scale = kSearchScale;
  std::fill(std::begin(applied_history), std::end(applied_history), kHistoryUnset);
  lower_flag(history_changed);
}

void StereoImageStage::change_order(int new_order) {
  if (new_order < kMinOrder || new_order > kMaxOrder) {
    report_assertion(false, "StereoImageStage: order within 1 .. 12");
    return;
  }
  order = new_order;
  size = 1 << new_order;
  size_mask = size - 1;
  half = size / 2;
  frame_overlap = size / 2;
  half_mask = half - 1;
}

void StereoImageStage::process(float* block, std::uint8_t* channel_order) {
  const FftPlan* plan = (order >= kMinOrder && order <= kMaxOrder) ? plan_for_order(order) : nullptr;
  if (plan == nullptr || !(rate > 0.0f)) {
    report_assertion(false, "StereoImageStage: positive rate and a transform for the order");
    return;
  }
  float* rows[2] = {block, block + kPlanarStride};

  int first = *channel_order != 0 ? 1 : 0;
  fft_forward_in_place(rows[first], plan, fft_work);
  fft_forward_in_place(rows[1 - first], plan, fft_work);
  *channel_order = static_cast<std::uint8_t>(*channel_order != 0 ? 0 : 1);

  process_bins(block);

  first = *channel_order != 0 ? 1 : 0;
  fft_inverse_in_place(rows[first], plan, fft_work);
  fft_inverse_in_place(rows[1 - first], plan, fft_work);
  *channel_order = static_cast<std::uint8_t>(*channel_order != 0 ? 0 : 1);
}

bool StereoImageStage::azimuth_switch() const {
  return settings->derived.azimuth_allowed && settings->derived.azimuth_on && settings->StAzLim > 0.0f;
}

StereoImageStage::ImageSwitches StereoImageStage::image_switches() const {
  ImageSwitches sw;
  const StereoImageSettings& s = *settings;
  if (!s.derived.image_on) return sw;
  const bool amplifier_neutral = s.StImPhas19 > 0.991f && s.StImPhas19 < 1.009f;
  sw.phase = !amplifier_neutral || s.StImLim < 0.999f || s.StImMxPh < 0.999f || s.StImCBas != 0;
  sw.width = !(s.StImWidt > 0.991f && s.StImWidt < 1.009f);
  sw.shift = s.StImPhas23 <= -0.01f || s.StImPhas23 >= 0.01f;
  sw.mono_stereo = s.StImStSt <= -0.01f || s.StImStSt >= 0.01f;
  return sw;
}

int StereoImageStage::rate_candidates(int bins_searched, float limit) {
  const float e = search_scale;
  const float base_step = search_quality == 1 ? 0.00075f : (search_quality == 2 ? 0.001f : 0.0005f);
  const float step = e * base_step * (static_cast<float>(kEstimateReferenceSize) / static_cast<float>(size));
  const float end = limit + 0.0015f * e;
  float t = -limit - 0.001f * e;
  int n = 0;
  // A search that would pass 500 candidates (huge limits, tiny blocks or a
  // non-positive step) stops at the table's end.
  while (t < end && n < kMaxCandidates) {
    float score = 0.0f;
    for (int j = 0; j < bins_searched; ++j) {
      float wrapped = (static_cast<float>(j) * t + phase_difference[j]) * kWrapStepsPerRadian;
      wrapped = std::fmin(std::fmax(wrapped, -kWrapProductLimit), kWrapProductLimit);
      // The 16-bit wrap of the truncated value: its distance from the nearest
      // multiple of pi, in 65,536ths of pi.
      const auto distance = static_cast<std::int16_t>(static_cast<std::int64_t>(wrapped));
      score += static_cast<float>(distance < 0 ? -static_cast<int>(distance) : static_cast<int>(distance)) *
               min_magnitude[j] * kRadiansPerWrapStep;
    }
    candidates[n].score = score;
    candidates[n].slope = t;
    ++n;
    t += step;
  }
  return n;
}

void StereoImageStage::correct_azimuth(float* left, const float* right, float df_hz) {
  const StereoImageSettings& s = *settings;
  const int bins = half;

  // The estimate is a slope per bin: keep its delay in seconds across a change of N.
  if (size != estimate_size) {
    azimuth_estimate = azimuth_estimate * static_cast<float>(estimate_size) / static_cast<float>(size);
    estimate_size = size;
  }
  const float rho = static_cast<float>(size) / static_cast<float>(kEstimateReferenceSize);
  // Only a positive limit switches the correction on (azimuth_switch()).
  const float limit = std::fmin(s.StAzLim, kLargestAzimuthLimit) * df_hz / kTapeSpeedMicrometresPerSecond;
  const float max_step = s.StAzSpd * std::sqrt(rho) * df_hz / kTapeSpeedMicrometresPerSecond;
  // Speeds beyond 512 um/s per 4,096 samples would make the base negative and
  // the power undefined; the estimate then simply forgets at once.
  const float decay = std::pow(std::max(1.0f - s.StAzSpd * rho / 512.0f, 0.0f), rho);

  for (int k = 0; k < bins; ++k) {
    const float lr = left[2 * k];
    const float li = left[2 * k + 1];
    const float rr = right[2 * k];
    const float ri = right[2 * k + 1];
    min_magnitude[k] = std::sqrt(std::min(lr * lr + li * li, rr * rr + ri * ri));
    float difference = bin_phase(rr, ri) - bin_phase(lr, li);
    if (difference > kHalfPiF) {
      difference -= std::numbers::pi_v<float>;
    } else if (difference < -kHalfPiF) {
      difference += std::numbers::pi_v<float>;
    }
    phase_difference[k] = difference;
  }

  const int bins_searched =
      static_cast<int>(std::min(kSearchTopHz / df_hz, static_cast<float>(bins)));
  const int n = rate_candidates(bins_searched, limit);

  // A candidate stands out when its score is small against the largest score on
  // each side of it.
  int best = 0;
  float best_ratio = kNoRatio;
  if (n >= 3) {
    float right_max[kMaxCandidates];
    float running = kScoreFloor;
    for (int i = n - 1; i >= 0; --i) {
      running = std::max(running, candidates[i].score);
      right_max[i] = running;
    }
    float left_max = kScoreFloor;
    for (int c = 0; c <= n - 3; ++c) {
      left_max = std::max(left_max, candidates[c].score);
      const float ratio = candidates[c + 1].score / std::min(left_max, right_max[c + 2]);
      candidates[c + 1].ratio = ratio;
      if (ratio < best_ratio) {
        best_ratio = ratio;
        best = c + 1;
      }
    }
  }

  // Refines the slope between the best candidate's neighbours by how much
  // worse each of them rates.
  float refined = 0.0f;
  if (best >= 1) {
    const float a = candidates[best - 1].ratio - candidates[best].ratio;
    const float b = candidates[best + 1].ratio - candidates[best].ratio;
    if (a > 0.0f || b > 0.0f) {
      if (a + b > 0.0f) {
        const float u = a / (a + b);
        refined = (1.0f - u) * candidates[best - 1].slope + u * candidates[best + 1].slope;
      } else {
        // Only a neighbour the search did not rate this block can make the sum
        // vanish or turn negative; the candidate itself is then the estimate.
        refined = candidates[best].slope;
      }
    }
  }

  const float previous = azimuth_estimate * decay;
  float next = previous;
  if (best_ratio < kValidRatio) {
    azimuth_measured = refined;
    azimuth_valid = 1;
    next = refined >= previous ? std::min(refined, previous + max_step) : std::max(refined, previous - max_step);
  } else {
    azimuth_valid = 0;
  }
  azimuth_limit = limit;
  next = std::clamp(next, -limit, limit);
  azimuth_estimate = next;
  azimuth_applied = next;
  azimuth_ran = 1;

  // Delay the left channel by the estimate: bin k times e^(-i k slope).
  for (int k = 0; k < bins; ++k) {
    const float angle = static_cast<float>(k) * azimuth_estimate;
    const float c = std::cos(angle);
    const float sn = std::sin(angle);
    const float lr = left[2 * k];
    const float li = left[2 * k + 1];
    left[2 * k] = lr * c + li * sn;
    left[2 * k + 1] = li * c - lr * sn;
  }
}

void StereoImageStage::push_histories() {
  constexpr std::size_t kMoved = kHistoryLength - 1;
  std::memmove(measured_history + 1, measured_history, kMoved * sizeof(float));
  std::memmove(valid_history + 1, valid_history, kMoved * sizeof(std::uint8_t));
  std::memmove(applied_history + 1, applied_history, kMoved * sizeof(float));
  measured_history[0] = azimuth_measured;
  valid_history[0] = azimuth_valid;
  applied_history[0] = azimuth_applied;
  raise_flag(history_changed);
}

void StereoImageStage::process_bins(float* spectra) {
  const StereoImageSettings& s = *settings;
  float* left = spectra;
  float* right = spectra + kPlanarStride;
  const int bins = half;
  const float df_hz = rate / static_cast<float>(size);

  spread_in = 0.0f;
  spread_out = 0.0f;
  difference_in = 0.0f;
  difference_out = 0.0f;

  const ImageSwitches sw = image_switches();
  const bool azimuth = azimuth_switch() && df_hz > 0.0f;
  if (azimuth) correct_azimuth(left, right, df_hz);

  // Phase shift of the right channel, in half-turns.
  // Far beyond a turn the angle's product with pi overflows.
  const float shift = bounded_gain(s.StImPhas23, kLargestSettingFactor);
  const float shift_cos = std::cos(std::numbers::pi_v<float> * shift);
  const float shift_sin = std::sin(std::numbers::pi_v<float> * shift);

  // Centre-bass band: phase differences fade in between bins a and b.
  int band_low = 6;
  int band_high = 12;
  if (s.StImCBas && df_hz > 0.0f) {
    const float cap = static_cast<float>(bins + 1);
    band_low = std::max(static_cast<int>(std::min(200.0f / df_hz, cap)), 6);
    band_high = std::max(static_cast<int>(std::min(400.0f / df_hz, cap)), 12);
  }

  // The largest angle, at most 1 (180 degrees): beyond it the phase rule's
  // divisor (1 - angle) * q / angle + 1 falls through 0 for channels near
  // opposite phase, and the factor turns infinite or NaN.
  const float max_angle = std::min(s.StImLim, 1.0f);

  // Separation control from the previous block's spread after the phase rule.
  if (magnitude_sum > 0.0f) {
    const float root = std::sqrt(max_angle);
    const float x = separation_sum / magnitude_sum * (root > 0.0f ? 1.0f / root : 0.0f);
    if (x < 0.975f * s.StImMxPh) {
      separation_gain = std::min(separation_gain + 0.01f, 1.0f);
    } else if (x > 1.025f * s.StImMxPh) {
      separation_gain = std::max(separation_gain - 0.01f, 0.0f);
    }
  }

  // Factors: below 0 they turn the image inside out, far enough to overflow.
  const float amplifier = std::max(0.0f, bounded_gain(s.StImPhas19, kLargestSettingFactor));
  // The width amplifier within its slider (NaN as 0): far beyond its top the
  // side of every bin outgrew the mid and the image rule silenced the music.
  const float width = std::fmin(std::fmax(s.StImWidt, 0.0f), kWidestImage);
  // NaN gives 1, as for the other factors.
  const float mono_stereo = bounded_gain(s.StImStSt, kMonoStereoEnd);
  const float band_span = static_cast<float>(band_high - band_low) + 0.5f;

  float spread_in_sum = 0.0f;      // sum of (1 - 1/q) V before the image
  float magnitude_in_sum = 0.0f;   // sum of V before the image
  float spread_mid_sum = 0.0f;     // after the phase rule
  float magnitude_mid_sum = 0.0f;
  float difference_in_sum = 0.0f;  // sum of |mL - mR| before the width rule
  float level_sum = 0.0f;          // sum of mL + mR
  float difference_out_sum = 0.0f;
  float spread_out_sum = 0.0f;
  float magnitude_out_sum = 0.0f;

  for (int k = 0; k < bins; ++k) {
    float lr = left[2 * k];
    float li = left[2 * k + 1];
    float rr = right[2 * k];
    float ri = right[2 * k + 1];

    float ml = std::sqrt(kEpsilon + lr * lr + li * li);
    float mr = std::sqrt(kEpsilon + rr * rr + ri * ri);
    float v = (ml + mr) * 0.5f;
    float mid_re = (lr + rr) * 0.5f;
    float mid_im = (li + ri) * 0.5f;
    const float mid_magnitude = std::sqrt(kEpsilon + mid_re * mid_re + mid_im * mid_im);
    // 1 for channels in phase, growing without bound towards opposite phase.
    const float q = (kEpsilon + v) / mid_magnitude;
    spread_in_sum += (1.0f - 1.0f / q) * v;
    magnitude_in_sum += v;

    if (sw.phase) {
      if (q > kOppositeStart) {
        const float y = std::min((q - kOppositeStart) / kOppositeSpan, 1.0f);
        const float nr = mid_re * (1.0f - y) + lr * y;
        const float ni = mid_im * (1.0f - y) + li * y;
        const float scale = mid_magnitude / std::sqrt(kEpsilon + nr * nr + ni * ni);
        mid_re = nr * scale;
        mid_im = ni * scale;
      }

      float h = amplifier;
      if (s.StImCBas) {
        if (k <= band_low) {
          h = 0.0f;
        } else if (k <= band_high) {
          h = static_cast<float>(k - band_low) * amplifier / band_span;
        }
      } else if (amplifier > 1.0f && k <= band_high) {
        h = k > band_low ? (amplifier - 1.0f) * static_cast<float>(k - band_low) / band_span + 1.0f : 1.0f;
      }
      const float g = max_angle > 0.001f
                          ? h * separation_gain / ((1.0f - max_angle) * (q / max_angle) + 1.0f)
                          : 0.0f;

      // Each channel moves between its own phase (g = 1) and the mid's (g = 0)
      // and keeps its magnitude.
      const float left_share = (1.0f - g) * ml / mid_magnitude;
      const float nlr = g * lr + left_share * mid_re;
      const float nli = g * li + left_share * mid_im;
      const float left_scale = ml / std::sqrt(kEpsilon + nlr * nlr + nli * nli);
      lr = nlr * left_scale;
      li = nli * left_scale;
      const float right_share = (1.0f - g) * mr / mid_magnitude;
      const float nrr = g * rr + right_share * mid_re;
      const float nri = g * ri + right_share * mid_im;
      const float right_scale = mr / std::sqrt(kEpsilon + nrr * nrr + nri * nri);
      rr = nrr * right_scale;
      ri = nri * right_scale;

      ml = std::sqrt(lr * lr + li * li);
      mr = std::sqrt(rr * rr + ri * ri);
      v = (ml + mr) * 0.5f;
      const float sr = (lr + rr) * 0.5f;
      const float si = (li + ri) * 0.5f;
      const float new_mid = std::sqrt(sr * sr + si * si);
      spread_mid_sum += (1.0f - 1.0f / (v / (new_mid + kEpsilon) + kEpsilon)) * v;
      magnitude_mid_sum += v;
    }

    difference_in_sum += std::fabs(ml - mr);
    level_sum += ml + mr;

    if (sw.width) {
      const float sum = ml + mr;
      const float f = sum > 0.0f ? std::fabs(ml - mr) / sum : 0.0f;
      float z = std::min(width * f, 1.0f);
      if (width > 1.0f) {
        const float inverse_width = width >= 0.01f ? 1.0f / width : 34.0f;
        z = z * ((1.0f - z) + (1.0f - (1.0f - f) * inverse_width));
      }
      const float mean = sum * 0.5f;
      const float louder = mean * (1.0f + z);
      const float quieter = mean * (1.0f - z);
      const bool left_louder = ml >= mr;
      const float left_gain = (left_louder ? louder : quieter) / (ml + kEpsilon);
      const float right_gain = (left_louder ? quieter : louder) / (mr + kEpsilon);
      lr *= left_gain;
      li *= left_gain;
      rr *= right_gain;
      ri *= right_gain;
    }

    ml = std::sqrt(lr * lr + li * li);
    mr = std::sqrt(rr * rr + ri * ri);
    difference_out_sum += std::fabs(ml - mr);

    if (sw.shift) {
      const float sr = rr * shift_cos + ri * shift_sin;
      const float si = ri * shift_cos - rr * shift_sin;
      rr = sr;
      ri = si;
    }

    {
      const float mean = (ml + mr) * 0.5f;
      const float sr = (lr + rr) * 0.5f;
      const float si = (li + ri) * 0.5f;
      const float mid = std::sqrt(kEpsilon + sr * sr + si * si);
      spread_out_sum += (1.0f - mid / (kEpsilon + mean)) * mean;
      magnitude_out_sum += mean;
    }

    if (sw.mono_stereo) {
      const float common = std::min(ml, mr);
      float left_gain;
      float right_gain;
      if (mono_stereo > 0.0f) {
        // Remove m times the common magnitude: m = 1 keeps only the stereo part.
        left_gain = (ml - mono_stereo * common) / (kEpsilon + ml);
        right_gain = (mr - mono_stereo * common) / (kEpsilon + mr);
      } else {
        // Shrink what exceeds the common magnitude: m = -1 keeps only the mono part.
        left_gain = ((ml - common) * (1.0f + mono_stereo) + common) / (kEpsilon + ml);
        right_gain = ((mr - common) * (1.0f + mono_stereo) + common) / (kEpsilon + mr);
      }
      lr *= left_gain;
      li *= left_gain;
      rr *= right_gain;
      ri *= right_gain;
    }

    left[2 * k] = lr;
    left[2 * k + 1] = li;
    right[2 * k] = rr;
    right[2 * k + 1] = ri;
  }

  separation_sum = spread_mid_sum;
  magnitude_sum = magnitude_mid_sum;
  spread_in = magnitude_in_sum > 0.0f ? spread_in_sum / magnitude_in_sum : 0.0f;
  spread_out = magnitude_out_sum > 0.0f ? spread_out_sum / magnitude_out_sum : 0.0f;
  difference_in = level_sum > 0.0f ? difference_in_sum / level_sum : 0.0f;
  difference_out = level_sum > 0.0f ? difference_out_sum / level_sum : 0.0f;

  if (azimuth) push_histories();
}

void StereoImageStage::prepare(const BlockContext& context) {
  rate = context.rate;
  if (order != context.block_order) change_order(context.block_order);
}

void StereoImageStage::process(const BlockContext& context, StageIo& io) {
  prepare(context);
  ScratchPool& pool = *context.scratch_pool;
  float* block = io.block;
  float* before = nullptr;
  if (overshoot_) {
    before = pool.claim_ss("before");
    if (before) {
      std::copy(block, block + context.block_length, before);
      std::copy(block + kPlanarStride, block + kPlanarStride + context.block_length, before + kPlanarStride);
    }
  }
  search_scale = kSearchScale;
  process(block, io.channel_order);
  if (before == nullptr) return;
  SpectralOvershootLimiter& limiter = overshoot_limiter;
  limiter.rate = rate;
  if (order >= limiter.order) {
    float* result = pool.claim_ss("in_between_result (6)");
    if (result) {
      int no_edge = 0;
      limiter.process(&pool, io.spectrum_scratch, block, before, order, result, &no_edge, &no_edge, 1, 1,
                      context.overlap, context.overlap_end);
      const int length = 1 << order;
      std::copy(result, result + length, block);
      std::copy(result + kPlanarStride, result + kPlanarStride + length, block + kPlanarStride);
      pool.release_ss(result);
    }
  }
  pool.release_ss(before);
}

}  // namespace orvalis
