// The band gain computer's loops over four (band, channel) tracks at once, in
// the four lanes of packed registers; internal to the band gain computer.
#pragma once

#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "dynamics/band_gain_kernels.h"
#include "dynamics/band_processor.h"

namespace orvalis {
namespace band_gain_kernels {

// ---- Four tracks side by side ----
//
// Four (band, channel) tracks of one variant run in the four lanes of packed
// registers: every lane performs exactly the operations its track performs
// alone (the branches of the gain movement become selections between both
// outcomes), and the packed minimum, maximum and reciprocal estimate choose and
// round lane by lane as their scalar forms do. The tracks' samples are read and
// written four at a time through 4 x 4 transposes.

inline __m128 pick(__m128 mask, __m128 when_set, __m128 otherwise) {
  // The blend works on bits, so each lane of `mask` has to be all ones or all zeros, as the packed
  // comparisons return; any other pattern would mix the bits of both values.
  return _mm_or_ps(_mm_and_ps(mask, when_set), _mm_andnot_ps(mask, otherwise));
}

// Entries at[k][0] and at[k][1] of each lane k (adjacent floats, one 8-byte
// load per lane): `low` gets the first of each pair, `high` the second.
[[gnu::always_inline]] inline void lane_pairs(const float* const* at, __m128& low, __m128& high) {
  // An 8-byte load takes exactly the two floats needed and nothing behind them. The first unpack
  // gives (a0, b0, a1, b1) for lanes 0 and 1, the second the same for lanes 2 and 3; joining their
  // lower halves yields the four first entries, joining their upper halves the four second ones.
  const __m128 p0 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[0])));
  const __m128 p1 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[1])));
  const __m128 p2 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[2])));
  const __m128 p3 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[3])));
  const __m128 q01 = _mm_unpacklo_ps(p0, p1);
  const __m128 q23 = _mm_unpacklo_ps(p2, p3);
  low = _mm_movelh_ps(q01, q23);
  high = _mm_movehl_ps(q23, q01);
}

// The values of four Laws turned into lanes. The curve tables stay pointers because each lane
// reads its own table at its own index. `plain_top` keeps entry 128 of each plain table, the gain
// at or below the lower knee edge, so that this case needs no lookup per sample.
struct LaneLaw {
  const float* plain[4];
  const float* knee[4];
  __m128 knee_low, knee_high, threshold_128, knee_scale, inverse_gate, hold_step, feedback, inertia, shape_speed,
      shape_to_0db, plain_top;
};

struct LaneMover {
  const float* attack[4];
  const float* release[4];
  __m128 release_step;
  __m128 spring_step;
};

// The scalar field `field` of the four laws as one packed value.
#define ORVALIS_LANES_OF(array, field) _mm_setr_ps(array[0].field, array[1].field, array[2].field, array[3].field)

inline LaneLaw make_lane_law(const Law* law) {
  LaneLaw out;
  for (int k = 0; k < 4; ++k) {
    out.plain[k] = law[k].plain;
    out.knee[k] = law[k].knee;
  }
  out.knee_low = ORVALIS_LANES_OF(law, knee_low);
  out.knee_high = ORVALIS_LANES_OF(law, knee_high);
  out.threshold_128 = ORVALIS_LANES_OF(law, threshold_128);
  out.knee_scale = ORVALIS_LANES_OF(law, knee_scale);
  out.inverse_gate = ORVALIS_LANES_OF(law, inverse_gate);
  out.hold_step = ORVALIS_LANES_OF(law, hold_step);
  out.feedback = ORVALIS_LANES_OF(law, feedback);
  out.inertia = ORVALIS_LANES_OF(law, inertia);
  out.shape_speed = ORVALIS_LANES_OF(law, shape_speed);
  out.shape_to_0db = ORVALIS_LANES_OF(law, shape_to_0db);
  out.plain_top = _mm_setr_ps(law[0].plain[128], law[1].plain[128], law[2].plain[128], law[3].plain[128]);
  return out;
}

