// The FFT-form phase rotator.
//
// Makes the waveform of voices and instruments more symmetrical without touching
// the spectrum: every bin of a block is turned by a phase lag that is 0 up to the
// start frequency and grows towards `PrRot` full turns above it (a one-pole
// smoothing across bins shapes the rise). At block orders of 11 or more an
// oscillating term is added whose depth grows from 0 at 200 Hz to a half-turn
// near 11.6 kHz; its period depends on frequency only, not on N.
//
// Every block is rotated by itself (forward FFT, complex multiplication, inverse
// FFT, per channel, in place); continuity between blocks comes from the engine's
// windowed, overlapping blocks. The Nyquist bin is never changed.
//
// process(context, io) follows the context's rate and order, rebuilds the
// tables when needed and rotates the block. The low-latency convolver borrows
// this object: it sets order 12, rebuilds, rotates an impulse through the inner
// per-block rotation and sets the order back, so the tables always match the
// last order set.
//
// Real-time contract: nothing allocates after construction. Trigonometric
// functions run only inside build_rotation_tables(), and only when the rate, N or
// one of the four settings changed since the last build; process() costs one FFT
// pair and one complex multiplication per bin and channel. Block thread only; the
// FFT work buffer given at construction is used only inside a call.
#pragma once

#include <cstdint>

#include "core/chain_stage.h"
#include "records/filter_stage_settings.h"

namespace orvalis {

class PhaseRotator : public ChainStage {
 public:
  static constexpr int kMaxOrder = 12;
  static constexpr int kMaxBins = 1 << (kMaxOrder - 1);  // 2,048 rotated bins at order 12
  static constexpr int kInitialOrder = 12;
  static constexpr float kDefaultRateHz = 44100.0f;      // used while `rate` is 0

  // `settings` is the owner's record and must outlive the rotator (null: a report
  // to the assertion log and a record of the rotator's own with the defaults).
  // Builds the tables for order 12 at 44,100 Hz.
  PhaseRotator(float* work_area, void* fft_work_buffer, const PhaseRotatorSettings* settings);

  // The rotator carries no signal from block to block.
  void reset() override;

  // The chain's entry: see core/chain_stage.h.
  // Rebuilds the tables when needed and rotates the planar block, channel by
  // channel.
  void process(const BlockContext& context, StageIo& io) override;

  // Rebuilds the cosine, sine and display tables when the rate, N, the start
  // frequency, the speed, the smoothing or the rotations differ from the last
  // build; otherwise returns at once. Start frequency and speed below 1 Hz count
  // as 1 Hz, a rate of 0 as 44,100 Hz. Orders above 12 are reported and leave the
  // tables as they were.
  void build_rotation_tables();

  // One channel of N samples through forward FFT, rotation and inverse FFT.
  void rotate_channel(float* samples);

  // Per bin, the phase in half-turns scaled by N/4096 and wrapped into [-1, 1];
  // only a phase display reads it.
  alignas(64) float display_phase[kMaxBins] = {};
  // Bins below 10 kHz, at most N/2.
  std::int32_t display_bin_count = 0;
  std::uint8_t tables_valid = 0;
  // Set by every rebuild; a phase display reads and clears it.
  std::uint8_t tables_changed = 0;
  // Cosine and sine of each bin's rotation angle, bins 0 .. N/2 - 1.
  alignas(64) float cosine_table[kMaxBins] = {};
  alignas(64) float sine_table[kMaxBins] = {};
  // Inputs of the last build (after the 1 Hz floor).
  float remembered_rate_hz = -1.0f;
  std::int32_t remembered_size = 0;
  float remembered_start_hz = 0.0f;
  float remembered_speed_hz = 0.0f;
  float remembered_smoothing = 0.0f;
  float remembered_rotations = 0.0f;
  const PhaseRotatorSettings* settings;

 private:
  // The convolver rotates its 4,096-point impulse through the inner rotation.
  friend class PhaseRotatorConvolver;

  // Rotates `channels` planar channels (stride kPlanarStride, block_length
  // samples each, N + 2 floats of room per channel for the packed spectrum) in
  // place. Channels run ascending when *channel_order is 0, descending when it is
  // 1; the byte is inverted first, also when there is no channel. A block length
  // that is not the rotator's N is reported and leaves the block unchanged.
  void process(float* block, int channels, int block_length, std::uint8_t* channel_order);

  PhaseRotatorSettings own_settings_;
};

}  // namespace orvalis
