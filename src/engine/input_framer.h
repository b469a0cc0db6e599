// Turns the engine's per-sample input into blocks.
//
// The framer keeps the most recent input of every channel in ring A (and a second
// signal in ring B) and, when the engine runs a block, copies the latest block of
// samples through the analysis window (`block_window` of the context's window
// masks) into a planar block buffer, oldest sample first. When the engine
// decimates (decimation_factor 2 or 4) the ring holds decimation_factor block
// lengths of input, and the extraction reduces the rate in the frequency domain:
// one forward FFT of D x L points, the bins from just above the cut-off up to the
// new Nyquist bin cleared, one inverse FFT of L points from the lower bins.
//
// The engine's reconfiguration writes decimation_factor, steep, rate and channels,
// then calls set_context() and resize(). Changing the block order alone changes
// only L and the window; a change of L x D or of the channel count restarts the
// ring at position 0 with the channels cleared.
//
// Threads: the engine's thread only. Real-time contract: add_sample(),
// extract_block() and set_context() neither allocate, lock nor do I/O; the rings
// and the work area are allocated once, 64-byte aligned, at construction.
// extract_block() with decimation needs the plans of orders L and D x L.
#pragma once

#include <cstdint>

#include "core/aligned_memory.h"
#include "core/block_stage.h"

namespace orvalis {

struct BlockContext;
class FftFilter;

class InputFramer : public BlockStage {
 public:
  static constexpr int kChannels = 8;
  static constexpr int kRingStride = 16512;     // floats per channel in each ring
  static constexpr int kLongestRing = 16384;    // L x D never exceeds this
  static constexpr int kRingFloats = kChannels * kRingStride;

  InputFramer();

  // decimation_factor := 1, write position := 0.
  void reset() override;

  // Stores x in ring A and y in ring B at the write position of `channel`. The
  // last channel advances the write position, channel 0 the frame phase. Returns
  // true when the frame phase is 0: always with D = 1, for every channel of every
  // D-th frame with D = 2 or 4. A channel outside 0..7 is ignored (returns false).
  bool add_sample(float x, float y, int channel) {
    if (static_cast<unsigned>(channel) >= static_cast<unsigned>(kChannels)) return false;
    ring_b_[channel * kRingStride + write_position_] = y;
    return add_sample(x, channel);
  }
  // The same with ring B left as it is: for a caller whose second signal is
  // silence (ring B starts and restarts cleared).
  bool add_sample(float x, int channel) {
    if (static_cast<unsigned>(channel) >= static_cast<unsigned>(kChannels)) return false;
    Cursor cursor = take_cursor();
    const bool due = cursor.add_sample(x, channel);
    put_back(cursor);
    return due;
  }

  // What add_sample() reads and advances, held by a caller that adds a long run
  // of samples (the engine's sample runs) in locals instead of the members. Valid
  // until the framer is changed otherwise (set-up, reset, a block): put it back
  // first and take it again after.
  struct Cursor {
    float* ring;
    std::int32_t position;
    std::int32_t phase;
    std::int32_t position_mask;
    std::int32_t phase_mask;
    std::int32_t last_channel;

    // add_sample() for a channel in 0..7.
    bool add_sample(float x, int channel) {
      ring[channel * kRingStride + position] = x;
      if (channel == last_channel) position = (position + 1) & position_mask;
      if (channel == 0) phase = (phase + 1) & phase_mask;
      return phase == 0;
    }
  };
  Cursor take_cursor() {
    // The masks stay inside the rings even before the first set-up (L = 0, D = 0);
    // for every set-up geometry (L x D <= 16,384, D = 1, 2 or 4) they change nothing.
    return {ring_a_.get(),
            write_position_,
            decimation_phase_,
            (block_length_ * decimation_factor - 1) & (kLongestRing - 1),
            (decimation_factor - 1) & 3,
            channels - 1};
  }
  void put_back(const Cursor& cursor) {
    write_position_ = cursor.position;
    decimation_phase_ = cursor.phase;
  }

  // Writes the latest block (L samples per channel, `channels` channels) into the
  // planar destination (channel c at c x kPlanarStride floats), windowed, oldest
  // first; decimated by D when D is 2 or 4. With D > 1 the FFT uses
  // scratch_filter's spectrum buffer and FFT work buffer (its contents are lost).
  // Reads ring B instead of ring A when read_ring_b is set.
  void extract_block(float* planar_destination, FftFilter& scratch_filter, bool read_ring_b);

  // Takes the block order (when it changed: order and L = 2^order) and the
  // analysis window of the context.
  void set_context(const BlockContext& context);

  // When L x D or the channel count differs from what the rings were last set up
  // for: stores both, restarts at position 0 and clears the channels.
  void resize();

  // Read-only views for the owner's checks and the tests.
  const float* ring_a() const { return ring_a_.get(); }
  const float* ring_b() const { return ring_b_.get(); }
  std::int32_t write_position() const { return write_position_; }
  std::int32_t decimation_phase() const { return decimation_phase_; }
  std::int32_t block_length() const { return block_length_; }
  const float* window() const { return window_; }

  // Written by the engine's reconfiguration (`rate`, in Hz, is the BlockStage
  // field: the input rate, which cancels out of the cut-off).
  std::int32_t decimation_factor = 0;  // 1, 2 or 4; 0 until first set
  std::uint8_t steep = 0;              // picks an order-dependent, lower cut-off
  std::int32_t channels = 2;

 private:
  void decimate_channel(const float* ring_channel, float* destination, float* work, int shift,
                        int first_cleared_bin, float* spectrum, void* fft_work_buffer) const;
  // The analysis window at the input rate (D x L weights), made again only when
  // the window, L or D changed since the last decimated block.
  void update_decimation_weights(int shift);

  AlignedArray<float> ring_a_;
  AlignedArray<float> ring_b_;
  AlignedArray<float> work_;  // decimation work area, kRingFloats
  std::int32_t block_length_ = 0;      // L = 2^order, 0 until the first context
  std::int32_t write_position_ = 0;    // 0 .. L x D - 1: the oldest sample of the ring
  std::int32_t decimation_phase_ = 0;  // 0 .. D - 1
  std::int32_t ring_length_set_ = 0;   // L x D the rings were last set up for
  std::int32_t channels_set_ = 0;
  const float* window_ = nullptr;      // L floats: the analysis window of the current order
  AlignedArray<float> decimation_weights_;  // kLongestRing: D x L weights at the input rate
  AlignedArray<float> weights_window_;      // kLongestRing: the window the weights were made from
  std::int32_t weights_length_ = 0;         // L of the weights, 0 while none are made
  std::int32_t weights_shift_ = 0;          // log2 D of the weights
};

}  // namespace orvalis
