// The shared time-domain AGC and chunk peak limiter.
//
// A stereo level controller that stages own as members (AGC stage, low-band and
// single-band AGC, de-esser, pre-emphasis limiter pair, BS412 limiter). Per block
// the owner writes the settings below and calls run() with three interleaved
// stereo buffers:
//  - detector: the side chain whose level is measured, in 256-sample chunks, as a
//    windowed RMS (level = 1.4142135 * 2.3333333 * RMS, 16-bit sample units);
//  - source: the signal the gain is applied to;
//  - destination: receives source * gain.
// Any two of them, or all three, may be the same buffer. The destination may be
// null: the core then only updates its gains, rows and meters (source may then be
// null too; a destination without a source is treated the same way).
//
// Gains: a slow gain moves the block level towards `target_level` (falling fast at
// `down_speed`, rising through a ramped release at `up_speed`); an optional jump
// gain follows sudden large gain drops; a fast gain per chunk, looking one chunk ahead,
// keeps chunk levels below `peak_ratio` x target. Each sample gets the smaller of
// the fast gain and a ramp towards the new slow (output) gain.
//
// Units: levels in 16-bit sample units (full scale 32768); gains linear. With
// `gain_in_hundredths` every gain, target gain and `scaled_target` is held at
// 1/100 of its true value (gain_unit 0.01, gain_scale 100); the applied gain and
// `max_applied_gain` are in true scale; the start gains of 1 that reset() sets
// are then a true 100 (applied at most at 1), so owners seed them. Speeds are per sample at 44.1 kHz for
// blocks overlapping by half, rescaled per block.
//
// Real-time contract: all state is fixed-size members (no allocation after
// construction); run(), process() and reset() allocate nothing, lock nothing and
// do no I/O (a caller error is recorded for the assertion log). A core is used
// by the chain's thread only.
//
// Caller duties: counts of 1 .. 4096 pairs (more are cut to 4096 and reported);
// `segment_length` at least the count, or 512, 1024 or 2048 (any other value
// runs the block unsegmented); the window tables cover the count. A count that
// is not a multiple of 256 (above 256) holds its last gain past the last whole
// chunk.
#pragma once

#include <cstdint>

#include "core/aligned_memory.h"
#include "core/block_stage.h"

namespace orvalis {

struct BlockContext;

class AgcCore : public BlockStage {
 public:
  static constexpr int kMaxCount = 4096;      // pairs per call
  static constexpr int kChunkLength = 256;    // samples per detector chunk
  static constexpr int kMaxChunks = 16;
  static constexpr int kMaxSegments = 16;
  static constexpr int kHistoryPairs = 4128;
  static constexpr int kCrossfadeCapacity = 2048;
  static constexpr int kLevelRingLength = 8;
  static constexpr int kLevelHistoryLength = 4;
  static constexpr int kMaxSegmentLength = 2048;  // segmented blocks: 512, 1024 or 2048

  // The work area and FFT work buffer are stored in the base only; the core
  // itself never touches them. Builds a reset core.
  AgcCore(float* work_area, void* fft_work_buffer);
  ~AgcCore() override = default;

  // Settings to their defaults and the running gains to their start values.
  // Keeps level_history, level_ring, the chunk normaliser, the cross-fade table,
  // max_applied_gain, peak_overshoot and the published rows.
  void reset() override;
  // Forgets the signal and keeps the settings: the running gains to their start
  // values, and the level ring and history, the chunk tables, the meters and the
  // published rows cleared as after construction. The chunk normaliser and the
  // cross-fade table depend on the geometry only and stay.
  void forget_signal();

  // Takes overlap, hop, rate and the window tables (block_window,
  // crossfade, soft_inverse_b) from the context, then process().
  // `spectrum_scratch` is not used.
  void run(const BlockContext& context, float* spectrum_scratch, const float* detector, const float* source,
           float* destination, int count);

  // The block flow on the block fields as they stand (an owner that calls this
  // directly writes them first). `count` pairs, 1 .. 4096.
  void process(const float* detector, const float* source, float* destination, int count);

