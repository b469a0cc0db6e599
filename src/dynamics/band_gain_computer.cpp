// The band gain computer: per-sample gains of one band and channel.
//
// One routine, compute_band_gain<A, B, E, X, S>, whose five conditions are
// template parameters, so that each of the 3 x 3 x 2 x 2 x 2 = 72 combinations
// gets its own sample loop without a test of them:
//   A feedback mix  none (feedback == 0), full (== 1), part (otherwise)
//   B gass mix      none (gass_mode == 0), full (== 1), part
//   E look-ahead    ahead (lookahead_ms > 0 or coupled), plain
//   X fast attack   ext (fast_attack_on), base
//   S release shape flat (speed >= 0.98 and to-0-dB <= 0.02), shaped
// With the gass mix full the release branch is gone, so the shaped and the flat
// instance of such a combination are one and the same function.
//
// Each call: backward smoothing of the raw peak for the limiter; the fast-attack
// pass (ext); the main pass (static curve, attack and release through the shape
// tables, constant-rate recovery, release hold, gate, inertia, feedback mix,
// release shape, band limiter, output) with the state saved at the split point
// N - overlap, where the next block starts; and for look-ahead variants the
// look-ahead limiter or the coupled tail.
#include <immintrin.h>

#include <cmath>

#include "core/setting_bounds.h"
#include "dynamics/band_processor.h"

namespace orvalis {

namespace {

enum class Mix { none, full, part };

// The comparisons as the gain computer defines them (NaN picks the second).
inline float min_of(float a, float b) { return a < b ? a : b; }
inline float max_of(float a, float b) { return a > b ? a : b; }

// The processor's reciprocal estimate (relative error at most 1.5 x 2^-12),
// for the divisions on the per-sample gain path; the same instruction on every
// thread, so single- and multi-core runs agree.
[[gnu::always_inline]] inline float reciprocal(float x) { return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(x))); }

// What the per-sample gain movement reads, copied out of the processor once per
// call so that it stays in registers.
struct Law {
  const float* plain;
  const float* knee;
  float knee_low;
  float knee_high;
  float threshold_128;   // 128 x threshold level
  float knee_scale;      // 128 / upper knee edge
  float inverse_gate;
  float hold_step;
  float feedback;
  float inertia;
  float shape_speed;     // the release-shape values (shaped instances)
  float shape_to_0db;
};

Law make_law(const BandProcessor& p, const BandProcessor::GainArguments& g) {
  return Law{p.static_curve_plain,
             p.static_curve_knee,
             g.knee_low,
             g.knee_high,
             128.0f * g.threshold_level,
             128.0f / g.knee_high,
             g.inverse_gate,
             g.hold_step,
             unit_coefficient(p.settings->feedback),
             p.settings->inertia,
             p.block_dynamic_release_speed,
             p.block_dynamic_release_to_0db};
}

// Gain of the static curve for level `level`.
[[gnu::always_inline]] inline float static_gain(const Law& law, float level) {
  const float* table;
  float t;
  if (level >= law.knee_high) {
    t = law.threshold_128 * reciprocal(level);
    table = law.plain;
  } else if (level > law.knee_low) {
    t = level * law.knee_scale;
    table = law.knee;
  } else {
    return law.plain[128];
  }
  // Keeps the lookup inside the table whatever the threshold and knee are.
  if (!(t > 0.0f)) t = 0.0f;
  if (t > 128.0f) t = 128.0f;
  const int i = static_cast<int>(t);
  const float f = t - static_cast<float>(i);
  return table[i] * (1.0f - f) + table[i + 1] * f;
}

// A shape table at gain ratio r (entry 64 r, held at entry 639).
[[gnu::always_inline]] inline float shape_at(const float* table, float r) {
  float t = 64.0f * r;
  if (!(t > 0.0f)) t = 0.0f;
  if (t > 639.0f) t = 639.0f;
  int i = static_cast<int>(t);
  if (i > 638) i = 638;
  const float f = t - static_cast<float>(i);
  return table[i] + (table[i + 1] - table[i]) * f;
}

// What the main and the fast gain computer share: the tables and steps of one.
struct Mover {
  const float* attack;
  const float* release;
  float release_step;
  float spring_step;
};

// Steps a to f of the gain movement for one sample; g, z, w are the gain, the
// hold ramp and the release run of the computer.
template <Mix A, Mix B, bool Shaped>
[[gnu::always_inline]] inline void move_gain(const Law& law, const Mover& mv, float& g, float& z, float& w, float lv,
                                             float pk) {
  float release_level = max_of(1.0f, lv);
  float attack_level = max_of(pk, 1.0f);
  if constexpr (A != Mix::none) {
    float m;
    if constexpr (A == Mix::part) {
      m = law.feedback * g + (1.0f - law.feedback);
    } else {
      m = law.feedback * g;
    }
    release_level *= m;
    attack_level *= m;
  }
  const float va = static_gain(law, attack_level);
  if (va < g) {
    g = g * shape_at(mv.attack, g * reciprocal(va));
    w = 0.0f;
    z = 0.0f;
  } else if constexpr (B != Mix::full) {
    const float vr = static_gain(law, release_level);
    if (vr > g) {
      const float q = min_of(lv * law.inverse_gate, 1.0f);
      float d;
      if constexpr (Shaped) {
        const float a = law.shape_speed;
        const float b = law.shape_to_0db;
        const float rs = reciprocal(g * (b + (1.0f - b) * reciprocal(vr)));
        d = ((1.0f - a) * mv.release_step + shape_at(mv.release, rs) * (1.0f + law.inertia * w) * q * q * a) * z;
      } else {
        d = shape_at(mv.release, vr * reciprocal(g)) * (1.0f + law.inertia * w) * q * q * z;
      }
      w = w + d;
      g = min_of(g * (1.0f + d), vr);
    }
  }
  if constexpr (B != Mix::none) g = min_of(g * (1.0f + mv.spring_step), 1.0f);
  z = min_of(z + law.hold_step, 1.0f);
}

