// Hot loops of the clip core, four bins at a time.
//
// Each kernel has a plain loop beside it that gives the same bytes (the same
// float operations in the same order, lane by lane); the tests compare the two
// on odd bin counts and on edge values (zero bins, bins exactly at their limit,
// NaN and infinity). Spectra are packed pairs (re, im) as the FFT plan table
// writes them; no alignment is assumed.
//
// Real-time contract: no allocation, no lock; any thread.
#pragma once

namespace orvalis {

// Every bin k < bins of `spectrum` held to factor * limits[2k] (the first float
// of each limit pair): a bin above its limit is scaled by min(limit / magnitude,
// 1); a bin of zero magnitude or within its limit keeps its value.
void clip_bins_to_limits(float* spectrum, const float* limits, int bins, float factor);
void clip_bins_to_limits_plain(float* spectrum, const float* limits, int bins, float factor);

// magnitudes[k] = |bin k| + offset for k < bins (an offset of 0 leaves the
// magnitudes as they are).
void bin_magnitudes(float* magnitudes, const float* spectrum, int bins, float offset);
void bin_magnitudes_plain(float* magnitudes, const float* spectrum, int bins, float offset);

// The largest of limits[2k], k < count, and 0 (0 when count < 1). NaN
// entries are passed over, as a running std::max from 0 passes them.
float largest_limit(const float* limits, int count);
float largest_limit_plain(const float* limits, int count);

// A 33-bucket histogram of limits[2k], k < count, scaled so that `top` falls
// into the last bucket (negative entries left out); returns the level
// (bucket * top / 32) at which the running count first reaches `quota`, 0 when
// it never does or when top is not positive.
float limit_quantile(const float* limits, int count, float top, float quota);
float limit_quantile_plain(const float* limits, int count, float top, float quota);

}  // namespace orvalis