// static_gain() lane by lane.
[[gnu::always_inline]] inline __m128 static_gain_lanes(const LaneLaw& law, __m128 level) {
  const __m128 upper = _mm_cmpge_ps(level, law.knee_high);
  const __m128 inside = _mm_cmpgt_ps(level, law.knee_low);
  // Both positions are computed for every lane and the mask keeps one. With an upper knee edge of
  // 4 the scale is 32, so a level of 2.52 inside the knee lands at 80.64: index 80, fraction 0.64,
  // and the result is 0.36 of entry 80 plus 0.64 of entry 81.
  __m128 t = pick(upper, _mm_mul_ps(law.threshold_128, _mm_rcp_ps(level)), _mm_mul_ps(level, law.knee_scale));
  // The comparison is false for negative values and for NaN, so the mask turns both into 0 before
  // the conversion to an index. Lanes below the knee pass through here too, so their index has to
  // be valid even though their value is dropped at the end.
  t = _mm_and_ps(_mm_cmpgt_ps(t, _mm_setzero_ps()), t);
  // A position of exactly 128 reads entries 128 and 129, the second with weight 0, so both tables
  // need a readable entry 129.
  t = _mm_min_ps(t, _mm_set1_ps(128.0f));
  const __m128i index = _mm_cvttps_epi32(t);
  const __m128 f = _mm_sub_ps(t, _mm_cvtepi32_ps(index));
  alignas(16) std::int32_t at[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
  // Bit k is the sign bit of lane k's mask, so the loop picks the plain or the knee table for each
  // lane separately.
  const int bits = _mm_movemask_ps(upper);
  const float* table[4];
  for (int k = 0; k < 4; ++k) table[k] = ((bits >> k) & 1) ? law.plain[k] + at[k] : law.knee[k] + at[k];
  __m128 low, high;
  lane_pairs(table, low, high);
  const __m128 value = _mm_add_ps(_mm_mul_ps(low, _mm_sub_ps(_mm_set1_ps(1.0f), f)), _mm_mul_ps(high, f));
  // A lane in neither range takes the constant gain. The two masks can simply be joined, because
  // `upper` has already chosen the position and the table, which gives the same precedence as the
  // scalar if-chain.
  return pick(_mm_or_ps(upper, inside), value, law.plain_top);
}

// shape_at() lane by lane, each lane with its own table.
[[gnu::always_inline]] inline __m128 shape_at_lanes(const float* const* tables, __m128 r) {
  // A ratio of 1 lands on entry 64, where the built curve begins, and 1.5 lands on entry 96.
  // Ratios below 1 fall into the constant lead entries, which blend into the curve's first entry
  // just below 1.
  __m128 t = _mm_mul_ps(_mm_set1_ps(64.0f), r);
  t = _mm_and_ps(_mm_cmpgt_ps(t, _mm_setzero_ps()), t);
  t = _mm_min_ps(t, _mm_set1_ps(639.0f));
  __m128i index = _mm_cvttps_epi32(t);
  const __m128i top = _mm_set1_epi32(638);
  // At position 639 the index is pulled back to 638 and the fraction becomes 1, which yields entry
  // 639 without reading entry 640. The limit is built from a comparison and a selection because
  // SSE2 has no packed minimum for signed 32-bit integers.
  const __m128i over = _mm_cmpgt_epi32(index, top);
  index = _mm_or_si128(_mm_and_si128(over, top), _mm_andnot_si128(over, index));
  const __m128 f = _mm_sub_ps(t, _mm_cvtepi32_ps(index));
  alignas(16) std::int32_t at[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
  const float* entry[4] = {tables[0] + at[0], tables[1] + at[1], tables[2] + at[2], tables[3] + at[3]};
  __m128 low, high;
  lane_pairs(entry, low, high);
  return _mm_add_ps(low, _mm_mul_ps(_mm_sub_ps(high, low), f));
}

// move_gain() lane by lane.
template <Mix A, Mix B, bool Shaped>
[[gnu::always_inline]] inline void move_gain_lanes(const LaneLaw& law, const LaneMover& mv, __m128& g, __m128& z,
                                                   __m128& w, __m128 lv, __m128 pk) {
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 zero = _mm_setzero_ps();
  // The operand order matters: the packed maximum returns its second operand when either is NaN.
  // So a NaN in `lv` stays, while a NaN in `pk` becomes 1, as with max_of() in move_gain().
  __m128 release_level = _mm_max_ps(one, lv);
  __m128 attack_level = _mm_max_ps(pk, one);
  if constexpr (A != Mix::none) {
    __m128 m;
    if constexpr (A == Mix::part) {
      m = _mm_add_ps(_mm_mul_ps(law.feedback, g), _mm_sub_ps(one, law.feedback));
    } else {
      m = _mm_mul_ps(law.feedback, g);
    }
    release_level = _mm_mul_ps(release_level, m);
    attack_level = _mm_mul_ps(attack_level, m);
  }
  const __m128 va = static_gain_lanes(law, attack_level);
  // Both outcomes are worked out from the gain as it was before this sample, and this mask decides
  // later which one a lane keeps. `g`, `w` and `z` must therefore stay untouched until the
  // selections below.
  const __m128 attack = _mm_cmplt_ps(va, g);
  const __m128 attacked = _mm_mul_ps(g, shape_at_lanes(mv.attack, _mm_mul_ps(g, _mm_rcp_ps(va))));
  if constexpr (B != Mix::full) {
    const __m128 vr = static_gain_lanes(law, release_level);
    // Removing the attacking lanes reproduces the scalar else-branch, so a lane never attacks and
    // releases on the same sample.
    const __m128 release = _mm_andnot_ps(attack, _mm_cmpgt_ps(vr, g));
    // The gate factor enters the step squared. With `inverse_gate` at 4 and a level of 0.125, q is
    // 0.5 and the shaped step shrinks to a quarter; from a level of 0.25 up it has no effect.
    const __m128 q = _mm_min_ps(_mm_mul_ps(lv, law.inverse_gate), one);
    const __m128 inert = _mm_add_ps(one, _mm_mul_ps(law.inertia, w));
    __m128 d;
    if constexpr (Shaped) {
      const __m128 a = law.shape_speed;
      const __m128 b = law.shape_to_0db;
      // `b` moves the reference of the release from the curve to full gain. At 0 the ratio is
      // about vr / g, the distance to the static gain, as in the flat instance; at 1 it is about 1
      // / g, the distance to a gain of 1.
      const __m128 rs = _mm_rcp_ps(_mm_mul_ps(g, _mm_add_ps(b, _mm_mul_ps(_mm_sub_ps(one, b), _mm_rcp_ps(vr)))));
      const __m128 shaped =
          _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(shape_at_lanes(mv.release, rs), inert), q), q), a);
      // `a` blends a constant step with the table-driven one. The gate and the inertia act on the
      // table-driven part alone, while the hold ramp `z` scales both.
      d = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, a), mv.release_step), shaped), z);
    } else {
      d = _mm_mul_ps(
          _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(shape_at_lanes(mv.release, _mm_mul_ps(vr, _mm_rcp_ps(g))), inert), q), q),
          z);
    }
    // The cap at `vr` keeps a step from overshooting the static curve: from a gain of 0.5 with d =
    // 0.1 and vr = 0.52, the result is 0.52 and not 0.55.
    const __m128 released = _mm_min_ps(_mm_mul_ps(g, _mm_add_ps(one, d)), vr);
    w = pick(attack, zero, pick(release, _mm_add_ps(w, d), w));
    g = pick(attack, attacked, pick(release, released, g));
  } else {
    w = pick(attack, zero, w);
    g = pick(attack, attacked, g);
  }
  // An attack clears the ramp, and the hold step is added afterwards in the same sample. With a
  // hold step of 0.01 the next sample releases at 0.01 of its full step, and full speed returns
  // after about 100 samples without an attack.
  z = pick(attack, zero, z);
  // This recovery applies to attacking lanes as well. With the gass mix full it is the only thing
  // that raises the gain.
  if constexpr (B != Mix::none) g = _mm_min_ps(_mm_mul_ps(g, _mm_add_ps(one, mv.spring_step)), one);
  z = _mm_min_ps(_mm_add_ps(z, law.hold_step), one);
}