// The fast-attack pass: fills band_gain with the fast gain and gain_track with
// the burst weight of every sample.
template <Mix A, Mix B, bool Shaped>
void fast_attack_pass(BandProcessor& p, int c, const BandProcessor::GainArguments& args, float gp, float g0) {
  const BandSettings& s = *p.settings;
  const int n = p.size;
  const int split = n - p.overlap;
  const float* lv = p.smooth_peak + static_cast<std::size_t>(c) * BandProcessor::kRow;
  const float* pk = p.raw_peak + static_cast<std::size_t>(c) * BandProcessor::kRow;
  float* fast = p.row(p.band_gain, c);
  float* weight = p.row(p.gain_track, c);
  const Mover mv{p.fast_attack_shape, p.fast_release_shape, args.fast_release_step, p.fast_spring_step};
  const Law law = make_law(p, args);
  float ge = p.fast_gain_state[c], ze = p.fast_hold_ramp[c], we = p.fast_release_run[c], r = p.burst_level[c];
  const float min_drop = s.loud_burst_min_drop;
  auto run = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      move_gain<A, B, Shaped>(law, mv, ge, ze, we, lv[i], pk[i]);
      float burst = gp / (min_drop * ge) - 1.0f;
      burst = min_of(max_of(burst, 0.0f), 0.5f) * 2.0f;
      r = max_of(r, burst);
      r = min_of(r, g0 / ge - 1.0f);
      r = max_of(r, 0.0f);
      fast[i] = ge;
      weight[i] = max_of(r - 0.1f, 0.0f) * 1.11111116f;
    }
  };
  run(0, split);
  p.fast_gain_state[c] = ge;
  p.fast_hold_ramp[c] = ze;
  p.burst_level[c] = r;
  p.fast_release_run[c] = we;
  run(split > 0 ? split : 0, n);
  const int held = n - p.overlap / 100;
  for (int i = held - 2; i >= 0; --i) weight[i] = max_of(0.9996f * weight[i + 1], weight[i]);
}

enum class Sink { signal, band_gain, gain_track };

// The main pass over K channels at once (K = 2 interleaves two independent
// gain tracks in one loop, so that their sample-to-sample latencies overlap);
// every channel runs exactly the operations it runs alone.
template <Mix A, Mix B, bool Ahead, bool Ext, bool Shaped, Sink Out, bool Limit, int K>
void main_pass(BandProcessor& p, const int* channels, const BandProcessor::GainArguments& args) {
  const BandSettings& s = *p.settings;
  const int n = p.size;
  const int split = n - p.overlap;
  const float* lv[K];
  const float* pk[K];
  const float* sp[K];
  float* x[K];
  float* fast[K];
  float* track[K];
  float g[K], z[K], w[K], lp[K], meter[K], go[K];
  for (int k = 0; k < K; ++k) {
    const int c = channels[k];
    lv[k] = p.smooth_peak + static_cast<std::size_t>(c) * BandProcessor::kRow;
    pk[k] = p.raw_peak + static_cast<std::size_t>(c) * BandProcessor::kRow;
    sp[k] = p.smoothed_raw_peak_limiter + static_cast<std::size_t>(c) * BandProcessor::kRow;
    x[k] = p.signal + static_cast<std::size_t>(c) * BandProcessor::kRow;
    fast[k] = p.row(p.band_gain, c);
    track[k] = p.row(p.gain_track, c);
    g[k] = p.gain_state[c];
    z[k] = p.hold_ramp[c];
    w[k] = p.release_run[c];
    lp[k] = p.limiter_gain[c];
    meter[k] = p.limiter_min_meter[c];
    go[k] = 1.0f;
  }
  const Mover mv{p.attack_shape, p.release_shape, args.release_step, p.spring_step};
  const Law law = make_law(p, args);
  const float output_gain = args.output_gain;
  const float lim = usable_limit_level(s.limit_level) / max_of(p.makeup_gain, 0.01f);
  const float recovery = p.limiter_recovery;
  const float ratio = s.fast_attack_ratio;
  auto run = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
#pragma GCC unroll 2
      for (int k = 0; k < K; ++k) {
        move_gain<A, B, Shaped>(law, mv, g[k], z[k], w[k], lv[k][i], pk[k][i]);
        if constexpr (Ext) {
          const float a = track[k][i];
          go[k] = min_of(fast[k][i] * ratio * a + (1.0f - a) * g[k], g[k]);
        } else {
          go[k] = g[k];
        }
        if constexpr (Limit) {
          lp[k] = min_of(lp[k] * recovery, 1.0f);
          lp[k] = min_of(lp[k], lim / max_of(sp[k][i] * go[k], 1.0f));
          lp[k] = max_of(lp[k], lim / max_of(lv[k][i] * go[k], lim));
          meter[k] = min_of(meter[k], lp[k]);
        }
        if constexpr (Out == Sink::signal) {
          x[k][i] = go[k] * lp[k] * output_gain * x[k][i];
        } else if constexpr (Out == Sink::band_gain) {
          fast[k][i] = go[k] * lp[k];
        } else {
          track[k][i] = go[k];
        }
      }
    }
  };
  run(0, split);
  for (int k = 0; k < K; ++k) {
    const int c = channels[k];
    const float split_go = split > 0 ? go[k] : 1.0f;
    p.gain_state[c] = g[k];
    p.meter_gain[c] = g[k];
    p.hold_ramp[c] = z[k];
    p.release_run[c] = w[k];
    p.limiter_gain[c] = lp[k];
    p.meter_out_gain[c] = split_go;
    // One histogram entry per call, dithered by the channel's own generator.
    std::uint32_t& seed = p.histogram_seed[c];
    seed = seed * 214013u + 2531011u;
    const float u = static_cast<float>((seed >> 16) & 0x7fff) / 32768.0f;
    float bin_value = 128.0f * g[k] + u;
    if (!(bin_value > 0.0f)) bin_value = 0.0f;
    if (bin_value > 127.0f) bin_value = 127.0f;
    const int bin = static_cast<int>(bin_value);
    p.gain_histogram[c][bin] += 1;
    p.gain_histogram_total[c] += 1;
  }
  run(split > 0 ? split : 0, n);
  for (int k = 0; k < K; ++k) p.limiter_min_meter[channels[k]] = meter[k];
}

