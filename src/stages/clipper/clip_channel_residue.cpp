// Residue gain of the clip core: how much of what clipping added to a band sum
// may stay, segment by segment, and the output rebuilt from bands and residues.
#include <algorithm>
#include <cmath>

#include "core/setting_bounds.h"
#include "core/fft_plan_table.h"
#include "stages/clipper/clip_channel.h"
#include "stages/clipper/clip_channel_kernels.h"

namespace orvalis {

namespace {

constexpr int kClipResidueSegment = 25;
constexpr int kClipResidueSpan = 50;

}  // namespace

void ClipChannel::compute_energy_ratio_gain(const float* reference, float* residue) {
  const int n = size;
  const int segments = n / kClipResidueSegment;
  const float* lim = smooth_window;
  float* ref_level = reference_level.get();
  float* res_level = residue_level.get();
  float* ratio = ratio_curve.get();
  float* gain = gain_curve.get();
  float* level = clip_level.get();

  // 1. Weighted segment levels of both residues.
  float loudest = 0.0f;
  for (int s = 0; s <= segments - 2; ++s) {
    float ea = 0.001f, eb = 0.001f, ec = 0.001f;
    for (int i = kClipResidueSegment * s; i < kClipResidueSegment * s + kClipResidueSpan; ++i) {
      const float inv = 1.0f / (lim[i] * lim[i]);
      ea += reference[i] * reference[i];
      eb += reference[i] * reference[i] * inv;
      ec += residue[i] * residue[i] * inv;
    }
    ref_level[s] = std::sqrt(eb);
    res_level[s] = std::sqrt(ec);
    loudest = std::max(loudest, std::sqrt(ea));
  }
  if (segments < 2) return;

  // 2. Ratio curve, with the smallest ratio and residue of the loud segments.
  float least_ratio = 2.0f;
  float least_residue = 1e14f;
  for (int k : {0, 1, segments - 3, segments - 2, segments - 1}) {
    if (k >= 0) ratio[k] = 1.0f;
  }
  for (int k = 0; k <= segments - 6; ++k) {
    float r = 0.0f, e = 0.0f;
    for (int j = k + 1; j <= k + 3; ++j) {
      r = std::max(r, res_level[j] / ref_level[j]);
      e = std::max(e, res_level[j]);
    }
    ratio[k + 2] = r;
    if (ref_level[k + 2] > loudest * 0.5f) {
      least_ratio = std::min(least_ratio, r);
      least_residue = std::min(least_residue, e);
    }
  }

  // 3. The 20th percentile of the ratios (integer histogram, no sort).
  std::int32_t* histogram = ratio_histogram_.get();
  // A ratio that is not a number (a non-finite band sum) counts in the top bin.
  for (int k = 0; k <= segments - 2; ++k) {
    const float bin = ratio[k] * 1024.0f + 0.5f;
    ++histogram[bin < 1024.0f ? clamped_int(bin, 0, 1024) : 1024];
  }
  const int quota = (segments - 1) / 5;
  int running = 0, last_within = -1;
  for (int b = 0; b < 1024; ++b) {
    running += histogram[b];
    histogram[b] = 0;
    if (running <= quota) last_within = b;
  }
  histogram[1024] = 0;
  const float percentile = last_within >= 0 ? static_cast<float>(last_within + 1) : 1.0f;

  // 4. Bound from the neighbourhood's level spread.
  const float floor_bound = 1.0f - (1.0f - percentile / 1024.0f) * 3.0f;
  for (int idx = 0; idx <= segments - 2; ++idx) {
    const float here = ref_level[idx];
    float spread = 0.0f;
    for (int j = std::max(1, idx - 16); j <= std::min(segments - 2, idx + 16); ++j) {
      spread += std::fabs(ref_level[j] - here) * (1.0f - 0.05f * static_cast<float>(std::abs(j - idx)));
    }
    float t = spread * (1.0f / here * 0.0625f) * 0.2f + 1.0125f;
    t = std::max(t, 1.05f) * least_ratio;
    t = std::max({t, floor_bound, ratio[idx]});
    ratio[idx] = std::min(t, 1.0f);
  }

  // 5. Peaks of the bound are flattened to the line between their valleys.
  for (int k = 0; k <= segments - 2; ++k) gain[k] = 1.0f;
  if (segments > 5) {
    int head = -1, tail = -1;
    for (int i = 0; i <= segments - 6; ++i) {
      const float j_value = ratio[i + 2];
      const bool rising = j_value >= ratio[i + 1] || i == 0;
      const bool falling = j_value > ratio[i + 3] || (j_value >= ratio[i + 3] && i == 0) || i == segments - 6;
      if (!(rising && falling)) continue;
      float after_min = j_value;
      int after = -1;
      for (int p = i + 4; p < segments - 1; ++p) {
        const float v = ratio[p];
        if (v < after_min) {
          after_min = v;
          after = p;
        } else if (v > after_min + 0.2f * (j_value - after_min)) {
          break;
        }
      }
      float before_min = j_value;
      int before = -1;
      for (int p = i; p >= 1; --p) {
        const float v = ratio[p];
        if (v < before_min) {
          before_min = v;
          before = p;
        } else if (v > before_min + 0.2f * (j_value - before_min)) {
          break;
        }
      }
      if (before >= 0 && after >= 0 && before + 1 < after) {
        const float width = static_cast<float>(after - before);
        for (int x = 1; x <= after - before - 1; ++x) {
          gain[before + x] = std::min(gain[before + x], before_min + static_cast<float>(x) * (after_min - before_min) / width);
        }
      }
      if (i == 0 && after - before < 20) head = after;
      if (i == segments - 6 && after - before < 20) tail = before;
    }
    if (head >= 0 && head + 2 <= segments - 2 && gain[head + 1] < 1.0f && gain[head + 2] < 1.0f) {
      const float w = gain[head + 1], slope = std::fabs(w - gain[head + 2]);
      float c = w;
      for (int p = head - 1; p >= 0; --p) {
        c = std::min(c + slope, 1.0f);
        gain[p] = std::min(gain[p], c);
      }
    }
    if (tail >= 2 && gain[tail - 1] < 1.0f && gain[tail - 2] < 1.0f) {
      const float k = gain[tail - 1], slope = std::fabs(k - gain[tail - 2]);
      float c = k;
      for (int p = tail + 1; p <= segments - 2; ++p) {
        c = std::min(c + slope, 1.0f);
        gain[p] = std::min(gain[p], c);
      }
    }
  }

  // 6. Allowance.
  const float allowance = std::clamp(highs_distortion, 0.0f, 1.0f) + 1.0f;
  for (int k = 0; k <= segments - 2; ++k) gain[k] = std::min(gain[k] * allowance, 1.0f);

  // 7. The level whose clipped energy matches each segment's target.
  for (int k = 0; k <= segments - 2; ++k) {
    const float j_level = std::max(gain[k] * ref_level[k], least_residue);
    const float energy = j_level * j_level;
    if (j_level > 0.95f * ref_level[k]) {
      level[k] = 65536.0f;
      continue;
    }
    int counts[513] = {};
    for (int i = kClipResidueSegment * k; i < kClipResidueSegment * k + kClipResidueSpan; ++i) {
      const float bin = std::fabs(residue[i] * inverse_window[i]) * (1.0f / 128.0f) + 0.75f;
      ++counts[bin < 512.0f ? clamped_int(bin, 0, 512) : 512];
    }
    int above = kClipResidueSpan;
    float below_energy = 0.0f;
    float found = 0.0f;
    for (int b = 0; b <= 512; ++b) {
      const float level_b = 128.0f * static_cast<float>(b);
      above -= counts[b];
      below_energy += level_b * level_b * static_cast<float>(counts[b]);
      if (energy >= level_b * level_b * static_cast<float>(above) + below_energy) found = level_b;
      else break;
    }
    level[k] = found;
  }

  // 8. Clamp.
  clamp_to_segment_levels(residue, level);
}

void ClipChannel::apply_energy_ratio_gain(float* spectrum, float* out) {
  const int n = size;
  float* wide = residue_bass_wide.get();
  float* full = full_residue.get();
  float* low = residue_bass.get();
  for (int i = 0; i < n; ++i) {
    const float band_sum = bass_band[i] + low_mid_band[i] + mid_band[i];
    const float bound = highs_priority * std::fabs(band_sum);
    wide[i] = std::clamp(wide[i], -bound, bound);
    full[i] += wide[i];
  }
  for (int i = 0; i < n; ++i) {
    const float d = bass_band[i] + low_mid_band[i] + mid_band[i] + full[i];
    out[i] = low[i] + d;
    low[i] = d;
  }

  float highs_share = 1.0f;
  if (only_loud_highs) {
    const float scale = 1.0f / std::max(rate, 1.0f) * static_cast<float>(n) * 0.5f;
    const int k1 = std::min(half - 1, static_cast<int>(4000.0f * scale));
    const int k2 = std::min(half - 1, static_cast<int>(5000.0f * scale));
    float low_energy = 1.0f, high_energy = 1.0f;
    for (int k = 0; k < k1; ++k) low_energy += spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1];
    for (int k = k2; k < half; ++k) high_energy += spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1];
    const float sl = std::sqrt(low_energy);
    highs_share = std::min(std::max(std::sqrt(high_energy) - sl, 0.0f) / sl, 1.0f);
  }

  fft_forward(low, spectrum, plan_for_order(order), fft_work);
  float* aux = aux_limits.get();
  bin_magnitudes(aux, spectrum, half + 1, 0.0f);
  for (int i = 0; i <= half; ++i) {
    aux[i] = ((band_weights[i] - 1.0f) * highs_share + 1.0f) * threshold_gains[i] * aux[i] + 1e-8f;
  }

  // A bin stays marked only when it stands above the decaying envelope of its
  // stronger neighbours on both sides: a walk up the bins, then one down from
  // where it ended.
  const float decay = std::max(0.0f, 1.0f - 0.01f * peak_steepness * rate / static_cast<float>(n));
  std::uint8_t* marks = peak_marks.get();
  if (!(decay <= 1.0f)) {
    float g = 0.0f;
    for (int i = 0; i <= half; ++i) {
      marks[i] = 0;
      if (aux[i] >= g) {
        g = aux[i];
        marks[i] = 1;
      }
      g *= decay;
    }
    for (int i = half; i >= 0; --i) {
      if (aux[i] >= g) g = aux[i];
      else marks[i] = 0;
      g *= decay;
    }
    return;
  }
  // Each walk is a chain of dependent steps; the two go side by side, the
  // downward one started from 0 instead. With a decay of at most 1 an envelope
  // started lower stays at or below the true one, so it takes a bin's own
  // value wherever the true one does, and from the first such bin down the
  // two walks are the same: above it the true walk clears every mark, which
  // the last loop does.
  std::uint8_t* kept = peak_marks_kept_.get();
  float up = 0.0f, down = 0.0f;
  for (int i = 0, j = half; i <= half; ++i, --j) {
    const float a = aux[i];
    const bool rises = a >= up;
    marks[i] = rises ? 1 : 0;
    up = (rises ? a : up) * decay;
    const float b = aux[j];
    const bool stands = b >= down;
    kept[j] = stands ? 1 : 0;
    down = (stands ? b : down) * decay;
  }
  for (int i = 0; i <= half; ++i) marks[i] &= kept[i];
  float g = up;
  for (int i = half; i >= 0 && !(aux[i] >= g); --i) {
    marks[i] = 0;
    g *= decay;
  }
}

}  // namespace orvalis
