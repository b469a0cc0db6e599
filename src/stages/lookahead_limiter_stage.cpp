/*
 * Applies the pre-amp to each planar channel in place, either as a plain multiplication or through
 * a look-ahead peak envelope. Settings are read again on every call, and they decide which path
 * the block takes. One envelope object serves the channels in turn, so each channel first primes
 * it with its own samples. Both paths flip the channel order byte for the next call.
 */
#include "stages/lookahead_limiter_stage.h"

#include <algorithm>

#include "core/block_context.h"

namespace orvalis {

LookaheadLimiterStage::LookaheadLimiterStage(const FinalLimiterSettings* settings) : settings_(settings) {
  envelope_ = make_aligned_object<PeakEnvelope>();
  envelope_->window = kWindow;
  envelope_->block_length = kBlockLength;
  envelope_->configure();
}

void LookaheadLimiterStage::reset() {
  ChainStage::reset();
  stored_pre_amp = 1.0f;
}

// FiLiPrOn limits regardless of the clipper, whereas FiLiLoCp gives way when the clipper is
// active.
bool LookaheadLimiterStage::limiting_runs(const FinalLimiterSettings& s, bool clipper_active) {
  return s.FiLiEnab && (s.FiLiPrOn || (s.FiLiLoCp && !clipper_active));
}

void LookaheadLimiterStage::process(const BlockContext& context, StageIo& io) {
  prepare(context);
  const FinalLimiterSettings& s = *settings_;
  // NaN fails both comparisons of the clamp; treat it as 0 (silence) explicitly.
  const float pre_amp = s.FiLiAmp > 0.0f ? std::min(s.FiLiAmp, kMaxPreAmp) : 0.0f;
  // NaN fails this comparison too and ends at the minimum.
  const float relative = s.FiLiPrAm >= kMinRelativeVolume ? std::min(s.FiLiPrAm, kMaxRelativeVolume)
                                                          : kMinRelativeVolume;
  stored_pre_amp = pre_amp;
  const float plain_gain = inputs_.bs412_active ? 1.0f : pre_amp;
  const bool limiting = limiting_runs(s, inputs_.clipper_active);
  const int n = context.block_length;

  // A pre-amp of 0 leaves nothing to limit: silence rather than 0 / 0.
  const float input_scale = pre_amp / relative;
  // The two scales multiply to plain_gain: pre_amp 2 and relative 0.5 give 4 in and 0.5 out, net
  // 2; with bs412_active, 0.25 out, net 1.
  const float output_gain = pre_amp > 0.0f ? plain_gain * relative / pre_amp : 0.0f;

  auto each_channel = [&](auto&& f) {
    if (*io.channel_order == 0) {
      for (int c = 0; c < io.channels; ++c) f(io.block + static_cast<std::size_t>(c) * io.stride);
    } else {
      for (int c = io.channels - 1; c >= 0; --c) f(io.block + static_cast<std::size_t>(c) * io.stride);
    }
    *io.channel_order ^= 1;
  };

  if (!limiting) {
    each_channel([&](float* x) {
      for (int i = 0; i < n; ++i) x[i] *= plain_gain;
    });
    return;
  }
  envelope_->difference_output = s.FiLiDiff && s.FiLiLoCp && !inputs_.clipper_active;
  envelope_->window = kWindow;
  envelope_->block_length = kBlockLength;
  envelope_->configure();
  each_channel([&](float* x) { limit_channel(x, n, input_scale, output_gain); });
}

void LookaheadLimiterStage::limit_channel(float* x, int n, float input_scale, float output_gain) {
  PeakEnvelope& envelope = *envelope_;
  const int lookahead = envelope.delay_length;
  float gain = 1.0f;
  // Pre-roll: the block's last L samples stand for the history, its first L fill
  // the delay (positions wrap within the block when it is shorter than that).
  for (int p = -lookahead; p < lookahead; ++p) {
    // The second modulo handles negative p: with n = 4, p = -5 gives -1, then 3.
    const int position = ((p % n) + n) % n;
    envelope.process(x[position] * input_scale, &gain);
  }
  int k = 0;
  // Reading runs lookahead samples ahead of writing, so in-place output never overwrites unread
  // input.
  for (; k < n - lookahead; ++k) x[k] = envelope.process(x[k + lookahead] * input_scale, &gain) * output_gain;
  // No input remains, so zeros push out the delayed samples.
  for (; k < n; ++k) x[k] = envelope.process(0.0f, &gain) * output_gain;
}

}  // namespace orvalis