// The look-ahead length in samples, held to 0..N before the conversion.
int lookahead_samples(const BandProcessor& p) {
  float l = p.settings->lookahead_ms * 0.001f * p.sample_rate + 0.5f;
  if (!(l > 0.0f)) l = 0.0f;
  if (l > static_cast<float>(p.size)) l = static_cast<float>(p.size);
  return static_cast<int>(l);
}

// The look-ahead limiter in chunks: first, for every sample of a chunk, the
// gain and the two limits it is held between (independent of the limiter state,
// so they run as straight loops), then the limiter state through the chunk.
constexpr int kLimitChunk = 64;

struct LimitTerms {
  alignas(64) float gain[kLimitChunk];
  alignas(64) float upper[kLimitChunk];
  alignas(64) float lower[kLimitChunk];
};

// Each sample is compared with the one `lookahead` samples ahead (the last one
// near the end of the block).
void limit_terms(LimitTerms& out, const float* track, const float* sp, const float* lv, float lim, int i0, int len,
                 int n, int lookahead) {
  if (i0 + len - 1 + lookahead < n - 1) {
    const float* __restrict ti = track + i0;
    const float* __restrict tj = track + i0 + lookahead;
    const float* __restrict si = sp + i0;
    const float* __restrict sj = sp + i0 + lookahead;
    const float* __restrict li = lv + i0;
    const float* __restrict lj = lv + i0 + lookahead;
    // Packed minimum and maximum choose exactly like min_of and max_of (the
    // first operand when it is the smaller or larger, else the second).
    const __m128 vlim = _mm_set1_ps(lim);
    const __m128 one = _mm_set1_ps(1.0f);
    int t = 0;
    for (; t + 4 <= len; t += 4) {
      const __m128 gain = _mm_min_ps(_mm_loadu_ps(tj + t), _mm_loadu_ps(ti + t));
      _mm_store_ps(out.gain + t, gain);
      const __m128 peak = _mm_mul_ps(_mm_max_ps(_mm_loadu_ps(sj + t), _mm_loadu_ps(si + t)), gain);
      _mm_store_ps(out.upper + t, _mm_div_ps(vlim, _mm_max_ps(peak, one)));
      const __m128 level = _mm_mul_ps(_mm_max_ps(_mm_loadu_ps(lj + t), _mm_loadu_ps(li + t)), gain);
      _mm_store_ps(out.lower + t, _mm_div_ps(vlim, _mm_max_ps(level, vlim)));
    }
    for (; t < len; ++t) {
      const float gain = min_of(tj[t], ti[t]);
      out.gain[t] = gain;
      out.upper[t] = lim / max_of(max_of(sj[t], si[t]) * gain, 1.0f);
      out.lower[t] = lim / max_of(max_of(lj[t], li[t]) * gain, lim);
    }
    return;
  }
  for (int t = 0; t < len; ++t) {
    const int i = i0 + t;
    const int j = i + lookahead < n - 1 ? i + lookahead : n - 1;
    const float gain = min_of(track[j], track[i]);
    out.gain[t] = gain;
    out.upper[t] = lim / max_of(max_of(sp[j], sp[i]) * gain, 1.0f);
    out.lower[t] = lim / max_of(max_of(lv[j], lv[i]) * gain, lim);
  }
}

