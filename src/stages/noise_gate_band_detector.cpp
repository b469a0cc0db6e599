/*
 * Estimates, for each band and channel, what the gate takes away: the band signal times a gain
 * that falls while the signal exceeds the band level and climbs back towards 1 otherwise. A loud
 * band thus ends with a small estimate, a quiet one with nearly its whole signal. run() is the
 * entry; with SSE2 it handles two bands per pass, else it hands over to run_plain(), the scalar
 * form of the same steps. Both begin from the saved state, save again where the overlap tail
 * starts, and leave the end-of-block values in the working arrays for restart_saved_state().
 * Changes to the arithmetic belong in both.
 */
#include "stages/noise_gate_band_detector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvalis {

namespace {

// A clip position at or above this never clips (band 1's default is exactly 20).
constexpr float kNoClipPosition = 20.0f;
// The clip limit follows the block window only partly: lim = T f (0.8 F + 0.2).
constexpr float kClipWindowShare = 0.8f;
constexpr float kClipFloorShare = 0.2f;
// The recovery ramp grows four times as fast as the recovery itself.
constexpr float kRampRateFactor = 4.0f;

}  // namespace

NoiseGateBandDetector::NoiseGateBandDetector() { reset(); }

// A gain of 1 puts the whole band signal into the estimate, so the gate starts closed and opens as
// the first loud samples pull the gain down.
void NoiseGateBandDetector::reset() {
  for (int slot = 0; slot < kSlots; ++slot) {
    for (int channel = 0; channel < kChannels; ++channel) {
      gain[slot][channel] = 1.0f;
      ramp[slot][channel] = 1.0f;
      saved_gain[slot][channel] = 1.0f;
      saved_ramp[slot][channel] = 1.0f;
    }
  }
}

// The state saved inside the last block belongs to the old geometry, so the next block carries on
// from the end-of-block gain instead. A ramp of 0 makes its recovery start slowly.
void NoiseGateBandDetector::restart_saved_state() {
  for (int slot = 0; slot < kSlots; ++slot) {
    for (int channel = 0; channel < kChannels; ++channel) {
      saved_gain[slot][channel] = gain[slot][channel];
      saved_ramp[slot][channel] = 0.0f;
    }
  }
}

void NoiseGateBandDetector::run_plain(const Block& block, const NoiseGateSettings& settings) {
  // The next block repeats this block's overlap tail, so work resumes from the state saved at the
  // start of that tail and not from the end-of-block gain.
  std::memcpy(gain, saved_gain, sizeof(gain));
  std::memcpy(ramp, saved_ramp, sizeof(ramp));

  const int n = block.length;
  // Held within 0 .. n so that n - overlap + j below stays a valid index.
  const int overlap = std::clamp(block.overlap, 0, n);
  // With no overlap this is N: the state is never saved and every block starts
  // again from the last saved state.
  const int save_at = n - overlap;
  const float* wa = block.block_window;
  const float* wx = block.crossfade;
  const bool clip_switch = settings.clip_on != 0;
  const float bias = settings.level_bias;

  for (int slot = 1; slot < kSlots; ++slot) {
    const int band_offset = (slot - 1) * block.band_stride_floats;
    const float* x_pairs = block.current + band_offset;
    const float* previous_pairs = block.previous + band_offset;
    float* out_pairs = block.estimates + band_offset;
    const float level = block.band_level[slot];
    const float recovery = settings.recovery_speed[slot];
    const float ramp_step = kRampRateFactor * recovery;
    const float reduction = settings.reduction_speed[slot];
    const float clip_position = settings.clip_position[slot];
    const bool clips = clip_switch && clip_position < kNoClipPosition;

    for (int channel = 0; channel < kChannels; ++channel) {
      float g = gain[slot][channel];
      float h = ramp[slot][channel];
      for (int j = 0; j < n; ++j) {
        const float x = x_pairs[2 * j + channel];
        float detected;
        float weight;
        // For n = 8 and overlap = 2, samples 0 and 1 are paired with samples 6 and 7 of the
        // previous block. Past the head the window stays in the signal, and the level is scaled by
        // wx[j] instead.
        if (j < overlap) {
          // The unweighted signal of the overlap head: this block and the
          // previous block's samples of the same instant, cross-faded.
          detected = x * wx[j] + previous_pairs[2 * (n - overlap + j) + channel] * wx[n - overlap + j];
          weight = 1.0f;
        } else {
          detected = x;
          weight = wx[j];
        }
        const float limit = level * weight;
        const float envelope = (std::fabs(detected) + bias * level * weight) * g;
        if (envelope > limit) {
          // Goes the share `reduction` of the way to the gain that would bring the envelope down
          // to the limit. Level 10, weight 1, bias 0.1, signal 40 and g = 1 give an envelope of
          // 41; with a reduction of 0.5, g becomes 0.5 + 0.5 * 10 / 41 = 0.62. For a limit of 0 or
          // more the envelope is above 0 here, so the division is defined.
          g = g * ((1.0f - reduction) + reduction * (limit / envelope));
          h = 0.0f;
        }
        // The ramp grows before it is used, and a reduction has just set it to 0, so recovery is
        // slowest right after a loud sample. With a recovery of 0.001 the ramp gains 0.004 per
        // sample and is full after about 250; from then on g closes 0.1 % of its distance to 1 per
        // sample.
        h = std::min(h + ramp_step, 1.0f);
        g = g * (1.0f - h * recovery) + h * recovery;

        // Uses x, not the cross-faded value, because the estimate is later taken off a block that
        // still carries the window.
        float estimate = x * g;
        if (clips) {
          // Level 10, position 2 and F = 0.5 give 20 * 0.6 = 12, so an estimate of -15 becomes
          // -12.
          const float clip_limit = level * clip_position * (kClipWindowShare * wa[j] + kClipFloorShare);
          if (std::fabs(estimate) > clip_limit) estimate = std::copysign(clip_limit, estimate);
        }
        out_pairs[2 * j + channel] = estimate;
        if (j == save_at) {
          saved_gain[slot][channel] = g;
          saved_ramp[slot][channel] = h;
        }
      }
      gain[slot][channel] = g;
      ramp[slot][channel] = h;
    }
  }
}

