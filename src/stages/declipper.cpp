#include "stages/declipper.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/setting_bounds.h"
#include "core/worker_pool.h"

namespace orvalis {

namespace {

// More iterations than any quality and reduction precision offered ask for
// (quality 40 at precision 0.99 asks for about 840).
constexpr int kMaxDeclipIterations = 1000;

// A block's peak as the detection takes it: a gain before the stage may be set
// to any value, so a peak beyond the int range (or not finite) is held at its
// top; only its size against a few powers of two is read.
int detection_peak(float peak) { return clamped_int(peak, 0, std::numeric_limits<int>::max()); }

}  // namespace

Declipper::Declipper(float* work_areas[kChannels], void* fft_work_buffers[kChannels],
                     const DeclipperSettings* settings, WorkerPool* pool)
    : signal_storage_(make_aligned_array<float>(3 * kSignalCopyFloats)),
      detection_input_(reinterpret_cast<float (*)[kPlanarStride]>(signal_storage_.get())),
      reconstruction_output_(detection_input_ + kChannels),
      raw_copy_(reconstruction_output_ + kChannels),
      pool_(pool),
      settings_(settings) {
  for (int i = 0; i < kChannels; ++i) channels_[i].attach_buffers(work_areas[i], fft_work_buffers[i]);
  attach_buffers(work_areas[0], fft_work_buffers[0]);
  order = 13;
  reset_state(BufferState::fresh);
}

void Declipper::reset() { reset_state(BufferState::used); }

void Declipper::reset_state(BufferState buffers) {
  BlockStage::reset();
  std::memset(clip_mask_, 1, sizeof(clip_mask_));
  clear_buffer(detection_input_[0], kSignalCopyFloats, buffers);
  clear_buffer(reconstruction_output_[0], kSignalCopyFloats, buffers);
  clear_buffer(raw_copy_[0], kSignalCopyFloats, buffers);
  change_order(order);
}

void Declipper::change_order(int new_order) {
  for (DeclipperChannel& c : channels_) c.restart(new_order);
  BlockStage::set_order(new_order);
}

void Declipper::declip_channels(float* block, float* output, float* incoming_copy, float* second_copy,
                                float* temp, std::int32_t lead_overlap, std::int32_t trail_overlap,
                                int channels) {
  const int n = size;
  channels = std::clamp(channels, 0, kChannels);
  block_ = block;
  incoming_copy_ = incoming_copy;
  second_copy_ = second_copy;
  temp_ = temp;
  lead_overlap_ = lead_overlap;
  trail_overlap_ = trail_overlap;
  if (n > DeclipperChannel::kMaxSamples || n <= 0) {
    // The channel arrays hold at most 4096 samples: a longer block passes
    // through untouched rather than overrunning them.
    for (int k = 0; k < channels; ++k) {
      float* out = output + static_cast<std::ptrdiff_t>(k) * kPlanarStride;
      std::memmove(out, block + static_cast<std::ptrdiff_t>(k) * kPlanarStride,
                   sizeof(float) * static_cast<std::size_t>(std::clamp(n, 0, kPlanarStride)));
      std::memset(clip_mask_[k], 1, sizeof(clip_mask_[k]));
      accepted[k] = 0;
    }
    return;
  }

  for (int k = 0; k < channels; ++k) {
    DeclipperChannel& c = channels_[k];
    c.settings = *settings_;
    c.settings.DcMaxDis = std::max(settings_->DcMaxDis, 0.01f);
    c.rate = rate;
    c.analysis_window = analysis_window;
    c.reciprocal_window = reciprocal_window;
    c.deviation_weight = deviation_weight;
  }
  for (int k = 0; k < channels; ++k) {
    const float* b = block + static_cast<std::ptrdiff_t>(k) * kPlanarStride;
    std::memcpy(raw_copy_[k], b, sizeof(float) * static_cast<std::size_t>(n));
    float peak = 0.0f;
    for (int i = 0; i < n; ++i) {
      detection_input_[k][i] = b[i] * reciprocal_window[i];
      peak = std::max(peak, std::fabs(detection_input_[k][i]));
    }
    peaks[k] = peak;
    gain_caps[k] = 0.0f;
  }

  // Iteration count from quality, first threshold and threshold step.
  // The quality is a float setting: bounded while still a float, and the
  // count it gives bounded too (each iteration is a pair of transforms; a
  // stored quality of 1e9 stalled the block loop).
  int q = clamped_int(settings_->DcQual, -kMaxDeclipIterations, kMaxDeclipIterations);
  q -= q % 2;
  float d = std::max(0.01f, settings_->DcMaxDis);
  if (d > 0.1f) {
    while (d > 0.1f) {
      d *= 0.680625f;
      q += 2;
    }
  } else if (d < 0.1f) {
    do {
      d *= 1.4692379f;
      q -= 2;
    } while (d < 0.1f);
  }
  const float r = static_cast<float>(std::log(static_cast<double>(std::min(settings_->DcStepRd, 0.99f))) /
                                     std::log(0.825));
  iteration_count = clamped_int(static_cast<float>(q) / r + 0.5f, 8, kMaxDeclipIterations);

  if (multicore && pool_ != nullptr && channels > 1) {
    pool_->run_shares(channels, kJobCode, [this] { run_channel_job(0); });
  } else {
    for (int k = 0; k < channels; ++k) {
      channels_[k].detect(detection_input_[k], detection_peak(peaks[k]));
    }
    for (int k = 0; k < channels; ++k) {
      const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(k) * kPlanarStride;
      accepted[k] = channels_[k].reconstruct(block + row, raw_copy_[k], reconstruction_output_[k],
                                             iteration_count, &gain_caps[k], incoming_copy + row,
                                             second_copy + row, temp + row, lead_overlap, trail_overlap);
    }
  }

  for (int k = 0; k < channels; ++k) {
    float* out = output + static_cast<std::ptrdiff_t>(k) * kPlanarStride;
    std::memcpy(out, accepted[k] ? reconstruction_output_[k] : raw_copy_[k], sizeof(float) * static_cast<std::size_t>(n));
    std::memcpy(clip_mask_[k], channels_[k].keep, static_cast<std::size_t>(n));
  }
}

void Declipper::run_channel_job(int k) {
  if (k < 0 || k >= kChannels || block_ == nullptr) return;
  run_channel(k);
}

void Declipper::run_channel(int k) {
  const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(k) * kPlanarStride;
  channels_[k].detect(detection_input_[k], detection_peak(peaks[k]));
  accepted[k] = channels_[k].reconstruct(block_ + row, raw_copy_[k], reconstruction_output_[k], iteration_count,
                                         &gain_caps[k], incoming_copy_ + row, second_copy_ + row, temp_ + row,
                                         lead_overlap_, trail_overlap_);
}

}  // namespace orvalis