// Runs the look-ahead limiter of channel c over the block; `emit(i, gain, lp)`
// takes each sample's gain and limiter value. The limiter state is kept at the
// split point where the next block starts.
template <class Emit>
void run_lookahead_limit(BandProcessor& p, int c, int lookahead, Emit emit) {
  const int n = p.size;
  const int split = n - p.overlap;
  const float lim = usable_limit_level(p.settings->limit_level) / max_of(p.makeup_gain, 0.01f);
  const float recovery = p.limiter_recovery;
  const float* lv = p.smooth_peak + static_cast<std::size_t>(c) * BandProcessor::kRow;
  const float* sp = p.smoothed_raw_peak_limiter + static_cast<std::size_t>(c) * BandProcessor::kRow;
  const float* track = p.row(p.gain_track, c);
  float lp = p.limiter_gain[c];
  float meter = p.limiter_min_meter[c];
  LimitTerms terms;
  for (int i0 = 0; i0 < n; i0 += kLimitChunk) {
    const int len = n - i0 < kLimitChunk ? n - i0 : kLimitChunk;
    limit_terms(terms, track, sp, lv, lim, i0, len, n, lookahead);
    for (int t = 0; t < len; ++t) {
      if (i0 + t == split) p.limiter_gain[c] = lp;
      lp = min_of(lp * recovery, 1.0f);
      lp = min_of(lp, terms.upper[t]);
      lp = max_of(lp, terms.lower[t]);
      meter = min_of(meter, lp);
      emit(i0 + t, terms.gain[t], lp);
    }
  }
  if (split >= n) p.limiter_gain[c] = lp;
  p.limiter_min_meter[c] = meter;
}

// The coupled tail: the look-ahead limiter law, writing the limited gain into
// band_gain for the multiband driver's coupling.
void coupled_lookahead_tail(BandProcessor& p, int c, int lookahead) {
  float* out = p.row(p.band_gain, c);
  run_lookahead_limit(p, c, lookahead, [out](int i, float gain, float lp) { out[i] = gain * lp; });
}

// Everything before the main pass: the fast gain of the previous block, the
// backward smoothing of the raw peak for the limiter (it rises ahead of each
// peak by alpha of the remaining distance per sample and follows it down at
// once), and the fast-attack pass.
template <Mix A, Mix B, bool Ext, bool Shaped>
void before_main_pass(BandProcessor& p, int c, const BandProcessor::GainArguments& args) {
  const BandSettings& s = *p.settings;
  const int n = p.size;
  const float gp = p.fast_gain_previous[c];
  const float g0 = p.gain_state[c];
  p.fast_gain_previous[c] = p.fast_gain_state[c];
  const float alpha = 1.0f - std::pow(1.0f - s.limiter_attack_distortion, 44100.0f / max_of(p.sample_rate, 1.0f));
  const float* pk = p.raw_peak + static_cast<std::size_t>(c) * BandProcessor::kRow;
  float* sp = p.smoothed_raw_peak_limiter + static_cast<std::size_t>(c) * BandProcessor::kRow;
  float r = 0.0f;
  for (int i = n - 1; i >= 0; --i) {
    r = max_of(r - alpha * max_of(r - pk[i], 0.0f), pk[i]);
    sp[i] = r;
  }
  if constexpr (Ext) fast_attack_pass<A, B, Shaped>(p, c, args, gp, g0);
}

// The gain of K channels (1, or 2 run side by side).
template <Mix A, Mix B, bool Ahead, bool Ext, bool Shaped, int K>
void band_gain_of(BandProcessor& p, const int* channels, const BandProcessor::GainArguments& args) {
  const int n = p.size;
  for (int k = 0; k < K; ++k) before_main_pass<A, B, Ext, Shaped>(p, channels[k], args);

  if constexpr (!Ahead) {
    main_pass<A, B, false, Ext, Shaped, Sink::signal, true, K>(p, channels, args);
  } else {
    const int lookahead = lookahead_samples(p);
    if (lookahead == 0) {
      main_pass<A, B, true, Ext, Shaped, Sink::band_gain, true, K>(p, channels, args);
      if (!args.coupled) {
        for (int k = 0; k < K; ++k) {
          const int c = channels[k];
          float* x = p.signal + static_cast<std::size_t>(c) * BandProcessor::kRow;
          const float* gain = p.row(p.band_gain, c);
          for (int i = 0; i < n; ++i) x[i] = gain[i] * args.output_gain * x[i];
        }
      }
    } else {
      main_pass<A, B, true, Ext, Shaped, Sink::gain_track, false, K>(p, channels, args);
      for (int k = 0; k < K; ++k) {
        if (!args.coupled) {
          p.apply_band_lookahead_limit(channels[k], args.output_gain, lookahead);
        } else {
          coupled_lookahead_tail(p, channels[k], lookahead);
        }
      }
    }
  }
}

template <Mix A, Mix B, bool Ahead, bool Ext, bool Shaped>
void compute_band_gain(BandProcessor& p, int c, const BandProcessor::GainArguments& args) {
  band_gain_of<A, B, Ahead, Ext, Shaped, 1>(p, &c, args);
}

template <Mix A, Mix B, bool Ahead, bool Ext, bool Shaped>
void compute_band_gain_pair(BandProcessor& p, int c0, int c1, const BandProcessor::GainArguments& args) {
  const int channels[2] = {c0, c1};
  band_gain_of<A, B, Ahead, Ext, Shaped, 2>(p, channels, args);
}

