// The per-sample core of the seven-band noise gate.
//
// For every band signal and each channel it follows a gain g that settles at
// L / (|x| + K), L being the band's noise level and K a bias of the same size,
// and writes the estimate n = x * g: the part of the band signal the gate
// removes. A band far below its level gives g near 1 (nearly all of it is noise);
// a band far above it gives an estimate of about +-L, so only about the level is
// subtracted. The gain falls quickly when the band gets louder (reduction speed
// r) and recovers slowly towards 1 through a ramp h that restarts at every
// reduction (recovery speed a: the ramp reaches full speed after 1 / (4 a)
// samples, then closes a fraction a of the gap per sample).
//
// Blocks overlap by O samples. Every block starts from the saved state; the
// working state after sample N - O (the instant of the next block's first
// sample) has been processed is copied into the saved state, so the next block
// starts from a state that has already heard that sample once. In the overlap head the detector listens to the
// unweighted signal rebuilt from this block and the previous block's tail
// through the crossfade table.
//
// Real-time contract: plain member arrays, no allocation, no locks, no I/O. Used
// by the noise gate on the block thread only.
#pragma once

#include "records/noise_gate_settings.h"

namespace orvalis {

class NoiseGateBandDetector {
 public:
  static constexpr int kSlots = NoiseGateSettings::kSlots;  // slot 0 unused, slots 1..7 are bands 1..7
  static constexpr int kBands = kSlots - 1;
  static constexpr int kChannels = 2;

  // The band signals and estimates of one run. Band i (1..7) of a buffer starts
  // at (i - 1) * band_stride_floats and holds interleaved (left, right) pairs.
  struct Block {
    int length = 0;                         // N, samples per channel
    int overlap = 0;                        // O, 0 .. N
    const float* current = nullptr;         // this block's band signals (N pairs per band)
    const float* previous = nullptr;        // the previous block's band signals, read at N - O .. N - 1
    float* estimates = nullptr;             // receives N pairs per band
    int band_stride_floats = 0;
    const float* band_level = nullptr;      // T per slot (16-bit sample units); slots 1..7 read
    const float* block_window = nullptr;    // F, N values
    const float* crossfade = nullptr;       // W / F, N values
  };

  // Gains and ramps, working and saved, start at 1.
  NoiseGateBandDetector();

  // Gains and ramps, working and saved, back to 1.
  void reset();

  // After a change of block geometry: the saved gains take the working gains and
  // the saved ramps restart at 0, so the next block continues from the current
  // gains with the recovery at rest.
  void restart_saved_state();

  // Restores the working state from the saved copy and runs every sample of
  // bands 1..7, both channels. Speeds, clip positions, level bias and clip switch
  // come from `settings`.
  void run(const Block& block, const NoiseGateSettings& settings);
  // The same one channel of one band at a time: the loop run() gives the bytes of.
  void run_plain(const Block& block, const NoiseGateSettings& settings);

  // [slot][channel], channel 0 left, 1 right.
  float gain[kSlots][kChannels];
  float ramp[kSlots][kChannels];
  float saved_gain[kSlots][kChannels];
  float saved_ramp[kSlots][kChannels];
};

}  // namespace orvalis
