// Reads a user curve (CurveBlock: points on a logarithmic axis from 10 Hz to
// 24 kHz) at the bins of a spectrum, for the equalisers.
//
// Runs when a curve, the rate or the block size changes (table builds), never per
// block; no allocation.
#pragma once

#include "records/curve_block.h"

namespace orvalis {

// values[k] for k = 0 .. bin_count - 1: the curve around bin k (bins bin_hz
// wide), read in about 21 sub-steps from the previous bin's centre to the next
// one's with a raised-cosine weight centred on bin k. The block's mode picks the
// result: -1 the smaller of the weighted average and the value at the bin's
// frequency, 1 the larger, anything else the average. A neighbourhood without
// weight (a degenerate rate) gives the value at the bin's frequency.
//
// How the sub-steps are taken is the caller's: the equalisers, the curve filter
// and the dynamics bands' side chain built their tables slightly differently
// and keep doing so.
struct CurveReading {
  double step_bins = 0.09999;  // sub-step, in bin widths
  // Take the first sub-step even when it does not lie below the next bin's
  // centre (only a degenerate bin width makes the difference).
  bool first_step_always = false;
  // The width the sub-step and the weight scale with: the larger distance from
  // the bin's centre to its neighbours' (as computed, so it may differ from
  // bin_hz in the last bits) instead of bin_hz.
  bool width_from_neighbours = false;
  // Each sub-step's frequency is the previous one's plus the sub-step, not the
  // first one's plus a multiple of it.
  bool accumulate_steps = false;
  // Read each point held within the curve span of +-32 dB (see bounded_db),
  // so that a point stored far beyond it reads as the span's end between its
  // neighbours too: held only after the reading, a point of 1e9 dB interpolated
  // towards a neighbour of 0 dB stays beyond the span almost all the way to
  // that neighbour, and widens the region the end would boost.
  bool points_within_span = false;
};
void resample_curve_to_bins(const CurveBlock& curve, double bin_hz, int bin_count, float* values,
                            const CurveReading& reading = {});

// Limits the step between neighbouring values to `slope`, from the top down and
// then from the bottom up, so that the curve stays short in time.
void limit_curve_slope(float* values, int count, double slope);

}  // namespace orvalis
