// The mid/side mask pass: the side signal is held against the mid signal so
// that the multiplex a transmitter builds from the two channels keeps its peak
// deviation inside the measurement mask, judged at four times the rate.
#include <algorithm>
#include <cmath>

#include "core/fft_plan_table.h"
#include "core/scratch_pool.h"
#include "core/setting_bounds.h"
#include "core/window_masks.h"
#include "stages/clipper/clip.h"
#include "stages/clipper/spectral_pass.h"

namespace orvalis {

namespace {

constexpr int kClipMaskIterations = 9;

}  // namespace

void Clip::run_mask_pass(const BlockContext& context, float* frame_scratch, float* output) {
  ScratchPool& pool = *context.scratch_pool;
  const int n = 1 << order_;
  float* before = pool.claim_ss("Clip::multicore_output1ch_b4varno/0");
  float* a = pool.claim_ss("multicore_output1ch_0");
  float* b = pool.claim_ss("multicore_output1ch_1");
  if (before == nullptr || a == nullptr || b == nullptr) {
    for (float* p : {before, a, b}) {
      if (p != nullptr) pool.release_ss(p);
    }
    return;
  }
  if (short_frame_size_ != 256 || short_hop_ != 128) rebuild_short_window();
  float* left = output;
  float* right = output + ClipChannel::kBlockFloats;
  for (int k = 0; k < n; ++k) {
    before[k] = left[k];
    before[ClipChannel::kBlockFloats + k] = right[k];
    a[k] = left[k];
    b[k] = right[k];
  }
  const float* wf = context.window_masks->soft_inverse;
  const float* ws = context.window_masks->block_window;
  // The output level is stored unbounded (its slider ends at 1): at the float
  // limit the allowance below turned to minus infinity and the measure of a
  // sample to infinity over it, NaN.
  const float level = bounded_gain(inputs_.mask_level, kLargestSettingFactor);
  ClipChannel& core0 = channels_[0];
  ClipChannel& core1 = channels_[1];
  float worst = 0.0f;
  for (int r = 0; r < kClipMaskIterations; ++r) {
    std::copy_n(before, n, core0.clean_copy.get());
    std::copy_n(before + ClipChannel::kBlockFloats, n, core1.clean_copy.get());
    // Both ways out of place through each core's FFT work buffer.
    for (auto [x, core] : {std::pair<float*, ClipChannel*>{a, &core0}, std::pair<float*, ClipChannel*>{b, &core1}}) {
      float* spectrum = static_cast<float*>(core->fft_work);
      fft_forward(x, spectrum, plan_for_order(order_), nullptr);
      raise_spectrum(spectrum, n + 2, x, plan_for_order(order_ + 2));
    }
    worst = 0.0f;
    for (int k = 0; k < 4 * n; ++k) {
      const int j = k / 4;
      const float w = wf[j] * (4.0f / 32768.0f);
      const float av = a[k], bv = b[k];
      float s = std::fabs(av + bv) * w;
      s = std::min(s, 2.0f) * level * 0.990099f;
      const float f = s >= 0.35f ? std::sqrt(s) : s * 0.70710677f + 0.34412062f;
      const float allowed = (2.0f - 1.277f * f) * 0.85f;
      const float d = std::fabs((av - bv) * w * level * 0.98039216f);
      worst = std::max(worst, d / allowed);
      if (r == kClipMaskIterations - 1) continue;  // the last iteration only measures
      float na = av, nb = bv;
      if (allowed < d) {
        float g = allowed / d;
        if (r >= 3) g = std::pow(g, static_cast<float>(r - 1));
        na = ((av + bv) + (av - bv) * g) * 0.5f;
        nb = ((av + bv) - (av - bv) * g) * 0.5f;
      }
      const float lim = ws[j] * 32768.0f * 0.25f;
      a[k] = std::clamp(na, -lim, lim);
      b[k] = std::clamp(nb, -lim, lim);
    }
    for (auto [x, core] : {std::pair<float*, ClipChannel*>{a, &core0}, std::pair<float*, ClipChannel*>{b, &core1}}) {
      float* spectrum = static_cast<float*>(core->fft_work);
      const FftPlan* plan = plan_for_order(order_);
      fft_forward(x, spectrum, plan_for_order(order_ + 2), nullptr);
      scale_spectrum(spectrum, n + 2, fft_inverse_scale(plan));
      fft_inverse_unscaled_overwriting(spectrum, x, plan);
    }
    core0.short_window_clip(frame_scratch, 1.0f, 1.0f, a, core0.clean_copy.get(), r == 0);
    core1.short_window_clip(frame_scratch, 1.0f, 1.0f, b, core1.clean_copy.get(), r == 0);
  }
  const float m = 0.985f * worst;
  const float side_gain = m > 1.0f ? 1.0f / m : 1.0f;
  for (int k = 0; k < n; ++k) {
    left[k] = ((a[k] + b[k]) + (a[k] - b[k]) * side_gain) * 0.5f;
    right[k] = ((a[k] + b[k]) - (a[k] - b[k]) * side_gain) * 0.5f;
  }
  pool.release_ss(b);
  pool.release_ss(a);
  pool.release_ss(before);
}

}  // namespace orvalis