// Four consecutive samples from each lane's row at `i`, as four packed values
// of one sample each (and back).
inline void load_lanes(const float* const* rows, int i, __m128* out) {
  out[0] = _mm_loadu_ps(rows[0] + i);
  out[1] = _mm_loadu_ps(rows[1] + i);
  out[2] = _mm_loadu_ps(rows[2] + i);
  out[3] = _mm_loadu_ps(rows[3] + i);
  _MM_TRANSPOSE4_PS(out[0], out[1], out[2], out[3]);
}

inline void store_lanes(float* const* rows, int i, const __m128* in) {
  // The transpose works in place, so it runs on copies and leaves the caller's values as they
  // were.
  __m128 r0 = in[0], r1 = in[1], r2 = in[2], r3 = in[3];
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  _mm_storeu_ps(rows[0] + i, r0);
  _mm_storeu_ps(rows[1] + i, r1);
  _mm_storeu_ps(rows[2] + i, r2);
  _mm_storeu_ps(rows[3] + i, r3);
}

// One per-channel state value of the four tracks.
inline __m128 lanes_of_state(BandProcessor* const* p, const int* c, float (BandProcessor::*state)[BandProcessor::kChannels]) {
  // Each lane names its own processor and channel, so two lanes may be two channels of one band.
  return _mm_setr_ps((p[0]->*state)[c[0]], (p[1]->*state)[c[1]], (p[2]->*state)[c[2]], (p[3]->*state)[c[3]]);
}

