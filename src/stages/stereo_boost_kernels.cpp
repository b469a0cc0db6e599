/*
 * Widens the stereo image by rebuilding each sample from its bands, with the side part of every
 * band above band 0 scaled by a gain of its own. A detector per band normalises mid and side
 * levels by the mid envelope, runs a gain computer on each, and takes the ratio of the two gains
 * as the boost. Detector state carries over from sample to sample, and a copy taken where the
 * block's tail begins goes to `saved`. The plain loop and the SSE2 loop perform the same steps, so
 * a change to one has to be made in the other.
 */
#include "stages/stereo_boost_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvalis {

namespace {

// Lowest mid level the envelope follows, so that 1 / E stays finite.
constexpr float kBoostEnvelopeFloor = 0.0000001f;
// Detector levels are scaled so that the mid envelope sits at 16-bit full scale.
constexpr float kBoostFullScale = 32768.0f;

// One gain computer step: a reduction toward the level at which the input
// would sit at the reference, then a recovery toward 1 whose rate ramps up
// after each reduction.
inline void boost_gain_step(float level, float reference, float attack, float decay, float& gain, float& ramp) {
  // The reference is added to the level, so without recovery the gain would settle at reference /
  // (|level| + reference). A level of three times the reference gives x = 4 * reference at gain 1,
  // and with decay 0.1 the gain drops to 0.9 + 0.1 / 4 = 0.925 in this step, heading for 0.25.
  const float x = (std::fabs(level) + reference) * gain;
  if (x > reference) {
    gain = gain * ((1.0f - decay) + decay * reference * (1.0f / x));
    ramp = 0.0f;
  }
  // Recovery also runs in the sample that was just reduced, starting from a ramp of 4 * attack.
  // With attack 0.01 the ramp goes 0.04, 0.08 and so on, reaching 1 after 25 samples without a
  // reduction; the pull toward 1 is then 0.01 per sample.
  ramp = std::min(ramp + 4.0f * attack, 1.0f);
  gain = gain * (1.0f - ramp * attack) + ramp * attack;
}

}  // namespace

