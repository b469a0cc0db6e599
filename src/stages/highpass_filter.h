// The recursive (non-phase-linear) output high-pass.
//
// A cascade of up to four second-order high-pass sections (Chebyshev type I,
// 0.1 dB ripple, gain exactly 1 at half the sample rate) run in double precision
// over every channel of the chain's planar block. The coefficients come from a
// table made for 44,100 Hz with keys from 5 to 600 Hz; the cut-off is scaled by
// 44,100 / rate before the look-up so that it keeps its place relative to the
// actual rate.
//
// Blocks overlap by L samples and arrive weighted by the block window F. Each
// channel's running values are saved at sample N - L, the first sample of the next
// block, and restored at the end of the block, so the overlapping samples are
// filtered twice from the same state. The unweighted signal of the first L samples
// is rebuilt from this block and the weighted tail kept from the previous block
// (through the crossfade table), blended into the plain x / F over the middle
// third of the overlap. The output is weighted by F again, so the engine's
// overlap-add joins blocks without a seam.
//
// Real-time contract: the constructor allocates the tails (64-byte aligned) and
// builds the shared coefficient table on first use; process() allocates nothing,
// locks nothing and does no I/O. Block thread only.
#pragma once

#include <cstdint>

#include "core/aligned_memory.h"
#include "core/chain_stage.h"
#include "records/filter_stage_settings.h"

namespace orvalis {

struct BlockContext;

class HighpassFilter : public ChainStage {
 public:
  static constexpr int kMaxOrder = 8;          // poles of the steepest design
  static constexpr int kRunningValues = 9;     // per channel; an order-K design uses the first K
  static constexpr int kCoefficientSlots = 10; // c0 .. c8 in use
  static constexpr float kDesignRateHz = 44100.0f;
  static constexpr float kDenormalGuard = 1e-10f;  // added to every output sample

  // `order_setting` is the engine's order value (2, 4, 6 or 8); read at every block.
  explicit HighpassFilter(const HighpassOrderSettings* order_setting);

  // Forgets the signal: clears the running values and overlap tails of every
  // channel and marks the design as not yet made (order 1: no section runs).
  void reset() override;

  // The chain's entry: see core/chain_stage.h.
  struct BlockInputs {
    float cutoff_hz = 20.0f;
  };
  void configure(const BlockInputs& inputs) { cutoff_hz = inputs.cutoff_hz; }
  // The planar block, channel by channel.
  void process(const BlockContext& context, StageIo& io) override;

  // Loads the coefficients of the table row nearest to cutoff_hz * 44100 / rate for
  // `poles` (2, 4, 6 or 8). A cut-off that maps below the first key (2.5 Hz at
  // 44,100 Hz) keeps the design in force; when that design has another order, its
  // key is loaded for the asked order (key 5 when no design was made yet), so the
  // coefficients always match the order. A pole count other than 2, 4, 6 or 8
  // keeps the previous design unchanged. Uses the `rate` field.
  void design(float cutoff, std::int32_t poles);

  // One sample through the cascade; `state` holds the channel's running values
  // (older value first, then the newer, per section). The hand-over between
  // sections and the result are single precision.
  float run_sections(float sample, double* state) const;

  void save_state(int channel);
  void restore_state(int channel);

  // Table key (5 .. 600) chosen for a cut-off already scaled to 44,100 Hz; 0 when
  // it falls below the first key.
  static std::int32_t table_key(float scaled_cutoff_hz);
  // The coefficients c0 .. c(poles) of a table row, or null when (poles, key) has
  // no row.
  static const double* table_row(std::int32_t poles, std::int32_t key);

  float cutoff_hz = 20.0f;  // set through configure() before each call
  // rate (Hz) is the base's field, copied from the context at each call.
  double running[kMaxPlanarChannels][kRunningValues] = {};
  double saved[kMaxPlanarChannels][kRunningValues] = {};
  std::int32_t poles = 1;                      // order of the design in force; 1 = none yet
  double coefficients[kCoefficientSlots] = {}; // c0 input gain; c(2k-1) = a2, c(2k) = a1 of section k
  std::int32_t key = 0;                        // table key of the design in force; 0 = none yet

 private:
  // Filters `channels` planar channels of `block` (stride kPlanarStride floats) in
  // place. Runs design(cutoff_hz, order setting) first. The channels run in
  // ascending order when *channel_order is 0, descending otherwise; the byte is
  // inverted on return, also when no channel runs. More than 8 channels are taken
  // as 8.
  void process(const BlockContext& context, float* block, int channels, std::uint8_t* channel_order);

  const HighpassOrderSettings* order_setting_;
  AlignedArray<float> tail_;  // per channel the weighted last L input samples, at their own index
};

}  // namespace orvalis