#if defined(__SSE2__)

namespace {

// std::min(a, b) is (b < a ? b : a), which is minps(b, a): the same lane for
// NaN and signed zeros.
inline __m128 gate_min4(__m128 a, __m128 b) { return _mm_min_ps(b, a); }
inline __m128 gate_select4(__m128 mask, __m128 if_set, __m128 otherwise) {
  return _mm_or_ps(_mm_and_ps(mask, if_set), _mm_andnot_ps(mask, otherwise));
}
// Lanes (first left, first right, second left, second right) from two pairs.
inline __m128 gate_pairs4(const float* first, const float* second) {
  const __m128 low = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(first)));
  return _mm_loadh_pi(low, reinterpret_cast<const __m64*>(second));
}

}  // namespace

// Two bands at once, their two channels each as the four lanes of one vector;
// every lane goes through the operations of run_plain() in the same order, the
// conditional steps as selections, so the bytes are the same.
void NoiseGateBandDetector::run(const Block& block, const NoiseGateSettings& settings) {
  std::memcpy(gain, saved_gain, sizeof(gain));
  std::memcpy(ramp, saved_ramp, sizeof(ramp));

  const int n = block.length;
  const int overlap = std::clamp(block.overlap, 0, n);
  const int save_at = n - overlap;
  const float* wa = block.block_window;
  const float* wx = block.crossfade;
  const bool clip_switch = settings.clip_on != 0;
  const float bias = settings.level_bias;
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 sign_mask = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u)));

  for (int first = 1; first < kSlots; first += 2) {
    // An odd band left over runs in both halves; only the first is kept.
    const int second = std::min(first + 1, kSlots - 1);
    const bool both = second != first;
    const int slot_of_lane[4] = {first, first, second, second};
    alignas(16) float level[4], recovery[4], ramp_step[4], reduction[4], bias_level[4], clip_level[4];
    alignas(16) std::uint32_t clip_lane[4];
    alignas(16) float g_lanes[4], h_lanes[4];
    bool any_clips = false;
    for (int lane = 0; lane < 4; ++lane) {
      const int slot = slot_of_lane[lane];
      level[lane] = block.band_level[slot];
      recovery[lane] = settings.recovery_speed[slot];
      ramp_step[lane] = kRampRateFactor * recovery[lane];
      reduction[lane] = settings.reduction_speed[slot];
      // Products that stay the same over the block are made once, grouped as run_plain() evaluates
      // them from left to right, since another grouping could round differently.
      bias_level[lane] = bias * level[lane];
      const float clip_position = settings.clip_position[slot];
      clip_level[lane] = level[lane] * clip_position;
      const bool clips = clip_switch && clip_position < kNoClipPosition;
      clip_lane[lane] = clips ? 0xffffffffu : 0u;
      any_clips = any_clips || clips;
      g_lanes[lane] = gain[slot][lane & 1];
      h_lanes[lane] = ramp[slot][lane & 1];
    }
    const __m128 level4 = _mm_load_ps(level);
    const __m128 recovery4 = _mm_load_ps(recovery);
    const __m128 ramp_step4 = _mm_load_ps(ramp_step);
    const __m128 reduction4 = _mm_load_ps(reduction);
    const __m128 keep4 = _mm_sub_ps(one, reduction4);
    const __m128 bias_level4 = _mm_load_ps(bias_level);
    const __m128 clip_level4 = _mm_load_ps(clip_level);
    const __m128 clips4 = _mm_load_ps(reinterpret_cast<const float*>(clip_lane));
    __m128 g = _mm_load_ps(g_lanes);
    __m128 h = _mm_load_ps(h_lanes);

    const std::ptrdiff_t first_offset = static_cast<std::ptrdiff_t>(first - 1) * block.band_stride_floats;
    const std::ptrdiff_t second_offset = static_cast<std::ptrdiff_t>(second - 1) * block.band_stride_floats;
    const float* x_first = block.current + first_offset;
    const float* x_second = block.current + second_offset;
    const float* previous_first = block.previous + first_offset;
    const float* previous_second = block.previous + second_offset;
    float* out_first = block.estimates + first_offset;
    float* out_second = block.estimates + second_offset;
    // Captures g and h by reference, so each call stores the values of that moment: at save_at
    // into the saved state, after the loop into the working state.
    const auto store_lanes = [&](float (*to_gain)[kChannels], float (*to_ramp)[kChannels]) {
      _mm_store_ps(g_lanes, g);
      _mm_store_ps(h_lanes, h);
      for (int lane = 0; lane < (both ? 4 : 2); ++lane) {
        to_gain[slot_of_lane[lane]][lane & 1] = g_lanes[lane];
        to_ramp[slot_of_lane[lane]][lane & 1] = h_lanes[lane];
      }
    };

    for (int j = 0; j < n; ++j) {
      const __m128 x = gate_pairs4(x_first + 2 * j, x_second + 2 * j);
      __m128 detected;
      __m128 weight;
      if (j < overlap) {
        const int t = n - overlap + j;
        const __m128 before = gate_pairs4(previous_first + 2 * t, previous_second + 2 * t);
        detected = _mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(wx[j])), _mm_mul_ps(before, _mm_set1_ps(wx[t])));
        weight = one;
      } else {
        detected = x;
        weight = _mm_set1_ps(wx[j]);
      }
      const __m128 limit = _mm_mul_ps(level4, weight);
      const __m128 envelope =
          _mm_mul_ps(_mm_add_ps(_mm_and_ps(detected, abs_mask), _mm_mul_ps(bias_level4, weight)), g);
      const __m128 reduce = _mm_cmpgt_ps(envelope, limit);
      // Worked out for all four lanes, even where limit and envelope are both 0 and the division
      // gives NaN; the selection below drops the lanes that are not reducing.
      const __m128 reduced =
          _mm_mul_ps(g, _mm_add_ps(keep4, _mm_mul_ps(reduction4, _mm_div_ps(limit, envelope))));
      g = gate_select4(reduce, reduced, g);
      h = _mm_andnot_ps(reduce, h);
      h = gate_min4(_mm_add_ps(h, ramp_step4), one);
      g = _mm_add_ps(_mm_mul_ps(g, _mm_sub_ps(one, _mm_mul_ps(h, recovery4))), _mm_mul_ps(h, recovery4));

      __m128 estimate = _mm_mul_ps(x, g);
      if (any_clips) {
        const __m128 clip_limit =
            _mm_mul_ps(clip_level4, _mm_set1_ps(kClipWindowShare * wa[j] + kClipFloorShare));
        // any_clips is set when either band of the pair clips, so clips4 is needed to leave the
        // other band's lanes unchanged.
        const __m128 over = _mm_and_ps(clips4, _mm_cmpgt_ps(_mm_and_ps(estimate, abs_mask), clip_limit));
        // The magnitude of the limit with the sign bit of the estimate, as std::copysign() gives
        // it.
        const __m128 held = _mm_or_ps(_mm_and_ps(clip_limit, abs_mask), _mm_and_ps(estimate, sign_mask));
        estimate = gate_select4(over, held, estimate);
      }
      _mm_storel_pi(reinterpret_cast<__m64*>(out_first + 2 * j), estimate);
      if (both) _mm_storeh_pi(reinterpret_cast<__m64*>(out_second + 2 * j), estimate);
      if (j == save_at) store_lanes(saved_gain, saved_ramp);
    }
    store_lanes(gain, ramp);
  }
}

#else

// Without SSE2 the scalar form does the whole work.
void NoiseGateBandDetector::run(const Block& block, const NoiseGateSettings& settings) { run_plain(block, settings); }

#endif

}  // namespace orvalis