  // ---- Settings (owner-written; defaults after reset()) ----
  std::int32_t target_level[2] = {32767, 32767};  // 16-bit sample units
  float up_speed = 0.00015f;                       // gain rise (release) per sample
  float down_speed = 0.015f;                       // gain fall (attack)
  float peak_ratio[2] = {2.0f, 2.0f};              // chunk levels may reach peak_ratio x target
  float channel_separation = 1.0f;                 // 1: channels alone; 0: both on the stereo RMS
  float gate_level = 0.0f;                         // nonzero: rise slows while the block level is below it
  float speed_scale = 1.0f;                        // factor on the rise speed
  bool gain_in_hundredths = false;
  bool soft_target = true;                         // target gain u(2 - u), u = min(t / 2, 1); else min(t, 1)
  bool chunk_limit = false;                        // chunk targets cap the fast gain (min) instead of the
                                                   // block gain flooring it (max)
  float up_push = 0.0f;                            // extra multiplicative rise per release step
  bool improved_release = false;                   // a rising gain aims at min(2 x gain, target)
  bool rise_limit = false;                         // output gain rises by a small factor per block at most
  bool stereo_link = false;                        // fast gains linked sample by sample
  std::int32_t segment_length = 16384;             // longer blocks run in half-overlapping segments
  bool matrix_mode = false;                        // channel 0 takes the larger power, channel 1 a share of it
  float matrix_mix = 0.1f;
  float matrix_use_max = 1.0f;                     // nonzero: compare; zero: add
  bool mpx_detect = false;                         // both channels measured on the multiplex power
  bool mpx_detect_half = false;                    // as mpx_detect, and no applied gain above 0.5
  bool link_enabled = false;                       // target gains capped by a linked core's
  float link_factor = 1.0f;
  // link_targets[n]: row n (16 chunk pairs, float[2 * 16]) of another core's
  // segment_chunk_targets; null rows are not linked.
  const float* link_targets[kMaxSegments] = {};
  float link_block_gain[kMaxSegments][2] = {};     // another core's segment_block_gain
  bool floor_enabled = false;
  float floor_slow_gain[kMaxSegments][2] = {};
  float floor_jump_gain[kMaxSegments][2] = {};
  bool ceiling_enabled = false;
  float ceiling_slow_gain[kMaxSegments][2] = {};
  float ceiling_jump_gain[kMaxSegments][2] = {};
  bool boost_enabled = false;
  float boost_amount = 100.0f;                     // boost factor at the reference ratio boost_range
  float boost_range = 0.0f;                        // at 1 or less the factor is always boost_amount
  float boost_reference[kMaxSegments][2] = {};
  bool jump_enabled = false;                       // level-jump protection path
  float jump_threshold = 1.75f;                    // gain-drop ratio where the jump path starts to follow
  float jump_width = 0.75f;                        // ratio span over which it comes to follow fully

  // The same settings under the names the de-esser, the pre-emphasis limiter pair
  // and the chain use for them.
  float (&peak_removal)[2] = peak_ratio;
  float& peak_threshold = gate_level;   // 0 switches it off
  float& channel_link = channel_separation;
  bool& soft_gain_on = soft_target;
  bool& hold_lower_on = chunk_limit;    // keep the lower of look-ahead gain and chunk gain
  bool& small_scale_on = gain_in_hundredths;

  // ---- Block fields (run() writes them from the context) ----
  float sample_rate = 44100.0f;                    // Hz
  std::int32_t overlap = 0;                        // leading samples that repeat the previous block
  std::int32_t hop = 0;                            // new samples per block
  const float* window_shape = nullptr;             // the block window, per sample
  const float* crossfade_weight = nullptr;         // turns the window into the overlap cross-fade
  const float* detector_weight = nullptr;          // softened inverse window of the detector

  // ---- Derived at the start of every block ----
  float gain_scale = 1.0f;                         // 100 with gain_in_hundredths
  float gain_unit = 1.0f;                          // 0.01 with gain_in_hundredths
  float scaled_target[2] = {};                     // target x gain_unit x segment level factor
  float block_up_speed = 0.0f;                     // per release step, after gate and speed_scale
  float block_down_speed = 0.0f;

