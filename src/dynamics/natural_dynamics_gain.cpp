// The Vudadud Ovevorad gain path: a boost of at least 1 per group of 8 samples
// that lifts the short rises of a band's level (its punch) above what a slow
// level follower expects, the more the flatter the band's recent level
// distribution is. The boost is left in band_gain; the multiband driver looks
// ahead over it, links the channels and applies it.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/setting_bounds.h"
#include "dynamics/band_processor.h"

namespace orvalis {

namespace {

// The global effect strength's control ends at 4. It reaches the band records
// as the multiband driver copies it, so it is held here; each band's own
// strength is read as the settings hold keeps it, 0.25 to 4.
constexpr float kLargestStrength = 4.0f;

inline float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// A peak hold with linear decay, stepped once per group: `level` falls by
// `step`; a value above it restarts it with the step 8 v r.
inline void hold_step(float& level, float& step, float v, float r) {
  level = level - step;
  if (!(level >= v)) {
    level = v;
    step = 8.0f * (v * r);
  }
}

// The largest weighted magnitude of each group of 8 samples. Four groups at a
// time, one per lane, each lane comparing its values in the scalar order (the
// packed maximum with the new value first picks like std::max); the rest one
// by one.
void group_peaks(const float* x, const float* weight, float* peaks, int groups) {
  const __m128 sign = _mm_set1_ps(-0.0f);
  int b0 = 0;
  for (; b0 + 4 <= groups; b0 += 4) {
    __m128 lo[4], hi[4];
    for (int q = 0; q < 4; ++q) {
      const int at = 8 * (b0 + q);
      lo[q] = _mm_mul_ps(_mm_andnot_ps(sign, _mm_loadu_ps(x + at)), _mm_loadu_ps(weight + at));
      hi[q] = _mm_mul_ps(_mm_andnot_ps(sign, _mm_loadu_ps(x + at + 4)), _mm_loadu_ps(weight + at + 4));
    }
    _MM_TRANSPOSE4_PS(lo[0], lo[1], lo[2], lo[3]);
    _MM_TRANSPOSE4_PS(hi[0], hi[1], hi[2], hi[3]);
    __m128 peak = _mm_setzero_ps();
    for (int j = 0; j < 4; ++j) peak = _mm_max_ps(lo[j], peak);
    for (int j = 0; j < 4; ++j) peak = _mm_max_ps(hi[j], peak);
    _mm_storeu_ps(peaks + b0, peak);
  }
  for (int b = b0; b < groups; ++b) {
    float pk = 0.0f;
    for (int j = 0; j < 8; ++j) pk = std::max(pk, std::fabs(x[8 * b + j]) * weight[8 * b + j]);
    peaks[b] = pk;
  }
}

}  // namespace

// The fades depend on the block size, the punch window and the overlap only;
// block thread, before the channels run.
void BandProcessor::update_nd_fades() {
  const BandSettings& s = *settings;
  const float rise = std::trunc(s.punch_rise_time * sample_rate + 0.5f);
  int window = 8 * static_cast<int>((std::clamp(rise, 0.0f, 65536.0f) + 4.0f) / 8.0f);
  window = std::max(window, 8);
  nd_punch_window = window;
  const int n = size;
  const int d = overlap;
  if (nd_fade_key[0] == n && nd_fade_key[1] == window && nd_fade_key[2] == d) return;
  nd_fade_key[0] = n;
  nd_fade_key[1] = window;
  nd_fade_key[2] = d;
  for (int t = 0; t < n; t += 8) {
    const int b = t / 8;
    float delayed;
    float current;
    if (d == 0) {
      delayed = t >= window ? 1.0f : 0.0f;
      current = 1.0f;
    } else {
      const float inv = 1.0f / static_cast<float>(d);
      delayed = 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * clamp01(static_cast<float>(t - window) * inv));
      current = 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * clamp01(static_cast<float>(t) * inv));
    }
    nd_fade_delayed[b] = delayed;
    nd_fade_current[b] = current;
  }
}

void BandProcessor::fast_peak_gain(int c) { fast_peak_gain_of<1>(this, &c); }

void BandProcessor::fast_peak_gain_pair(int first, int second) {
  const int channels[2] = {first, second};
  fast_peak_gain_of<2>(this, channels);
}

