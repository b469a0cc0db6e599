// The shared per-bin curve filter: multiplies the spectrum of a stereo block, bin
// by bin, by one real gain curve, so it changes magnitudes and never phases.
//
// The curve is one of
//  - the FM emphasis response e(f) = sqrt(1 + b f^2), b = (2 pi tau)^2, with tau
//    50 us, 75 us (the settings' emphasis_choice) or lossy_time, applied as a
//    boost (pre-emphasis, e) or a cut (de-emphasis, 1/e) by the direction given
//    at construction;
//  - or, with weighting_on, a loudness weighting (bass roll-off below 300 Hz,
//    presence rise from 400 Hz to 4 kHz), optionally divided by e;
// times, with the settings' custom_curve_on, the custom dB curve of the settings
// (a CurveBlock over a logarithmic 10 Hz .. 24 kHz axis).
// After the curve an optional broadband reduction (peak_reduction > 0) lowers a
// whole channel when a few strong peaks between 300 and 1500 Hz carry much of
// its magnitude.
//
// Bin k of N points is at k * rate / N Hz. The curve covers bins 0 .. N/2 - 1;
// the Nyquist bin N/2 is never changed. N/2 is at most kMaxCurveBins (order 12).
//
// Real-time contract: the constructor allocates everything (64-byte aligned).
// update_curve() recomputes the table only when one of its inputs changed (the
// emphasis coefficient, rate, N, the weighting switches, the emphasis direction,
// custom_curve_on and the curve block's revision); only a rebuild evaluates
// logarithms, cosines, powers and square roots. process(), apply_curve() and
// filter_planar() allocate nothing, lock nothing and do no I/O. Block thread
// only; the work area halves and FFT work buffer given at construction are
// shared with other stages and used only inside a call. The filter keeps no
// signal between calls.
//
// Owners write `rate` and call set_fft_order() before use (the constructor sets
// order 11 and no rate); sizes are the caller's duty: N pairs in every pair
// buffer, 2N + 8 floats of spectrum scratch, kPlanarStride floats per planar
// channel.
#pragma once

#include <cstdint>
#include <memory>

#include "core/aligned_memory.h"
#include "core/chain_stage.h"
#include "records/curve_block.h"
#include "records/curve_filter_settings.h"

namespace orvalis {

class SpectralCurveFilter : public ChainStage {
 public:
  // 1 = boost (pre-emphasis), 0 = cut (de-emphasis); the value of emphasis_boost.
  enum class Emphasis : std::uint8_t { cut = 0, boost = 1 };

  static constexpr int kInitialOrder = 11;
  static constexpr int kMaxOrder = 12;
  static constexpr int kMaxCurveBins = 1 << (kMaxOrder - 1);  // 2,048
  static constexpr float kDefaultLossyTimeUs = 25.0f;

  // `settings_record` is the owner's and must outlive the filter (null: a report
  // to the assertion log and a record of the filter's own with the defaults);
  // the shared output buffer is kept for the owner and not used by the filter.
  SpectralCurveFilter(float* work_area, void* fft_work_buffer, Emphasis direction, float* shared_output_buffer,
                      CurveFilterSettings* settings_record);
  ~SpectralCurveFilter() override;

  // lossy_on := 0, lossy_time := 25 us, peak_reduction := 0. The curve, the
  // weighting switches and the remembered inputs stay (a changed lossy state
  // changes b, so the next update rebuilds).
  void reset() override;

  // The chain's entry: see core/chain_stage.h.
  struct BlockInputs {
    bool lossy_on = false;
    float lossy_time_us = kDefaultLossyTimeUs;
  };
  void configure(const BlockInputs& inputs);
  // Every block: the order is set again (restarting the frame positions).
  void prepare(const BlockContext& context) override;
  // The planar block, channel by channel, into io.second_output when given,
  // else in place.
  void process(const BlockContext& context, StageIo& io) override;

  // order (clamped to 1 .. kMaxOrder, a report to the assertion log when it had
  // to be), size, size_mask, half, half_mask and the frame fields for the stored
  // overlap_shift. The curve follows at the next update.
  void set_fft_order(int new_order);