// Updates `state` in place, one sample at a time, so the samples must be taken in order. Band 0
// has no detector step: its samples go straight into the sums.
void run_stereo_boost_loop_plain(const StereoBoostLoop& loop, StereoBoostDetector* state,
                                 StereoBoostDetector* saved, float* left, float* right) {
  constexpr int kBands = StereoBoostLoop::kBands;
  const int n = loop.n;
  const int overlap = loop.overlap;
  // The tail starting here is what the next block's head is crossfaded with. With n = 1024 and
  // overlap = 256, sample 768 is the save point, and head sample 0 pairs with previous sample 768.
  // With overlap 0 the save point is n, which the loop never reaches, so `saved` stays as it was.
  const int save_at = n - overlap;
  for (int i = 0; i < n; ++i) {
    const bool in_head = i < overlap;
    // soft_inverse is read only from index `overlap` on; the head is evened out by the crossfade
    // instead.
    const float w = in_head ? 1.0f : loop.soft_inverse[i];
    float left_sum = 0.0f;
    float right_sum = 0.0f;
    left_sum += loop.current[0][2 * i];
    right_sum += loop.current[0][2 * i + 1];
    for (int band = 1; band < kBands; ++band) {
      const float l = loop.current[band][2 * i];
      const float r = loop.current[band][2 * i + 1];
      float ld = l;
      float rd = r;
      if (in_head) {
        const int j = n - overlap + i;
        ld = l * loop.crossfade[i] + loop.previous[band][2 * j] * loop.crossfade[j];
        rd = r * loop.crossfade[i] + loop.previous[band][2 * j + 1] * loop.crossfade[j];
      }
      const float a = loop.attack[band];
      const float d = loop.decay[band];
      StereoBoostDetector& detector = state[band];
      // The mean of the magnitudes, not the magnitude of the mean, so channels of opposite
      // polarity still register. It also means that the side level can never exceed the mid level
      // in magnitude.
      const float mid_level = (std::fabs(ld * w) + std::fabs(rd * w)) * 0.5f;
      const float side_level = (ld * w - rd * w) * 0.5f;
      // The output is built from the band's own samples; the crossfade and the weight w affect
      // only what the detector measures.
      const float mid = (l + r) * 0.5f;
      const float side = (l - r) * 0.5f;

      // The envelope jumps up to a louder level at once and falls by the factor 1 - a per sample:
      // with a = 0.01, an envelope of 1000 becomes 2000 at level 2000, but 990 at level 200.
      detector.mid_envelope = std::max(detector.mid_envelope * (1.0f - a), std::max(mid_level, kBoostEnvelopeFloor));
      const float scale = kBoostFullScale * (1.0f / detector.mid_envelope);
      boost_gain_step(mid_level * scale * loop.strength, loop.reference[band], a, d, detector.mid_gain,
                  detector.mid_ramp);
      // The side level uses the mid's scale, so its gain reflects how strong the side is relative
      // to the mid, whatever the loudness.
      boost_gain_step(side_level * scale * loop.strength, loop.reference[band], a, d, detector.side_gain,
                  detector.side_ramp);

      // A side weaker than the mid is reduced less, which makes the ratio exceed 1. With strength
      // 1, reference 8192, a mid at 32768 and a side at 8192, the gains head for 0.2 and 0.5 if
      // recovery is ignored, a boost of 2.5.
      float gain = detector.side_gain * (1.0f / detector.mid_gain);
      // A negative maximum means no cap. The multiplier comes after the cap, so a cap of 2 with a
      // multiplier of 1.5 can still yield 3.
      if (loop.max_amplification >= 0.0f) gain = std::min(gain, loop.max_amplification);
      gain *= loop.multiplier;
      float boosted = gain * side;
      if (loop.never_below_original && std::fabs(boosted) < std::fabs(side)) boosted = side;
      left_sum += mid + boosted;
      right_sum += mid - boosted;
    }
    left[i] = left_sum;
    right[i] = right_sum;
    // The copy is taken after this sample's update, so it already includes sample save_at.
    if (i == save_at) std::copy(state, state + kBands, saved);
  }
}

#if defined(__SSE2__)

namespace {

// std::max(a, b) is (a < b ? b : a), which is maxps(b, a); std::min(a, b) is
// (b < a ? b : a), which is minps(b, a): the same lane for NaN and signed zeros.
inline __m128 boost_max4(__m128 a, __m128 b) { return _mm_max_ps(b, a); }
inline __m128 boost_min4(__m128 a, __m128 b) { return _mm_min_ps(b, a); }
inline __m128 boost_select4(__m128 mask, __m128 if_set, __m128 otherwise) {
  return _mm_or_ps(_mm_and_ps(mask, if_set), _mm_andnot_ps(mask, otherwise));
}

// boost_gain_step() lane by lane.
inline void boost_gain_step4(__m128 level, __m128 reference, __m128 attack, __m128 attack4, __m128 decay,
                         __m128 abs_mask, __m128& gain, __m128& ramp) {
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 x = _mm_mul_ps(_mm_add_ps(_mm_and_ps(level, abs_mask), reference), gain);
  const __m128 reduce = _mm_cmpgt_ps(x, reference);
  // The quotient is computed in every lane, also where no reduction applies; the select then
  // discards it there. The factors are grouped as in the scalar step, to keep the rounding alike.
  const __m128 reduced = _mm_mul_ps(
      gain, _mm_add_ps(_mm_sub_ps(one, decay), _mm_mul_ps(_mm_mul_ps(decay, reference), _mm_div_ps(one, x))));
  gain = boost_select4(reduce, reduced, gain);
  // Clears the ramp only in the lanes that were reduced, before the common increment.
  ramp = _mm_andnot_ps(reduce, ramp);
  ramp = boost_min4(_mm_add_ps(ramp, attack4), one);
  gain = _mm_add_ps(_mm_mul_ps(gain, _mm_sub_ps(one, _mm_mul_ps(ramp, attack))), _mm_mul_ps(ramp, attack));
}

// Lane b - 1 holds band b.
inline __m128 boost_lanes(const float* per_band) { return _mm_loadu_ps(per_band + 1); }

}  // namespace

