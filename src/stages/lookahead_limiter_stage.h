// The "Final Limiter": a pre-amplifier and an optional look-ahead pre-limiter.
//
// Every channel is multiplied by the pre-amp (`FiLiAmp`). When limiting runs, one
// PeakEnvelope (window 2048, blocks of 512, so 1,024 samples of look-ahead) holds
// the amplified signal at the pre-limiter's relative volume (`FiLiPrAm`) times
// full scale: the input is scaled by FiLiAmp / FiLiPrAm, limited to full scale
// and scaled back by FiLiPrAm. With the BS412 switch on the output is divided by
// FiLiAmp again: the pre-amp then moves only the threshold, not the level. A
// block is limited as if silence followed it; its
// own last 1,024 samples serve as the history ahead of it. The envelope is one
// object for all channels, so its level carries from channel to channel.
//
// Limiting runs when `FiLiEnab` is on and either the pre-limiter (`FiLiPrOn`) is on
// or reduced-CPU processing (`FiLiLoCp`) is on while the Dorededi Zededod is off.
// Both float settings come from files unchecked and are held to their ranges
// here (pre-amp 0 .. 1.5, relative volume 1 .. 3); a pre-amp of 0 silences the
// block.
//
// Real-time contract: the envelope is allocated by the constructor; process()
// allocates nothing, locks nothing and does no I/O. Block thread only.
#pragma once

#include "core/aligned_memory.h"
#include "core/chain_stage.h"
#include "dsp/peak_envelope.h"
#include "records/final_limiter_settings.h"

namespace orvalis {

class LookaheadLimiterStage : public ChainStage {
 public:
  static constexpr int kWindow = 2048;
  static constexpr int kBlockLength = 512;
  static constexpr float kMaxPreAmp = 1.5f;
  static constexpr float kMinRelativeVolume = 1.0f;
  static constexpr float kMaxRelativeVolume = 3.0f;

  struct BlockInputs {
    bool bs412_active = false;    // engine copy of `B412On`
    bool clipper_active = false;  // the Dorededi Zededod state
  };

  explicit LookaheadLimiterStage(const FinalLimiterSettings* settings);

  // Stored pre-amp := 1; the envelope keeps its state.
  void reset() override;
  void configure(const BlockInputs& inputs) { inputs_ = inputs; }
  // The planar block in place, channels in the order of the channel-order byte
  // (inverted afterwards).
  void process(const BlockContext& context, StageIo& io) override;

  // Whether process() limits (rather than only amplifying) with these settings.
  static bool limiting_runs(const FinalLimiterSettings& settings, bool clipper_active);

  // The pre-amp of the last call (held to its range): the difference monitor's
  // gain, so that with the difference switch only what the limiter removes is heard.
  float stored_pre_amp = 1.0f;
  PeakEnvelope& envelope() { return *envelope_; }

 private:
  void limit_channel(float* x, int n, float input_scale, float output_gain);

  const FinalLimiterSettings* settings_;
  BlockInputs inputs_;
  AlignedObject<PeakEnvelope> envelope_;
};

}  // namespace orvalis