  // ---- Gains and meters (read by owners and the metering stage) ----
  float slow_gain[2] = {1.0f, 1.0f};
  float jump_gain[2] = {1.0f, 1.0f};
  float output_gain[2] = {1.0f, 1.0f};             // final gain of the last block or segment
  float max_applied_gain[2] = {};                  // largest applied gain of the last gain pass, true scale
  float min_chunk_gain[2] = {};                    // smallest fast gain since the meter's restart
  float peak_overshoot[2] = {};                    // largest chunk level / peak ceiling since restart
  float min_gain_ratio[2] = {1.0f, 1.0f};          // smallest block-limiter gain / output ramp at a call's end
  float gate_factor = 1.0f;                        // current factor of the rise-speed gate
  // Set by reset() and by the meter reader: the next call overwrites the meter
  // instead of folding into it, and clears the flag.
  std::uint8_t restart_ratio_meter = 1;
  std::uint8_t restart_chunk_meter[2] = {1, 1};
  std::uint8_t restart_peak_meter = 1;

  // ---- Rows per segment (segment 0 for an unsegmented block), for linking ----
  float segment_chunk_targets[kMaxSegments][kMaxChunks][2] = {};
  float segment_block_gain[kMaxSegments][2] = {};
  float segment_output_gain[kMaxSegments][2] = {};
  float segment_output_peak[kMaxSegments][2] = {};  // max(output gain, previous output gain)
  float segment_slow_gain[kMaxSegments][2] = {};
  float segment_jump_gain[kMaxSegments][2] = {};
  float segment_slow_peak[kMaxSegments][2] = {};
  float segment_jump_peak[kMaxSegments][2] = {};

 private:
  // Gains of one block or segment of `length` pairs from its chunk powers (which
  // it rewrites), applied to the source when a destination is given.
  void compute_channel_gain(int segment, const float* source, float* destination, int length,
                            float (*powers)[2]);
  void measure_chunks(const float* detector, int count, int chunk_length);
  void run_segments(const float* source, float* destination, int count);
  void update_chunk_norm(int count, int chunk_length);
  void update_crossfade_table(int length);
  void apply_gains(int segment, const float* source, float* destination, int length, const float start[2],
                   const float slope[2], const float fast_start[2]);

  // State that a segmented block rolls back over the segments the next block repeats.
  struct SavedState {
    float slow_gain[2], jump_gain[2], output_gain[2];
    float up_ramp[2], jump_up_ramp[2], attack_boost[2], jump_attack_boost[2];
    float level_history[kLevelHistoryLength][2];
    std::int32_t jump_watch[2];
    float jump_memory[2], rise_limited_gain[2];
  };
  void save_state(SavedState& saved) const;
  // The running gains, ramps, gate and meter restarts to their start values,
  // and the detector history cleared (`fresh`: still zero from allocation).
  void restart_gains(BufferState history = BufferState::used);
  void reset_state(BufferState buffers);
  void restore_state(const SavedState& saved);

  // The detector history, the crossfade table and the segment source in one
  // zero-filled block: an AGC that stays off never touches their pages.
  AlignedArray<float> table_storage_;
  // Running state.
  float* input_history_;  // kHistoryPairs pairs: the previous call's detector samples
  float chunk_power_[kMaxChunks][2] = {};
  float segment_power_[kMaxChunks][2] = {};
  float peak_rise_share_[kMaxChunks][2] = {};
  float chunk_step_[kMaxChunks][2] = {};
  float level_ring_[kLevelRingLength][2] = {};
  std::int32_t level_ring_position_ = 0;
  float level_history_[kLevelHistoryLength][2] = {};  // newest first
  float up_ramp_[2] = {1.0f, 1.0f};
  float jump_up_ramp_[2] = {1.0f, 1.0f};
  float attack_boost_[2] = {2.0f, 2.0f};
  float jump_attack_boost_[2] = {2.0f, 2.0f};
  std::int32_t jump_watch_[2] = {};
  float jump_mix_[2] = {1.0f, 1.0f};
  float jump_memory_[2] = {};
  float rise_limited_gain_[2] = {1.0f, 1.0f};
  float* crossfade_table_;  // kCrossfadeCapacity values
  std::int32_t crossfade_table_length_ = -1;
  float chunk_norm_[kMaxChunks] = {};
  std::int32_t chunk_norm_count_ = -1;
  std::int32_t chunk_norm_overlap_ = -1;
  // An aliased segmented run keeps the source samples of the current segment here,
  // because the previous segment has already overwritten the first half in place.
  float* segment_source_;  // kMaxSegmentLength pairs, in table_storage_
};

}  // namespace orvalis
