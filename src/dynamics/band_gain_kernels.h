// The band gain computer's sample loops: per-sample gains of one band and
// channel, as templates over the conditions of the band's settings. Internal to
// the band gain computer; its instances compile in three files, one per
// feedback mix (band_gain_variants_*.cpp), so that they build side by side.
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
#pragma once

#include <immintrin.h>

#include <cmath>

#include "core/setting_bounds.h"
#include "dynamics/band_processor.h"

namespace orvalis {
// A named namespace rather than an unnamed one: several files instantiate these
// templates, and the library's batches may include more than one of them.
namespace band_gain_kernels {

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

inline Law make_law(const BandProcessor& p, const BandProcessor::GainArguments& g) {
  return Law{p.static_curve_plain,
             p.static_curve_knee,
             g.knee_low,
             g.knee_high,
             128.0f * g.threshold_level,
             128.0f / g.knee_high,
             g.inverse_gate,
             g.hold_step,
             unit_coefficient(p.settings->feedback),
             bounded_gain(p.settings->inertia, kLargestSettingFactor),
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
  const float lim = s.limit_level / max_of(p.makeup_gain, 0.01f);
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
inline int lookahead_samples(const BandProcessor& p) {
  float l = p.settings->lookahead_ms * 0.001f * p.sample_rate + 0.5f;
  if (!(l > 0.0f)) l = 0.0f;
  if (l > static_cast<float>(p.size)) l = static_cast<float>(p.size);
  return static_cast<int>(l);
}

// The look-ahead limiter in chunks: first, for every sample of a chunk, the
// gain and the two limits it is held between (independent of the limiter state,
// so they run as straight loops), then the limiter state through the chunk.
inline constexpr int kLimitChunk = 64;

struct LimitTerms {
  alignas(64) float gain[kLimitChunk];
  alignas(64) float upper[kLimitChunk];
  alignas(64) float lower[kLimitChunk];
};

// Each sample is compared with the one `lookahead` samples ahead (the last one
// near the end of the block).
inline void limit_terms(LimitTerms& out, const float* track, const float* sp, const float* lv, float lim, int i0,
                        int len, int n, int lookahead) {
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
  const float lim = p.settings->limit_level / max_of(p.makeup_gain, 0.01f);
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
inline void coupled_lookahead_tail(BandProcessor& p, int c, int lookahead) {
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
  const float alpha = 1.0f - std::pow(1.0f - s.limiter_attack_distortion,
                                      44100.0f / max_of(p.sample_rate, 1.0f));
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

}  // namespace band_gain_kernels
}  // namespace orvalis
