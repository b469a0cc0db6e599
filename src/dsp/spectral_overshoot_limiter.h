// Keeps a processed stereo block, frequency by frequency, from becoming louder
// than a reference block that holds the same audio before processing.
//
// Both blocks are cut into overlapping frames of 2^order samples (order 8: 256
// samples, hop 128), transformed, every bin of the processed frame is scaled down
// towards the reference where the processed pair of channels is louder, and the
// frames are overlap-added into a result block. The frames carry a sine window on
// the way in and again on the way out, so the two frames that cover an inner
// sample weigh it by sin^2 and cos^2; the first half of the first frame and the
// second half of the last frame are taken from one frame without any window. At
// both ends of the block the result fades back into the processed signal.
//
// Per bin k < half, with |x| the magnitude of one channel's bin:
//   r = (|O_left| + 1e-9 + |O_right|) / (|P_left| + 1e-9 + |P_right|)
//   g = 1                                  when the processed sum is not above the reference's
//   g = min(1, max(1 - 0.05 k, r))         otherwise
// and both channels of the bin are multiplied by g, so the balance between them
// stays. The bound therefore holds for the sum of the two channels' magnitudes,
// not for each channel alone. The Nyquist bin of every frame is removed.
//
// Blocks are planar, two channels, channel 1 at kPlanarStride floats after
// channel 0; spectra are packed CCS spectra (N + 2 floats) in the same two rows.
//
// Real-time contract: the constructor allocates (64-byte aligned) the only memory
// the limiter owns; process() allocates nothing, takes no lock and does no I/O.
// Its two frame buffers come from the scratch pool and are given back before it
// returns. Block thread only. The process-wide sine windows are rebuilt by the
// first process() after any BlockStage construction (see stage_tables_stale);
// stages are constructed before processing starts, so no other thread reads the
// table while it is written.
#pragma once

#include <cstdint>

#include "core/aligned_memory.h"
#include "core/block_stage.h"

namespace orvalis {

class ScratchPool;

class SpectralOvershootLimiter : public BlockStage {
 public:
  static constexpr int kFrameOrder = 8;
  // Sine windows exist for frame orders 1 .. 11 (2 .. 2,048 samples).
  static constexpr int kMinFrameOrder = 1;
  static constexpr int kMaxFrameOrder = 11;
  // Blocks of up to 2^12 samples fit a planar channel row.
  static constexpr int kMaxBlockOrder = 12;
  // Crossfade length is overlap / 10 samples, within 1 .. 128.
  static constexpr int kMaxCrossfadeSamples = 128;

  // `frame_order` is accepted for the owners' convention and not read: the frame
  // order is always kFrameOrder. The work area and FFT work buffer are attached
  // as for every stage; the limiter only uses the FFT work buffer. limiting_on
  // starts off; owners switch it on right after construction.
  SpectralOvershootLimiter(float* work_area, void* fft_work_buffer, int frame_order = kFrameOrder);
  ~SpectralOvershootLimiter() override = default;

  // limiting_on := off. Only the constructor calls it.
  void reset() override;

  // order 8, size 256, size_mask 255, half 128, half_mask 127, frame geometry
  // with overlap shift 0.
  void init_geometry();

  // Limits `signal` against `reference` into `result`, 2^block_order samples per
  // channel, both channels. Signal and reference are only read; result must not
  // alias either. `lead` and `tail` are in/out counts of samples at the start and
  // the end of the block that the frames leave out (they may point to the same
  // int; callers pass 0); samples the frames leave out take the processed signal.
  // The two flags are not read (callers pass 1 and 1). overlap_in and overlap_out
  // set the start and end crossfades to overlap / 10 samples, within 1 .. 128.
  // `spectrum_scratch` is passed on to process_frame(), which ignores it.
  // Preconditions kept by the callers: order <= block_order <= 12 and the frame
  // order within 1 .. 11. With a block order below the frame order, a frame
  // order without a window, or no buffer to lend in the pool, the result is the
  // processed signal unchanged; a block order outside 0 .. 12 writes nothing.
  void process(ScratchPool* pool, float* spectrum_scratch, const float* signal, const float* reference,
               int block_order, float* result, int* lead, int* tail, int first_flag, int second_flag,
               int overlap_in, int overlap_out);

  // One frame: transforms both channels of `frame` and of `reference_frame`
  // (2^order samples each, rows kPlanarStride apart), removes the Nyquist bin,
  // limits the bins when limiting_on is set, and writes the inverse of both
  // channels into `output` (which may be `frame`). `frame` and `reference_frame`
  // are only read. pool and scratch are not used.
  void process_frame(ScratchPool* pool, float* scratch, float* frame, float* output,
                     const float* reference_frame) override;

  // The per-bin limit on one frame, bins 0 .. half - 1 of both channels; the
  // Nyquist bin is left alone. Both arguments hold two CCS spectra, channel 1 at
  // kPlanarStride floats after channel 0.
  void limit_bins_to_reference(const float* reference_spectra, float* processed_spectra);

  std::uint8_t limiting_on = 0;  // off: frames pass the transforms without the per-bin limit

 private:
  // Rebuilds the per-bin gain floor 1 - 0.05 k when `half` changed since it was built.
  void update_gain_floor();

  // Two CCS spectra of the processed frame, then two of the reference frame,
  // rows kPlanarStride apart, for frames of up to 2^kMaxFrameOrder samples.
  AlignedArray<float> spectra_;
  // 1 - 0.05 k for k = 0 .. half - 1: the least gain a bin may get.
  AlignedArray<float> gain_floor_;
  std::int32_t gain_floor_half_ = -1;
};

}  // namespace orvalis
