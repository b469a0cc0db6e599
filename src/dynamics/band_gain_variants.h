// The instances of the band gain computer, in three tables per feedback mix
// (single channel, pair of channels, four-lane groups), each indexed by the
// other four conditions in the order B, E, X, S (see band_gain_kernels.h).
// Each feedback mix's tables compile in a file of their own
// (band_gain_variants_*.cpp): together they were the longest compile of the
// build, and apart they build side by side.
#pragma once

#include "dynamics/band_gain_kernels.h"
#include "dynamics/band_gain_lane_kernels.h"
#include "dynamics/band_processor.h"

namespace orvalis {
namespace band_gain_kernels {

// The instances of one feedback mix: 3 x 2 x 2 x 2 = 24 each.
inline constexpr int kVariantsPerFeedbackMix = 24;

struct FeedbackMixVariants {
  BandProcessor::Variant single[kVariantsPerFeedbackMix];
  BandProcessor::PairVariant pair[kVariantsPerFeedbackMix];
  BandProcessor::LaneVariant lanes[kVariantsPerFeedbackMix];
};

// Feedback none (0), full (1) and part; each defined in its own file.
extern const FeedbackMixVariants kNoFeedbackVariants;
extern const FeedbackMixVariants kFullFeedbackVariants;
extern const FeedbackMixVariants kPartFeedbackVariants;

// The instance of one combination of conditions, in each form.
template <Mix A, Mix B, bool E, bool X, bool S>
constexpr BandProcessor::Variant instance() {
  // With the gass mix full the release shape has no effect: share one function.
  if constexpr (B == Mix::full && S) {
    return &compute_band_gain<A, B, E, X, false>;
  } else {
    return &compute_band_gain<A, B, E, X, S>;
  }
}

template <Mix A, Mix B, bool E, bool X, bool S>
constexpr BandProcessor::PairVariant pair_instance() {
  if constexpr (B == Mix::full && S) {
    return &compute_band_gain_pair<A, B, E, X, false>;
  } else {
    return &compute_band_gain_pair<A, B, E, X, S>;
  }
}

template <Mix A, Mix B, bool E, bool X, bool S>
constexpr BandProcessor::LaneVariant lane_instance() {
  if constexpr (B == Mix::full && S) {
    return &compute_band_gain_lanes<A, B, E, X, false>;
  } else {
    return &compute_band_gain_lanes<A, B, E, X, S>;
  }
}

template <Mix A, Mix B>
constexpr void fill_lane_mix(BandProcessor::LaneVariant* out) {
  out[0] = lane_instance<A, B, false, false, false>();
  out[1] = lane_instance<A, B, false, false, true>();
  out[2] = lane_instance<A, B, false, true, false>();
  out[3] = lane_instance<A, B, false, true, true>();
  out[4] = lane_instance<A, B, true, false, false>();
  out[5] = lane_instance<A, B, true, false, true>();
  out[6] = lane_instance<A, B, true, true, false>();
  out[7] = lane_instance<A, B, true, true, true>();
}

template <Mix A, Mix B>
constexpr void fill_pair_mix(BandProcessor::PairVariant* out) {
  out[0] = pair_instance<A, B, false, false, false>();
  out[1] = pair_instance<A, B, false, false, true>();
  out[2] = pair_instance<A, B, false, true, false>();
  out[3] = pair_instance<A, B, false, true, true>();
  out[4] = pair_instance<A, B, true, false, false>();
  out[5] = pair_instance<A, B, true, false, true>();
  out[6] = pair_instance<A, B, true, true, false>();
  out[7] = pair_instance<A, B, true, true, true>();
}

template <Mix A, Mix B>
constexpr void fill_mix(BandProcessor::Variant* out) {
  out[0] = instance<A, B, false, false, false>();
  out[1] = instance<A, B, false, false, true>();
  out[2] = instance<A, B, false, true, false>();
  out[3] = instance<A, B, false, true, true>();
  out[4] = instance<A, B, true, false, false>();
  out[5] = instance<A, B, true, false, true>();
  out[6] = instance<A, B, true, true, false>();
  out[7] = instance<A, B, true, true, true>();
}

template <Mix A>
constexpr FeedbackMixVariants feedback_mix_variants() {
  FeedbackMixVariants v{};
  fill_mix<A, Mix::none>(v.single + 0);
  fill_mix<A, Mix::full>(v.single + 8);
  fill_mix<A, Mix::part>(v.single + 16);
  fill_pair_mix<A, Mix::none>(v.pair + 0);
  fill_pair_mix<A, Mix::full>(v.pair + 8);
  fill_pair_mix<A, Mix::part>(v.pair + 16);
  fill_lane_mix<A, Mix::none>(v.lanes + 0);
  fill_lane_mix<A, Mix::full>(v.lanes + 8);
  fill_lane_mix<A, Mix::part>(v.lanes + 16);
  return v;
}

}  // namespace band_gain_kernels
}  // namespace orvalis