// ---- Four tracks side by side ----
//
// Four (band, channel) tracks of one variant run in the four lanes of packed
// registers: every lane performs exactly the operations its track performs
// alone (the branches of the gain movement become selections between both
// outcomes), and the packed minimum, maximum and reciprocal estimate choose and
// round lane by lane as their scalar forms do. The tracks' samples are read and
// written four at a time through 4 x 4 transposes.

inline __m128 pick(__m128 mask, __m128 when_set, __m128 otherwise) {
  return _mm_or_ps(_mm_and_ps(mask, when_set), _mm_andnot_ps(mask, otherwise));
}

// Entries at[k][0] and at[k][1] of each lane k (adjacent floats, one 8-byte
// load per lane): `low` gets the first of each pair, `high` the second.
[[gnu::always_inline]] inline void lane_pairs(const float* const* at, __m128& low, __m128& high) {
  const __m128 p0 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[0])));
  const __m128 p1 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[1])));
  const __m128 p2 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[2])));
  const __m128 p3 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[3])));
  const __m128 q01 = _mm_unpacklo_ps(p0, p1);
  const __m128 q23 = _mm_unpacklo_ps(p2, p3);
  low = _mm_movelh_ps(q01, q23);
  high = _mm_movehl_ps(q23, q01);
}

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

LaneLaw make_lane_law(const Law* law) {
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
  __m128 t = pick(upper, _mm_mul_ps(law.threshold_128, _mm_rcp_ps(level)), _mm_mul_ps(level, law.knee_scale));
  t = _mm_and_ps(_mm_cmpgt_ps(t, _mm_setzero_ps()), t);
  t = _mm_min_ps(t, _mm_set1_ps(128.0f));
  const __m128i index = _mm_cvttps_epi32(t);
  const __m128 f = _mm_sub_ps(t, _mm_cvtepi32_ps(index));
  alignas(16) std::int32_t at[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
  const int bits = _mm_movemask_ps(upper);
  const float* table[4];
  for (int k = 0; k < 4; ++k) table[k] = ((bits >> k) & 1) ? law.plain[k] + at[k] : law.knee[k] + at[k];
  __m128 low, high;
  lane_pairs(table, low, high);
  const __m128 value = _mm_add_ps(_mm_mul_ps(low, _mm_sub_ps(_mm_set1_ps(1.0f), f)), _mm_mul_ps(high, f));
  return pick(_mm_or_ps(upper, inside), value, law.plain_top);
}

// shape_at() lane by lane, each lane with its own table.
[[gnu::always_inline]] inline __m128 shape_at_lanes(const float* const* tables, __m128 r) {
  __m128 t = _mm_mul_ps(_mm_set1_ps(64.0f), r);
  t = _mm_and_ps(_mm_cmpgt_ps(t, _mm_setzero_ps()), t);
  t = _mm_min_ps(t, _mm_set1_ps(639.0f));
  __m128i index = _mm_cvttps_epi32(t);
  const __m128i top = _mm_set1_epi32(638);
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
  const __m128 attack = _mm_cmplt_ps(va, g);
  const __m128 attacked = _mm_mul_ps(g, shape_at_lanes(mv.attack, _mm_mul_ps(g, _mm_rcp_ps(va))));
  if constexpr (B != Mix::full) {
    const __m128 vr = static_gain_lanes(law, release_level);
    const __m128 release = _mm_andnot_ps(attack, _mm_cmpgt_ps(vr, g));
    const __m128 q = _mm_min_ps(_mm_mul_ps(lv, law.inverse_gate), one);
    const __m128 inert = _mm_add_ps(one, _mm_mul_ps(law.inertia, w));
    __m128 d;
    if constexpr (Shaped) {
      const __m128 a = law.shape_speed;
      const __m128 b = law.shape_to_0db;
      const __m128 rs = _mm_rcp_ps(_mm_mul_ps(g, _mm_add_ps(b, _mm_mul_ps(_mm_sub_ps(one, b), _mm_rcp_ps(vr)))));
      const __m128 shaped =
          _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(shape_at_lanes(mv.release, rs), inert), q), q), a);
      d = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, a), mv.release_step), shaped), z);
    } else {
      d = _mm_mul_ps(
          _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(shape_at_lanes(mv.release, _mm_mul_ps(vr, _mm_rcp_ps(g))), inert), q), q),
          z);
    }
    const __m128 released = _mm_min_ps(_mm_mul_ps(g, _mm_add_ps(one, d)), vr);
    w = pick(attack, zero, pick(release, _mm_add_ps(w, d), w));
    g = pick(attack, attacked, pick(release, released, g));
  } else {
    w = pick(attack, zero, w);
    g = pick(attack, attacked, g);
  }
  z = pick(attack, zero, z);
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
  __m128 r0 = in[0], r1 = in[1], r2 = in[2], r3 = in[3];
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  _mm_storeu_ps(rows[0] + i, r0);
  _mm_storeu_ps(rows[1] + i, r1);
  _mm_storeu_ps(rows[2] + i, r2);
  _mm_storeu_ps(rows[3] + i, r3);
}