template <class Field>
__m128 lanes_of(BandProcessor* const* p, Field field) {
  return _mm_setr_ps(field(*p[0]), field(*p[1]), field(*p[2]), field(*p[3]));
}

// before_main_pass() of four tracks: the backward smoothing lane by lane, the
// rest per track.
template <Mix A, Mix B, bool Ext, bool Shaped>
void before_main_pass_lanes(BandProcessor* const* p, const int* c) {
  // The length of the first track stands for all of them; compute_gain_lanes() turns down groups
  // whose sizes or overlaps differ.
  const int n = p[0]->size;
  float gp[4], g0[4];
  const float* pk[4];
  float* sp[4];
  // The previous fast gain has to be read before it is replaced, and the starting gain before the
  // main pass stores a new one. The fast-attack pass measures its bursts against these two values.
  for (int k = 0; k < 4; ++k) {
    gp[k] = p[k]->fast_gain_previous[c[k]];
    g0[k] = p[k]->gain_state[c[k]];
    p[k]->fast_gain_previous[c[k]] = p[k]->fast_gain_state[c[k]];
    pk[k] = p[k]->raw_peak + static_cast<std::size_t>(c[k]) * BandProcessor::kRow;
    sp[k] = p[k]->smoothed_raw_peak_limiter + static_cast<std::size_t>(c[k]) * BandProcessor::kRow;
  }
  // The exponent keeps the smoothing the same in time at other sample rates. A setting of 0.19 at
  // 88200 Hz gives 1 - 0.81^0.5 = 0.1 per sample, and two such samples leave 0.81 of the distance,
  // as one does at 44100 Hz.
  const __m128 alpha = lanes_of(p, [](const BandProcessor& q) {
    return 1.0f - std::pow(1.0f - q.settings->limiter_attack_distortion,
                           44100.0f / max_of(q.sample_rate, 1.0f));
  });
  const __m128 zero = _mm_setzero_ps();
  __m128 r = zero;
  // Walking back in fours reaches sample 0 only when the size is a multiple of four; a size of 6
  // would leave samples 0 and 1 unwritten. `r` carries over from one group of samples to the one
  // before it.
  for (int i0 = n - 4; i0 >= 0; i0 -= 4) {
    __m128 v[4];
    load_lanes(pk, i0, v);
    for (int t = 3; t >= 0; --t) {
      // With alpha at 0.25, a lone peak of 1 gives 0.75 one sample earlier and 0.5625 two samples
      // earlier. A higher raw peak replaces the smoothed value at once.
      r = _mm_max_ps(_mm_sub_ps(r, _mm_mul_ps(alpha, _mm_max_ps(_mm_sub_ps(r, v[t]), zero))), v[t]);
      v[t] = r;
    }
    store_lanes(sp, i0, v);
  }
  if constexpr (Ext) {
    // This fills band_gain and gain_track with the fast gain and the burst weight, which the main
    // pass of the `Ext` instances reads, so it has to finish first.
    for (int k = 0; k < 4; ++k) fast_attack_pass<A, B, Shaped>(*p[k], c[k], p[k]->arguments, gp[k], g0[k]);
  }
}