// Handles bands 1 to 4 as the four lanes of one vector, which ties this version to that band
// count. The detectors live in registers during the loop, so `state` keeps its values from the
// block's start until the final store.
void run_stereo_boost_loop(const StereoBoostLoop& loop, StereoBoostDetector* state, StereoBoostDetector* saved,
                           float* left, float* right) {
  constexpr int kBands = StereoBoostLoop::kBands;
  const int n = loop.n;
  const int overlap = loop.overlap;
  const int save_at = n - overlap;
  const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 reference = boost_lanes(loop.reference);
  const __m128 attack = boost_lanes(loop.attack);
  const __m128 decay = boost_lanes(loop.decay);
  const __m128 attack4 = _mm_mul_ps(_mm_set1_ps(4.0f), attack);
  const __m128 keep = _mm_sub_ps(one, attack);
  const __m128 floor = _mm_set1_ps(kBoostEnvelopeFloor);
  const __m128 full_scale = _mm_set1_ps(kBoostFullScale);
  const __m128 strength = _mm_set1_ps(loop.strength);
  const bool capped = loop.max_amplification >= 0.0f;
  const __m128 max_amplification = _mm_set1_ps(loop.max_amplification);
  const __m128 multiplier = _mm_set1_ps(loop.multiplier);
  const bool never_below_original = loop.never_below_original;

  alignas(16) float lane[5][4];
  // The row order matters: store_state() rebuilds each detector by position from the same five
  // rows.
  for (int b = 1; b < kBands; ++b) {
    lane[0][b - 1] = state[b].mid_envelope;
    lane[1][b - 1] = state[b].mid_gain;
    lane[2][b - 1] = state[b].side_gain;
    lane[3][b - 1] = state[b].mid_ramp;
    lane[4][b - 1] = state[b].side_ramp;
  }
  __m128 envelope = _mm_load_ps(lane[0]);
  __m128 mid_gain = _mm_load_ps(lane[1]);
  __m128 side_gain = _mm_load_ps(lane[2]);
  __m128 mid_ramp = _mm_load_ps(lane[3]);
  __m128 side_ramp = _mm_load_ps(lane[4]);
  // Captures by reference, so each call writes the detectors as they stand at that moment: once at
  // the save point and once after the loop.
  const auto store_state = [&](StereoBoostDetector* to) {
    _mm_store_ps(lane[0], envelope);
    _mm_store_ps(lane[1], mid_gain);
    _mm_store_ps(lane[2], side_gain);
    _mm_store_ps(lane[3], mid_ramp);
    _mm_store_ps(lane[4], side_ramp);
    // Band 0 has no lane, so its entry is copied over unchanged.
    to[0] = state[0];
    for (int b = 1; b < kBands; ++b) {
      to[b] = StereoBoostDetector{lane[0][b - 1], lane[1][b - 1], lane[2][b - 1], lane[3][b - 1], lane[4][b - 1]};
    }
  };

  const float* const* c = loop.current;
  const float* const* p = loop.previous;
  for (int i = 0; i < n; ++i) {
    const __m128 l = _mm_setr_ps(c[1][2 * i], c[2][2 * i], c[3][2 * i], c[4][2 * i]);
    const __m128 r = _mm_setr_ps(c[1][2 * i + 1], c[2][2 * i + 1], c[3][2 * i + 1], c[4][2 * i + 1]);
    __m128 ld = l;
    __m128 rd = r;
    __m128 w = one;
    if (i < overlap) {
      const int j = n - overlap + i;
      const __m128 fade_in = _mm_set1_ps(loop.crossfade[i]);
      const __m128 fade_out = _mm_set1_ps(loop.crossfade[j]);
      const __m128 pl = _mm_setr_ps(p[1][2 * j], p[2][2 * j], p[3][2 * j], p[4][2 * j]);
      const __m128 pr = _mm_setr_ps(p[1][2 * j + 1], p[2][2 * j + 1], p[3][2 * j + 1], p[4][2 * j + 1]);
      ld = _mm_add_ps(_mm_mul_ps(l, fade_in), _mm_mul_ps(pl, fade_out));
      rd = _mm_add_ps(_mm_mul_ps(r, fade_in), _mm_mul_ps(pr, fade_out));
    } else {
      w = _mm_set1_ps(loop.soft_inverse[i]);
    }
    const __m128 lw = _mm_mul_ps(ld, w);
    const __m128 rw = _mm_mul_ps(rd, w);
    const __m128 mid_level = _mm_mul_ps(_mm_add_ps(_mm_and_ps(lw, abs_mask), _mm_and_ps(rw, abs_mask)), half);
    const __m128 side_level = _mm_mul_ps(_mm_sub_ps(lw, rw), half);
    const __m128 mid = _mm_mul_ps(_mm_add_ps(l, r), half);
    const __m128 side = _mm_mul_ps(_mm_sub_ps(l, r), half);

    envelope = boost_max4(_mm_mul_ps(envelope, keep), boost_max4(mid_level, floor));
    // The envelope is at least the floor, so the scale stays finite, at most about 3.3e11.
    const __m128 scale = _mm_mul_ps(full_scale, _mm_div_ps(one, envelope));
    boost_gain_step4(_mm_mul_ps(_mm_mul_ps(mid_level, scale), strength), reference, attack, attack4, decay, abs_mask,
                 mid_gain, mid_ramp);
    boost_gain_step4(_mm_mul_ps(_mm_mul_ps(side_level, scale), strength), reference, attack, attack4, decay, abs_mask,
                 side_gain, side_ramp);

    __m128 gain = _mm_mul_ps(side_gain, _mm_div_ps(one, mid_gain));
    if (capped) gain = boost_min4(gain, max_amplification);
    gain = _mm_mul_ps(gain, multiplier);
    __m128 boosted = _mm_mul_ps(gain, side);
    if (never_below_original) {
      boosted = boost_select4(_mm_cmplt_ps(_mm_and_ps(boosted, abs_mask), _mm_and_ps(side, abs_mask)), side, boosted);
    }
    alignas(16) float to_left[4];
    alignas(16) float to_right[4];
    _mm_store_ps(to_left, _mm_add_ps(mid, boosted));
    _mm_store_ps(to_right, _mm_sub_ps(mid, boosted));
    // The bands summed in their order, as the plain loop adds them.
    float left_sum = 0.0f;
    float right_sum = 0.0f;
    left_sum += c[0][2 * i];
    right_sum += c[0][2 * i + 1];
    for (int b = 0; b < 4; ++b) {
      left_sum += to_left[b];
      right_sum += to_right[b];
    }
    left[i] = left_sum;
    right[i] = right_sum;
    if (i == save_at) store_state(saved);
  }
  // The registers go back to `state` only here; without this store the next block would start from
  // old detectors.
  store_state(state);
}

#else

// Without SSE2 the same entry point forwards to the plain loop, so callers need no switch of their
// own.
void run_stereo_boost_loop(const StereoBoostLoop& loop, StereoBoostDetector* state, StereoBoostDetector* saved,
                           float* left, float* right) {
  run_stereo_boost_loop_plain(loop, state, saved, left, right);
}

#endif

}  // namespace orvalis
