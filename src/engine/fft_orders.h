// The FFT orders one engine configuration transforms at.
//
// The plan table makes plans per order (core/fft_plan_table.h), and making them
// is the bulk of start-up: the engine asks for exactly the orders its current
// rate, block order and running stages use, at construction and at every
// reconfiguration, never inside the block loop. The answer mirrors the stages'
// own choices (a stage that transforms at an order not listed here gets zeros
// and an assertion report), so a stage that changes its orders changes this too.
// Each row of the chain table names its stage's orders (one of the functions
// below); the answer sums them over the rows the configuration runs.
// The multiplex generators (RDS low-pass, SCA filters) are not listed here:
// they name the orders of their own filters, and the engine adds those
// (Engine::fft_orders_in_use).
#pragma once

#include <cstdint>

namespace orvalis {

struct ChainSnapshot;
struct EngineSettings;
struct Reconfiguration;

// What a stage's orders depend on: the settings, the reconfiguration's values,
// the block's switches and the block order.
struct FftOrderInputs {
  const EngineSettings& settings;
  const Reconfiguration& derived;
  const ChainSnapshot& snapshot;
  int order;
};

// The orders of the chain's stages while they run (bit k: order k).
struct ChainFftOrders {
  // One transform of the whole block (N points).
  static std::uint32_t whole_block(const FftOrderInputs& in);
  // The level stages: whole blocks, some as interleaved pairs (2N points).
  static std::uint32_t level_pairs(const FftOrderInputs& in);
  static std::uint32_t declipper(const FftOrderInputs& in);
  static std::uint32_t convolver(const FftOrderInputs& in);
  static std::uint32_t fm_hiss(const FftOrderInputs& in);
  static std::uint32_t stereo_image(const FftOrderInputs& in);
  static std::uint32_t stereo_boost(const FftOrderInputs& in);
  static std::uint32_t phase_equalizer(const FftOrderInputs& in);
  static std::uint32_t bass_boost(const FftOrderInputs& in);
  static std::uint32_t bs412_apply(const FftOrderInputs& in);
  static std::uint32_t short_window_clip(const FftOrderInputs& in);
  static std::uint32_t treble_limiter(const FftOrderInputs& in);
  static std::uint32_t lookahead_limiter(const FftOrderInputs& in);
  static std::uint32_t clipper(const FftOrderInputs& in);
  static std::uint32_t output_combiner(const FftOrderInputs& in);
};

// Bit k set: order k is needed. `snapshot` is the chain's switch snapshot for
// the same settings and geometry (take_chain_snapshot); `display_feeds` whether
// the monitor rings are written.
std::uint32_t fft_orders_needed(const EngineSettings& settings, const Reconfiguration& derived,
                                const ChainSnapshot& snapshot, bool display_feeds);

}  // namespace orvalis
