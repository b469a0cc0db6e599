#include "stages/bass_boost.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/assertion_log.h"
#include "core/setting_bounds.h"
#include "core/block_context.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"

namespace orvalis {

namespace {

constexpr float kHalfPi = std::numbers::pi_v<float> / 2.0f;

// Strengths strictly inside this range take the bass out with one split (the
// rest is block - bass, exactly); any other strength subtracts s * bass.
constexpr float kSplitStrengthLow = 0.99f;
constexpr float kSplitStrengthHigh = 1.01f;

// Keeps the clipper's input scale finite for a clip level of 0.
constexpr float kMinClipForScale = 0.000001f;
// Meter scale: sqrt 2 (a sine's peak over its rms), slightly rounded up, per
// clip level; the floor keeps it finite.
constexpr float kMeterScale = 1.4144271612167358f;
constexpr float kMinClipForMeter = 0.00001f;

// Used only when the owner gave no record.
const BassBoostSettings kDefaultSettings{};

// The strength (0 to 3) and the filters' corners (0 to 1000 Hz) are read as
// the settings hold keeps them within their controls: far above, the boosted
// bass drove the block to full scale, and the bass filter took the whole
// programme into the soft clipper.

}  // namespace

BassBoost::BassBoost(float* work_area, void* fft_work_buffer, float* shared_buffer_a,
                     const BassBoostSettings* settings_record)
    : settings(settings_record) {
  report_assertion(settings_record != nullptr, "BassBoost: settings record given");
  if (settings == nullptr) settings = &kDefaultSettings;
  attach_buffers(work_area, fft_work_buffer);
  reset();
  // Each filter owns its record: the cut-offs are written from the settings
  // before every call.
  input_filter = make_aligned_object<FftFilter>(work_area, fft_work_buffer, 0, shared_buffer_a, nullptr, false);
  output_filter = make_aligned_object<FftFilter>(work_area, fft_work_buffer, 0, shared_buffer_a, nullptr, false);
}

void BassBoost::reset() {
  std::fill(std::begin(held_peaks), std::end(held_peaks), 0.0f);
  std::fill(std::begin(peaks_since_reset), std::end(peaks_since_reset), 0.0f);
  first_block = 1;
  new_values = 0;
  new_values_reset = 0;
}

void BassBoost::change_order(int new_order) {
  BlockStage::set_order(new_order);
  const int filter_order = new_order <= kMirrorMaxOrder ? new_order + 1 : new_order;
  input_filter->set_order(filter_order);
  output_filter->set_order(filter_order);
}

void BassBoost::process(const BlockContext& context, float* spectrum_scratch, ScratchPool* pool, float* pairs) {
  const int n = context.block_length;
  if (n <= 0 || pairs == nullptr || pool == nullptr) return;

  // 1. Geometry and filter set-up.
  rate = context.rate;
  if (context.block_order != order) change_order(context.block_order);
  input_filter->rate = rate;
  output_filter->rate = rate;
  input_filter->settings->derived.ramp_start_hz = settings->BbFrq1;
  input_filter->settings->lowpass_hz = settings->BbFrq2;
  output_filter->settings->derived.ramp_start_hz = settings->BbHFrq1;
  output_filter->settings->lowpass_hz = settings->BbHFrq2;

  float* bass = pool->claim_ss("j_low_arr (bassboost_on)");
  if (bass == nullptr) return;  // the pool has reported it; the block passes unchanged

  const WindowMasks& masks = *context.window_masks;
  const float* unwindow = masks.soft_inverse_pairs;  // undoes the block window, softly
  const float* rewindow = masks.soft_window_pairs;   // its reciprocal
  const float* window = masks.block_window_pairs;    // F

  // 2. Short blocks: un-window and append the mirror image, so that the filters
  //    see 2N frames without a jump at the end.
  const bool mirrored = order <= kMirrorMaxOrder;
  const int frames = mirrored ? 2 * n : n;
  const int floats = 2 * frames;
  const int block_floats = 2 * n;
  if (mirrored) {
    for (int i = 0; i < block_floats; ++i) pairs[i] *= unwindow[i];
    for (int j = 0; j < n; ++j) {
      pairs[2 * (n + j)] = pairs[2 * (n - 1 - j)];
      pairs[2 * (n + j) + 1] = pairs[2 * (n - 1 - j) + 1];
    }
  }

  // A negative or NaN clip level cannot hold anything: treat it as 0.
  const float clip = clip_level > 0.0f ? clip_level : 0.0f;
  const float strength = settings->BbStren;

  // 3. Take the bass out.
  if (!settings->BbPreLou && strength > kSplitStrengthLow && strength < kSplitStrengthHigh) {
    input_filter->process(spectrum_scratch, pairs, bass, nullptr, frames, FftFilter::high_band, FftFilter::low_band,
                          FftFilter::no_output);
  } else {
    input_filter->process(spectrum_scratch, pairs, bass, nullptr, frames, FftFilter::none, FftFilter::low_band,
                          FftFilter::no_output);
    if (settings->BbPreLou) {
      // Only bass up to the clip level is boosted; whatever lies above it stays
      // in the rest. The limit follows the window the block was taken through.
      for (int i = 0; i < floats; ++i) {
        const float limit = mirrored ? clip : clip * window[i];
        bass[i] = std::min(std::max(bass[i], -limit), limit);
      }
      input_filter->process(spectrum_scratch, bass, nullptr, nullptr, frames, FftFilter::low_band,
                            FftFilter::no_output, FftFilter::no_output);
    }
    for (int i = 0; i < block_floats; ++i) pairs[i] -= strength * bass[i];
  }

  double input_energy_left = 0.0;
  double input_energy_right = 0.0;
  for (int i = 0; i < block_floats; i += 2) {
    input_energy_left += static_cast<double>(bass[i]) * bass[i];
    input_energy_right += static_cast<double>(bass[i + 1]) * bass[i + 1];
  }

  // 4. Soft clip: gain pi/2 for small values, never beyond the clip level.
  const float scale = kHalfPi / std::max(clip, kMinClipForScale);
  if (mirrored) {
    for (int i = 0; i < floats; ++i) bass[i] = clip * std::sin(std::clamp(bass[i] * scale, -kHalfPi, kHalfPi));
  } else {
    for (int i = 0; i < floats; ++i) {
      bass[i] = clip * std::sin(std::clamp(bass[i] * unwindow[i] * scale, -kHalfPi, kHalfPi)) * rewindow[i];
    }
  }

  // 5. Low-pass away most of the clipper's harmonics.
  output_filter->process(spectrum_scratch, bass, nullptr, nullptr, frames, FftFilter::low_band, FftFilter::no_output,
                         FftFilter::no_output);

  // 6. Mix back (or output only the contribution), re-windowing short blocks.
  const bool difference_only = settings->BbDiff != 0;
  double output_energy_left = 0.0;
  double output_energy_right = 0.0;
  for (int i = 0; i < block_floats; ++i) {
    float value = difference_only ? strength * bass[i] : pairs[i] + strength * bass[i];
    if (mirrored) value *= rewindow[i];
    pairs[i] = value;
  }
  for (int i = 0; i < block_floats; i += 2) {
    output_energy_left += static_cast<double>(bass[i]) * bass[i];
    output_energy_right += static_cast<double>(bass[i + 1]) * bass[i + 1];
  }

  // 7.
  pool->release_ss(bass);

  // 8. Meters.
  const float a = static_cast<float>(std::sqrt(input_energy_left / n));
  const float b = static_cast<float>(std::sqrt(input_energy_right / n));
  const float p = static_cast<float>(std::sqrt(output_energy_left / n));
  const float q = static_cast<float>(std::sqrt(output_energy_right / n));
  const float f = kMeterScale / std::max(clip, kMinClipForMeter);
  float values[kMeterCount];
  values[input_left] = a * f;
  values[input_right] = b * f;
  values[output_left] = ((1.0f - strength) * a + strength * p) * f;
  values[output_right] = ((1.0f - strength) * b + strength * q) * f;
  for (int i = 0; i < kMeterCount; ++i) {
    held_peaks[i] = std::max(held_peaks[i], values[i]);
    peaks_since_reset[i] = first_block ? values[i] : std::max(peaks_since_reset[i], values[i]);
  }
  first_block = 0;
  new_values = 1;
  new_values_reset = 1;
}

void BassBoost::process(const BlockContext& context, StageIo& io) {
  process(context, io.spectrum_scratch, context.scratch_pool, *io.pairs);
  *io.channel_order = 0;
}

}  // namespace orvalis
