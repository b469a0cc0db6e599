// The half-block split of the composite steps (periodic halves, the merge with
// the rebuilt block ends), the split limit tables, and the operations on the
// per-channel arrays between the composite steps.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/fft_plan_table.h"
#include "fm/mpx_encoder.h"
#include "stages/clipper/clip_channel.h"
#include "stages/clipper/composite_clipper.h"

namespace orvalis {

namespace {

float clip_split_clamp(float value, float bound) { return std::max(-bound, std::min(value, bound)); }

// Raised-cosine fall from 1 (up to `flat`) to 0 at `length`.
void clip_split_build_fade(float* table, int length, int flat) {
  for (int u = 0; u < length; ++u) {
    const float x = std::clamp(static_cast<float>(u - flat) / static_cast<float>(length - flat), 0.0f, 1.0f);
    table[u] = 0.5f + 0.5f * std::cos(std::numbers::pi_v<float> * x);
  }
}

// Both ends of x (n samples) crossfaded with the samples half a block away.
void clip_split_wrap_ends(float* x, int n, const float* fade, int length) {
  for (int u = 0; u < length; ++u) x[u] = x[u] * (1.0f - fade[u]) + x[n / 2 + u] * fade[u];
  for (int k = 0; k < length; ++k) x[n - 1 - k] = x[n - 1 - k] * (1.0f - fade[k]) + x[n / 2 - 1 - k] * fade[k];
}

}  // namespace

std::int32_t CompositeClipper::split_length() const {
  const int base = order < 10 ? 16 : (order == 10 ? 24 : 32);
  return mpx_encoder != nullptr && mpx_encoder->ssb_on ? 2 * base : base;
}

const float* CompositeClipper::fade_table(int length, int flat) {
  if (split_fade_key_[0] != length || split_fade_key_[1] != flat) {
    split_fade_key_[0] = length;
    split_fade_key_[1] = flat;
    clip_split_build_fade(split_fade_, length, flat);
  }
  return split_fade_;
}

void CompositeClipper::build_split_tables() {
  const int n = size;
  const int length = split_length();
  const float* fade = fade_table(length, mpx_encoder != nullptr && mpx_encoder->ssb_on ? length / 2 : length / 4);
  std::copy_n(limit_table, n, limit_split_);
  std::copy_n(table_c, n, inverse_split_);
  clip_split_wrap_ends(limit_split_, n, fade, length);
  // The meter's weights undo the limits: where the halves' ends are crossfaded
  // the weight is the reciprocal of the crossfaded limit. Crossfading the
  // reciprocals instead would weigh a sample near the block end by up to the
  // window floor's reciprocal (about 1000) while the sample itself is already
  // at the level of the middle of the block.
  for (int u = 0; u < length; ++u) {
    inverse_split_[u] = 1.0f / std::max(limit_split_[u], 1e-10f);
    inverse_split_[n - 1 - u] = 1.0f / std::max(limit_split_[n - 1 - u], 1e-10f);
  }
  limit_table_half = limit_split_;
  table_d = inverse_split_;
}

void CompositeClipper::prepare_split(float* const pair[2]) {
  const int n = size;
  const int length = split_length();
  const int flat = mpx_encoder->ssb_on ? length / 2 : length / 4;
  const float* fade = fade_table(length, flat);
  for (int c = 0; c < 2; ++c) {
    float* x = pair[c];
    std::copy_n(x, length, saved_heads_[c]);
    for (int k = 0; k < length; ++k) saved_tails_[c][k] = x[n - 1 - k];
    clip_split_wrap_ends(x, n, fade, length);
  }
}

void CompositeClipper::merge_halves(float* const pair[2], const float* limits, float scale) {
  const int n = size;
  const int length = split_length();
  const int d = mpx_encoder->ssb_on ? length / 2 : length / 4;
  if (merge_fade_key_[0] != length || merge_fade_key_[1] != d) {
    merge_fade_key_[0] = length;
    merge_fade_key_[1] = d;
    for (int i = 0; i < 2 * d; ++i) {
      merge_fade_[i] = 0.5f + 0.5f * std::cos(std::numbers::pi_v<float> * static_cast<float>(i) / (2.0f * d));
    }
  }
  // The seam: each half's own wrap-around continues it across the middle, and
  // the two are crossfaded.
  for (int c = 0; c < 2; ++c) {
    float* x = pair[c];
    for (int i = 0; i < 2 * d; ++i) {
      const float r = merge_fade_[i];
      float& y = x[n / 2 - d + i];
      if (i < d) {
        y = y * r + x[n - d + i] * (1.0f - r);
      } else {
        y = x[i - d] * r + y * (1.0f - r);
      }
    }
  }
  // The block ends come back from the saved samples, scaled so that their
  // multiplex stays within the limit.
  const float* a = mpx_encoder->subcarrier_sum_windowed;
  const float* carrier = mpx_encoder->stereo_carrier;
  auto rebuild = [&](int l, float g, float h) {
    const float m = limits[l] * scale;
    const float s = g + h;
    const float diff = g - h;
    float clamped = 0.0f;
    float total = 0.0f;
    for (int k = 0; k < 4; ++k) {
      const float u = carrier[4 * l + k] * diff + s + 4.0f * a[4 * l + k];
      clamped += clip_split_clamp(u, m);
      total += u;
    }
    // A multiplex that sums to nothing keeps the saved samples (within the limit).
    const float v = total != 0.0f ? clamped / total : 1.0f;
    pair[0][l] = clip_split_clamp(g * v, m);
    pair[1][l] = clip_split_clamp(h * v, m);
  };
  for (int l = 0; l < length; ++l) rebuild(l, saved_heads_[0][l], saved_heads_[1][l]);
  for (int k = 0; k < length; ++k) rebuild(n - 1 - k, saved_tails_[0][k], saved_tails_[1][k]);
}

void CompositeClipper::limit_high_band(float* const pair[2]) {
  const int n = size;
  const FftPlan* plan = plan_for_order(order);
  float* work[2] = {work_a, work_b};
  float* const* band = buffer_pairs[2];
  const float nf = static_cast<float>(n);
  const float per_hz = 1.0f / rate;
  const int low = static_cast<int>(3000.0f * nf * per_hz);
  const int full = static_cast<int>(4000.0f * nf * per_hz);
  ClipChannel* channels[2] = {left, right};
  const float inv_n = fft_inverse_scale(plan);
  for_both_channels([&](int c) {
    fft_forward(pair[c], work[c], plan, nullptr);
    // The part above 3 kHz, rising to full at 4 kHz and flat up to Nyquist,
    // with the inverse's 1/N.
    float* x = work[c];
    const float rise = 1.0f / static_cast<float>(full - low + 1);
    for (int k = 0; k <= n / 2; ++k) {
      float g = 0.0f;
      if (k >= full && k < n / 2) {
        g = 1.0f;
      } else if (k >= low && k < full) {
        g = static_cast<float>(k - low) * rise;
      }
      x[2 * k] *= g * inv_n;
      x[2 * k + 1] *= g * inv_n;
    }
    float* b = band[c];
    fft_inverse_unscaled_overwriting(x, b, plan);
    float* y = pair[c];
    for (int i = 0; i < n; ++i) y[i] -= b[i];
    // Held to the channel's per-segment clip levels (one per 25 samples).
    const float* w = limit_table;
    const float* e = analysis_of(*channels[c]).clip_level.get();
    for (int i = 0; i < std::min(12, n); ++i) b[i] = clip_split_clamp(b[i], w[i] * e[0]);
    const int segments = n / 25;
    for (int j = 0; j + 4 <= segments; ++j) {
      for (int k = 0; k < 25; ++k) {
        const int i = 25 * j + 37 + k;
        const float t = 0.04f * static_cast<float>(k);
        const float level = (1.0f - t) * e[j + 1] + t * e[j + 2];
        b[i] = clip_split_clamp(b[i], w[i] * level);
      }
    }
    for (int i = 0; i < n; ++i) y[i] += b[i];
  });
}

void CompositeClipper::smooth_bin_limits(int iteration) {
  const float base = static_cast<float>(iteration - 3) * 0.1f;
  float u = base * base * 0.25f;
  for (int limit_order = 12; limit_order > 8; --limit_order) {
    if (order < limit_order) u *= u;
  }
  const int bins = size / 2;
  const float step = 2.0f * u / static_cast<float>(bins);
  for (ClipChannel* channel : {left, right}) {
    float* limits = channel->bin_limits.get();
    float w = 0.0f;
    float s = 0.0f;
    for (int k = 0; k <= bins; ++k) {
      w = std::max(w, limits[2 * k]);
      limits[2 * k] = limits[2 * k + 1] = w;
      w *= std::min(u, s);
      s += step;
    }
    for (int k = bins; k >= 0; --k) {
      w = std::max(w, limits[2 * k]);
      limits[2 * k] = limits[2 * k + 1] = w;
      w *= std::min(u, s);
      s -= step;
    }
  }
}

}  // namespace orvalis
