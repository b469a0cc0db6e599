// Band operations of the clip core: trapezoid bands taken out of a spectrum,
// and the fitted bass envelope.
#include <algorithm>
#include <cmath>

#include "core/fft_plan_table.h"
#include "stages/clipper/clip_channel.h"
#include "stages/clipper/clip_channel_kernels.h"

namespace orvalis {

namespace {

void clip_channel_scale_bin(const float* from, float* to, int k, float g) {
  to[2 * k] = from[2 * k] * g;
  to[2 * k + 1] = from[2 * k + 1] * g;
}

// Bins k of from..to-1 of `spectrum` into `out`, scaled by weight(k) * inv_n:
// one stretch of a band's weights, a loop without branches that vectorises.
template <typename Weight>
void clip_channel_scale_bins(const float* __restrict spectrum, float* __restrict out, int from, int to, float inv_n,
                             Weight weight) {
  for (int k = from; k < to; ++k) {
    const float g = weight(k) * inv_n;
    out[2 * k] = spectrum[2 * k] * g;
    out[2 * k + 1] = spectrum[2 * k + 1] * g;
  }
}

}  // namespace

void ClipChannel::band_pass_spectrum(const float* spectrum, float* samples, float a, float b, float c, float d,
                                     void* work) {
  if (work == nullptr) work = fft_work;
  const FftPlan* plan = plan_for_order(order);
  // The band is written into the work buffer, from which the inverse runs out
  // of place.
  float* out = static_cast<float*>(work);
  const int top = half;
  // The inverse's 1/N rides on the band's weights (exact: N is a power of two).
  const float inv_n = 1.0f / static_cast<float>(size);
  // An open top passes the Nyquist bin too, as the band mask does.
  const bool open_top = c < 0.0f && d < 0.0f;
  const int l = bin_of(a), m = bin_of(b), o = open_top ? top + 1 : bin_of(c), g = open_top ? top + 1 : bin_of(d);
  // Bins below l and from g on are cleared; in between the weight rises
  // below m, is 1 below o and falls from there: stretch by stretch.
  const int end = top + 1;
  auto at = [end](int k) { return std::clamp(k, 0, end); };
  auto zero = [](int) { return 0.0f; };
  clip_channel_scale_bins(spectrum, out, 0, at(l), inv_n, zero);
  clip_channel_scale_bins(spectrum, out, at(l), at(std::min(m, g)), inv_n,
                          [l, m](int k) { return static_cast<float>(k - l) / static_cast<float>(m - l + 1); });
  clip_channel_scale_bins(spectrum, out, at(std::max(l, m)), at(std::min(o, g)), inv_n, [](int) { return 1.0f; });
  clip_channel_scale_bins(spectrum, out, at(std::max({l, m, o})), at(g), inv_n,
                          [o, g](int k) { return 1.0f - static_cast<float>(k - o) / static_cast<float>(g - o + 1); });
  clip_channel_scale_bins(spectrum, out, at(std::max(l, g)), end, inv_n, zero);
  fft_inverse_unscaled_overwriting(out, samples, plan);
}

void ClipChannel::mid_band_spectrum(const float* spectrum, float* samples, float top_level) {
  const FftPlan* plan = plan_for_order(order);
  float* out = static_cast<float*>(fft_work);
  const float n = static_cast<float>(size);
  const float inv_rate = 1.0f / rate;
  const int d = static_cast<int>(400.0f * n * inv_rate);
  const int e = static_cast<int>(600.0f * n * inv_rate);
  const int f = static_cast<int>(3000.0f * n * inv_rate);
  const int g = static_cast<int>(n * 4000.0f * inv_rate);
  const float inv_n = 1.0f / n;  // the inverse's scaling, folded into the weights
  // Cleared below d, rising below e, 1 below f, falling below g, top_level
  // from there: stretch by stretch.
  const int end = half + 1;
  auto at = [end](int k) { return std::clamp(k, 0, end); };
  clip_channel_scale_bins(spectrum, out, 0, at(d), inv_n, [](int) { return 0.0f; });
  clip_channel_scale_bins(spectrum, out, at(d), at(e), inv_n,
                          [d, e](int k) { return static_cast<float>(k - d) / static_cast<float>(e - d + 1); });
  clip_channel_scale_bins(spectrum, out, at(std::max(d, e)), at(f), inv_n, [](int) { return 1.0f; });
  clip_channel_scale_bins(spectrum, out, at(std::max({d, e, f})), at(g), inv_n, [f, g, top_level](int k) {
    return 1.0f - (1.0f - top_level) * static_cast<float>(k - f) / static_cast<float>(g - f + 1);
  });
  clip_channel_scale_bins(spectrum, out, at(std::max({d, e, f, g})), end, inv_n,
                          [top_level](int) { return top_level; });
  fft_inverse_unscaled_overwriting(out, samples, plan);
}

void ClipChannel::fit_band_level(const float* x, float* y, float c, float target, float* envelope, void* work,
                                 const float* x_spectrum) {
  const int n = size;
  const float* w = smooth_window;
  const FftPlan* plan = plan_for_order(order);
  if (work == nullptr) work = fft_work;
  // The lifted spectrum is made in the work buffer (x's own there too when it
  // is not given), carrying the inverse's 1/N on every bin.
  float* lifted = static_cast<float*>(work);
  if (x_spectrum == nullptr) {
    fft_forward(x, lifted, plan, nullptr);
    x_spectrum = lifted;
  }
  const float scale = fft_inverse_scale(plan);
  const int lo = std::min(bin_of(strict_frequency_1), half + 1);
  const int count = bin_of(strict_frequency_2) - bin_of(strict_frequency_1) + 1;
  const float inv_c = 1.0f / c;
  for (int k = 0; k < lo; ++k) clip_channel_scale_bin(x_spectrum, lifted, k, inv_c * scale);
  int k = lo;
  for (int j = 0; j < count && lo + j <= half; ++j, ++k) {
    const float t = static_cast<float>(j) / static_cast<float>(count);
    clip_channel_scale_bin(x_spectrum, lifted, lo + j, 1.0f / ((1.0f - t) * c + t) * scale);
  }
  for (int i = 2 * k; i < n + 2; ++i) lifted[i] = x_spectrum[i] * scale;
  fft_inverse_unscaled_overwriting(lifted, y, plan);

  // The energies are running sums, added sample by sample in order; their
  // terms (and everything else per sample) are worked out a block at a time
  // first, in the work buffer the inverse has finished with.
  float* terms = lifted;
  held_envelope(envelope, terms, x, y, w, n);
  for (int i = 0; i < n; ++i) {
    y[i] = std::clamp(y[i], -32768.0f * negative_limit * w[i], 32768.0f * positive_limit * w[i]);
  }
  // Two running sums in one loop: each is the chain of adds it always was.
  float energy_lifted = 1.0f, energy_clamped = 1.0f;
  for (int i = 0; i < n; ++i) {
    energy_lifted += terms[i];
    energy_clamped += y[i] * y[i];
  }

  // Level search: the clip level of x whose energy matches the share that the
  // clamp left of the lifted copy, scaled to the target. Its seven halving
  // steps walk down a tree of levels: the levels of the next four steps (the
  // one level of this step, two of the next, four and eight of the two after)
  // are measured in one sweep over the block, and the walk then follows the
  // branches its comparisons pick: two sweeps in all. Each level's energy is
  // the running sum a sweep of its own would give, and each step's level is
  // worked out by the same operations from the same values, so the search
  // ends where the plain walk would.
  float v = (1.0f + c) * 0.5f;
  float s = (1.0f - c) * 0.5f;
  const float wanted = energy_clamped * (1.0f / energy_lifted) * target;
  constexpr int kSearchSteps = 7;
  constexpr int kStepsPerSweep = 4;
  int step = 0;
  while (step < kSearchSteps) {
    const int depth = std::min(kStepsPerSweep, kSearchSteps - step);
    const int nodes = (1 << depth) - 1;
    // Node k's children are 2k + 1 (level lowered) and 2k + 2 (raised).
    float node_v[kMaxLevelSums], levels[kMaxLevelSums], clipped[kMaxLevelSums];
    node_v[0] = v;
    float child_s = s;
    for (int d = 0, first = 0; d + 1 < depth; ++d, first = 2 * first + 1) {
      child_s *= 0.5f;
      for (int k = first; k < 2 * first + 1; ++k) {
        node_v[2 * k + 1] = node_v[k] - child_s;
        node_v[2 * k + 2] = node_v[k] + child_s;
      }
    }
    for (int k = 0; k < nodes; ++k) levels[k] = 32768.0f * node_v[k];
    clipped_energies(clipped, levels, nodes, x, w, n);
    int node = 0;
    for (int d = 0; d < depth; ++d) {
      ++step;
      s *= 0.5f;
      if (wanted < clipped[node]) {
        v -= s;
        node = 2 * node + 1;
      } else if (wanted > clipped[node]) {
        v += s;
        node = 2 * node + 2;
      } else {
        // Neither way (equal, or not a number): v stays, which none of the
        // measured levels below took; the next sweep starts from here.
        break;
      }
    }
  }
  const float level = 32768.0f * v;

  // Runs above the level get one level of their own that keeps their excess.
  int i = 0;
  while (i < n) {
    i = first_above_window(envelope, w, level, i, n);
    if (i >= n) break;
    const int start = i;
    const float h = level * w[start];
    float total = 0.0f;
    int j = start;
    while (j < n && (envelope[j] > h || std::fabs(x[j]) > h)) {
      total += std::max(x[j] - envelope[j], 0.0f);
      ++j;
    }
    if (j - start > 48) {
      float run_level = level;
      float step = level * 0.125f;
      for (int k = 0; k < 7; ++k) {
        float sum = 0.0f;
        for (int r = start; r < j; ++r) sum += std::max(x[r] - run_level * w[r], 0.0f);
        if (total < sum) run_level += step;
        else if (total > sum) run_level -= step;
        step *= 0.5f;
      }
      for (int r = start; r < j; ++r) envelope[r] = run_level * w[r];
    }
    i = j + 1;
  }
  for (int k = 0; k < n; ++k) envelope[k] = std::max(envelope[k], level * w[k]);
}

}  // namespace orvalis