// One group of four tracks in the main pass: rows, law, constants and state.
struct MainLanes {
  const float* lv[4];
  const float* pk[4];
  const float* sp[4];
  float* x[4];
  float* fast[4];
  float* track[4];
  LaneLaw law;
  LaneMover mv;
  __m128 output_gain, lim, recovery, ratio;
  __m128 g, z, w, lp, meter, go;
  // The state as it stood at the split point. The running values go on to the end of the block,
  // but finish() hands only these copies to the next block. The limiter meter has no copy because
  // it covers the whole block.
  alignas(16) float saved_g[4];
  alignas(16) float saved_z[4];
  alignas(16) float saved_w[4];
  alignas(16) float saved_lp[4];
  alignas(16) float saved_go[4];

  void start(BandProcessor* const* p, const int* c) {
    Law scalar_law[4];
    for (int k = 0; k < 4; ++k) {
      const std::size_t at = static_cast<std::size_t>(c[k]) * BandProcessor::kRow;
      lv[k] = p[k]->smooth_peak + at;
      pk[k] = p[k]->raw_peak + at;
      sp[k] = p[k]->smoothed_raw_peak_limiter + at;
      x[k] = p[k]->signal + at;
      fast[k] = p[k]->row(p[k]->band_gain, c[k]);
      track[k] = p[k]->row(p[k]->gain_track, c[k]);
      scalar_law[k] = make_law(*p[k], p[k]->arguments);
      mv.attack[k] = p[k]->attack_shape;
      mv.release[k] = p[k]->release_shape;
    }
    law = make_lane_law(scalar_law);
    mv.release_step = lanes_of(p, [](const BandProcessor& q) { return q.arguments.release_step; });
    mv.spring_step = lanes_of(p, [](const BandProcessor& q) { return q.spring_step; });
    output_gain = lanes_of(p, [](const BandProcessor& q) { return q.arguments.output_gain; });
    // The limit is divided by the makeup gain, so a limit of 1 with a makeup gain of 2 becomes 0.5
    // here. The floor of 0.01 avoids a division by zero.
    lim = lanes_of(p, [](const BandProcessor& q) { return q.settings->limit_level / max_of(q.makeup_gain, 0.01f); });
    recovery = lanes_of(p, [](const BandProcessor& q) { return q.limiter_recovery; });
    ratio = lanes_of(p, [](const BandProcessor& q) { return q.settings->fast_attack_ratio; });
    g = lanes_of_state(p, c, &BandProcessor::gain_state);
    z = lanes_of_state(p, c, &BandProcessor::hold_ramp);
    w = lanes_of_state(p, c, &BandProcessor::release_run);
    lp = lanes_of_state(p, c, &BandProcessor::limiter_gain);
    meter = lanes_of_state(p, c, &BandProcessor::limiter_min_meter);
    go = _mm_set1_ps(1.0f);
  }

  void save() {
    _mm_store_ps(saved_g, g);
    _mm_store_ps(saved_z, z);
    _mm_store_ps(saved_w, w);
    _mm_store_ps(saved_lp, lp);
    _mm_store_ps(saved_go, go);
  }

  // The state at the split point, the histogram entry and the limiter meter.
  void finish(BandProcessor* const* p, const int* c, int split) {
    alignas(16) float final_meter[4];
    _mm_store_ps(final_meter, meter);
    for (int k = 0; k < 4; ++k) {
      BandProcessor& q = *p[k];
      const int ch = c[k];
      q.gain_state[ch] = saved_g[k];
      q.meter_gain[ch] = saved_g[k];
      q.hold_ramp[ch] = saved_z[k];
      q.release_run[ch] = saved_w[k];
      q.limiter_gain[ch] = saved_lp[k];
      // Without a sample before the split point no output gain has been computed for it, so the
      // meter shows 1.
      q.meter_out_gain[ch] = split > 0 ? saved_go[k] : 1.0f;
      std::uint32_t& seed = q.histogram_seed[ch];
      seed = seed * 214013u + 2531011u;
      // `u` lies in 0..1 with 1 excluded, so a gain between two bins is spread over both in
      // proportion. A gain of 0.303125 is position 38.8 and falls into bin 39 about four times in
      // five, otherwise into bin 38. A gain of 1 is held in bin 127.
      const float u = static_cast<float>((seed >> 16) & 0x7fff) / 32768.0f;
      float bin_value = 128.0f * saved_g[k] + u;
      if (!(bin_value > 0.0f)) bin_value = 0.0f;
      if (bin_value > 127.0f) bin_value = 127.0f;
      const int bin = static_cast<int>(bin_value);
      q.gain_histogram[ch][bin] += 1;
      q.gain_histogram_total[ch] += 1;
      q.limiter_min_meter[ch] = final_meter[k];
    }
  }
};

