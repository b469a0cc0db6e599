// Look-ahead peak limiter core: delays the signal by half its window and turns a
// ring of block peaks, shaped with linear attack and release ramps, into a gain
// that holds the delayed samples at full scale (32767).
//
// The owner sets window, block_length and the two peak scales, then calls
// configure(); it keeps window and block_length powers of two with
// block_length <= window / 2 <= kDelayCapacity and window >= 4 * block_length, so
// that every block peak covers samples still in the delay ring.
//
// Real-time contract: plain member arrays, nothing allocates; one thread at a time.
#pragma once

#include <cstdint>

namespace orvalis {

class PeakEnvelope {
 public:
  static constexpr int kDelayCapacity = 1024;
  static constexpr int kPeakSlots = 256;
  static constexpr float kFullScale = 32767.0f;

  PeakEnvelope();

  // Derives the ramp length and the delay from window and block_length. A running
  // envelope keeps its state unless the delay length changes; a new delay length
  // clears the rings, the snapshot and the level.
  void configure();

  // Pushes x; returns the sample pushed delay_length calls earlier times the
  // current gain (or what that gain removes, with difference_output) and stores
  // the gain through `gain`.
  float process(float x, float* gain);

  // Snapshot of the ring state (counter, write index, delay samples, peaks, peak
  // index); level and step are the owner's to keep (saved_level, saved_step).
  void save_state();
  void restore_state();

  bool difference_output = false;
  std::int32_t window = 0;        // W, samples; the delay is W / 2
  std::int32_t block_length = 0;  // B, samples per block peak
  float positive_scale = 1.0f;    // multipliers of a block's positive and negative peak
  float negative_scale = 1.0f;
  float level = 0.0f;             // current excess over full scale that the gain removes
  float step = 0.0f;              // change of level per sample in the current block
  std::int32_t delay_length = 0;
  std::int32_t delay_mask = 0;
  std::int32_t block_counter = -1;  // samples since the last block boundary
  std::int32_t write_index = 0;
  std::int32_t peak_index = 0;      // slot of the newest block peak
  float block_reciprocal = 0.0f;
  std::int32_t ramp_blocks = 0;     // n = (W / B) / 2
  float ramp_reciprocal = 0.0f;
  float saved_level = 1.0f;
  float saved_step = 1.0f;

  float delay[kDelayCapacity] = {};
  float peaks[kPeakSlots] = {};

 private:
  void close_block();

  std::int32_t snapshot_counter_ = -1;
  std::int32_t snapshot_write_index_ = 0;
  std::int32_t snapshot_peak_index_ = 0;
  float snapshot_delay_[kDelayCapacity] = {};
  float snapshot_peaks_[kPeakSlots] = {};
};

}  // namespace orvalis
