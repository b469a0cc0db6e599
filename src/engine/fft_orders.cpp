#include "engine/fft_orders.h"

#include <algorithm>

#include "engine/chain_snapshot.h"
#include "engine/reconfiguration.h"
#include "output/monitor_ring.h"
#include "records/engine_settings.h"
#include "dsp/spectral_overshoot_limiter.h"
#include "stages/bass_boost.h"
#include "stages/clipper/clip_channel.h"
#include "stages/declipper_channel.h"
#include "stages/fm_hiss_filter.h"
#include "stages/phase_equalizer.h"
#include "stages/phase_rotator_convolver.h"

namespace orvalis {

namespace {

std::uint32_t bit(int order) { return std::uint32_t{1} << order; }

int factor_order(int power_of_two) {
  int order = 0;
  while ((1 << order) < power_of_two) ++order;
  return order;
}

}  // namespace

std::uint32_t fft_orders_needed(const EngineSettings& settings, const Reconfiguration& derived,
                                const ChainSnapshot& snap, bool display_feeds) {
  const int o = derived.active_block_order;
  std::uint32_t orders = 0;

  // The framer decimates with one transform of D x L points and one of L.
  if (derived.decimation_factor == 2 || derived.decimation_factor == 4) {
    orders |= bit(o) | bit(o + factor_order(derived.decimation_factor));
  }
  // The output paths raise the rate again: L points forward, factor x L back.
  if (derived.output_factor > 1) orders |= bit(o) | bit(o + factor_order(std::min(derived.output_factor, 4)));
  // In its extra mode the main path's test-signal stage transforms the output
  // at the output rate.
  if (settings.derived.output_path_mode && settings.derived.test_tones.signal_on) {
    orders |= bit(o + factor_order(std::clamp(derived.output_factor, 1, 4)));
  }
  if (display_feeds) orders |= bit(MonitorRing::kFrameOrder) | bit(MonitorRing::kInterpolatedOrder);

  // The chain, in the order process_block() runs it.
  const bool full_chain = (snap.engine_mode & 1) != 0;
  if (full_chain) {
    if (snap.declipper) orders |= bit(o) | bit(DeclipperChannel::kLimitFrameOrder);
    // The convolver builds its response with the rotator at the response order.
    if (snap.convolver) orders |= bit(o) | bit(PhaseRotatorConvolver::kResponseOrder);
    // Blocks longer than the stream frame are filtered in frames of that length.
    if (snap.fm_hiss) orders |= bit(std::min(o, FmHissFilter::kStreamOrder));
    if (snap.noise_gate || snap.early_rotator || snap.early_lowpass) orders |= bit(o);
    // Both image stages and the stereo boost share the overshoot limiter's frame
    // order; the boost limits only against its reverb copy.
    if (snap.image_a || snap.image_b) {
      orders |= bit(o);
      if (snap.overshoot) orders |= bit(SpectralOvershootLimiter::kFrameOrder);
    }
    if (snap.stereo_boost) {
      orders |= bit(o);
      if (settings.stereo_boost_reverb.StBoRevb != 0) orders |= bit(SpectralOvershootLimiter::kFrameOrder);
    }
    if (snap.phase_equalizer) orders |= bit(o) | bit(PhaseEqualizer::kBuildOrder);
    // The level stages transform whole blocks, some of them as interleaved
    // pairs (one transform of twice the length).
    if (snap.agc || snap.bass_agc || snap.post_agc_compressor || snap.nd || snap.mb3 || snap.singleband ||
        snap.singleband2) {
      orders |= bit(o) | bit(o + 1);
    }
    if (snap.equalizer || snap.multiband_compressor || snap.output_lowpass) orders |= bit(o);
    // The clipper's short-window pass over the reference copy works in short
    // frames of its own order.
    if (snap.reference) orders |= bit(o) | bit(ClipChannel::kShortFrameOrder);
    // The bass boost's filters run on interleaved pairs (one transform of twice
    // their order); at short blocks they filter mirrored frames of twice the length.
    if (snap.bass_boost) {
      const int filter_order = o <= BassBoost::kMirrorMaxOrder ? o + 1 : o;
      orders |= bit(filter_order + 1);
    }
    // The BS412 limiter's high-passed copy is one transform of the pairs; its
    // pre-emphasis path runs both curve filters over whole blocks.
    if (snap.bs412) {
      orders |= bit(o + 1);
      if (snap.bs412_preemphasis) orders |= bit(o);
    }
  }
  // Final stages: late low-pass, late rotator, pre-emphasis curve, the
  // hard-limit low-pass and the final curve all transform whole blocks.
  if (snap.late_rotator || snap.curve || (snap.hard_limit && snap.output_filter) || snap.final_curve) {
    orders |= bit(o);
  }
  if (full_chain && snap.output_lowpass && snap.highpass_active && snap.late_lowpass) orders |= bit(o);
  if (snap.bass_protection) orders |= bit(o) | bit(o + 1);
  // The output combiner's true-peak path raises its gain envelope four times;
  // on the multiplex (composite clipper or FM overdrive) it also raises the
  // composed multiplex to sixteen times the rate.
  if (snap.hard_limit) {
    orders |= bit(o) | bit(o + 2);
    if (snap.composite_clipper || snap.fm_overdrive) orders |= bit(o + 4);
  }
  // The clipper's cores transform whole blocks and, in long blocks, short
  // frames; with the chain's settings also medium frames of the longest blocks,
  // the oversampled iterations at two and four times the length and the mask
  // pass at four times. The neutral pass after the look-ahead limiter (clipper
  // off) needs only the first two.
  if (snap.clipper || snap.lookahead_limiter) {
    orders |= bit(o);
    if (o > 9) orders |= bit(ClipChannel::kShortFrameOrder);
  }
  if (snap.clipper) {
    orders |= bit(o + 1) | bit(o + 2);
    if (o > 11) orders |= bit(ClipChannel::kMediumFrameOrder);
  }
  // The composite clipper raises halves and whole blocks to four, eight and
  // sixteen times the rate; its window meter takes 128-point frames.
  // (The configuration decides it, so the plans exist before its first block.)
  if (snap.clipper && derived.composite_clipper) {
    for (int k = -1; k <= 4; ++k) orders |= bit(o + k);
    orders |= bit(7) | bit(ClipChannel::kShortFrameOrder);
  }
  if (snap.treble_limiter) {
    // The limiter pair filters whole blocks with the final curve; the de-esser
    // splits its bands on interleaved pairs.
    orders |= snap.fm_preemphasis ? bit(o) : bit(o + 1);
  }
  return orders;
}

}  // namespace orvalis
