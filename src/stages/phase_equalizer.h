// Phase equaliser: delays each frequency region by its own amount, as drawn on
// a curve over a logarithmic frequency axis (10 Hz .. 24 kHz), without changing
// the magnitude of the spectrum.
//
// The curve (a CurveBlock of up to 256 points; positive values delay) is
// resampled to one value D per bin of a 4,096-point transform, slope-limited to
// 2 per bin, and turned into an all-pass response: a centred unit impulse whose
// spectrum is given the phase lag pi * sum(D[0..k] * 1000 / rate) at bin k, so
// the group delay grows with the curve. Only the part of the response that
// carries its energy is kept (with linear fades over its ends) and applied to
// every channel by the FirConvolver. The stage's delay is therefore not fixed:
// delay_samples() after a build, 17 samples for a flat curve. A curve unit
// delays by 2,048 * 1000 / rate samples (about a millisecond at ordinary
// rates); below 32 kHz, for a curve the build cannot hold at that delay, by as
// long as at 32 kHz (2 ms), so that the curve's range stays within the build
// and the music is not pushed seconds late at the lowest rates. The build holds about 2,048 samples of delay on either
// side of its centre: a curve whose kept span would reach beyond it (a whole
// curve at +32 at 32 kHz, or values past the curve's range) is held at the
// largest delays the build holds, and the whole build is kept.
//
// Real-time contract: everything is allocated at construction (64-byte
// aligned). A build (about 43,000 logarithms and cosines plus one FFT pair) runs
// only on the first call and when the curve's revision or the block rate
// changed; it borrows the scratch buffer "phase_eq" of the context's pool within
// the call. Per block the cost is the FIR; nothing is allocated, locked or
// written to files. Block thread only; the work area and its FFT work buffer
// are shared with other stages and used only inside a call.
#pragma once

#include <cstdint>

#include "core/aligned_memory.h"
#include "core/chain_stage.h"
#include "records/curve_block.h"
#include "dsp/fir_convolver.h"

namespace orvalis {

struct BlockContext;

class PhaseEqualizer final : public ChainStage {
 public:
  static constexpr int kBuildOrder = 12;
  static constexpr int kBuildSize = 1 << kBuildOrder;  // 4,096 points
  static constexpr int kBuildCentre = kBuildSize / 2;  // 2,048: where the response is centred
  static constexpr int kCurveBins = kBuildSize / 2 + 1;

  // `curve` is the engine's PhEqPeq block and must outlive the stage.
  PhaseEqualizer(float* work_area, void* fft_work_buffer, const CurveBlock* curve);
  ~PhaseEqualizer() override = default;

  // Forgets the signal: the FIR's delay lines start from zero. The taps stay,
  // since they follow only the curve and the rate.
  void reset() override;

  // The chain's entry: see core/chain_stage.h.
  // Orders outside 1 .. 12 keep the geometry as it was.
  void prepare(const BlockContext& context) override;
  // The planar block, channel by channel.
  void process(const BlockContext& context, StageIo& io) override;

  // Rebuilds the convolver's taps when the context rate or the curve's revision
  // differs from the last build. A rate of 0 or less, or no "phase_eq" buffer
  // to lend, keeps the taps as they are (the next block tries again).
  void rebuild_fir(const CurveBlock& curve_block, const BlockContext& context);

  // The convolver's block processing (overlap heads rebuilt, tails divided by
  // the block window, delay lines saved at N - overlap).
  void apply_fir(const BlockContext& context, float* block, int channels, std::uint8_t* channel_order);

  // Samples by which the current taps delay the signal's centre: the distance
  // from the start of the kept response to the response's centre.
  std::int32_t delay_samples() const { return delay_samples_; }

  // Number of builds since construction; lets owners and tests see that an
  // unchanged curve cost nothing.
  std::int64_t build_count() const { return build_count_; }

  float delay_curve[kCurveBins] = {};  // D per bin of the 4,096-point build, after the slope limit
  std::int32_t remembered_revision = 0;
  float remembered_rate_hz = -1.0f;
  std::int32_t remembered_size = -1;
  AlignedObject<FirConvolver> convolver;
  const CurveBlock* curve;

 private:
  // Copies the block rate, follows the block order, rebuilds the taps when
  // needed and filters `channels` planar channels in place (stride
  // kPlanarStride). The channel-order byte (0 ascending, 1 descending) is
  // inverted once, by the FIR.
  void process(const BlockContext& context, float* block, int channels, std::uint8_t* channel_order);

  void resample_curve(const CurveBlock& curve_block, double rate_hz);

  std::int32_t delay_samples_ = 0;
  std::int64_t build_count_ = 0;
};

}  // namespace orvalis
