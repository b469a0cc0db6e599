// The Vudadud Ovevorad gain path: a boost of at least 1 per group of 8 samples
// that lifts the short rises of a band's level (its punch) above what a slow
// level follower expects, the more the flatter the band's recent level
// distribution is. The boost is left in band_gain; the multiband driver looks
// ahead over it, links the channels and applies it.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "dynamics/band_processor.h"

namespace orvalis {

namespace {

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

void BandProcessor::fast_peak_gain(int c) {
  const BandSettings& s = *settings;
  const int n = size;
  const int nb = n / 8;
  const int kb = (n - overlap) / 8;
  const float fs = sample_rate;
  const float* x = signal + static_cast<std::size_t>(c) * kRow;
  const float* level = smooth_peak + static_cast<std::size_t>(c) * kRow;
  float* cur = row(nd_block_peak, c, kGroupRow);
  float* prev = row(nd_previous_block_peak, c, kGroupRow);
  float* punch = row(nd_punch, c, kGroupRow);
  float* hold = row(nd_punch_hold, c, kGroupRow);
  float* boost = row(nd_boost, c, kGroupRow);
  const int window = nd_punch_window;
  const int lb = window / 8;

  // Block peaks, held unless the detector's envelope is lower.
  float carry = nd_peak_carry[c];
  for (int b = 0; b < nb; ++b) {
    if (b == kb) nd_peak_carry[c] = carry;
    float pk = 0.0f;
    for (int j = 0; j < 8; ++j) pk = std::max(pk, std::fabs(x[8 * b + j]) * tail_weight[8 * b + j]);
    carry = std::min(std::max(pk, carry), level[b]);
    cur[b] = carry;
  }
  if (kb >= nb) nd_peak_carry[c] = carry;

  // Punch: the current peak over the peak one window earlier.
  for (int b = 0; b < nb; ++b) {
    const int i1 = std::max(std::min(kb + b, nb - 1), 0);
    const int i2 = std::max(b - lb, 0);
    const int i3 = std::min(std::max(kb - lb + b, 0), nb - 1);
    const float fc = nd_fade_current[b];
    const float fd = nd_fade_delayed[b];
    const float now = (cur[b] * fc + 1.0f) + (1.0f - fc) * prev[i1];
    const float then = (cur[i2] * fd + 1.0f) + (1.0f - fd) * prev[i3];
    prev[b] = cur[b];
    punch[b] = std::max((now * (1.0f / then) - 1.0f) * s.punch_multiplier - s.punch_subtract, 0.0f);
  }

  // Spread over half a window.
  const int spread = (window / 2) / 8;
  if (spread > 0) {
    for (int b = 0; b + spread < nb; ++b) punch[b] = std::max(punch[b + spread], punch[b]);
  }

  const float r = 1.0f / (std::trunc(s.punch_spread_time_multiplier * s.punch_rise_time * fs + 0.5f) + 1.0f);

  // Big spikes: a triangle hold of the punch caps it.
  if (s.punch_big_spike_removal < 9.99999f) {
    float lvl = nd_hold_level[c];
    float stp = nd_hold_step[c];
    for (int b = 0; b < nb; ++b) {
      if (b == kb) {
        nd_hold_level[c] = lvl;
        nd_hold_step[c] = stp;
      }
      hold_step(lvl, stp, punch[b], r);
      hold[b] = lvl;
    }
    if (kb >= nb) {
      nd_hold_level[c] = lvl;
      nd_hold_step[c] = stp;
    }
    for (int b = nb - 1; b >= 0; --b) {
      hold_step(lvl, stp, hold[b], r);
      hold[b] = lvl;
    }
    for (int b = 0; b < nb; ++b) {
      if (hold[b] != 0.0f) punch[b] = std::min(s.punch_big_spike_removal * (1.0f / hold[b]), punch[b]);
    }
  }

  // Punch envelope, in place.
  {
    float lvl = nd_punch_level[c];
    float stp = nd_punch_step[c];
    for (int b = 0; b < nb; ++b) {
      if (b == kb) {
        nd_punch_level[c] = lvl;
        nd_punch_step[c] = stp;
      }
      hold_step(lvl, stp, punch[b], r);
      punch[b] = lvl;
    }
    if (kb >= nb) {
      nd_punch_level[c] = lvl;
      nd_punch_step[c] = stp;
    }
    for (int b = nb - 1; b >= 0; --b) {
      hold_step(lvl, stp, punch[b], r);
      punch[b] = lvl;
    }
  }

  // Dynamics detection from the aged level histogram.
  std::int32_t* histogram = nd_level_histogram.get() + static_cast<std::size_t>(c) * kLevelHistogramBins;
  for (int i = 0; i < kLevelHistogramBins; ++i) histogram[i] = static_cast<std::int32_t>(9LL * histogram[i] / 10);
  for (int b = 0; b < nb; ++b) {
    const float v = std::min(level[b] * 0.0078125f, 511.0f);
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
  const float f = clamp01(s.dynamics_detection + 1.0f - spread_term);
  dynamics_factor[c] = f;

  // Follower and raw boost.
  const float top = s.new_method_max + 1.0f;
  const float slope = s.new_method_multiply;
  const float shift = (1.0f - s.new_method_subtract) - s.new_method_multiply;
  const float speed = 1.0f - std::pow(1.0f - s.follow_speed, 8.0f);
  float y = nd_follow[c];
  float lo = nd_slow_floor[c];
  float hi = nd_slow_ceiling[c];
  for (int b = 0; b < nb; ++b) {
    if (b == kb) nd_follow[c] = y;
    const float xv = std::max(level[b], 1.0f);
    lo = std::max(y * 0.03125f, std::min(lo * 0.9999198914f + 8.0108643e-05f * xv, lo * 1.0000400543f));
    hi = std::min(y * 32.0f, std::max(hi * 0.9999198914f + 8.0108643e-05f * xv, hi * 0.9999599457f));
    const float zf = std::min(std::max(std::max(xv * (1.0f / hi), lo * (1.0f / xv)) - 1.0f, 1.0f), 32.0f);
    const float k = zf * speed;
    y = y * (1.0f - k) + k * xv;
    const float v = std::min(std::max(xv * (1.0f / y) * slope + shift, 1.0f), top);
    const float w = std::min(8.0f * hi * (1.0f / xv), 1.0f);
    boost[b] = (v - 1.0f) * f * w + 1.0f;
  }
  if (kb >= nb) nd_follow[c] = y;
  nd_slow_floor[c] = lo;
  nd_slow_ceiling[c] = hi;

  if (!s.use_punch_detection) {
    for (int b = 0; b < nb; ++b) punch[b] = 1.0f;
  }

  // Punch filter: rises pass in the share the punch allows, falls at once.
  {
    float p = nd_boost_previous[c];
    float q = nd_boost_filtered[c];
    const float m = s.global_multiplier * s.nd_multiplier;
    auto store = [&] {
      nd_boost_previous[c] = p;
      nd_boost_filtered[c] = q;
      meter_gain[c] = 2.0f * std::max(p - 1.0f, 0.0f);
      meter_out_gain[c] = 2.0f * std::max(q - 1.0f, 0.0f);
    };
    for (int b = 0; b < nb; ++b) {
      if (b == kb) store();
      const float xv = boost[b];
      if (xv > p) {
        q = std::min(q + (xv - p) * punch[b], xv);
        p = xv;
      }
      p = xv;
      q = std::min(q, xv);
      boost[b] = (q - 1.0f) * m + 1.0f;
    }
    if (kb >= nb) store();
  }

  // Smoothing towards earlier (left) and later (right) groups.
  const float exponent = 1000.0f / std::max(fs, 1.0f);
  const float dl = std::pow(std::pow(10.0f, s.smooth_time_left * 0.05f), exponent);
  const float kl = std::pow(1.0f / dl, 8.0f);
  float v = 0.0f;
  for (int b = nb - 1; b >= 0; --b) {
    v = std::max(v * kl, boost[b]);
    boost[b] = v;
  }
  const float dr = std::pow(std::pow(10.0f, s.smooth_time_right * 0.05f), exponent);
  const float kr = std::pow(1.0f / dr, 8.0f);
  v = nd_boost_decay[c];
  for (int b = 0; b < nb; ++b) {
    if (b == kb) nd_boost_decay[c] = v;
    v = std::max(v * kr, boost[b]);
    boost[b] = v;
  }
  if (kb >= nb) nd_boost_decay[c] = v;

  // To samples.
  float* out = row(band_gain, c);
  for (int b = 0; b + 1 < nb; ++b) {
    for (int j = 0; j < 8; ++j) {
      out[8 * b + j] = boost[b] * static_cast<float>(8 - j) / 8.0f + boost[b + 1] * static_cast<float>(j) / 8.0f;
    }
  }
  for (int j = n - 8; j < n; ++j) out[j] = boost[nb - 1];
}

}  // namespace orvalis
