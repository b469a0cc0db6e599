// MultibandDynamics::update_crossovers: the per-bin split and post weights.
//
// Each band's curve is built on a fine grid of 16512 points per sample rate
// (bins 0..8256): 1 at the band's centre, -6 dB at the geometric middle to each
// neighbouring centre, falling beyond it on a straight line in dB over
// log-frequency, bent between the middle and the centre by an exponent set by
// the slope. The curves are averaged down to the FFT bins of the block and
// normalised so that, bin by bin, the bands add up to `drive`. With a flat
// response above 0 the split weights are widened away from each band's peak and
// the post weights narrow the band again, keeping the product.
#include <algorithm>
#include <cmath>

#include "records/shared_field.h"
#include "core/setting_bounds.h"
#include "dynamics/multiband_dynamics.h"

namespace orvalis {

namespace {

constexpr int kFineGrid = 16512;
constexpr int kFineNyquist = 8256;

inline float lg(int b) { return b >= 1 ? std::log2(static_cast<float>(b)) : -1.0f; }

// The slopes are read as the settings hold keeps them within the 6 to 64 dB
// per octave their sliders offer (the first band's left and the last band's
// right slope are not read): below the gentlest the curve turned upward away
// from the centre, far above the steepest its terms overflowed.

}  // namespace

void MultibandDynamics::build_band_curve(int j, int count) {
  const MultibandSettings& s = *settings_;
  float* r = fine_curve_.get();
  const int cj = centre_bins[j];
  const float slope_left = s.slope_left[j];
  const float slope_right = s.slope_right[j];
  const float exp_left = 96.0f / (24.0f + slope_left);
  const float exp_right = 96.0f / (24.0f + slope_right);
  if (j == 0) {
    for (int b = 0; b < cj; ++b) r[b] = 1.0f;
  } else {
    const float hi = lg(cj);
    const float lo = lg(centre_bins[j - 1]);
    const float mid = (hi + lo) / 2.0f;
    const float u = slope_left / std::max(hi - lo, 0.01f);
    const float v = (hi - mid) * u - 6.0f;
    for (int b = 0; b < cj; ++b) {
      const float x = lg(b);
      float d = u * (x - mid) - 6.0f;
      if (d > -6.0f) d = d - std::pow((x - mid) / (hi - mid), exp_left) * v;
      r[b] = std::pow(10.0f, d * 0.05f);
    }
  }
  r[cj] = 1.0f;
  if (j == count - 1) {
    for (int b = cj + 1; b <= kFineNyquist; ++b) r[b] = 1.0f;
  } else {
    const float a = lg(cj);
    const float e = lg(centre_bins[j + 1]);
    const float mid = (a + e) / 2.0f;
    const float u = slope_right / std::max(e - a, 0.01f);
    const float v = (mid - a) * u - 6.0f;
    for (int b = cj + 1; b <= kFineNyquist; ++b) {
      const float x = lg(b);
      float d = (mid - x) * u - 6.0f;
      if (d > -6.0f) d = d - std::pow((x - mid) / (a - mid), exp_right) * v;
      r[b] = std::pow(10.0f, d * 0.05f);
    }
  }
}

void MultibandDynamics::update_crossovers() {
  const MultibandSettings& s = *settings_;
  const int n = size;
  bool same = n == built_size_ && s.band_count == built_band_count_ && s.drive == built_drive_ &&
              rate == built_rate_ && s.flat_response == weights_flat_response;
  for (int j = 0; j < kBands && same; ++j) {
    same = s.slope_left[j] == built_slope_left_[j] && s.slope_right[j] == built_slope_right_[j] &&
           s.centre_frequency[j] == built_centre_[j];
  }
  if (same) return;

  built_drive_ = s.drive;
  weights_flat_response = s.flat_response;
  built_rate_ = rate;
  ++rebuild_depth_;
  built_size_ = n;
  built_band_count_ = s.band_count;
  const float per_hz = static_cast<float>(kFineGrid) * (1.0f / std::max(rate, 1.0f));
  for (int j = 0; j < kBands; ++j) {
    built_slope_left_[j] = s.slope_left[j];
    built_slope_right_[j] = s.slope_right[j];
    built_centre_[j] = s.centre_frequency[j];
    // Held to the fine grid whatever the stored frequency is.
    float bin = std::min(s.centre_frequency[j] * per_hz, static_cast<float>(kFineNyquist)) + 0.5f;
    if (!(bin > 0.0f)) bin = 0.0f;
    centre_bins[j] = std::min(static_cast<int>(bin), kFineNyquist);
  }

  const int count = std::clamp(s.band_count, 1, kBands);
  const int half = n / 2;
  const int h = kFineGrid / n;
  const bool flat = s.flat_response > 0.0f;
  // A share: beyond 1 the widened weights overflow.
  const float flat_share = unit_coefficient(s.flat_response);
  float* split = split_weights_.get();
  float* post = post_weights_.get();
  for (int j = 0; j < count; ++j) {
    build_band_curve(j, count);
    const float* r = fine_curve_.get();
    float* w = split + j * kWeightRow;
    float* p = post + j * kWeightRow;
    for (int k = 0; k <= half; ++k) {
      float m;
      if (k < half) {
        float sum = 0.0f;
        for (int t = 0; t < h; ++t) sum += r[k * h + t];
        m = sum / static_cast<float>(h);
      } else {
        m = r[half * h];
      }
      w[k] = m;
      p[k] = flat ? (m > 0.0f ? 1.0f : 0.0f) : 1.0f;
    }
  }
  const float drive = usable_stage_drive(s.drive);
  for (int k = 0; k <= half; ++k) {
    float sum = 0.0f;
    for (int j = 0; j < count; ++j) sum += split[j * kWeightRow + k] * post[j * kWeightRow + k];
    const float g = 1.0f / std::max(sum, 1e-10f);
    for (int j = 0; j < count; ++j) {
      if (flat) {
        post[j * kWeightRow + k] *= g;
        split[j * kWeightRow + k] *= drive;
      } else {
        split[j * kWeightRow + k] = drive * g * split[j * kWeightRow + k];
      }
    }
  }
  if (flat) {
    for (int pass = 0; pass < 2; ++pass) {
      for (int j = 0; j < count; ++j) {
        float* w = split + j * kWeightRow;
        float* p = post + j * kWeightRow;
        float peak = 0.0f;
        for (int k = 0; k < half; ++k) peak = std::max(peak, w[k]);
        if (!(peak > 0.0f)) continue;
        for (int k = 0; k < half; ++k) {
          const float t = (1.0f - w[k] / peak) * flat_share + 1.0f;
          w[k] *= t;
          p[k] /= t;
        }
      }
    }
  }
  raise_flag(weights_changed);
  if (rebuild_depth_ > 1) built_size_ = -1;
  --rebuild_depth_;
}

}  // namespace orvalis
