/*
 * Runs one planar block at a time through a separately owned Declipper and records its levels and
 * inner signals for meters and display. Samples go from the block through borrowed scratch and
 * back into the same block, with any window change applied before the declipper and undone after
 * it. Order, rate, window tables and the multicore switch are handed to the Declipper ahead of
 * each run. The switches set by configure() take effect at the next process() call, and reset()
 * restarts the stage and its declipper together.
 */
#include "stages/declipper_wrapper.h"

#include <algorithm>
#include <cstring>

#include "records/shared_field.h"
#include "core/block_context.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"
#include "stages/declipper.h"

namespace orvalis {

DeclipperWrapper::DeclipperWrapper(float* work_area, void* fft_work_buffer, Declipper* declipper)
    : capture_storage(make_aligned_array<float>(std::size_t{kCaptureRows} * kCaptureLength)),
      capture(reinterpret_cast<float (*)[kCaptureLength]>(capture_storage.get())),
      declipper_(declipper) {
  attach_buffers(work_area, fft_work_buffer);
  restart_meters_and_capture(BufferState::fresh);
}

void DeclipperWrapper::reset() {
  restart_meters_and_capture();
  if (declipper_ != nullptr) declipper_->reset();
}

void DeclipperWrapper::restart_meters_and_capture(BufferState capture_rows) {
  BlockStage::reset();
  input_peak[0] = input_peak[1] = 0.0f;
  output_peak[0] = output_peak[1] = 0.0f;
  lower_flag(capture_taken);
  capture_hold = 0;
  // The rows lie back to back in one allocation, so a single call starting at row 0 covers all
  // twelve.
  clear_buffer(capture[0], std::size_t{kCaptureRows} * kCaptureLength, capture_rows);
  meter_restart = 1;
  capture_length = 2;
  capture_lead = 0;
}

void DeclipperWrapper::process(const BlockContext& context, float* /*spectrum_scratch*/, float* block,
                               Declipper* declipper, int channels) {
  const int n = context.block_length;
  channels = std::clamp(channels, 0, 8);
  // The channels' arrays serve blocks of up to 4096 samples; a longer (or
  // empty) block is left as it is instead of overrunning them.
  if (n <= 0 || n > DeclipperChannel::kMaxSamples || context.block_order > 12) return;
  if (context.block_order != order) BlockStage::set_order(context.block_order);
  // Checked apart from the stage's own order: the declipper is a separate object, and either can
  // be out of step with the block.
  if (context.block_order != declipper->order) declipper->change_order(context.block_order);
  rate = context.rate;
  declipper->rate = context.rate;

  const WindowMasks& masks = *context.window_masks;
  // A and R must describe the same window as the samples handed over, so both follow the switch
  // that controls the re-weighting below.
  const float* A = window_switch ? masks.flat_window : masks.block_window;
  const float* R = window_switch ? masks.flat_inverse : masks.inverse;
  const float* E = masks.deviation_weight;
  const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(n);

  ScratchPool& pool = *context.scratch_pool;
  // Taken before the re-weighting, so this copy keeps the block's original window even when the
  // flat one is in use.
  float* incoming_copy = pool.claim_ss("DeclipperWrapper::incoming_copy");
  for (int k = 0; k < channels; ++k) {
    std::memcpy(incoming_copy + k * kPlanarStride, block + k * kPlanarStride, bytes);
  }
  if (window_switch) {
    for (int k = 0; k < channels; ++k) {
      float* row = block + k * kPlanarStride;
      for (int i = 0; i < n; ++i) row[i] *= masks.flat_over_block[i];
    }
  }
  declipper->analysis_window = A;
  declipper->reciprocal_window = R;
  declipper->deviation_weight = E;
  declipper->multicore = multicore;

  float* declipped = pool.claim_ss("incoming_declipped");
  float* second_copy = pool.claim_ss("DeclipperWrapper::incoming_copy_2");
  float* temp = pool.claim_ss("DeclipperWrapper::temp");
  declipper->declip_channels(block, declipped, incoming_copy, second_copy, temp, context.overlap,
                             context.overlap_end, channels);
  pool.release_ss(temp);
  pool.release_ss(second_copy);

  // Must run before the output is weighted back: R undoes the window the declipper worked on,
  // which may be the flat one.
  if (!flag_raised(capture_taken) && !capture_hold) {
    const int m = std::min(n, kCaptureLength) / 8 * 8;
    capture_length = m;
    // Both lengths round down to multiples of 8. With n = 4096, m is 2368, the lead is 2368 - 1216
    // = 1152 and the centred span starts at s = 864; with n = 1024 the lead and s are both 0.
    capture_lead = m - std::min(n, 1216) / 8 * 8;
    const int s = (n - m) / 2;
    for (int c = 0; c < std::min(channels, 2); ++c) {
      const DeclipperChannel& ch = declipper->channel(c);
      const float* row = block + c * kPlanarStride;
      const float* out = declipped + c * kPlanarStride;
      const std::uint8_t* mask = declipper->clip_mask(c);
      for (int i = 0; i < m; ++i) {
        capture[0 + c][i] = row[s + i] * R[s + i];
        capture[2 + c][i] = ch.tilted[s + i];
        capture[4 + c][i] = ch.upper_veil[s + i];
        capture[6 + c][i] = ch.lower_veil[s + i];
        capture[8 + c][i] = out[s + i] * R[s + i];
        capture[10 + c][i] = mask[s + i] == 0 ? 1.0f : 0.0f;
      }
    }
  }
  if (window_switch) {
    for (int k = 0; k < channels; ++k) {
      float* row = declipped + k * kPlanarStride;
      for (int i = 0; i < n; ++i) row[i] *= masks.block_over_flat[i];
    }
  }
  pool.release_ss(incoming_copy);

  for (int c = 0; c < 2; ++c) {
    const DeclipperChannel& ch = declipper->channel(c);
    // A restart replaces the held peaks instead of raising them: after 5 a block peaking at 3
    // leaves 5, but with the restart set it gives 3.
    if (meter_restart) {
      input_peak[c] = ch.input_peak;
      output_peak[c] = ch.output_peak;
    } else {
      input_peak[c] = std::max(input_peak[c], ch.input_peak);
      output_peak[c] = std::max(output_peak[c], ch.output_peak);
    }
  }
  // Blocks rejected at the top never get here, so a pending restart or capture waits for the next
  // accepted block.
  meter_restart = 0;
  raise_flag(capture_taken);

  // The block pointer came in by value, so the result has to be copied into the caller's buffer;
  // handing over the scratch pointer would not reach the chain.
  for (int k = 0; k < channels; ++k) {
    std::memcpy(block + k * kPlanarStride, declipped + k * kPlanarStride, bytes);
  }
  pool.release_ss(declipped);
}

void DeclipperWrapper::configure(const BlockInputs& inputs) {
  window_switch = inputs.flat_window ? 1 : 0;
  multicore = inputs.multicore ? 1 : 0;
}

void DeclipperWrapper::process(const BlockContext& context, StageIo& io) {
  // The detailed entry follows rate and order itself, the declipper's with them.
  process(context, io.spectrum_scratch, io.block, declipper_, io.channels);
  *io.channel_order = 0;
}

}  // namespace orvalis
