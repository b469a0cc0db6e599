// Gated loudness and gain search over a loudness meter's block histogram.
//
// Bin i of the histogram counts the 400 ms blocks whose rms was i / 2 (16-bit
// sample units). For a trial gain G a block's level is i x 0.5 x G; the gated
// level keeps the blocks above the absolute gate (-70 LUFS), then those above a
// relative gate 10 dB below their mean power, and returns the rms of the
// survivors. The search halves its step 24 times from G = 4 (step 2), so the
// result lies between 0 and 8 with a resolution of 2^-22.
//
// Arithmetic in single precision where the sums are kept (S as float, the block
// counts as 64-bit integers). Pure functions; any thread. A search walks the
// used bins 48 times: a few milliseconds at most, once per pass.
#pragma once

#include <cstdint>

namespace orvalis {

// Linear block level (sample units) of `lufs`.
float block_level_of_lufs(float lufs);

// The gated block level at trial gain `gain`. `bins` is how many leading bins may
// be non-zero. With no block above the absolute gate the result is 0.
float gated_block_level(const std::uint64_t* histogram, int bins, float gain);

// The gain that brings the gated level to `target_lufs` (0 < G < 8). When even 8
// is not enough (silence included) the result ends just below 8.
float search_r128_gain(const std::uint64_t* histogram, int bins, float target_lufs);

// Whether any block lies above the absolute gate at unity gain: without one there
// is no programme to measure.
bool has_block_above_absolute_gate(const std::uint64_t* histogram, int bins);

// The integrated loudness of the counted blocks at unity gain, in LUFS (as the
// meter's constants define it); -inf without a block above the absolute gate.
double integrated_loudness_lufs(const std::uint64_t* histogram, int bins);

}  // namespace orvalis
