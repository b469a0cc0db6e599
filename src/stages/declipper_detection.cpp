// Clip detection of one declipper channel: tilt search, peak levels, spike
// edges and the sample flagging passes. Block thread or one worker per channel.
#include "stages/declipper_channel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/fft_plan_table.h"
#include "core/setting_bounds.h"

namespace orvalis {

namespace {

// Edge of a histogram pile-up (bin width u): unrefined lower edge and the
// symmetry-refined edge, both in 16-bit scale.
void spike_edges(const std::int32_t* h, int u, std::int32_t* excess, std::int32_t& unrefined,
                 std::int32_t& refined) {
  // The histogram has a pile-up where a bin stands above the lowest trailing 17-bin maximum seen
  // so far. A curve that falls from 100 to 10, stays there for 17 bins and then jumps to 50 has
  // floor 10, so the jump gets an excess of 40.
  constexpr int bins = DeclipperChannel::kHistogramBins;
  std::int32_t floor_value = 0;
  for (int i = 0; i < bins; ++i) {
    std::int32_t m = h[i];
    for (int j = std::max(0, i - 16); j < i; ++j) m = std::max(m, h[j]);
    floor_value = i < 16 ? m : std::min(floor_value, m);
    excess[i] = std::max<std::int32_t>(0, h[i] - floor_value);
  }
  int p = 0;
  for (int i = 1; i < bins; ++i) {
    if (excess[i] > excess[p]) p = i;
  }
  // Keeps the three-bin sums below inside the array; a peak in the last bin is still covered as p
  // + 2.
  p = std::min(p, bins - 3);
  // The top bin stands for "no edge found": it remains when nothing piles up, when the peak is bin
  // 0, or when no gap of three empty bins lies below the peak.
  int lo = bins - 1;
  if (p != 0 && excess[p] + excess[p + 1] + excess[p + 2] != 0) {
    lo = bins - 1;
    // Walks down from the peak to the first three empty bins in a row; the edge is the bin just
    // above that gap, so gaps of one or two bins do not split a pile-up.
    for (int k = p - 1; k >= 0; --k) {
      if (excess[k] + excess[k + 1] + excess[k + 2] == 0) {
        lo = k + 3;
        break;
      }
    }
  }
  // Moves the edge up so that the pile-up is symmetric about its median. With lo 100, highest
  // filled bin 110 and med 107, the edge becomes 2 * 107 - 110 = 104. Each round drops the tail
  // below the new edge and takes the median again; the result never falls below lo.
  int a = lo;
  for (int round = 0; round < 4; ++round) {
    std::int64_t total = 0;
    int hi = 0;
    for (int i = a; i < bins; ++i) {
      total += excess[i];
      if (excess[i] > 0) hi = i;
    }
    const std::int64_t half_total = total / 2;
    int med = 0;
    std::int64_t running = 0;
    for (int i = a; i < bins; ++i) {
      running += excess[i];
      if (running < half_total) med = i;
    }
    a = std::max(lo, 2 * med - hi);
  }
  // Bin numbers become sample values by the bin width, so edges from histograms of different
  // widths can be compared.
  unrefined = lo * u;
  refined = a * u;
}

// Largest and smallest of x[first..last], each at least 0 at the far end from 0
// (both start at 0). Four lanes at a time where SSE2 is there: a value replaces
// the running one only when strictly beyond it, so lanes start and stay at +0
// until a value passes 0, a NaN never enters, and equal positive (or negative)
// values have equal bits: the lanes' order cannot change the result.
void extremes(const float* x, int first, int last, float& maximum, float& minimum) {
  float high = 0.0f;
  float low = 0.0f;
  int j = first;
#if defined(__SSE2__)
  if (last - first + 1 >= 8) {
    __m128 highs = _mm_setzero_ps();
    __m128 lows = _mm_setzero_ps();
    for (; j + 3 <= last; j += 4) {
      const __m128 v = _mm_loadu_ps(x + j);
      // maxps(v, h) is (v > h ? v : h), std::max(h, v); minps(v, l) likewise.
      highs = _mm_max_ps(v, highs);
      lows = _mm_min_ps(v, lows);
    }
    float h[4];
    float l[4];
    _mm_storeu_ps(h, highs);
    _mm_storeu_ps(l, lows);
    for (int i = 0; i < 4; ++i) {
      high = std::max(high, h[i]);
      low = std::min(low, l[i]);
    }
  }
#endif
  // Takes the samples left over from the groups of four, or the whole range when it is short or
  // SSE2 is absent. An empty range leaves both results at 0.
  for (; j <= last; ++j) {
    high = std::max(high, x[j]);
    low = std::min(low, x[j]);
  }
  maximum = high;
  minimum = low;
}

}  // namespace

namespace {

// tilted, the two veils and the reconstruction, each starting on a cache line.
constexpr std::size_t kTiltedFloats = DeclipperChannel::kMaxSamples + 16;
// The int range, which bounds a clip level that a setting scales.
constexpr std::int32_t kLeastLevel = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMostLevel = std::numeric_limits<std::int32_t>::max();
// One allocation holds four consecutive areas in the order of the constructor's pointers; a
// changed area size must be changed both here and there.
constexpr std::size_t kChannelOutputFloats = kTiltedFloats + 2 * std::size_t{DeclipperChannel::kMaxSamples} + kPlanarStride;

}  // namespace

// The outputs and the ring start zero-filled from their allocation.
DeclipperChannel::DeclipperChannel()
    : output_storage_(make_aligned_array<float>(kChannelOutputFloats)),
      flag_storage_(make_aligned_array<std::int32_t>(kMaxSamples)),
      trial_signal_(make_aligned_array<float>(kMaxSamples)),
      tilted(output_storage_.get()),
      upper_veil(tilted + kTiltedFloats),
      lower_veil(upper_veil + kMaxSamples),
      clip_flags(flag_storage_.get()),
      ring_(make_aligned_array<std::int32_t>(static_cast<std::size_t>(kMaxRingSlots) * kLongBins)),
      reconstruction(lower_veil + kMaxSamples) {
  // The squares of two points 128 apart add up to 1, because the cosine changes sign over that
  // distance. Applying the window before and after a transform with a hop of 128 therefore sums
  // back to unit gain.
  for (int i = 0; i < 256; ++i) {
    sine_window[i] = static_cast<float>(std::sqrt(0.5 - 0.5 * std::cos((2.0 * i + 1.0) * std::numbers::pi / 256.0)));
  }
  std::memset(keep, 1, sizeof(keep));
  std::memset(long_sum_, 0, sizeof(long_sum_));
}

// Prepares the channel for a new block size. The ring length shrinks as blocks grow, so the
// long-term histogram spans a similar stretch of signal: 4096 samples give at most 128 / 8 = 16
// slots, 512 samples at most 128.
void DeclipperChannel::restart(int new_order) {
  BlockStage::set_order(new_order);
  const int n = 1 << new_order;
  ring_slots_ = std::min(kMaxRingSlots, 128 / std::max(1, n / 512));
  ring_index_ = 0;
  ring_full_ = 0;
  tilt_state = 0.0f;
  // Lets the first tilt that is found with certainty be taken over at once, without smoothing.
  first_block = 1;
  // long_sum_ is the sum of the ring's slots, so the two have to be cleared together. The ring
  // itself is skipped when no block has written to it since the last clearing.
  std::memset(long_sum_, 0, sizeof(long_sum_));
  if (ring_used_) {
    std::memset(ring_.get(), 0, sizeof(std::int32_t) * static_cast<std::size_t>(kMaxRingSlots) * kLongBins);
    ring_used_ = false;
  }
}

// Turns the phase of spectrum_ by tilt half turns and goes back to the time domain, which changes
// the wave's shape but not its magnitudes. spectrum_ is only read, so one forward transform serves
// any number of trial tilts. destination needs n + 2 floats.
void DeclipperChannel::rotate_and_measure(float tilt, float* destination, float* spare, float& maximum,
                                          float& minimum) {
  const int n = size;
  const float angle = tilt * std::numbers::pi_v<float>;
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  // The bins at 0 and at half the sample rate are purely real for a real signal and cannot be
  // turned, so they are copied.
  destination[0] = spectrum_[0];
  destination[1] = spectrum_[1];
  destination[n] = spectrum_[n];
  destination[n + 1] = spectrum_[n + 1];
  for (int k = 1; k < n / 2; ++k) {
    const float re = spectrum_[2 * k];
    const float im = spectrum_[2 * k + 1];
    destination[2 * k] = re * c + im * s;
    destination[2 * k + 1] = im * c - re * s;
  }
  const float* signal = destination;
  // With a spare buffer the result may end in either one, which is enough for reading the
  // extremes. A caller that needs the signal in destination passes null.
  if (spare != nullptr) {
    signal = fft_inverse_in_place_or_spare(destination, spare, plan_for_order(order), fft_work);
  } else {
    fft_inverse_in_place(destination, plan_for_order(order), fft_work);
  }
  // Leaves out 32 samples at each end, the same margin as the histograms; blocks of 64 samples or
  // fewer give 0 for both.
  extremes(signal, 32, n - 33, maximum, minimum);
}

void DeclipperChannel::measure(float tilt) {
  float maximum = 0.0f;
  float minimum = 0.0f;
  // tilted is turned again before anything reads it.
  rotate_and_measure(tilt, tilted, trial_signal_.get(), maximum, minimum);
  // A full table drops further trials, so readers must bound their index by entry_count_.
  if (entry_count_ < kMaxTiltEntries) {
    entries_[entry_count_++] = TiltEntry{tilt, maximum - minimum, maximum, minimum};
  }
}

// Turns the flags into the keep mask: 0 marks a sample to be reconstructed, 1 one that stays as
// input. The flags come from the tilted signal, while the widening below compares samples of the
// untilted input x.
void DeclipperChannel::detect(const float* x, std::int32_t peak) {
  find_clipped_samples(x, peak);
  const int n = size;
  std::memset(keep, 1, static_cast<std::size_t>(n));
  float t0 = 1e-7f;
  // NaN is tested first because std::max with NaN as its first argument returns NaN, and then no
  // neighbour would ever reach the threshold.
  if (settings.DcMp3 && !std::isnan(settings.DcMp3Mar)) t0 = std::max(settings.DcMp3Mar, 1e-7f);
  const int width = settings.DcMp3Smp;
  for (int k = 1; k <= n - 2; ++k) {
    if (clip_flags[k] == 0) continue;
    keep[k] = 0;
    // A neighbour is given up too when it lies on the same side and reaches this share of the
    // flagged sample: with t0 0.5 and x[k] 20000, neighbours from 10000 upwards. At the smallest
    // share of 1e-7 nearly any neighbour of the same sign qualifies.
    const float t = t0 * x[k];
    const bool positive = x[k] > 0.0f;
    auto reaches = [&](int j) { return positive ? x[j] >= t : x[j] <= t; };
    // Widening starts at the ends of a flagged run, to the left here and to the right below. It
    // changes keep and not clip_flags, so it cannot spread from sample to sample.
    if (clip_flags[k - 1] == 0) {
      for (int j = std::max(4, k - width); j <= k - 1; ++j) {
        if (reaches(j)) keep[j] = 0;
      }
    }
    if (clip_flags[k + 1] == 0) {
      for (int j = k + 1; j <= std::min(k + width, n - 4); ++j) {
        if (reaches(j)) keep[j] = 0;
      }
    }
  }
}

// Finds the tilt, builds the block and long-term histograms of the tilted signal, derives the
// levels from them and hands these to flag_samples. The order matters: each step reads what the
// one before has left in the members.
void DeclipperChannel::find_clipped_samples(const float* x, std::int32_t peak) {
  const int n = size;
  const DeclipperSettings& s = settings;
  std::memset(hist_pos_, 0, sizeof(hist_pos_));
  std::memset(hist_neg_, 0, sizeof(hist_neg_));
  // Quieter blocks get narrower bins, so a pile-up at a low level is still resolved: 64 from a
  // peak of 16384, 32 from 8192, 16 below.
  int bin_width = 32;
  if (static_cast<double>(peak) >= 16384.0) bin_width = 64;
  if (static_cast<double>(peak) < 8192.0) bin_width = 16;

  std::memcpy(spectrum_, x, sizeof(float) * static_cast<std::size_t>(n));
  fft_forward_in_place(spectrum_, plan_for_order(order), fft_work);

  bool allowed = true;
  if (s.DcTiltOn) {
    entry_count_ = 0;
    const float half_range = (s.DcTilMax - s.DcTilMin) * 0.5f;
    const float mid = (s.DcTilMax + s.DcTilMin) * 0.5f;
    // Bounds at the float limits: an infinite range takes the most steps, a
    // NaN one (infinity less infinity) none.
    const int steps = clamped_int(std::log2(std::max(720.0 * static_cast<double>(half_range), 1.0)), 0, 28);
    // Search for the tilt with the smallest peak-to-peak range, where clipped tops lie flat;
    // turning the phase away from it makes them peak. The step halves each time and ends near
    // 1/720 of a half turn, about a quarter of a degree.
    measure(mid);
    bool loud = true;
    float c = mid;
    float h = half_range;
    float best = 0.0f;
    for (int step = 0; step < steps; ++step) {
      measure(c - h);
      measure(c + h);
      h *= 0.5f;
      // Starts above the 65536 that a full 16-bit swing spans. The whole table is searched again,
      // so an earlier trial can win back the centre; on equal ranges the one measured first stays.
      best = 131072.0f;
      c = 0.0f;
      for (int i = 0; i < entry_count_; ++i) {
        if (entries_[i].range < best) {
          best = entries_[i].range;
          c = entries_[i].tilt;
        }
        // One trial that stays below DcNotBel on both sides makes the block too quiet for a
        // certain tilt.
        loud = loud && (entries_[i].maximum >= s.DcNotBel || entries_[i].minimum <= -s.DcNotBel);
      }
    }
    const float r_best = best;
    const int first_side = entry_count_;
    // Checks the optimum 45 degrees to either side. A real one is clearly worse there: each side
    // must exceed the best range by more than 10 percent, or the tilt does not count as
    // determined.
    measure(c - 0.25f);
    measure(c + 0.25f);
    float conf_sum = 0.0f;
    float side_range[2] = {0.0f, 0.0f};
    for (int side = 0; side < 2; ++side) {
      const float r = entries_[std::min(first_side + side, entry_count_ - 1)].range;
      side_range[side] = r;
      if (r > 1.1f * r_best) {
        // Confidence grows with the relative excess: a best range of 20000 with 30000 on both
        // sides adds about 0.5 twice, and half of that sum gives 0.5. Twice the range on both
        // sides gives 1.
        conf_sum += (1.0f + r) / (1.0f + r_best) - 1.0f;
      } else {
        loud = false;
      }
    }
    const float conf = std::min(1.0f, conf_sum * 0.5f);
    const bool worse_both = side_range[0] > r_best && side_range[1] > r_best;
    allowed = worse_both || !s.DcChkTil;

    // Sorts by tilt so that neighbours can be compared below. first_side no longer points at the
    // side trials afterwards, so their ranges are read before this.
    for (int i = 0; i < entry_count_; ++i) {
      int smallest = i;
      for (int j = i + 1; j < entry_count_; ++j) {
        if (entries_[j].tilt < entries_[smallest].tilt) smallest = j;
      }
      std::swap(entries_[i], entries_[smallest]);
    }
    float x0 = 0.0f;
    float x1 = 0.0f;
    bool rise = false, valley_broken = false, fall = false, hill_broken = false;
    // Over rising tilt the maximum should fall and then rise, and the minimum rise and then fall.
    // x0 and x1 keep the tilt of the last fall and last rise, the turning points of such curves; a
    // fall after a rise, or the reverse for the minimum, marks the curve as broken.
    for (int k = 0; k + 1 < entry_count_; ++k) {
      if (entries_[k + 1].maximum < entries_[k].maximum) {
        x0 = entries_[k + 1].tilt;
        if (rise) valley_broken = true;
      }
      if (entries_[k + 1].maximum > entries_[k].maximum) rise = true;
      if (entries_[k + 1].minimum > entries_[k].minimum) {
        x1 = entries_[k + 1].tilt;
        if (fall) hill_broken = true;
      }
      if (entries_[k + 1].minimum < entries_[k].minimum) fall = true;
    }
    const bool valley = !valley_broken && rise;
    const bool hill = !hill_broken && fall;
    // The turning points must agree with c within 0.03 half turns, about 5.4 degrees. A broken
    // curve sets no such condition. An optimum on the edge of the search range is refused, as the
    // true one may lie beyond it.
    const bool determined = loud && (!valley || std::fabs(c - x0) <= 0.03f) &&
                            (!hill || std::fabs(c - x1) <= 0.03f) && s.DcTilMin < c && c < s.DcTilMax;
    // Blocks shorter than 1024 samples would get a negative share; they keep
    // none, so the tilt is not pushed away from the default.
    float alpha = s.DcTilMov * 0.01f * static_cast<float>(n - 1024) / 4096.0f;
    alpha = std::clamp(alpha, 0.0f, 1.0f);
    // Without a determined tilt the state drifts towards the default: with n 4096 and DcTilMov 1,
    // alpha is 0.01 * 3072 / 4096 = 0.0075 per block.
    const float moved = (1.0f - alpha) * tilt_state + alpha * s.DcTilDef;
    if (determined) {
      if (first_block) {
        tilt_state = c;
        first_block = 0;
      } else {
        // Limits the step and weights it by confidence. With moved 0.10, c 0.30, DcTilMov 0.05 and
        // conf 0.5, c is held to 0.15 and the state becomes 0.125.
        tilt_state = (1.0f - conf) * moved + conf * std::clamp(c, moved - s.DcTilMov, moved + s.DcTilMov);
      }
    } else {
      tilt_state = moved;
    }
  } else {
    tilt_state = s.DcTilDef;
    allowed = true;
  }

  float unused_max = 0.0f;
  float unused_min = 0.0f;
  // Overwrites the last trial in tilted with the signal at the final tilt. The null spare
  // guarantees that it ends there, where the histograms and flag_samples read it.
  rotate_and_measure(tilt_state, tilted, nullptr, unused_max, unused_min);

  if (n > 64) {
    const float inv_width = 1.0f / static_cast<float>(bin_width);
    for (int j = 32; j <= n - 33; ++j) {
      // A default tilt far outside the half-turn turns the signal into NaN:
      // the bin is bounded before it becomes an int (NaN counts as the lowest).
      const int v = clamped_int(tilted[j] * inv_width, 1 - kHistogramBins, kHistogramBins - 1);
      // Each sample counts in both histograms; on the side opposite to its sign it falls into bin
      // 0.
      hist_pos_[std::clamp(v, 0, kHistogramBins - 1)] += 1;
      hist_neg_[std::clamp(-v, 0, kHistogramBins - 1)] += 1;
    }
  }
  std::memset(clip_flags, 0, sizeof(std::int32_t) * static_cast<std::size_t>(n));

  std::int32_t* slot = ring_.get() + static_cast<std::ptrdiff_t>(ring_index_) * kLongBins;
  ring_used_ = true;
  // Once the ring has wrapped, the slot holds the oldest block, which must leave the sum before
  // the slot is cleared and refilled. Before that the slot is still zero.
  if (ring_full_) {
    for (int i = 0; i < kLongBins; ++i) long_sum_[i] -= slot[i];
    std::memset(slot, 0, sizeof(std::int32_t) * kLongBins);
  }
  if (n > 64) {
    for (int j = 32; j <= n - 33; ++j) {
      // Bin 640 is the centre: 6400 goes to 740 and -6400 to 540. The outer bins collect whatever
      // lies beyond the range.
      const int bin = std::clamp(clamped_int(tilted[j], -64 * 641, 64 * kLongBins) / 64 + 640, 0, kLongBins - 1);
      slot[bin] += 1;
      long_sum_[bin] += 1;
    }
  }

  // Reads peak levels from both ends of a histogram, skipping the outermost limit samples so that
  // stray peaks do not set the level. The negative level is given as a magnitude: a stop at bin
  // 140 gives 64 * (640 - 140) = 32000.
  auto levels = [](const std::int32_t* h, std::int64_t limit, float& negative, float& positive) {
    negative = 0.0f;
    positive = 0.0f;
    std::int64_t total = 0;
    for (int k = 0; k < kLongBins; ++k) {
      total += h[k];
      if (total > limit) {
        negative = 64.0f * static_cast<float>(640 - k);
        break;
      }
    }
    total = 0;
    for (int m = 0; m < kLongBins; ++m) {
      total += h[kLongBins - 1 - m];
      if (total > limit) {
        positive = 64.0f * static_cast<float>(639 - m);
        break;
      }
    }
  };
  float neg_long = 0.0f, pos_long = 0.0f, neg_short = 0.0f, pos_short = 0.0f;
  // The shares ignored are settings, held where they become counts: below 0
  // as 0 (a count below 0 broke at the first bin, so the levels stood at the
  // top and nothing counted as clipped), and a count beyond every sample the
  // ring holds (an int, as at a share of 100 %) never breaks.
  constexpr int kMostSamples = std::numeric_limits<int>::max();
  levels(long_sum_, clamped_int(static_cast<float>((n - 64) * ring_slots_) * 0.01f * s.DcLMIgnL, 0, kMostSamples),
         neg_long, pos_long);
  levels(slot, clamped_int(40.96f * s.DcLMIgnS, 0, kMostSamples), neg_short, pos_short);
  // Moves on only after levels has read the slot; at the wrap, ring_full_ makes the next block
  // subtract before it writes.
  if (++ring_index_ >= ring_slots_) {
    ring_index_ = 0;
    ring_full_ = 1;
  }

  Estimate e{};
  // The louder of the long-term and the block's peak is the reference. A margin of 0.98 at a peak
  // of 32000 gives 0.98 * 31998, about 31358; floor_level keeps quiet signals from getting a lower
  // threshold.
  const float p_pos = std::max(pos_long, pos_short);
  const float p_neg = std::max(neg_long, neg_short);
  const float floor_level = s.DcNotBel - 1.0f;
  e.def_pos = std::max(s.DcMarDef * (p_pos - 2.0f), floor_level);
  e.def_neg = std::max(s.DcMarDef * (p_neg - 2.0f), floor_level);
  e.lik_pos = std::max(s.DcMarLik * (p_pos - 2.0f), floor_level);
  e.lik_neg = std::max(s.DcMarLik * (p_neg - 2.0f), floor_level);
  e.may_pos = std::max(s.DcMarMay * (p_pos - 2.0f), floor_level);
  e.may_neg = std::max(s.DcMarMay * (p_neg - 2.0f), floor_level);
  e.allowed = allowed;
  // Spike edges of this block's and of the long-term histograms.
  std::int32_t sp_u = 0, sp_r = 0, sn_u = 0, sn_r = 0, lp_u = 0, lp_r = 0, ln_u = 0, ln_r = 0;
  const bool dynamic = s.DcDynLik || s.DcDynMay;
  // A source is skipped when neither the chosen DcIfType nor a dynamic level reads it; its edges
  // then stay 0.
  if (!(s.DcIfType == 2 && !dynamic)) {
    spike_edges(hist_pos_, bin_width, excess_, sp_u, sp_r);
    spike_edges(hist_neg_, bin_width, excess_, sn_u, sn_r);
  }
  if (!(s.DcIfType == 1 && !dynamic)) {
    std::int32_t h[kHistogramBins];
    for (int i = 0; i < kHistogramBins; ++i) h[i] = long_sum_[640 + i];
    spike_edges(h, 64, excess_, lp_u, lp_r);
    // The negative half is read downwards from the centre, so spike_edges sees magnitudes rising
    // with the index on both sides.
    for (int i = 0; i < kHistogramBins; ++i) h[i] = long_sum_[640 - i];
    spike_edges(h, 64, excess_, ln_u, ln_r);
  }
  const std::int32_t short_pos = s.DcChkSym ? sp_r : sp_u;
  const std::int32_t short_neg = s.DcChkSym ? sn_r : sn_u;
  const std::int32_t long_pos = s.DcChkSym ? lp_r : lp_u;
  const std::int32_t long_neg = s.DcChkSym ? ln_r : ln_u;
  // The dynamic levels can only raise a threshold: the likely one to the higher refined edge, the
  // possible one further down to the lower unrefined edge.
  if (s.DcDynLik) {
    e.lik_pos = std::max(e.lik_pos, static_cast<float>(std::max(sp_r, lp_r)));
    e.lik_neg = std::max(e.lik_neg, static_cast<float>(std::max(sn_r, ln_r)));
  }
  e.may_pos_raised = e.may_pos;
  e.may_neg_raised = e.may_neg;
  if (s.DcDynMay) {
    e.may_pos_raised = std::max(e.may_pos, static_cast<float>(std::min(sp_u, lp_u)));
    e.may_neg_raised = std::max(e.may_neg, static_cast<float>(std::min(sn_u, ln_u)));
  }
  switch (s.DcIfType) {
    case 1:
      e.clip_pos = short_pos;
      e.clip_neg = short_neg;
      break;
    case 2:
      e.clip_pos = long_pos;
      e.clip_neg = long_neg;
      break;
    case 3:
      e.clip_pos = std::min(short_pos, long_pos);
      e.clip_neg = std::min(short_neg, long_neg);
      break;
    case 4:
      // The margin is a setting: the product is held within the int range.
      e.clip_pos = std::max(clamped_int(static_cast<float>(long_pos) * s.DcIfMar, kLeastLevel, kMostLevel), short_pos);
      e.clip_neg = std::max(clamped_int(static_cast<float>(long_neg) * s.DcIfMar, kLeastLevel, kMostLevel), short_neg);
      break;
    default:
      e.clip_pos = 0;
      e.clip_neg = 0;
      break;
  }
  flag_samples(e);
}

// Writes clip_flags as 0 for none, 1 for positive and 2 for negative clipping. The passes run from
// broad marking to removal, and a later one overrules an earlier one, so their order decides the
// result.
void DeclipperChannel::flag_samples(const Estimate& e) {
  const int n = size;
  const DeclipperSettings& s = settings;
  const float* y = tilted;
  std::int32_t* C = clip_flags;
  const float cl_pos = static_cast<float>(e.clip_pos);
  const float cl_neg = static_cast<float>(e.clip_neg);

  // Pass 1: chains of samples at the clip level.
  if (e.allowed) {
    int last = 0;
    float prev = 0.0f, lo = 32767.0f, hi = -32768.0f;
    for (int k = 0; k < n; ++k) {
      const float v = y[k];
      if (v >= e.may_pos) {
        if (v >= cl_pos) {
          // Fills the gap back to the previous sample at the clip level if nothing between fell
          // below may_pos. With levels 32000 and 30000, the samples 32010, 31000, 32005 are all
          // marked; with 29000 in the middle only the outer two are.
          if (prev >= e.may_pos && lo >= e.may_pos && last + 1 < k) {
            for (int j = last + 1; j < k; ++j) C[j] = 1;
          }
          C[k] = 1;
          prev = lo = hi = v;
          last = k;
        } else {
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
      } else if (v > -e.may_neg) {
        // A sample between the two thresholds ends the chain: a previous value of 0 fails the
        // bridging test on either side while the thresholds are above 0.
        prev = 0.0f;
      } else {
        if (v <= -cl_neg) {
          if (prev <= -e.may_neg && hi <= -e.may_neg && last + 1 < k) {
            for (int j = last + 1; j < k; ++j) C[j] = 2;
          }
          C[k] = 2;
          prev = lo = hi = v;
          last = k;
        } else {
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
      }
    }
  }

  // Pass 2: runs that are not flat enough or sit between higher peaks.
  auto examine = [&](int start, int length, bool positive) {
    // Fits a line through the highest point of each half of the run and clears samples that lie
    // below both this line and the likely level. A single sample has no two halves and stays as it
    // is.
    if (length < 2) return;
    const int half_len = length / 2;
    const float sign = positive ? 1.0f : -1.0f;
    // Work on sign * y so that both polarities use the maximum search.
    float m1 = -32768.0f, m2 = -32768.0f;
    int i1 = 0, i2 = 0;
    for (int j = 0; j < half_len; ++j) {
      if (sign * y[start + j] > m1) {
        m1 = sign * y[start + j];
        i1 = j;
      }
    }
    for (int j = half_len; j < length; ++j) {
      if (sign * y[start + j] > m2) {
        m2 = sign * y[start + j];
        i2 = j - half_len;
      }
    }
    // The second peak lies in the later half, so the distance is at least 1 and the division is
    // defined.
    const float d = static_cast<float>(half_len + i2 - i1);
    const float a = (m2 - m1) / d;
    // Flattens the slope when the peaks are closer than an eighth of the run, since a slope from
    // so short a distance says little about the whole; positive runs shorter than 12 samples are
    // flattened further.
    float q = std::min(d / (0.125f * static_cast<float>(length)), 1.0f);
    if (positive) q *= std::min(static_cast<float>(length) * 0.0833333358f, 1.0f);
    const float lm = std::max(m1 + a * static_cast<float>(half_len - i1), m2 - a * static_cast<float>(i2));
    const float tol = s.DcStrMar * std::fabs(std::max(m1, m2));
    const float lik = positive ? e.lik_pos : e.lik_neg;
    for (int j = 0; j < length; ++j) {
      const float line = lm - static_cast<float>(half_len) * a * q - tol + static_cast<float>(j) * a * q;
      const float v = sign * y[start + j];
      if (v < line && v < lik) C[start + j] = 0;
    }
    if (s.DcShoMOn) {
      for (int k = start; k < start + length; ++k) {
        // A sample is cleared when higher peaks stand on both sides within about ten samples: at
        // 20000 and a margin of 0.1, both must exceed 22000.
        const float limit = sign * y[k] * (1.0f + s.DcShoMar);
        float left = 0.0f, right = 0.0f;
        for (int j = std::max(0, k - 10); j < k; ++j) left = std::max(left, sign * y[j]);
        for (int j = k; j < std::min(n, k + 10); ++j) right = std::max(right, sign * y[j]);
        if (left > limit && right > limit) C[k] = 0;
      }
    }
  };
  {
    int pos_start = -1, neg_start = -1;
    for (int k = 0; k < n; ++k) {
      const std::int32_t f = C[k];
      if (f == 1) {
        // A direct change of polarity also ends a run. examine clears flags only before k, so it
        // does not disturb this scan.
        if (neg_start >= 0) {
          examine(neg_start, k - neg_start, false);
          neg_start = -1;
        }
        if (pos_start < 0) pos_start = k;
      } else if (f == 2) {
        if (pos_start >= 0) {
          examine(pos_start, k - pos_start, true);
          pos_start = -1;
        }
        if (neg_start < 0) neg_start = k;
      } else {
        if (pos_start >= 0) examine(pos_start, k - pos_start, true);
        if (neg_start >= 0) examine(neg_start, k - neg_start, false);
        pos_start = neg_start = -1;
      }
    }
  }

  // Pass 3: levels.
  for (int k = 0; k < n; ++k) {
    if (e.allowed && y[k] >= e.def_pos) C[k] = 1;
    // Follows the definite mark on purpose of order: a sample below the raised possible level
    // loses its flag even if the line above has just set it.
    if (s.DcDynMay && y[k] > 0.0f && y[k] < e.may_pos_raised) C[k] = 0;
    if (e.allowed && y[k] <= -e.def_neg) C[k] = 2;
    if (s.DcDynMay && y[k] < 0.0f && y[k] > -e.may_neg_raised) C[k] = 0;
  }

  // Veils: decaying peak envelopes, forward then backward.
  const double fs = static_cast<double>(rate);
  // Converts a decay per millisecond into a factor per sample, 6 halving the envelope in one
  // millisecond: at 48000 Hz this is 0.5 to the power 1/48, about 0.9857.
  const float g_n = static_cast<float>(std::pow(std::pow(2.0, -static_cast<double>(s.DcVeiNDw) / 6.0), 1000.0 / fs));
  const float g_s = static_cast<float>(std::pow(std::pow(2.0, -static_cast<double>(s.DcVeiSDw) / 6.0), 1000.0 / fs));
  // Per-sample increase that takes the decay factor from g_s to g_n in DcVeiS2N milliseconds; the
  // lower bound avoids a division by zero.
  const float r = (g_n - g_s) * static_cast<float>(1.0 / fs) / std::max(s.DcVeiS2N * 0.001f, 1e-10f);
  float u = 0.0f, f = g_n;
  for (int k = 0; k < n; ++k) {
    const float cand = u * f;
    u = std::max(y[k], cand);
    upper_veil[k] = u;
    // A new peak restarts the decay at g_s, which then moves towards g_n sample by sample.
    if (y[k] > cand) f = g_s;
    f = std::min(f + r, g_n);
  }
  f = g_n;
  // The backward pass runs over the forward envelope, so the veil also leads up to a peak and
  // never drops below the forward result.
  for (int k = n - 1; k >= 0; --k) {
    const float cand = u * f;
    u = std::max(upper_veil[k], cand);
    if (upper_veil[k] > cand) f = g_s;
    f = std::min(f + r, g_n);
    upper_veil[k] = u;
  }
  float w = 0.0f;
  f = g_n;
  for (int k = 0; k < n; ++k) {
    const float cand = w * f;
    w = std::min(y[k], cand);
    lower_veil[k] = w;
    if (y[k] < cand) f = g_s;
    f = std::min(f + r, g_n);
  }
  f = g_n;
  for (int k = n - 1; k >= 0; --k) {
    const float cand = w * f;
    w = std::min(lower_veil[k], cand);
    if (lower_veil[k] < cand) f = g_s;
    f = std::min(f + r, g_n);
    lower_veil[k] = w;
  }
  for (int k = 0; k < n; ++k) {
    // Runs last and clears marks from any pass above: with an upper veil of 30000 and DcVeiMar
    // 0.9, a positive sample below 27000 is too far under its surrounding peaks to count as
    // clipped.
    if (lower_veil[k] * s.DcVeiMar < y[k] && y[k] < upper_veil[k] * s.DcVeiMar) C[k] = 0;
  }
}

}  // namespace orvalis