// main_pass() of G groups of four tracks, the groups' gain movements
// interleaved sample by sample so that their latencies overlap.
template <Mix A, Mix B, bool Ext, bool Shaped, Sink Out, bool Limit, int G>
void main_pass_lanes(BandProcessor* const* p, const int* c) {
  const int n = p[0]->size;
  const int split = n - p[0]->overlap;
  MainLanes m[G];
  for (int q = 0; q < G; ++q) m[q].start(p + 4 * q, c + 4 * q);
  const __m128 one = _mm_set1_ps(1.0f);
  // With an overlap longer than the block the loop never meets the split point, so the state the
  // block started with is kept. This, the test in the loop and the one after it exclude each
  // other, so each group is saved exactly once.
  if (split < 0) {
    for (int q = 0; q < G; ++q) m[q].save();
  }
  for (int i0 = 0; i0 < n; i0 += 4) {
    __m128 level[G][4], peak[G][4], smooth[G][4], fast_gain[G][4], weight[G][4], signal[G][4], out[G][4];
    for (int q = 0; q < G; ++q) {
      load_lanes(m[q].lv, i0, level[q]);
      load_lanes(m[q].pk, i0, peak[q]);
      if constexpr (Limit) load_lanes(m[q].sp, i0, smooth[q]);
      // The output may go to these same rows, so all four samples are read before store_lanes()
      // overwrites them.
      if constexpr (Ext) {
        load_lanes(m[q].fast, i0, fast_gain[q]);
        load_lanes(m[q].track, i0, weight[q]);
      }
      if constexpr (Out == Sink::signal) load_lanes(m[q].x, i0, signal[q]);
    }
    for (int t = 0; t < 4; ++t) {
      // The copy is taken before the sample at the split point is processed, since the next block
      // begins with that sample. With a size of 512 and an overlap of 128, it holds the state
      // after sample 383.
      if (i0 + t == split) {
        for (int q = 0; q < G; ++q) m[q].save();
      }
#pragma GCC unroll 2
      for (int q = 0; q < G; ++q) {
        MainLanes& s = m[q];
        move_gain_lanes<A, B, Shaped>(s.law, s.mv, s.g, s.z, s.w, level[q][t], peak[q][t]);
        if constexpr (Ext) {
          const __m128 a = weight[q][t];
          // The weight blends towards the fast gain, and the minimum lets the fast computer only
          // lower the result. With g = 0.8, a fast gain of 0.5, a ratio of 1 and a weight of 0.5
          // the gain is 0.65.
          s.go = _mm_min_ps(
              _mm_add_ps(_mm_mul_ps(_mm_mul_ps(fast_gain[q][t], s.ratio), a), _mm_mul_ps(_mm_sub_ps(one, a), s.g)),
              s.g);
        } else {
          s.go = s.g;
        }
        if constexpr (Limit) {
          // The order sets the priority: recovery first, then the cap from the smoothed peak, last
          // the floor from the smoothed level, which wins over the cap. With lim = 0.5, a peak of
          // 2 and a level of 1 after the gain, the cap is 0.25 and the floor 0.5, so the limiter
          // ends at 0.5.
          s.lp = _mm_min_ps(_mm_mul_ps(s.lp, s.recovery), one);
          s.lp = _mm_min_ps(s.lp, _mm_div_ps(s.lim, _mm_max_ps(_mm_mul_ps(smooth[q][t], s.go), one)));
          s.lp = _mm_max_ps(s.lp, _mm_div_ps(s.lim, _mm_max_ps(_mm_mul_ps(level[q][t], s.go), s.lim)));
          s.meter = _mm_min_ps(s.meter, s.lp);
        }
        if constexpr (Out == Sink::signal) {
          // The factors are multiplied in the same order as in main_pass(), so that the rounding
          // agrees with a track run alone.
          out[q][t] = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(s.go, s.lp), s.output_gain), signal[q][t]);
        } else if constexpr (Out == Sink::band_gain) {
          out[q][t] = _mm_mul_ps(s.go, s.lp);
        } else {
          out[q][t] = s.go;
        }
      }
    }
    for (int q = 0; q < G; ++q) {
      float* const* rows = Out == Sink::signal ? m[q].x : (Out == Sink::band_gain ? m[q].fast : m[q].track);
      store_lanes(rows, i0, out[q]);
    }
  }
  if (split >= n) {
    for (int q = 0; q < G; ++q) m[q].save();
  }
  // Without `Limit` the limiter gain and its meter were never changed, so this writes back the
  // values they started with, and lookahead_limit_lanes() picks them up from there.
  for (int q = 0; q < G; ++q) m[q].finish(p + 4 * q, c + 4 * q, split);
}

