// One channel block through the clip core: analysis, the bass protection, the
// neutral band split, the gap passes and the clip iterations.
#include <algorithm>
#include <cmath>

#include "core/fft_plan_table.h"
#include "stages/clipper/clip_channel.h"
#include "stages/clipper/spectral_pass.h"

namespace orvalis {

namespace {

// Fades the ten bins from k3800 on and clears the spectrum above them.
void clip_core_taper_top(float* spectrum, int k3800, int n) {
  static constexpr float kTaper[10] = {0.95f, 0.85f, 0.75f, 0.65f, 0.55f, 0.45f, 0.35f, 0.25f, 0.15f, 0.05f};
  for (int j = 0; j < 10; ++j) {
    const int k = k3800 + j;
    if (2 * k + 1 >= n + 2) break;
    spectrum[2 * k] *= kTaper[j];
    spectrum[2 * k + 1] *= kTaper[j];
  }
  for (int f = 2 * (k3800 + 10); f < n; ++f) spectrum[f] = 0.0f;
}

}  // namespace

int ClipChannel::bin_3800() const { return static_cast<int>(static_cast<float>(size) * 3800.0f / rate); }

void ClipChannel::low_band_of(float* spectrum, float* samples) const {
  const FftPlan* plan = plan_for_order(order);
  clip_core_taper_top(spectrum, bin_3800(), size);
  // The taper leaves bins as they are below it: all of them carry the 1/N.
  scale_spectrum(spectrum, size + 2, fft_inverse_scale(plan));
  fft_inverse_unscaled_overwriting(spectrum, samples, plan);
}

void ClipChannel::blend_low_band(float* full, const float* low, float c0, float* samples) const {
  const FftPlan* plan = plan_for_order(order);
  const float nf = static_cast<float>(size);
  const int k3500 = static_cast<int>(nf * 3500.0f / rate);
  const int k3800 = bin_3800();
  const int kb = std::max(static_cast<int>(nf * 200.0f / rate), 1);
  for (int k = 0; k < std::min(kb, half + 1); ++k) {
    const float c = c0 - c0 / static_cast<float>(kb) * static_cast<float>(k);
    full[2 * k] = c * full[2 * k] + (1.0f - c) * low[2 * k];
    full[2 * k + 1] = c * full[2 * k + 1] + (1.0f - c) * low[2 * k + 1];
  }
  for (int k = kb; k < std::min(k3500, half + 1); ++k) {
    full[2 * k] = low[2 * k];
    full[2 * k + 1] = low[2 * k + 1];
  }
  const float step = 1.0f / static_cast<float>(k3800 - k3500 + 1);
  for (int k = k3500; k < std::min(k3800, half + 1); ++k) {
    const float t = 0.5f * step + step * static_cast<float>(k - k3500);
    full[2 * k] = t * full[2 * k] + (1.0f - t) * low[2 * k];
    full[2 * k + 1] = t * full[2 * k + 1] + (1.0f - t) * low[2 * k + 1];
  }
  scale_spectrum(full, size + 2, fft_inverse_scale(plan));
  fft_inverse_unscaled_overwriting(full, samples, plan);
}

float ClipChannel::gap_bass_share(const float* spectrum) const {
  const float nf = static_cast<float>(size);
  // Both sums stop at the Nyquist bin: below twice 3.8 kHz (and below
  // twice 200 Hz) a band's top lies past it, beyond the N + 2 floats of
  // the spectrum.
  const int top = half + 1;
  const int k200 = std::min(static_cast<int>(nf * 200.0f / rate), top);
  const int k350 = static_cast<int>(nf * 350.0f / rate);
  const int k3800 = bin_3800();
  float bass = 0.0f, mids = 0.0f;
  for (int k = 0; k < k200; ++k) bass += std::hypot(spectrum[2 * k], spectrum[2 * k + 1]);
  for (int k = k350; k < std::min(k3800, top); ++k) mids += std::hypot(spectrum[2 * k], spectrum[2 * k + 1]);
  // No mid energy: no bass share to keep from the full-band pass.
  const float m = mids > 0.0f ? bass / mids : 0.0f;
  return std::max(2.0f * std::min(m * m * m, 1.0f) - 1.0f, 0.0f);
}

void ClipChannel::process_block(float* frame_scratch, const float* input, const float* clean_input, float* output,
                                bool oversampled_clipping) {
  const int n = size;
  const FftPlan* plan = plan_for_order(order);
  // The bass protection needs none of the frame limits: with it, the workers
  // build them meanwhile.
  const ClipAnalysis a = analyse(frame_scratch, input, clean_input, bass_protection != 0);
  float* buffer0 = work_0.get();
  if (bass_protection) process_spectrum(frame_scratch, buffer0, oversampled_clipping);
  collect_frame_limits();
  if (neutral) {
    // The neutral call keeps the bass a little further below full scale.
    fft_forward(buffer0, frame_scratch, plan, fft_work);
    float* low = bass_band.get();
    band_pass_spectrum(frame_scratch, low, 0.0f, 0.0f, 125.0f, 300.0f);
    for (int i = 0; i < n; ++i) {
      const float w = smooth_window[i];
      const float high = buffer0[i] - low[i];
      buffer0[i] = std::clamp(high, -30000.0f * w, 30000.0f * w) + std::clamp(low[i], -24000.0f * w, 24000.0f * w);
    }
  }

  // In composite mode the composite clipper goes on with the core's buffers.
  if (composite) return;

  float mix = 1.0f;
  float weight = 0.0f;  // 1 - mix of the previous gap pass
  float* saved = saved_signal.get();
  float* low_result = low_result_.get();
  float* pass = pass_spectrum.get();
  // The gap passes' spectra are made out of place in the FFT work buffer and
  // pass_spectrum.
  float* spectrum = static_cast<float*>(fft_work);
  float c0 = 0.0f;
  // Each pass runs the iterations on the block's low band and on the whole
  // block, from the same start and to the same limits: with a helper the low
  // band's run goes beside the other. The helper's clips read the strict mode
  // and the peak marks of its own core, so these go across.
  ClipChannel* helper = gap_mode > 0 ? gap_helper : nullptr;
  if (helper != nullptr) {
    helper->strict_mode = strict_mode;
    std::copy_n(peak_marks.get(), half + 1, helper->peak_marks.get());
  }
  for (int g = 1; g <= gap_mode; ++g) {
    std::copy_n(buffer0, n, saved);
    fft_forward(buffer0, spectrum, plan, nullptr);
    if (helper != nullptr) {
      low_band_of(spectrum, helper->work_0.get());
      gap_low_run_ = GapLowRun{a.param_256, a.param_1024, 3 - g, weight};
      side_jobs_[1] = SideJob{SideJobKind::gap_low_run};
      start_side_job(1);
    } else {
      low_band_of(spectrum, buffer0);
      const int low = run_sub_analyses(*this, frame_scratch, false, a.param_256, a.param_1024, 3, 0, 3 - g, weight);
      std::copy_n(low == 0 ? work_0.get() : work_1.get(), n, low_result);
      std::copy_n(saved, n, buffer0);
    }
    const int r =
        run_sub_analyses(*this, frame_scratch, oversampled_clipping, a.param_256, a.param_1024, 3, 2, 3 - g, weight);
    if (helper != nullptr) {
      finish_side_job(1);
      std::copy_n(gap_low_run_.result == 0 ? helper->work_0.get() : helper->work_1.get(), n, low_result);
    }
    float* full = r == 0 ? work_0.get() : work_1.get();
    if (g == 1) {
      fft_forward(full, pass, plan, nullptr);
      c0 = gap_bass_share(pass);
      float* pass_samples = spectrum;
      low_band_of(pass, pass_samples);
      float pass_energy = 0.0f, low_energy = 0.0f;
      for (int i = 0; i < n; ++i) {
        pass_energy += pass_samples[i] * pass_samples[i];
        low_energy += low_result[i] * low_result[i];
      }
      const float e = low_energy > 0.0f ? std::pow(std::sqrt(pass_energy) / std::sqrt(low_energy), 1.25f) : 1.0f;
      mix = 1.0f - std::clamp((1.0f - e) * 15.0f - 0.25f, 0.0f, 1.0f);
    }
    // Below 3.5 kHz the low-passed pass wins; the bass keeps a share c of the
    // full-band pass that fades out by 200 Hz.
    fft_forward(full, spectrum, plan, nullptr);
    fft_forward(low_result, pass, plan, nullptr);
    blend_low_band(spectrum, pass, c0, full);
    for (int i = 0; i < n; ++i) buffer0[i] = mix * saved[i] + (1.0f - mix) * full[i];
    weight = 1.0f - mix;
  }

  const int r = run_sub_analyses(*this, frame_scratch, oversampled_clipping, a.param_256, a.param_1024,
                                 a.iteration_count, a.split_iterations, a.iteration_count,
                                 gap_mode > 0 ? 1.0f - mix : 0.0f);
  // The iterations end on spectral steps, which give back part of a peak
  // (some per cent above the ceiling); the block leaves the core held to it.
  const float* result = r == 0 ? work_0.get() : work_1.get();
  const float* w = smooth_window;
  const float top = 32768.0f * positive_limit, bottom = -32768.0f * negative_limit;
  float energy = 0.1f;
  for (int i = 0; i < n; ++i) {
    const float y = std::clamp(result[i], bottom * w[i], top * w[i]);
    output[i] = y;
    energy += y * y;
  }
  output_energy_ratio = energy / a.energy_reference;
}

}  // namespace orvalis