// One per-channel state value of the four tracks.
inline __m128 lanes_of_state(BandProcessor* const* p, const int* c, float (BandProcessor::*state)[BandProcessor::kChannels]) {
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
  const int n = p[0]->size;
  float gp[4], g0[4];
  const float* pk[4];
  float* sp[4];
  for (int k = 0; k < 4; ++k) {
    gp[k] = p[k]->fast_gain_previous[c[k]];
    g0[k] = p[k]->gain_state[c[k]];
    p[k]->fast_gain_previous[c[k]] = p[k]->fast_gain_state[c[k]];
    pk[k] = p[k]->raw_peak + static_cast<std::size_t>(c[k]) * BandProcessor::kRow;
    sp[k] = p[k]->smoothed_raw_peak_limiter + static_cast<std::size_t>(c[k]) * BandProcessor::kRow;
  }
  const __m128 alpha = lanes_of(p, [](const BandProcessor& q) {
    return 1.0f - std::pow(1.0f - q.settings->limiter_attack_distortion, 44100.0f / max_of(q.sample_rate, 1.0f));
  });
  const __m128 zero = _mm_setzero_ps();
  __m128 r = zero;
  for (int i0 = n - 4; i0 >= 0; i0 -= 4) {
    __m128 v[4];
    load_lanes(pk, i0, v);
    for (int t = 3; t >= 0; --t) {
      r = _mm_max_ps(_mm_sub_ps(r, _mm_mul_ps(alpha, _mm_max_ps(_mm_sub_ps(r, v[t]), zero))), v[t]);
      v[t] = r;
    }
    store_lanes(sp, i0, v);
  }
  if constexpr (Ext) {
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
    lim = lanes_of(p, [](const BandProcessor& q) { return usable_limit_level(q.settings->limit_level) / max_of(q.makeup_gain, 0.01f); });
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
      q.meter_out_gain[ch] = split > 0 ? saved_go[k] : 1.0f;
      std::uint32_t& seed = q.histogram_seed[ch];
      seed = seed * 214013u + 2531011u;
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
  if (split < 0) {
    for (int q = 0; q < G; ++q) m[q].save();
  }
  for (int i0 = 0; i0 < n; i0 += 4) {
    __m128 level[G][4], peak[G][4], smooth[G][4], fast_gain[G][4], weight[G][4], signal[G][4], out[G][4];
    for (int q = 0; q < G; ++q) {
      load_lanes(m[q].lv, i0, level[q]);
      load_lanes(m[q].pk, i0, peak[q]);
      if constexpr (Limit) load_lanes(m[q].sp, i0, smooth[q]);
      if constexpr (Ext) {
        load_lanes(m[q].fast, i0, fast_gain[q]);
        load_lanes(m[q].track, i0, weight[q]);
      }
      if constexpr (Out == Sink::signal) load_lanes(m[q].x, i0, signal[q]);
    }
    for (int t = 0; t < 4; ++t) {
      if (i0 + t == split) {
        for (int q = 0; q < G; ++q) m[q].save();
      }
#pragma GCC unroll 2
      for (int q = 0; q < G; ++q) {
        MainLanes& s = m[q];
        move_gain_lanes<A, B, Shaped>(s.law, s.mv, s.g, s.z, s.w, level[q][t], peak[q][t]);
        if constexpr (Ext) {
          const __m128 a = weight[q][t];
          s.go = _mm_min_ps(
              _mm_add_ps(_mm_mul_ps(_mm_mul_ps(fast_gain[q][t], s.ratio), a), _mm_mul_ps(_mm_sub_ps(one, a), s.g)),
              s.g);
        } else {
          s.go = s.g;
        }
        if constexpr (Limit) {
          s.lp = _mm_min_ps(_mm_mul_ps(s.lp, s.recovery), one);
          s.lp = _mm_min_ps(s.lp, _mm_div_ps(s.lim, _mm_max_ps(_mm_mul_ps(smooth[q][t], s.go), one)));
          s.lp = _mm_max_ps(s.lp, _mm_div_ps(s.lim, _mm_max_ps(_mm_mul_ps(level[q][t], s.go), s.lim)));
          s.meter = _mm_min_ps(s.meter, s.lp);
        }
        if constexpr (Out == Sink::signal) {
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
  int lookahead[4];
  for (int k = 0; k < 4; ++k) {
    BandProcessor& q = *p[k];
    const std::size_t at = static_cast<std::size_t>(c[k]) * BandProcessor::kRow;
    lv[k] = q.smooth_peak + at;
    sp[k] = q.smoothed_raw_peak_limiter + at;
    track[k] = q.row(q.gain_track, c[k]);
    out_rows[k] = Coupled ? q.row(q.band_gain, c[k]) : q.signal + at;
    lim[k] = usable_limit_level(q.settings->limit_level) / max_of(q.makeup_gain, 0.01f);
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
  const float* upper[4] = {terms[0].upper, terms[1].upper, terms[2].upper, terms[3].upper};
  const float* lower[4] = {terms[0].lower, terms[1].lower, terms[2].lower, terms[3].lower};
  const float* gain[4] = {terms[0].gain, terms[1].gain, terms[2].gain, terms[3].gain};
  for (int i0 = 0; i0 < n; i0 += kLimitChunk) {
    const int len = n - i0 < kLimitChunk ? n - i0 : kLimitChunk;
    for (int k = 0; k < 4; ++k) limit_terms(terms[k], track[k], sp[k], lv[k], lim[k], i0, len, n, lookahead[k]);
    for (int t0 = 0; t0 < len; t0 += 4) {
      __m128 up[4], low[4], g[4], x[4], out[4];
      load_lanes(upper, t0, up);
      load_lanes(lower, t0, low);
      load_lanes(gain, t0, g);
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
    const BandProcessor::GainArguments& args = p[0]->arguments;
    if (lookahead_samples(*p[0]) == 0) {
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
  if (groups == 2) {
    band_gain_of_lanes<A, B, Ahead, Ext, Shaped, 2>(p, c);
  } else {
    band_gain_of_lanes<A, B, Ahead, Ext, Shaped, 1>(p, c);
  }
}

// The 72 instances, indexed by condition values in the order A, B, E, X, S.
template <Mix A, Mix B, bool E, bool X, bool S>
constexpr BandProcessor::Variant instance() {
  // With the gass mix full the release shape has no effect: share one function.
  if constexpr (B == Mix::full && S) {
    return &compute_band_gain<A, B, E, X, false>;
  } else {
    return &compute_band_gain<A, B, E, X, S>;
  }
}

template <Mix A, Mix B, bool E, bool X, bool S>
constexpr BandProcessor::PairVariant pair_instance() {
  if constexpr (B == Mix::full && S) {
    return &compute_band_gain_pair<A, B, E, X, false>;
  } else {
    return &compute_band_gain_pair<A, B, E, X, S>;
  }
}

template <Mix A, Mix B, bool E, bool X, bool S>
constexpr BandProcessor::LaneVariant lane_instance() {
  if constexpr (B == Mix::full && S) {
    return &compute_band_gain_lanes<A, B, E, X, false>;
  } else {
    return &compute_band_gain_lanes<A, B, E, X, S>;
  }
}

template <Mix A, Mix B>
constexpr void fill_lane_mix(BandProcessor::LaneVariant* out) {
  out[0] = lane_instance<A, B, false, false, false>();
  out[1] = lane_instance<A, B, false, false, true>();
  out[2] = lane_instance<A, B, false, true, false>();
  out[3] = lane_instance<A, B, false, true, true>();
  out[4] = lane_instance<A, B, true, false, false>();
  out[5] = lane_instance<A, B, true, false, true>();
  out[6] = lane_instance<A, B, true, true, false>();
  out[7] = lane_instance<A, B, true, true, true>();
}

template <Mix A, Mix B>
constexpr void fill_pair_mix(BandProcessor::PairVariant* out) {
  out[0] = pair_instance<A, B, false, false, false>();
  out[1] = pair_instance<A, B, false, false, true>();
  out[2] = pair_instance<A, B, false, true, false>();
  out[3] = pair_instance<A, B, false, true, true>();
  out[4] = pair_instance<A, B, true, false, false>();
  out[5] = pair_instance<A, B, true, false, true>();
  out[6] = pair_instance<A, B, true, true, false>();
  out[7] = pair_instance<A, B, true, true, true>();
}

template <Mix A, Mix B>
constexpr void fill_mix(BandProcessor::Variant* out) {
  out[0] = instance<A, B, false, false, false>();
  out[1] = instance<A, B, false, false, true>();
  out[2] = instance<A, B, false, true, false>();
  out[3] = instance<A, B, false, true, true>();
  out[4] = instance<A, B, true, false, false>();
  out[5] = instance<A, B, true, false, true>();
  out[6] = instance<A, B, true, true, false>();
  out[7] = instance<A, B, true, true, true>();
}

struct VariantTable {
  BandProcessor::Variant entries[72];
  constexpr VariantTable() : entries{} {
    fill_mix<Mix::none, Mix::none>(entries + 0);
    fill_mix<Mix::none, Mix::full>(entries + 8);
    fill_mix<Mix::none, Mix::part>(entries + 16);
    fill_mix<Mix::full, Mix::none>(entries + 24);
    fill_mix<Mix::full, Mix::full>(entries + 32);
    fill_mix<Mix::full, Mix::part>(entries + 40);
    fill_mix<Mix::part, Mix::none>(entries + 48);
    fill_mix<Mix::part, Mix::full>(entries + 56);
    fill_mix<Mix::part, Mix::part>(entries + 64);
  }
};

constexpr VariantTable kVariants;

struct PairVariantTable {
  BandProcessor::PairVariant entries[72];
  constexpr PairVariantTable() : entries{} {
    fill_pair_mix<Mix::none, Mix::none>(entries + 0);
    fill_pair_mix<Mix::none, Mix::full>(entries + 8);
    fill_pair_mix<Mix::none, Mix::part>(entries + 16);
    fill_pair_mix<Mix::full, Mix::none>(entries + 24);
    fill_pair_mix<Mix::full, Mix::full>(entries + 32);
    fill_pair_mix<Mix::full, Mix::part>(entries + 40);
    fill_pair_mix<Mix::part, Mix::none>(entries + 48);
    fill_pair_mix<Mix::part, Mix::full>(entries + 56);
    fill_pair_mix<Mix::part, Mix::part>(entries + 64);
  }
};

constexpr PairVariantTable kPairVariants;

struct LaneVariantTable {
  BandProcessor::LaneVariant entries[72];
  constexpr LaneVariantTable() : entries{} {
    fill_lane_mix<Mix::none, Mix::none>(entries + 0);
    fill_lane_mix<Mix::none, Mix::full>(entries + 8);
    fill_lane_mix<Mix::none, Mix::part>(entries + 16);
    fill_lane_mix<Mix::full, Mix::none>(entries + 24);
    fill_lane_mix<Mix::full, Mix::full>(entries + 32);
    fill_lane_mix<Mix::full, Mix::part>(entries + 40);
    fill_lane_mix<Mix::part, Mix::none>(entries + 48);
    fill_lane_mix<Mix::part, Mix::full>(entries + 56);
    fill_lane_mix<Mix::part, Mix::part>(entries + 64);
  }
};

constexpr LaneVariantTable kLaneVariants;

int mix_index(float value) {
  if (value == 0.0f) return 0;
  if (value == 1.0f) return 1;
  return 2;
}

int variant_index(const BandSettings& s, bool coupled) {
  // The mixes are shares; the laws clamp them into 0..1 the same way.
  const int a = mix_index(unit_coefficient(s.feedback));
  const int b = mix_index(unit_coefficient(s.gass_mode));
  const int e = (s.lookahead_ms > 0.0f || coupled) ? 1 : 0;
  const int x = s.fast_attack_on != 0 ? 1 : 0;
  const int sh = (s.dynamic_release_speed >= 0.98f && s.dynamic_release_to_0db <= 0.02f) ? 0 : 1;
  return (a * 3 + b) * 8 + e * 4 + x * 2 + sh;
}

}  // namespace

BandProcessor::Variant BandProcessor::select_variant(const BandSettings& s, bool coupled) {
  return kVariants.entries[variant_index(s, coupled)];
}

BandProcessor::PairVariant BandProcessor::select_pair_variant(const BandSettings& s, bool coupled) {
  return kPairVariants.entries[variant_index(s, coupled)];
}

BandProcessor::LaneVariant BandProcessor::select_lane_variant(const BandSettings& s, bool coupled) {
  return kLaneVariants.entries[variant_index(s, coupled)];
}

bool BandProcessor::compute_gain_lanes(BandProcessor* const* lanes, const int* channels, int count) {
  if (count != kLanes && count != 2 * kLanes) return false;
  const BandProcessor& first = *lanes[0];
  if (first.lane_variant_ == nullptr || first.size < 4 || first.size % 4 != 0) return false;
  const bool no_lookahead = lookahead_samples(first) == 0;
  for (int k = 1; k < count; ++k) {
    const BandProcessor& q = *lanes[k];
    if (q.lane_variant_ != first.lane_variant_ || q.size != first.size || q.overlap != first.overlap ||
        q.arguments.coupled != first.arguments.coupled || (lookahead_samples(q) == 0) != no_lookahead) {
      return false;
    }
    for (int j = 0; j < k; ++j) {
      if (lanes[j] == lanes[k] && channels[j] == channels[k]) return false;
    }
  }
  first.lane_variant_(lanes, channels, count / kLanes);
  return true;
}

namespace {

// 64 lead entries of `lead`, then entry 64 + j at x = j/64: 1 / (1 + c x^e) for
// an attack table, c x^e for a release table.
void build_shape(float* table, float exponent, float coefficient, bool attack) {
  const float e = 1.0f / max_of(exponent, 0.000001f);
  for (int j = 0; j < 64; ++j) table[j] = attack ? 1.0f : 0.0f;
  for (int j = 0; j < BandProcessor::kShapeEntries - 64; ++j) {
    const float x = static_cast<float>(j) / 64.0f;
    const float power = j == 0 ? 0.0f : std::pow(x, e);
    table[64 + j] = attack ? 1.0f / (1.0f + coefficient * power) : coefficient * power;
  }
}

void refresh(float* table, float* key, float exponent, float coefficient, bool attack) {
  if (key[0] == exponent && key[1] == coefficient) return;
  key[0] = exponent;
  key[1] = coefficient;
  build_shape(table, exponent, coefficient, attack);
}

}  // namespace

void BandProcessor::update_shape_tables() {
  const BandSettings& s = *settings;
  refresh(attack_shape, attack_shape_key, s.attack_gamma, arguments.attack_coeff, true);
  refresh(release_shape, release_shape_key, s.release_gamma, arguments.release_step, false);
  refresh(fast_attack_shape, fast_attack_shape_key, s.attack_gamma, arguments.fast_attack_coeff, true);
  refresh(fast_release_shape, fast_release_shape_key, s.release_gamma, arguments.fast_release_step, false);
}

// The band limiter over a block whose gain track is known: each sample is
// compared with the one `lookahead` samples ahead, the limited gain times the
// output gain product multiplies the band signal, and the limiter state is kept
// at the split point where the next block starts.
void BandProcessor::apply_band_lookahead_limit(int channel, float output_gain, int lookahead) {
  float* x = signal + static_cast<std::size_t>(channel) * kRow;
  run_lookahead_limit(*this, channel, lookahead,
                      [x, output_gain](int i, float gain, float lp) { x[i] = ((gain * lp) * output_gain) * x[i]; });
}

}  // namespace orvalis