#undef ORVALIS_LANES_OF

// run_lookahead_limit() of four tracks: the terms per track, the limiter
// state lane by lane; `Coupled` writes the limited gain into band_gain (the
// coupled tail), else applies it with the output gain to the signal.
template <bool Coupled>
void lookahead_limit_lanes(BandProcessor* const* p, const int* c) {
  const int n = p[0]->size;
  const int split = n - p[0]->overlap;
  const float* lv[4];
  const float* sp[4];
  const float* track[4];
  float* out_rows[4];
  float lim[4];
  // The tracks may look ahead by different lengths; they only have to agree on whether the length
  // is zero.
  int lookahead[4];
  for (int k = 0; k < 4; ++k) {
    BandProcessor& q = *p[k];
    const std::size_t at = static_cast<std::size_t>(c[k]) * BandProcessor::kRow;
    lv[k] = q.smooth_peak + at;
    sp[k] = q.smoothed_raw_peak_limiter + at;
    track[k] = q.row(q.gain_track, c[k]);
    out_rows[k] = Coupled ? q.row(q.band_gain, c[k]) : q.signal + at;
    lim[k] = q.settings->limit_level / max_of(q.makeup_gain, 0.01f);
    lookahead[k] = lookahead_samples(q);
  }
  const __m128 recovery = lanes_of(p, [](const BandProcessor& q) { return q.limiter_recovery; });
  const __m128 output_gain = lanes_of(p, [](const BandProcessor& q) { return q.arguments.output_gain; });
  const __m128 one = _mm_set1_ps(1.0f);
  __m128 lp = lanes_of_state(p, c, &BandProcessor::limiter_gain);
  __m128 meter = lanes_of_state(p, c, &BandProcessor::limiter_min_meter);
  alignas(16) float saved_lp[4];
  bool saved = false;
  LimitTerms terms[4];
  // The term buffers are refilled for every chunk but stay in place, so these pointers hold for
  // the whole block.
  const float* upper[4] = {terms[0].upper, terms[1].upper, terms[2].upper, terms[3].upper};
  const float* lower[4] = {terms[0].lower, terms[1].lower, terms[2].lower, terms[3].lower};
  const float* gain[4] = {terms[0].gain, terms[1].gain, terms[2].gain, terms[3].gain};
  for (int i0 = 0; i0 < n; i0 += kLimitChunk) {
    const int len = n - i0 < kLimitChunk ? n - i0 : kLimitChunk;
    // The terms are computed per track because each reads ahead by its own distance. They do not
    // depend on the limiter state, so a whole chunk can be prepared before the state runs through
    // it.
    for (int k = 0; k < 4; ++k) limit_terms(terms[k], track[k], sp[k], lv[k], lim[k], i0, len, n, lookahead[k]);
    // The size and the chunk length are both multiples of four, so the shorter last chunk also
    // divides into full groups of four.
    for (int t0 = 0; t0 < len; t0 += 4) {
      __m128 up[4], low[4], g[4], x[4], out[4];
      load_lanes(upper, t0, up);
      load_lanes(lower, t0, low);
      load_lanes(gain, t0, g);
      // The signal rows are both input and output here, so the samples are fetched before the
      // store below. The coupled form writes band_gain without reading it.
      if constexpr (!Coupled) load_lanes(out_rows, i0 + t0, x);
      for (int t = 0; t < 4; ++t) {
        if (i0 + t0 + t == split) {
          _mm_store_ps(saved_lp, lp);
          saved = true;
        }
        lp = _mm_min_ps(_mm_mul_ps(lp, recovery), one);
        lp = _mm_min_ps(lp, up[t]);
        lp = _mm_max_ps(lp, low[t]);
        meter = _mm_min_ps(meter, lp);
        if constexpr (Coupled) {
          out[t] = _mm_mul_ps(g[t], lp);
        } else {
          out[t] = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(g[t], lp), output_gain), x[t]);
        }
      }
      store_lanes(out_rows, i0 + t0, out);
    }
  }
  if (split >= n) {
    _mm_store_ps(saved_lp, lp);
    saved = true;
  }
  alignas(16) float final_meter[4];
  _mm_store_ps(final_meter, meter);
  for (int k = 0; k < 4; ++k) {
    // With a negative split point nothing was saved, and the limiter gain keeps the value from
    // before the block, as in run_lookahead_limit().
    if (saved) p[k]->limiter_gain[c[k]] = saved_lp[k];
    p[k]->limiter_min_meter[c[k]] = final_meter[k];
  }
}

