// The declipper as a chain stage: copies the block, re-weights it to the flatter
// window when asked, hands it to the Declipper, puts the result back, keeps four
// peak meters and takes one display capture (in the first block).
//
// Threads: process() runs on the block thread; configure() sets window_switch
// and multicore before every call. The meters are read by the output stage on
// the same thread, which sets meter_restart after reading.
//
// Real-time contract: nothing allocates after construction; process() borrows
// four scratch buffers of the context's pool for the duration of the call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/aligned_memory.h"
#include "core/chain_stage.h"

namespace orvalis {

struct BlockContext;
class Declipper;

class DeclipperWrapper : public ChainStage {
 public:
  static constexpr int kCaptureLength = 2368;

  // `declipper` is the channel set the stage runs; it must outlive the wrapper.
  DeclipperWrapper(float* work_area, void* fft_work_buffer, Declipper* declipper);

  // Forgets the signal: meters and capture start again (the next block takes a
  // new capture) and the declipper the chain entry runs is reset.
  void reset() override;

  // The chain's entry: see core/chain_stage.h.
  struct BlockInputs {
    bool flat_window = false;  // work on the flatter window C instead of F
    bool multicore = false;    // spread the channels over the worker pool
  };
  void configure(const BlockInputs& inputs);
  // The planar block; restarts the channel order.
  void process(const BlockContext& context, StageIo& io) override;

  std::uint8_t window_switch = 0;  // on: work on the flatter window C instead of F
  std::uint8_t multicore = 0;      // on: channels spread over the worker pool

  std::int32_t capture_length = 2;
  std::int32_t capture_lead = 0;
  // Capture rows: input, tilt-corrected signal, upper veil, lower veil, output,
  // clip indicator; each for channels 0 and 1. In a zero-filled block of their
  // own, so that a declipper that stays off never touches them.
  static constexpr int kCaptureRows = 12;
  AlignedArray<float> capture_storage;
  float (*capture)[kCaptureLength];
  std::uint8_t capture_taken = 0;
  std::uint8_t capture_hold = 0;

  float input_peak[2] = {0.0f, 0.0f};   // 16-bit scale
  float output_peak[2] = {0.0f, 0.0f};
  std::uint8_t meter_restart = 1;

 private:
  // block: the chain's planar block (stride 4128), `channels` channels (at most
  // 8), first context.block_length samples each. spectrum_scratch is not used.
  // Blocks longer than 4096 samples are left untouched.
  void process(const BlockContext& context, float* spectrum_scratch, float* block, Declipper* declipper,
               int channels);

  // The wrapper's own state as at construction: meters cleared, no capture yet
  // (`fresh`: the capture rows are still zero from their allocation).
  void restart_meters_and_capture(BufferState capture_rows = BufferState::used);

  Declipper* declipper_ = nullptr;
};

}  // namespace orvalis
