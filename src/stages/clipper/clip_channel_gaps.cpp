// Gap filling of the clip limits: weak bins between strong neighbours are
// clipped less strictly, up to a level measured per band.
#include <algorithm>
#include <cmath>

#include "core/setting_bounds.h"
#include "stages/clipper/clip_channel.h"
#include "stages/clipper/clip_channel_kernels.h"

namespace orvalis {

namespace {

constexpr int kClipGapBuckets = 33;

// The level at which the running count of a 33-bucket histogram of `values`
// (scaled to `top`) first reaches `quota`; 0 when it never does.
template <typename Values>
float clip_gap_quantile(const Values& values, int count, float top, float quota) {
  if (!(top > 0.0f)) return 0.0f;
  float buckets[kClipGapBuckets] = {};
  for (int i = 0; i < count; ++i) {
    const float v = values(i);
    if (v < 0.0f) continue;
    // Levels scale with settings: one at the float limit turns the quotient
    // infinite (the top bucket) or NaN (the first).
    buckets[clamped_int(v * 32.0f / top + 0.5f, 0, kClipGapBuckets - 1)] += 1.0f;
  }
  float running = 0.0f;
  for (int q = 0; q < kClipGapBuckets; ++q) {
    running += buckets[q];
    if (running >= quota) return static_cast<float>(q) * top / 32.0f;
  }
  return 0.0f;
}

}  // namespace

void ClipChannel::fill_limit_gaps(int a0, int b, float rise, int type, float* pairs, float* levels) {
  float d = 0.0f, cap = 1.0f;
  if (b >= 2048) {
    d = airy_long;
    cap = std::sqrt(0.5f * airy_long);
  } else if (b == 512) {
    d = 8.0f * airy_short;
    cap = std::sqrt(0.5f * airy_short);
  } else if (b == 128) {
    d = 12.0f * airy_short;
    cap = std::sqrt(airy_short);
  }
  const int kx = static_cast<int>(8000.0f * static_cast<float>(b) / std::max(rate, 8000.0f));
  if (kx < b) {
    float high_sum = 0.0f;
    for (int k = kx; k < b; ++k) high_sum += pairs[2 * k];
    d *= std::clamp(high_sum / static_cast<float>(b - kx) * 0.0002f - 1.0f, 0.0f, 1.0f);
  }
  if (d < 0.01f || a0 < 1) return;

  // Band levels: a low quantile of each band's limits, lowered for tonal bands.
  if (levels == nullptr) levels = gap_levels_.get();
  int bands = 0;
  for (int v = a0, j = 0; v <= b && bands < kMaxGapBands; v += a0 / 4 + j + 1, ++j) {
    const int lo = 3 * v / 4;
    const int hi = std::min(4 * v / 3, b);
    const float top = largest_limit(pairs + 2 * lo, hi - lo + 1);
    float o = 0.0f;
    if (hi >= lo) o = limit_quantile(pairs + 2 * lo, hi - lo + 1, top, static_cast<float>((hi - lo) / 5));
    levels[bands++] = std::max(0.0f, o - 0.2f * airy_sensitivity * std::max(0.0f, top - 8.0f * o));
  }

  // Smoothing across bands.
  float highest = 0.0f;
  int loud = 0;
  for (int j = 0; j < bands; ++j) {
    highest = std::max(highest, levels[j]);
    if (levels[j] > 1.0f) ++loud;
  }
  if (highest > 0.0f) {
    const float median = clip_gap_quantile([&](int i) { return levels[i] > 1.0f ? levels[i] : -1.0f; }, bands,
                                           highest, static_cast<float>(loud / 2));
    int seen = 0;
    float ceiling = 0.0f;
    for (int j = bands - 1; j >= 0; --j) {
      if (levels[j] > 1.0f) {
        ++seen;
        if (seen == 2) ceiling = std::max(median, levels[j]);
      }
      if (j < 4 && j + 1 < bands) levels[j] = std::min(levels[j], 1.25f * levels[j + 1]);
      if (seen >= 2) {
        levels[j] = std::min(levels[j], ceiling);
        ceiling = std::max(median, levels[j]);
      }
    }
    const float taper[3] = {0.25f, 0.5f, 0.75f};
    for (int j = 0; j < std::min(bands, 3); ++j) levels[j] *= taper[j];
    if (bands > 2) {
      for (int j = 1; j <= bands - 2; ++j) levels[j] = std::min(levels[j], std::max(levels[j - 1], levels[j + 1]));
    }
  }
  if (bands == 0) return;

  // Raising: the second float of each pair keeps the limit from before.
  const int first = std::max(a0, type);
  const int last = b - type;
  float w = 0.0f;
  int segment = 0, position = 0, width = a0 / 4 + 1;
  for (int z = first; z <= last; ++z) {
    w = std::min(w + rise, 1.0f);
    const float u = static_cast<float>(position) / static_cast<float>(width);
    const float g = d * ((1.0f - u) * levels[std::min(segment, bands - 1)] + u * levels[std::min(segment + 1, bands - 1)]);
    if (++position >= width) {
      position = 0;
      ++segment;
      width = a0 / 4 + segment + 1;
    }
    auto old = [&](int k) { return pairs[2 * k + 1]; };
    float r = 0.0f;
    if (type == 2) {
      r = std::max(0.70710677f * std::min(std::max(old(z - 1), old(z + 1)), g), std::min(old(z), g));
    } else {
      r = std::max({0.9238795f * std::min(std::max(old(z - 1), old(z + 1)), g),
                    0.70710677f * std::min(std::max(old(z - 2), old(z + 2)), g),
                    0.38268343f * std::min(std::max(old(z - 3), old(z + 3)), g), std::min(old(z), g)});
    }
    const float current = pairs[2 * z];
    pairs[2 * z] = std::min(std::max(w * r, current), (1.0f + cap * w) * current);
  }
  for (int k = first; k <= last; ++k) pairs[2 * k + 1] = pairs[2 * k];
}

}  // namespace orvalis
