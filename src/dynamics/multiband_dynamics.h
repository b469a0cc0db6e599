// The FFT multiband dynamics stage: Vudadud Ovevorad (natural-dynamics flag
// set) and Vuviviror Evazivodiv 3.
//
// Each block of every channel is split into up to nine bands by multiplying its
// spectrum with one weight curve per band (the split weights add up to `drive`
// bin by bin), one BandProcessor per band detects and computes the band's gain,
// the band gains are optionally coupled across the bands, and the processed
// bands are summed back into the block in place.
//
// Threads: with `multicore` set the detection half and the gain half of each
// block fan out by channel, and with up to four channels also by band: share k
// runs channel k % channels over all bands, or over the lower bands (k below the
// channel count) or the upper bands (job codes job_base + 1 and job_base + 2
// through run_detect_job / run_gain_job); the block thread runs share 0 and
// waits for every worker before it goes on. A third half (job code job_base + 3)
// then couples the bands of share k = channel k and sums them back into the
// channel's row of the block. Everything the
// channels share is prepared before a half is posted; a channel's jobs touch
// only that channel's rows and state, so multi-core output is bit for bit the
// single-core output.
//
// Real-time contract: everything is allocated by the constructor (64-byte
// aligned); process() claims two scratch buffers plus three per band processor
// and gives them back before it returns; it neither allocates nor locks.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/aligned_memory.h"
#include "core/chain_stage.h"
#include "core/setting_bounds.h"
#include "dynamics/band_processor.h"
#include "records/multiband_settings.h"

namespace orvalis {

// The stage's drive as the split weights and the chain's level reference use
// it, within the 1 to 100 (0 to +40 dB) its control offers (NaN gives unity):
// a drive far above 100 ran every band into its limiter at full scale, and a
// negative one turned the bands over into it.
inline constexpr float kLowestStageDrive = 1.0f;
inline constexpr float kHighestStageDrive = 100.0f;

inline float usable_stage_drive(float drive) {
  return held_within(drive, kLowestStageDrive, kHighestStageDrive);
}

// The stage's output level as the final sum and the chain's level reference
// use it, within the 0.02 to 1 (-34 to 0 dB) its control offers (NaN gives
// unity): far above 1, or turned over far below 0, the sum ran to full scale.
inline constexpr float kLowestStageOutputLevel = 0.02f;
inline constexpr float kHighestStageOutputLevel = 1.0f;

inline float usable_stage_output_level(float level) {
  if (level != level) return 1.0f;
  return held_within(level, kLowestStageOutputLevel, kHighestStageOutputLevel);
}

class WorkerPool;

class MultibandDynamics final : public ChainStage {
 public:
  static constexpr int kBands = 9;
  static constexpr int kWeightRow = 2096;
  static constexpr int kFineBins = 8257;  // fine grid bins 0..8256

  // `channel_work_areas` and `channel_fft_work`: the chain's eight per-channel
  // work areas and FFT work buffers (channel c always uses buffer c); `workers`
  // may be null (every channel then runs on the calling thread); `job_base` is
  // 20 for Vudadud Ovevorad and 30 for Vuviviror Evazivodiv 3.
  MultibandDynamics(float* const* channel_work_areas, void* const* channel_fft_work, bool natural_dynamics,
                    MultibandSettings* settings, WorkerPool* workers, std::int32_t job_base);
  ~MultibandDynamics() override;

  // Clears the difference mode and nothing else.
  void reset() override;

  struct BlockInputs {
    bool multicore = false;
    bool difference_mode = false;  // Vudadud Ovevorad only: unmonitored bands pass unscaled
  };
  void configure(const BlockInputs& inputs) {
    multicore = inputs.multicore ? 1 : 0;
    difference_mode = (inputs.difference_mode && natural_dynamics) ? 1 : 0;
  }
  void process(const BlockContext& context, StageIo& io) override;

  // A worker's share of the phase that `job_code` (job_base + 1, 2 or 3) names;
  // other codes run nothing.
  void run_job(std::int32_t job_code, int share);
  // The worker halves of share `share` (the channel itself when not fanned out).
  void run_detect_job(int share);
  void run_gain_job(int share);
  // The finishing half of channel `channel` (job code job_base + 3): its band
  // coupling and the sum of its bands.
  void run_finish_job(int channel);

  // The pool the channels fan out to from the next block on (null: the calling
  // thread alone). Not while a block runs.
  void set_worker_pool(WorkerPool* workers) { workers_ = workers; }

  // Rebuilds the split and post weights when a value they depend on changed.
  void update_crossovers();

  BandProcessor& band(int i) { return *band_processors_[i]; }
  // The settings record the stage reads (its metering reads the coupling and the
  // median switch).
  const MultibandSettings& settings() const { return *settings_; }
  const float* split_weight_row(int band) const { return split_weights_.get() + band * kWeightRow; }
  const float* post_weight_row(int band) const { return post_weights_.get() + band * kWeightRow; }

  std::uint8_t multicore = 0;
  std::uint8_t difference_mode = 0;
  std::uint8_t weights_changed = 0;
  float weights_flat_response = -1.0f;
  std::int32_t centre_bins[kBands] = {};

 private:
  float* band_row(int band, int channel) {
    return band_signals_.get() + (static_cast<std::size_t>(band) * BandProcessor::kChannels + channel) * kPlanarStride;
  }
  int band_group_of(int band) const;
  void run_gains_in_pairs();
  void post_filter(int band, int channel, void* work);
  void share_bands(int share, int& channel, int& first, int& end) const;
  void build_band_curve(int band, int count);
  void apply_nd_tracks(int band, int channels, int n);
  void update_coupling_matrix();
  void couple_bands(int channel, int n);

  MultibandSettings* settings_;
  std::uint8_t natural_dynamics;
  WorkerPool* workers_;
  std::int32_t job_base_;
  void* channel_fft_[BandProcessor::kChannels] = {};
  AlignedObject<BandProcessor> band_processors_[kBands];
  AlignedArray<float> split_weights_;
  AlignedArray<float> post_weights_;
  AlignedArray<float> fine_curve_;
  AlignedArray<float> band_signals_;
  float coupling_matrix_[kBands][kBands] = {};
  alignas(16) float coupling_lanes_[kBands][kBands][4] = {};  // each entry of the matrix four times

  // Stored copies the weights were built for.
  std::int32_t built_size_ = -1;
  std::int32_t built_band_count_ = -1;
  float built_drive_ = -1.0f;
  float built_rate_ = -1.0f;
  float built_slope_left_[kBands];
  float built_slope_right_[kBands];
  float built_centre_[kBands];
  std::int32_t rebuild_depth_ = 0;

  // Per block.
  const BlockContext* context_ = nullptr;
  float* input_ = nullptr;
  float* fft_ = nullptr;
  float* fft_mull_ = nullptr;
  std::int32_t active_bands_ = 0;
  std::int32_t channels_ = 0;
  std::int32_t band_groups_ = 1;  // shares per channel
  float coupling_amount_ = 0.0f;
  bool any_monitor_ = false;
  bool coupled_ = false;
};

}  // namespace orvalis