  // Rebuilds the curve when one of its inputs changed since the last build.
  // Every caller passes the settings' custom_curve; the second form does that.
  void update_curve(const CurveBlock& custom_curve);
  void update_curve();

  // Filters N interleaved pairs from input to output (they may be one buffer):
  // de-interleave, forward FFTs, pack into spectrum_scratch, apply_curve(),
  // unpack, inverse FFTs, interleave.
  void process(float* spectrum_scratch, const float* input, float* output);
  // The same with the argument list of FftFilter::process and one more value,
  // for owners that drive several filters through one call shape; owners pass
  // (nullptr, N, 0, 2, 1, 0) and the extra values do not change the result.
  void process(float* spectrum_scratch, const float* input, float* output, float* second_output, int count,
               int source_kind, int output_kind, int second_kind, int reserved);

  // update_curve(), then bins 0 .. N/2 - 1 of a packed two-channel spectrum (four
  // floats per bin) times the curve, then the peak reduction per channel. Bin
  // N/2 keeps its value.
  void apply_curve(float* packed_spectrum);

  // The chain's per-channel form (no peak reduction): update_curve(), then for
  // each of `channels` planar channels (stride kPlanarStride) in the order the
  // byte gives (0 ascending, 1 descending; inverted afterwards, may be null):
  // forward FFT of source channel c into target channel c (in place when target
  // == source), bins 0 .. N/2 - 1 times the curve, inverse FFT in place.
  void filter_planar(const float* source, float* target, int channels, std::uint8_t* channel_order);

  // Gain of bins 0 .. N/2 - 1 as of the last update (kMaxCurveBins floats,
  // 64-byte aligned); owners multiply their own spectra by it.
  const float* curve() const { return curve_.get(); }

  // The emphasis coefficient b (1/Hz^2) that the current switches select:
  // (2 pi 1e-6 lossy_time)^2 with lossy_on, else by the settings' emphasis_choice.
  float emphasis_coefficient() const;

  // Number of curve builds since construction; lets owners and tests see that
  // an update without a changed input cost nothing.
  std::int64_t build_count() const { return build_count_; }

  float* shared_output = nullptr;

  // Loudness weighting instead of the emphasis response; the AGC side-chain sets
  // weighting_on once after construction and the other three before each call.
  std::uint8_t weighting_on = 0;
  std::uint8_t presence_weighting = 0;
  std::uint8_t bass_weighting = 0;
  std::uint8_t weighting_deemphasis = 0;  // divide the weighting by the emphasis response

  // Largest broadband reduction the peak stage may apply (0.15 lets a channel
  // drop to 0.85); 0 or less switches it off.
  float peak_reduction = 0.0f;

  // Take the emphasis time from lossy_time (microseconds) instead of emphasis_choice.
  std::uint8_t lossy_on = 0;
  float lossy_time = kDefaultLossyTimeUs;

  std::uint8_t emphasis_boost = 1;  // 1 = pre-emphasis, 0 = de-emphasis

  CurveFilterSettings* settings = nullptr;

 private:
  // Inputs of the last build; N of -1 forces the first build.
  struct BuiltInputs {
    float emphasis_coefficient = -1.0f;
    float rate_hz = -1.0f;
    std::uint8_t custom_curve_on = 0;
    std::int32_t revision = 0;
    std::int32_t size = -1;
    std::uint8_t presence_weighting = 0;
    std::uint8_t bass_weighting = 0;
    std::uint8_t weighting_deemphasis = 0;
    std::uint8_t weighting_on = 0;
    std::uint8_t emphasis_boost = 0;
  };

  void build_custom_db(const CurveBlock& custom_curve);
  void build_curve(const CurveBlock& custom_curve, float b);
  void reduce_peaks(float* packed_spectrum);

  AlignedArray<float> curve_;        // kMaxCurveBins gains
  AlignedArray<float> custom_db_;    // kMaxCurveBins dB values of the custom curve
  AlignedArray<float> magnitudes_;   // (left, right) magnitude of each bin, kMaxCurveBins + 8 pairs
  AlignedArray<float> peak_search_;  // one channel's magnitudes of the search band, destroyed by the search
  BuiltInputs built_;
  std::int64_t build_count_ = 0;
  std::unique_ptr<CurveFilterSettings> owned_settings_;
};

}  // namespace orvalis
