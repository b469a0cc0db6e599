#include "engine/fft_orders.h"

#include <algorithm>

#include "engine/chain_snapshot.h"
#include "engine/chain_table.h"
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

std::uint32_t ChainFftOrders::whole_block(const FftOrderInputs& in) { return bit(in.order); }

std::uint32_t ChainFftOrders::level_pairs(const FftOrderInputs& in) { return bit(in.order) | bit(in.order + 1); }

std::uint32_t ChainFftOrders::declipper(const FftOrderInputs& in) {
  return bit(in.order) | bit(DeclipperChannel::kLimitFrameOrder);
}

// The convolver builds its response with the rotator at the response order.
std::uint32_t ChainFftOrders::convolver(const FftOrderInputs& in) {
  return bit(in.order) | bit(PhaseRotatorConvolver::kResponseOrder);
}

// Blocks longer than the stream frame are filtered in frames of that length.
std::uint32_t ChainFftOrders::fm_hiss(const FftOrderInputs& in) {
  return bit(std::min(in.order, FmHissFilter::kStreamOrder));
}

// Both image stages and the stereo boost share the overshoot limiter's frame
// order; the boost limits only against its reverb copy.
std::uint32_t ChainFftOrders::stereo_image(const FftOrderInputs& in) {
  return bit(in.order) | (in.snapshot.overshoot ? bit(SpectralOvershootLimiter::kFrameOrder) : 0u);
}

std::uint32_t ChainFftOrders::stereo_boost(const FftOrderInputs& in) {
  const bool reverb = in.settings.stereo_boost_reverb.StBoRevb != 0;
  return bit(in.order) | (reverb ? bit(SpectralOvershootLimiter::kFrameOrder) : 0u);
}

std::uint32_t ChainFftOrders::phase_equalizer(const FftOrderInputs& in) {
  return bit(in.order) | bit(PhaseEqualizer::kBuildOrder);
}

// The bass boost's filters run on interleaved pairs (one transform of twice
// their order); at short blocks they filter mirrored frames of twice the length.
std::uint32_t ChainFftOrders::bass_boost(const FftOrderInputs& in) {
  const int filter_order = in.order <= BassBoost::kMirrorMaxOrder ? in.order + 1 : in.order;
  return bit(filter_order + 1);
}

// The BS412 limiter's high-passed copy is one transform of the pairs; its
// pre-emphasis path runs both curve filters over whole blocks.
std::uint32_t ChainFftOrders::bs412_apply(const FftOrderInputs& in) {
  return bit(in.order + 1) | (in.snapshot.bs412_preemphasis ? bit(in.order) : 0u);
}

// The clipper's short-window pass over the reference copy works in short
// frames of its own order.
std::uint32_t ChainFftOrders::short_window_clip(const FftOrderInputs& in) {
  return bit(in.order) | bit(ClipChannel::kShortFrameOrder);
}

// The limiter pair filters whole blocks with the final curve; the de-esser
// splits its bands on interleaved pairs.
std::uint32_t ChainFftOrders::treble_limiter(const FftOrderInputs& in) {
  return in.snapshot.fm_preemphasis ? bit(in.order) : bit(in.order + 1);
}

// With the clipper off the clip stage's cores run neutral after the
// look-ahead limiter: whole blocks and, in long blocks, short frames.
std::uint32_t ChainFftOrders::lookahead_limiter(const FftOrderInputs& in) {
  return bit(in.order) | (in.order > 9 ? bit(ClipChannel::kShortFrameOrder) : 0u);
}

// The clipper's cores transform whole blocks and, in long blocks, short
// frames; with the chain's settings also medium frames of the longest blocks,
// the oversampled iterations at two and four times the length and the mask
// pass at four times. The composite clipper raises halves and whole blocks to
// four, eight and sixteen times the rate; its window meter takes 128-point
// frames. (The configuration decides it, so the plans exist before its first
// block.)
std::uint32_t ChainFftOrders::clipper(const FftOrderInputs& in) {
  const int o = in.order;
  std::uint32_t orders = lookahead_limiter(in) | bit(o + 1) | bit(o + 2);
  if (o > 11) orders |= bit(ClipChannel::kMediumFrameOrder);
  if (in.derived.composite_clipper) {
    for (int k = -1; k <= 4; ++k) orders |= bit(o + k);
    orders |= bit(7) | bit(ClipChannel::kShortFrameOrder);
  }
  return orders;
}

// The output combiner's true-peak path raises its gain envelope four times;
// on the multiplex (composite clipper or FM overdrive) it also raises the
// composed multiplex to sixteen times the rate.
std::uint32_t ChainFftOrders::output_combiner(const FftOrderInputs& in) {
  const int o = in.order;
  return bit(o) | bit(o + 2) | (multiplex_shaped(in.snapshot) ? bit(o + 4) : 0u);
}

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

  // The chain: the orders of every stage the configuration runs.
  const FftOrderInputs inputs{settings, derived, snap, o};
  for (const ChainTableRow& row : chain_table()) {
    if (row.fft_orders != nullptr && row_runs(row, snap)) orders |= row.fft_orders(inputs);
  }
  return orders;
}

}  // namespace orvalis
