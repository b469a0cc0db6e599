// The declipper's channel set: eight DeclipperChannels and the per-channel
// buffers of one block.
//
// declip_channels() copies the settings and window tables into the channels,
// runs detection and reconstruction for every channel — in turn, or with the
// multicore switch on spread over the worker pool (job code 10: channel k on
// worker k, channel 0 on the calling thread) — and writes each channel's
// accepted reconstruction, or its unchanged input, to the output.
//
// Threads: declip_channels() runs on the block thread; run_channel_job() runs on
// a worker while the block thread waits, and touches only channel k's object and
// row k of the per-channel arrays and scratch buffers.
//
// Real-time contract: no allocation after construction (all arrays live in the
// object, about 6 MB; construct it on the heap). The plans of its orders must
// be made before the first block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/aligned_memory.h"
#include "core/block_stage.h"
#include "records/declipper_settings.h"
#include "stages/declipper_channel.h"

namespace orvalis {

class WorkerPool;

class Declipper : public BlockStage {
 public:
  static constexpr std::int32_t kJobCode = 10;
  static constexpr int kChannels = 8;

  // work_areas / fft_work: the chain's per-channel work areas and FFT work
  // buffers (channel i uses pair i). settings and pool must outlive the stage;
  // pool may be null (then every channel runs on the calling thread).
  Declipper(float* work_areas[kChannels], void* fft_work_buffers[kChannels], const DeclipperSettings* settings,
            WorkerPool* pool);

  // Forgets the signal: the masks and copies cleared, every channel restarted
  // at the current order (as change_order()).
  void reset() override;
  // Restarts every channel's block-size-dependent state.
  void change_order(int new_order) override;

  // block: planar (stride 4128) channels as received; output: where the result
  // goes; incoming_copy: the block before window re-weighting; second_copy and
  // temp: work buffers of 8 x 4128 floats.
  void declip_channels(float* block, float* output, float* incoming_copy, float* second_copy, float* temp,
                       std::int32_t lead_overlap, std::int32_t trail_overlap, int channels);
  // Body of job 10 (worker thread): detection and reconstruction of channel k.
  void run_channel_job(int channel);

  // Final clip mask of a channel: 1 = kept, 0 = treated as clipped (first N bytes).
  const std::uint8_t* clip_mask(int channel) const { return clip_mask_[channel]; }
  const DeclipperChannel& channel(int index) const { return channels_[index]; }

  // Written by the wrapper before every call.
  std::uint8_t multicore = 0;
  const float* analysis_window = nullptr;
  const float* reciprocal_window = nullptr;
  const float* deviation_weight = nullptr;

  std::uint8_t accepted[kChannels] = {};
  float gain_caps[kChannels] = {};
  float peaks[kChannels] = {};
  std::int32_t iteration_count = 0;

 private:
  void run_channel(int channel);
  void reset_state(BufferState buffers);
  static constexpr std::size_t kSignalCopyFloats = static_cast<std::size_t>(kChannels) * kPlanarStride;

  alignas(64) std::uint8_t clip_mask_[kChannels][kPlanarStride];
  std::int32_t lead_overlap_ = 0;
  std::int32_t trail_overlap_ = 0;
  // The three signal copies in one zero-filled block of their own, so that a
  // declipper that stays off never touches their pages.
  AlignedArray<float> signal_storage_;
  float (*detection_input_)[kPlanarStride];
  float (*reconstruction_output_)[kPlanarStride];
  float (*raw_copy_)[kPlanarStride];
  DeclipperChannel channels_[kChannels];
  float* block_ = nullptr;
  float* incoming_copy_ = nullptr;
  float* second_copy_ = nullptr;
  float* temp_ = nullptr;
  WorkerPool* pool_ = nullptr;
  const DeclipperSettings* settings_ = nullptr;
};

}  // namespace orvalis
