// The low-latency form of the phase rotator, for block orders of 10 or less.
//
// A per-block FFT rotation would need more delay than short blocks allow, so the
// rotation is turned into a short FIR: a unit impulse is rotated once by the
// chain's PhaseRotator at 4,096 points, the response is kept from `MbIAhead`
// samples before its centre to `MbIBack` samples after it, and the audio is
// filtered with that window sample by sample (FirConvolver). A per-block FFT gain
// then flattens the magnitude ripple that cutting the response causes. The part
// before the centre is the stage's delay: `MbIAhead` samples, which the engine
// adds to its published delay.
//
// The response is rebuilt only when the start frequency, speed, smoothing or
// rotations, the rotator's display bin count, the look-ahead or look-back, N or
// the block rate changed since the last build. The response is built at the block
// rate (the context's), which is also written into the rotator's `rate`.
//
// Real-time contract: everything is allocated at construction (64-byte aligned);
// process() allocates nothing, locks nothing and does no I/O. Block thread only;
// a rebuild borrows the scratch buffers "impulse_response_stereo" and "j" of the
// context's pool within the call. Block lengths of up to 4,096 samples.
#pragma once

#include <cstdint>

#include "core/aligned_memory.h"
#include "core/chain_stage.h"
#include "records/filter_stage_settings.h"
#include "dsp/fir_convolver.h"

namespace orvalis {

struct BlockContext;
class PhaseRotator;

class PhaseRotatorConvolver : public ChainStage {
 public:
  static constexpr int kResponseOrder = 12;
  static constexpr int kResponseLength = 1 << kResponseOrder;  // 4,096
  static constexpr int kResponseCentre = kResponseLength / 2;  // 2,048
  static constexpr int kMaxGainBins = 2049;
  // The tap window must stay inside the 4,096-sample response.
  static constexpr int kMaxLookAhead = kResponseCentre;
  static constexpr int kMaxLookBack = kResponseCentre - 1;

  // `low_latency` is the owner's look-ahead/look-back record and must outlive the
  // stage (null: a report and a record of the stage's own with the defaults).
  // `rotator` is the chain's phase rotator whose settings the response follows;
  // it must outlive the stage.
  PhaseRotatorConvolver(float* work_area, void* fft_work_buffer, const LowLatencySettings* low_latency,
                        PhaseRotator* rotator);
  ~PhaseRotatorConvolver() override = default;

  // Forgets the signal (the FIR's delay lines start from zero) and forces a
  // rebuild at the next block, so that a reset stage repeats its output exactly.
  void reset() override;

  // The chain's entry: see core/chain_stage.h.
  // The planar block, channel by channel, through the rotator given at
  // construction.
  void process(const BlockContext& context, StageIo& io) override;

  AlignedObject<FirConvolver> convolver;
  // Inputs of the last build: the rotator's raw settings, its display bin count
  // after the build, the rotations, N, the look-around and the block rate.
  float remembered_start_hz = 0.0f;
  float remembered_speed_hz = 0.0f;
  float remembered_smoothing = 0.0f;
  std::int32_t remembered_bin_count = -1;
  float remembered_rotations = 0.0f;
  std::int32_t remembered_size = 0;
  std::int32_t remembered_look_ahead = -1;
  std::int32_t remembered_look_back = -1;
  float remembered_rate_hz = -1.0f;
  // Magnitude correction per bin 0 .. N/2, within [0.5, 2]; bin 0 is 1.
  alignas(64) float gain[kMaxGainBins] = {};
  const LowLatencySettings* low_latency;

 private:
  void reset_state(BufferState buffers);
  // Filters `channels` planar channels of the block in place. `rotator` is the
  // chain's phase rotator, whose settings the response follows; it is left with
  // tables for the context's block order. The channel-order byte is inverted by
  // each per-channel pass: once by the impulse rotation in a rebuild block, once
  // by the FIR and once by the magnitude correction.
  void process(const BlockContext& context, float* block, int channels, PhaseRotator& rotator,
               std::uint8_t* channel_order);

  PhaseRotator* rotator_ = nullptr;
  bool needs_rebuild(const BlockContext& context, const PhaseRotator& rotator) const;
  // Returns false (and leaves the taps as they were) when a scratch buffer is
  // missing, so that the next block tries again.
  bool rebuild(const BlockContext& context, PhaseRotator& rotator, std::uint8_t* channel_order);

  LowLatencySettings own_settings_;
};

}  // namespace orvalis
