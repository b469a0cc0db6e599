// Azimuth correction and stereo image adjustment of the two front channels.
//
// Works on channels 0 and 1 of a planar block in the frequency domain (one
// forward FFT per channel, the per-bin work, one inverse FFT per channel). Two
// independent jobs:
//  - azimuth correction: measures the time offset between the channels that a
//    misaligned tape head causes, as the phase slope (radians per bin) that best
//    lines the two phases up modulo pi, tracks it slowly from block to block and
//    delays the left channel by it (a negative slope advances it). Limit and
//    speed are given in um of head offset at a tape speed of 47,600 um/s.
//  - stereo image, per bin: amplify or reduce the phase differences between the
//    channels, widen or narrow their magnitude differences, shift the right
//    channel's phase and keep only the stereo or only the mono part of the
//    magnitudes.
// The Nyquist value of each spectrum is never changed.
//
// The azimuth job is governed by `azimuth_allowed`, `azimuth_on` and a positive
// `StAzLim` alone; `image_on` switches only the image rules. (The owner runs the
// instance that does not carry the image just for the azimuth correction.)
//
// As a chain stage, process(context, io) follows the context's rate and order,
// searches with spacing factor 3.0 and, when configured with `overshoot`, runs
// `overshoot_limiter` (frame order 8, limiting switched on here) against a copy
// of the block taken before the image.
//
// Real-time contract: everything is allocated at construction; process() takes
// no lock, does no I/O and allocates nothing. Block thread only; the work area
// and FFT work buffer given at construction are used only inside a call.
#pragma once

#include <cstdint>

#include "core/chain_stage.h"
#include "records/stereo_image_settings.h"
#include "dsp/spectral_overshoot_limiter.h"

namespace orvalis {

class StereoImageStage : public ChainStage {
 public:
  static constexpr int kMinOrder = 1;
  static constexpr int kMaxOrder = 12;                   // N + 2 floats must fit a planar row
  static constexpr int kMaxBins = 1 << (kMaxOrder - 1);  // bins 0 .. N/2 - 1 at order 12
  static constexpr int kInitialOrder = 11;
  static constexpr int kHistoryLength = 512;
  static constexpr int kMaxCandidates = 500;
  static constexpr float kSearchScale = 3.0f;
  static constexpr float kTapeSpeedMicrometresPerSecond = 47600.0f;
  // Reset value of the applied-value history: marks entries no block has written.
  static constexpr float kHistoryUnset = -11000.0f;

  // One rated slope of the azimuth search.
  struct Candidate {
    float score = 0.0f;  // magnitude-weighted distance of the corrected phases from multiples of pi
    float ratio = 0.0f;  // score against the larger scores on either side; small = a clear dip
    float slope = 0.0f;  // radians per bin
  };

  // `settings_record` is the owner's record and must outlive the stage (null: a
  // report to the assertion log and a neutral record of the stage's own).
  // `shared_buffer_a` is kept for the owner's convention; the stage does not use it.
  StereoImageStage(float* work_area, void* fft_work_buffer, float* shared_buffer_a,
                   const StereoImageSettings* settings_record);
  ~StereoImageStage() override = default;

  // Clears the meters, the search scale (to 3.0), the applied-value history and
  // its flag. The azimuth estimate, the separation control and the other
  // histories persist.
  void reset() override;

  // The chain's entry: see core/chain_stage.h.
  struct BlockInputs {
    // Keep the result within the spectrum of the block it was given (the
    // overshoot limiter); needs the spectrum scratch.
    bool overshoot = false;
  };
  void configure(const BlockInputs& inputs) { overshoot_ = inputs.overshoot; }
  // Orders outside 1 .. 12 are reported and leave the geometry as it was.
  void prepare(const BlockContext& context) override;
  // Channels 0 and 1 of the planar block.
  void process(const BlockContext& context, StageIo& io) override;

  // order, N, N - 1, N/2 (half and frame overlap) and N/2 - 1. Orders outside
  // 1 .. 12 are reported and leave the geometry as it was. Hides the base's
  // set_order, which would also restart the frame machinery this stage does not use.
  void change_order(int new_order) override;

  // The per-block work on the CCS spectra of both channels (channel 1 at
  // kPlanarStride floats after channel 0): azimuth correction, then the image
  // rules on bins 0 .. N/2 - 1, then meters and histories.
  void process_bins(float* spectra);

  const StereoImageSettings* settings;
  float* shared_buffer = nullptr;

  // Meters, rewritten every block (display only).
  float spread_in = 0.0f;       // mean phase spread before the image, 0 = mono
  float spread_out = 0.0f;      // the same after it
  float difference_in = 0.0f;   // mean |mL - mR| / (mL + mR) before the width rule
  float difference_out = 0.0f;  // the same after it

  // Azimuth state. Slopes are in radians per bin of the current N.
  float azimuth_limit = 0.0f;
  float azimuth_measured = 0.0f;
  std::uint8_t azimuth_valid = 0;
  float azimuth_applied = 0.0f;
  std::uint8_t azimuth_ran = 0;
  float search_scale = kSearchScale;  // candidate spacing factor; the chain entry sets 3.0 at every call
  std::int32_t search_quality = 0;    // 0, 1 or 2: candidate step 0.0005, 0.00075 or 0.001 x scale

  // Display histories, newest first.
  float measured_history[kHistoryLength] = {};
  std::uint8_t valid_history[kHistoryLength] = {};
  float applied_history[kHistoryLength] = {};
  std::uint8_t history_changed = 0;

  Candidate candidates[kMaxCandidates] = {};

  // Work arrays of the azimuth search, one value per bin.
  alignas(64) float min_magnitude[kMaxBins] = {};
  alignas(64) float phase_difference[kMaxBins] = {};  // phase(R) - phase(L), folded into [-pi/2, pi/2]

  // Separation control: sums of the previous block (0 when its phase rule was off).
  float separation_sum = 0.0f;
  float magnitude_sum = 0.0f;
  float separation_gain = 1.0f;  // 0 .. 1, steps of 0.01 per block

  float azimuth_estimate = 0.0f;        // applied slope carried from block to block, radians per bin
  std::int32_t estimate_size = 4096;    // N the estimate refers to

  SpectralOvershootLimiter overshoot_limiter;

 private:
  // In place on channels 0 and 1 (stride kPlanarStride, N = 2^order samples and
  // room for N + 2 floats each). The channel whose index equals *channel_order
  // is transformed first; the byte is toggled after the forward transforms and
  // toggled back after the inverse ones, so it ends as it started. Without a
  // positive rate or a transform for the order the block is left unchanged
  // (after a report).
  void process(float* block, std::uint8_t* channel_order);

  bool overshoot_ = false;
  // The per-block switches of the image rules.
  struct ImageSwitches {
    bool phase = false;
    bool width = false;
    bool shift = false;
    bool mono_stereo = false;
  };

  ImageSwitches image_switches() const;
  bool azimuth_switch() const;
  // Steps of the azimuth correction; `df_hz` is the bin spacing.
  void correct_azimuth(float* left, const float* right, float df_hz);
  int rate_candidates(int bins_searched, float limit);
  void push_histories();

  StereoImageSettings own_settings_;
};

}  // namespace orvalis