// The boost of K channels (1, or 2 side by side: every loop steps the channels
// together, so that their sequential recurrences overlap; each channel runs
// exactly the operations it runs alone).
template <int K>
void BandProcessor::fast_peak_gain_of(BandProcessor* self, const int* channels) {
  BandProcessor& p = *self;
  const BandSettings& s = *p.settings;
  const int n = p.size;
  const int nb = n / 8;
  const int kb = (n - p.overlap) / 8;
  const float fs = p.sample_rate;
  const float* tail_weight = p.tail_weight;
  const float* x[K];
  const float* level[K];
  float* cur[K];
  float* prev[K];
  float* punch[K];
  float* hold[K];
  float* boost[K];
  for (int k = 0; k < K; ++k) {
    const int c = channels[k];
    x[k] = p.signal + static_cast<std::size_t>(c) * kRow;
    level[k] = p.smooth_peak + static_cast<std::size_t>(c) * kRow;
    cur[k] = p.row(p.nd_block_peak, c, kGroupRow);
    prev[k] = p.row(p.nd_previous_block_peak, c, kGroupRow);
    punch[k] = p.row(p.nd_punch, c, kGroupRow);
    hold[k] = p.row(p.nd_punch_hold, c, kGroupRow);
    boost[k] = p.row(p.nd_boost, c, kGroupRow);
  }
  const int window = p.nd_punch_window;
  const int lb = window / 8;

  // Block peaks, held unless the detector's envelope is lower.
  {
    float carry[K];
    for (int k = 0; k < K; ++k) carry[k] = p.nd_peak_carry[channels[k]];
    // First every group's peak into cur, then the held value through the groups.
    for (int k = 0; k < K; ++k) group_peaks(x[k], tail_weight, cur[k], nb);
    for (int b = 0; b < nb; ++b) {
      if (b == kb) {
        for (int k = 0; k < K; ++k) p.nd_peak_carry[channels[k]] = carry[k];
      }
      for (int k = 0; k < K; ++k) {
        const float pk = cur[k][b];
        carry[k] = std::min(std::max(pk, carry[k]), level[k][b]);
        cur[k][b] = carry[k];
      }
    }
    if (kb >= nb) {
      for (int k = 0; k < K; ++k) p.nd_peak_carry[channels[k]] = carry[k];
    }
  }

  // Punch: the current peak over the peak one window earlier.
  for (int k = 0; k < K; ++k) {
    for (int b = 0; b < nb; ++b) {
      const int i1 = std::max(std::min(kb + b, nb - 1), 0);
      const int i2 = std::max(b - lb, 0);
      const int i3 = std::min(std::max(kb - lb + b, 0), nb - 1);
      const float fc = p.nd_fade_current[b];
      const float fd = p.nd_fade_delayed[b];
      const float now = (cur[k][b] * fc + 1.0f) + (1.0f - fc) * prev[k][i1];
      const float then = (cur[k][i2] * fd + 1.0f) + (1.0f - fd) * prev[k][i3];
      prev[k][b] = cur[k][b];
      punch[k][b] = std::max((now * (1.0f / then) - 1.0f) * s.punch_multiplier - s.punch_subtract, 0.0f);
    }
  }

  // Spread over half a window.
  const int spread = (window / 2) / 8;
  if (spread > 0) {
    for (int k = 0; k < K; ++k) {
      for (int b = 0; b + spread < nb; ++b) punch[k][b] = std::max(punch[k][b + spread], punch[k][b]);
    }
  }

  const float r = 1.0f / (std::trunc(s.punch_spread_time_multiplier * s.punch_rise_time * fs + 0.5f) + 1.0f);

  // Big spikes: a triangle hold of the punch caps it.
  if (s.punch_big_spike_removal < 9.99999f) {
    float lvl[K], stp[K];
    for (int k = 0; k < K; ++k) {
      lvl[k] = p.nd_hold_level[channels[k]];
      stp[k] = p.nd_hold_step[channels[k]];
    }
    for (int b = 0; b < nb; ++b) {
      for (int k = 0; k < K; ++k) {
        if (b == kb) {
          p.nd_hold_level[channels[k]] = lvl[k];
          p.nd_hold_step[channels[k]] = stp[k];
        }
        hold_step(lvl[k], stp[k], punch[k][b], r);
        hold[k][b] = lvl[k];
      }
    }
    for (int k = 0; k < K; ++k) {
      if (kb >= nb) {
        p.nd_hold_level[channels[k]] = lvl[k];
        p.nd_hold_step[channels[k]] = stp[k];
      }
    }
    for (int b = nb - 1; b >= 0; --b) {
      for (int k = 0; k < K; ++k) {
        hold_step(lvl[k], stp[k], hold[k][b], r);
        hold[k][b] = lvl[k];
      }
    }
    for (int k = 0; k < K; ++k) {
      for (int b = 0; b < nb; ++b) {
        if (hold[k][b] != 0.0f) punch[k][b] = std::min(s.punch_big_spike_removal * (1.0f / hold[k][b]), punch[k][b]);
      }
    }
  }

  // Punch envelope, in place.
  {
    float lvl[K], stp[K];
    for (int k = 0; k < K; ++k) {
      lvl[k] = p.nd_punch_level[channels[k]];
      stp[k] = p.nd_punch_step[channels[k]];
    }
    for (int b = 0; b < nb; ++b) {
      for (int k = 0; k < K; ++k) {
        if (b == kb) {
          p.nd_punch_level[channels[k]] = lvl[k];
          p.nd_punch_step[channels[k]] = stp[k];
        }
        hold_step(lvl[k], stp[k], punch[k][b], r);
        punch[k][b] = lvl[k];
      }
    }
    for (int k = 0; k < K; ++k) {
      if (kb >= nb) {
        p.nd_punch_level[channels[k]] = lvl[k];
        p.nd_punch_step[channels[k]] = stp[k];
      }
    }
    for (int b = nb - 1; b >= 0; --b) {
      for (int k = 0; k < K; ++k) {
        hold_step(lvl[k], stp[k], punch[k][b], r);
        punch[k][b] = lvl[k];
      }
    }
  }

  // Dynamics detection from the aged level histogram.
  float f[K];
  for (int k = 0; k < K; ++k) {
    const int c = channels[k];
    std::int32_t* histogram = p.nd_level_histogram.get() + static_cast<std::size_t>(c) * kLevelHistogramBins;
    for (int i = 0; i < kLevelHistogramBins; ++i) histogram[i] = static_cast<std::int32_t>(9LL * histogram[i] / 10);
    for (int b = 0; b < nb; ++b) {
      const float v = std::min(level[k][b] * 0.0078125f, 511.0f);
      const int bin = v > 0.0f ? static_cast<int>(v) : 0;
      histogram[bin] += 8;
    }
    std::int64_t s0 = 0, s1 = 0, s2 = 0;
    for (int i = 0; i < kLevelHistogramBins; ++i) {
      s0 += histogram[i];
      s1 += static_cast<std::int64_t>(histogram[i]) * i;
      s2 += static_cast<std::int64_t>(histogram[i]) * i * i;
    }
    const std::int64_t mean = std::max<std::int64_t>(s1 / s0, 1);
    const std::int64_t square = std::max<std::int64_t>(s2 / s0, 1);
    const float spread_term =
        std::sqrt(std::max(0.0f, 1.0f - static_cast<float>(mean) * (1.0f / std::sqrt(static_cast<float>(square)))));
    f[k] = clamp01(s.dynamics_detection + 1.0f - spread_term);
    p.dynamics_factor[c] = f[k];
  }

  // Follower and raw boost.
  {
    // The boost's maximum, slope and offset lie within their controls'
    // ranges, as the settings hold keeps them: the boost never goes below 1.
    const float top = s.new_method_max + 1.0f;
    const float slope = s.new_method_multiply;
    const float shift = (1.0f - s.new_method_subtract) - slope;
    // The follow speed within its control's range, as the settings hold
    // keeps it: the follower's step is up to 32 times the speed.
    const float follow = s.follow_speed;
    const float speed = 1.0f - std::pow(1.0f - follow, 8.0f);
    float y[K], lo[K], hi[K];
    for (int k = 0; k < K; ++k) {
      y[k] = p.nd_follow[channels[k]];
      lo[k] = p.nd_slow_floor[channels[k]];
      hi[k] = p.nd_slow_ceiling[channels[k]];
    }
    for (int b = 0; b < nb; ++b) {
      for (int k = 0; k < K; ++k) {
        if (b == kb) p.nd_follow[channels[k]] = y[k];
        const float xv = std::max(level[k][b], 1.0f);
        lo[k] = std::max(y[k] * 0.03125f, std::min(lo[k] * 0.9999198914f + 8.0108643e-05f * xv, lo[k] * 1.0000400543f));
        hi[k] = std::min(y[k] * 32.0f, std::max(hi[k] * 0.9999198914f + 8.0108643e-05f * xv, hi[k] * 0.9999599457f));
        const float zf = std::min(std::max(std::max(xv * (1.0f / hi[k]), lo[k] * (1.0f / xv)) - 1.0f, 1.0f), 32.0f);
        const float kf = zf * speed;
        y[k] = y[k] * (1.0f - kf) + kf * xv;
        const float v = std::min(std::max(xv * (1.0f / y[k]) * slope + shift, 1.0f), top);
        const float w = std::min(8.0f * hi[k] * (1.0f / xv), 1.0f);
        boost[k][b] = (v - 1.0f) * f[k] * w + 1.0f;
      }
    }
    for (int k = 0; k < K; ++k) {
      if (kb >= nb) p.nd_follow[channels[k]] = y[k];
      p.nd_slow_floor[channels[k]] = lo[k];
      p.nd_slow_ceiling[channels[k]] = hi[k];
    }
  }

  if (!s.use_punch_detection) {
    for (int k = 0; k < K; ++k) {
      for (int b = 0; b < nb; ++b) punch[k][b] = 1.0f;
    }
  }

  // Punch filter: rises pass in the share the punch allows, falls at once.
  {
    float pv[K], q[K];
    for (int k = 0; k < K; ++k) {
      pv[k] = p.nd_boost_previous[channels[k]];
      q[k] = p.nd_boost_filtered[channels[k]];
    }
    // Each strength within its control's range (NaN gives its low end): a
    // negative one would turn the boost into a cut without bound, and beyond
    // the top the boost lifted the programme several dB above the end's.
    const float global = held_within(s.global_multiplier, 0.0f, kLargestStrength);
    const float band = s.nd_multiplier;
    const float m = global * band;
    auto store = [&](int k) {
      const int c = channels[k];
      p.nd_boost_previous[c] = pv[k];
      p.nd_boost_filtered[c] = q[k];
      p.meter_gain[c] = 2.0f * std::max(pv[k] - 1.0f, 0.0f);
      p.meter_out_gain[c] = 2.0f * std::max(q[k] - 1.0f, 0.0f);
    };
    for (int b = 0; b < nb; ++b) {
      for (int k = 0; k < K; ++k) {
        if (b == kb) store(k);
        const float xv = boost[k][b];
        if (xv > pv[k]) {
          q[k] = std::min(q[k] + (xv - pv[k]) * punch[k][b], xv);
          pv[k] = xv;
        }
        pv[k] = xv;
        q[k] = std::min(q[k], xv);
        boost[k][b] = (q[k] - 1.0f) * m + 1.0f;
      }
    }
    if (kb >= nb) {
      for (int k = 0; k < K; ++k) store(k);
    }
  }

  // Smoothing towards earlier (left) and later (right) groups.
  const float exponent = 1000.0f / std::max(fs, 1.0f);
  const float dl = std::pow(std::pow(10.0f, s.smooth_time_left * 0.05f), exponent);
  // The per-group decays hold within 0..1: a negative smooth time would make
  // the held boost grow without bound.
  const float kl = unit_coefficient(std::pow(1.0f / dl, 8.0f));
  {
    float v[K];
    for (int k = 0; k < K; ++k) v[k] = 0.0f;
    for (int b = nb - 1; b >= 0; --b) {
      for (int k = 0; k < K; ++k) {
        v[k] = std::max(v[k] * kl, boost[k][b]);
        boost[k][b] = v[k];
      }
    }
  }
  const float dr = std::pow(std::pow(10.0f, s.smooth_time_right * 0.05f), exponent);
  const float kr = unit_coefficient(std::pow(1.0f / dr, 8.0f));
  {
    float v[K];
    for (int k = 0; k < K; ++k) v[k] = p.nd_boost_decay[channels[k]];
    for (int b = 0; b < nb; ++b) {
      for (int k = 0; k < K; ++k) {
        if (b == kb) p.nd_boost_decay[channels[k]] = v[k];
        v[k] = std::max(v[k] * kr, boost[k][b]);
        boost[k][b] = v[k];
      }
    }
    if (kb >= nb) {
      for (int k = 0; k < K; ++k) p.nd_boost_decay[channels[k]] = v[k];
    }
  }

  // To samples.
  for (int k = 0; k < K; ++k) {
    float* out = p.row(p.band_gain, channels[k]);
    const float* bst = boost[k];
    for (int b = 0; b + 1 < nb; ++b) {
      for (int j = 0; j < 8; ++j) {
        out[8 * b + j] = bst[b] * static_cast<float>(8 - j) / 8.0f + bst[b + 1] * static_cast<float>(j) / 8.0f;
      }
    }
    for (int j = n - 8; j < n; ++j) out[j] = bst[nb - 1];
  }
}

}  // namespace orvalis
