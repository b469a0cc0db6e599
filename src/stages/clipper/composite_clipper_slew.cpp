// The slew limiter of the multiplex at sixteen times the audio rate and its table
// of allowed steps.
#include <algorithm>
#include <cmath>

#include "core/setting_bounds.h"
#include "fm/mpx_encoder.h"
#include "records/clip_settings.h"
#include "stages/clipper/composite_clipper.h"

namespace orvalis {

namespace {

// Limits how far the multiplex may move from one sample to the next, depending on where it stands
// relative to its limit. prepare_step_table() searches the largest downward and upward step for
// each position and keeps them as pairs. limit_peaks_step_36() looks the pair up for each sample,
// works out a ratio by which the step may exceed it, and moves the output towards the signal
// within that. Two halves can share a block, so the table has to be ready before they start.
constexpr int kCompositeClipperSlewMiddle = 512;

float composite_clipper_slew_level(const ClipSettings& settings, const MpxEncoder* encoder, bool multipath) {
  if (multipath && encoder != nullptr) return std::max(encoder->multipath_level, 1.0f);
  return settings.VarnLoos;
}

// Search of one table entry: sixteen halvings of the step from the start value.
float composite_clipper_slew_search(float start, float step, float d, float v, float exponent, float e, float bound) {
  float c = start;
  for (int i = 0; i < 16; ++i) {
    // The step is weighed at its midpoint d + c / 2. start and step share a sign, so one rule
    // serves both directions: -0.5 over the bound becomes -0.5 + 0.25 = -0.25. The last change is
    // 0.25 / 32768, and c keeps its sign throughout.
    const bool over = std::fabs(c) * std::pow(std::fabs(d + c / 2.0f) + v, exponent) / e > bound;
    c = over ? c - step : c + step;
    step /= 2.0f;
  }
  return c;
}

}  // namespace

void CompositeClipper::prepare_step_table(int iterations, bool boost, int kind, bool multipath) {
  const ClipSettings& s = *settings;
  const float level = composite_clipper_slew_level(s, mpx_encoder, multipath);
  float v = s.step_offset;
  if (boost) {
    if (kind == 1 || kind == 4) {
      v *= 1.1f;
    } else if (kind == 2) {
      v *= 1.05f;
    } else if (kind == 3) {
      v *= 1.025f;
    }
  }
  // Up to 3 iterations give 0.6 cubed = 0.216 and 5 give 0.078, while 6 change to the other base
  // and give 0.125. A smaller f makes w, and so the allowed steps, larger.
  const float f = std::pow(iterations >= 6 ? 0.707f : 0.6f, static_cast<float>(std::max(iterations, 3)));
  const float w = 0.325f / (f + 1.0f) * 0.9433963f * rate * (1.0f / 192000.0f);
  const float t = level * s.step_scale;
  const float keys[7] = {0.125f, 0.125f, 0.125f, 2.0f * w * 1.0625f, v, s.step_exponent, t};
  // The keys cover what the search depends on, so equal keys mean the table still holds. Anything
  // new that the search reads needs a key too.
  if (std::equal(keys, keys + 7, table_keys)) return;
  std::copy(keys, keys + 7, table_keys);

  const float e = std::pow(1.0f + v, s.step_exponent);
  const float bound = t * w;
  for (int j = 0; j < kStepTableEntries; ++j) {
    // Middle of the entry's interval: entry 0 stands for -511.5 / 512 and entry 512 for 0.5 / 512.
    const float d = (static_cast<float>(j - kCompositeClipperSlewMiddle) + 0.5f) / 512.0f;
    minmax_pairs[2 * j + 1] = composite_clipper_slew_search(0.5f, 0.25f, d, v, s.step_exponent, e, bound);
    minmax_pairs[2 * j] = composite_clipper_slew_search(-0.5f, -0.25f, d, v, s.step_exponent, e, bound);
  }
  // A sudden rise of the allowed step (a knee of the power law) caps the whole table.
  int knee = 0;
  float largest = -1.0f;
  for (int j = 1; j < kStepTableEntries; ++j) {
    const float rise = minmax_pairs[2 * j + 1] - minmax_pairs[2 * j - 1];
    if (rise > largest) {
      largest = rise;
      knee = j;
    }
  }
  if (knee > 32 && largest > 0.01f) {
    // Taken 32 entries ahead of the knee: a knee at 600 uses the upward step of entry 568. Upward
    // steps stay above 0, so -cap and cap form a valid range.
    const float cap = minmax_pairs[2 * (knee - 32) + 1];
    for (int j = 0; j < 2 * kStepTableEntries; ++j) minmax_pairs[j] = std::clamp(minmax_pairs[j], -cap, cap);
  }
}

void CompositeClipper::limit_peaks_step_36(int half, float* m, const float* limits, int iterations, bool boost,
                                          int kind, int step_count, float* ratios, bool apply, bool multipath) {
  const ClipSettings& s = *settings;
  const bool skip = multipath ? true : s.LdVarnSm != 0;
  const bool faster = multipath ? true : s.LdVarnSF != 0;
  // Only the whole block rebuilds here: the halves run while the other half reads
  // the table, so the poster prepares it before posting.
  if (step_count == 0 && half == 3) prepare_step_table(iterations, boost, kind, multipath);

  const int n = size;
  const int first_sample = share_start(half);
  const int end_sample = half == 1 ? n / 2 : n;
  const float* pairs = minmax_pairs + 2 * kCompositeClipperSlewMiddle;
  const auto entry = [](float value) {
    // A limit of 0 makes the position NaN (0 times an infinite reciprocal):
    // it takes the table's first entry.
    return clamped_int(value, -kCompositeClipperSlewMiddle, kCompositeClipperSlewMiddle - 1);
  };
  float o = half == 2 ? m[16 * n - 1] : m[0];

  if (apply) {
    float g_run = 10.0f;
    for (int u = first_sample; u < end_sample; ++u) {
      const float lambda = limits[u] * 4096.0f;
      o = std::clamp(o, -lambda, lambda);
      // With the 1.01, a sample right at its limit looks up position 512 / 1.01 = 506.9, still
      // inside the table.
      const float q = 1.0f / (1.01f * lambda);
      for (int i = 16 * u; i < 16 * u + 16; ++i) {
        const int k = entry(o * q * 512.0f);
        const float down = pairs[2 * k];
        const float up = pairs[2 * k + 1];
        const float delta = m[i] - o;
        const float a = std::clamp(delta, down * lambda, up * lambda);
        // Needed step over allowed step, divided by the ratio already stored: needing 0.3 where
        // 0.2 is allowed gives 1.5, or 1.25 if 1.2 was stored. A zero delta would divide 0 by 0.
        const float r = delta == 0.0f ? 1.0f : std::max(delta / (a * ratios[i]), 1.0f);
        if (skip) {
          ratios[i] = r;
          o = std::max(o + down * lambda * r, std::min(m[i], o + up * lambda * r));
          m[i] = o;
          continue;
        }
        // The ratio falls at once but rises by at most 2.5 % per sample: from 1 it takes 17
        // samples to reach 1.5.
        g_run = std::min(1.025f * g_run, r);
        ratios[i] = g_run;
        o = std::max(o + down * lambda * g_run, std::min(m[i], o + up * lambda * g_run));
        if (faster) m[i] = o;
      }
    }
    if (!skip && !faster) {
      for (int i = 16 * end_sample - 1; i >= 16 * first_sample; --i) {
        g_run *= 1.025f;
        ratios[i] = std::min(ratios[i], g_run);
      }
    }
  }
  // Those modes wrote m in the pass above. Otherwise that pass only followed o on trial, and the
  // ratios are applied here; without apply, the ones already in the array are used.
  if (skip || faster) return;
  for (int u = first_sample; u < end_sample; ++u) {
    const float lambda = limits[u] * 4096.0f;
    o = std::clamp(o, -lambda, lambda);
    const float q = 1.0f / (1.01f * lambda);
    for (int i = 16 * u; i < 16 * u + 16; ++i) {
      const int k = entry(o * q * 512.0f);
      const float g = ratios[i] * lambda;
      o = std::max(o + pairs[2 * k] * g, std::min(m[i], o + pairs[2 * k + 1] * g));
      m[i] = o;
    }
  }
}

}  // namespace orvalis
