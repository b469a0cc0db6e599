// The per-sample loop of the stereo boost: the side gain of each upper band
// from its mid and side levels, and the sum of the bands.
//
// The four upper bands are independent recursions, so the vector loop runs
// them as the four lanes of one vector, each lane through the same float
// operations in the same order as the plain loop beside it (max and min with
// the scalar forms' operand order, the conditional steps as selections); the
// sum over the bands stays in band order. The two give the same bytes; the
// test compares them on edge values.
//
// Real-time contract: no allocation, no lock; any thread.
#pragma once

namespace orvalis {

struct StereoBoostLoop {
  static constexpr int kBands = 5;  // band 0 passes unchanged, bands 1..4 are boosted

  // Interleaved (left, right) pairs of each band: this block's and the
  // previous block's (whose tail the head of this one cross-fades with).
  const float* current[kBands];
  const float* previous[kBands];
  const float* crossfade;     // n values
  const float* soft_inverse;  // n values, read past the overlap
  int n;
  int overlap;  // 0 .. n / 2
  // Per band (index 0 unused): reference level, attack and decay, each
  // coefficient already held within 0..1.
  float reference[kBands];
  float attack[kBands];
  float decay[kBands];
  float strength;
  float max_amplification;  // negative: no cap
  float multiplier;
  bool never_below_original;
};

// A band's detector, as StereoBoost keeps it.
struct StereoBoostDetector {
  float mid_envelope;  // E: peak envelope of the mid level
  float mid_gain;      // G1
  float side_gain;     // G2
  float mid_ramp;      // P1: recovery ramp of G1
  float side_ramp;     // P2: recovery ramp of G2
};

// Runs the loop over n samples into left[i] and right[i] (which may not alias
// the band signals), with `state` the detectors going in and coming out; at
// sample n - overlap the detectors are copied to `saved` (never when the
// overlap is 0).
void run_stereo_boost_loop(const StereoBoostLoop& loop, StereoBoostDetector* state, StereoBoostDetector* saved,
                           float* left, float* right);
void run_stereo_boost_loop_plain(const StereoBoostLoop& loop, StereoBoostDetector* state,
                                 StereoBoostDetector* saved, float* left, float* right);

}  // namespace orvalis