// The gain of G groups of four tracks whose bands share a variant (and, with
// look-ahead, whether it is zero samples long).
template <Mix A, Mix B, bool Ahead, bool Ext, bool Shaped, int G>
void band_gain_of_lanes(BandProcessor* const* p, const int* c) {
  for (int q = 0; q < G; ++q) before_main_pass_lanes<A, B, Ext, Shaped>(p + 4 * q, c + 4 * q);
  if constexpr (!Ahead) {
    main_pass_lanes<A, B, Ext, Shaped, Sink::signal, true, G>(p, c);
  } else {
    // The first track answers for all of them on coupling and on a zero look-ahead, which
    // compute_gain_lanes() has compared beforehand.
    const BandProcessor::GainArguments& args = p[0]->arguments;
    if (lookahead_samples(*p[0]) == 0) {
      // With a length of zero each sample would be compared with itself, so the limiter can run
      // inside the main pass. The limited gain goes to band_gain first: coupled bands leave it
      // there, the others multiply it into the signal.
      main_pass_lanes<A, B, Ext, Shaped, Sink::band_gain, true, G>(p, c);
      if (!args.coupled) {
        for (int k = 0; k < 4 * G; ++k) {
          BandProcessor& q = *p[k];
          float* x = q.signal + static_cast<std::size_t>(c[k]) * BandProcessor::kRow;
          const float* gain = q.row(q.band_gain, c[k]);
          const float output_gain = q.arguments.output_gain;
          for (int i = 0; i < q.size; ++i) x[i] = gain[i] * output_gain * x[i];
        }
      }
    } else {
      // The limiter needs the gains of later samples, so the main pass first writes the unlimited
      // gain of the whole block to gain_track, replacing the burst weights it has already used,
      // and the limiter follows as a pass of its own.
      main_pass_lanes<A, B, Ext, Shaped, Sink::gain_track, false, G>(p, c);
      for (int q = 0; q < G; ++q) {
        if (!args.coupled) {
          lookahead_limit_lanes<false>(p + 4 * q, c + 4 * q);
        } else {
          lookahead_limit_lanes<true>(p + 4 * q, c + 4 * q);
        }
      }
    }
  }
}

template <Mix A, Mix B, bool Ahead, bool Ext, bool Shaped>
void compute_band_gain_lanes(BandProcessor* const* p, const int* c, int groups) {
  // Turns the group count of the call into a template parameter so that the loops over groups have
  // a fixed length. Eight tracks arrive as two groups, four as one.
  if (groups == 2) {
    band_gain_of_lanes<A, B, Ahead, Ext, Shaped, 2>(p, c);
  } else {
    band_gain_of_lanes<A, B, Ahead, Ext, Shaped, 1>(p, c);
  }
}

}  // namespace band_gain_kernels
}  // namespace orvalis
