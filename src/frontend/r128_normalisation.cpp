#include "frontend/r128_normalisation.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "frontend/r128_gain_search.h"

namespace orvalis {

namespace {

// Full scale of the 16-bit samples: 0 dBTP.
constexpr float kFullScale = 32768.0f;
constexpr float kMaxExtraDrive = 4.0f;  // 12 dB

float decibels_to_factor(float db) { return std::pow(10.0f, db * 0.05f); }

// Distance from unity on a log scale: how far a gain is from "no change".
float distance_from_unity(float gain) { return std::fabs(std::log(gain)); }

}  // namespace

R128Normalisation::R128Normalisation(const R128Options& options, bool quiet)
    : target_lufs_(options.target_lufs),
      headroom_(decibels_to_factor(options.true_peak_db - 1.0f)),
      loud_limit_(decibels_to_factor(options.true_peak_db)),
      precision_window_(decibels_to_factor(options.precision_db)),
      ceiling_(kFullScale * decibels_to_factor(options.true_peak_db)),
      quiet_(quiet),
      pass_headroom_(headroom_) {}

bool R128Normalisation::after_measured_pass(const std::uint64_t* histogram, int bins, const StoredPeaks& peaks,
                                            int pass_number, std::FILE* console) {
  const bool silent = !has_block_above_absolute_gate(histogram, bins);
  const float gain = silent ? 1.0f : search_r128_gain(histogram, bins, target_lufs_);
  return decide(gain, silent, pass_number, console) && keep_ceiling(peaks, console);
}

bool R128Normalisation::decide(float gain, bool silent, int pass_number, std::FILE* console) {
  const float previous_gain = gain_;
  gain_ = gain;
  final_note_ = FinalNote::kNone;
  // Every message of the decision; none when quiet. What promises the final
  // pass is said by keep_ceiling, once that pass is certain.
  std::FILE* const out = quiet_ ? nullptr : console;
  if (silent) {
    // No measurable programme: any gain would only raise noise, and every search
    // would end at its limit. The final pass undoes the headroom of the stored
    // samples, so the output is the processed programme at its own level.
    gain_ = 1.0f / pass_headroom_;
    final_note_ = FinalNote::kSilence;
    return true;
  }

  // A gain of exactly 1 needs no change even when the window is empty (a
  // precision so small that w rounds to 1).
  if ((1.0f / precision_window_ < gain && gain < precision_window_) || gain == 1.0f) {
    final_note_ = FinalNote::kReached;
    return true;
  }
  if (gain > 1.0f) {
    if (out) std::fprintf(out, "R128 output is too soft, needs to be increased to %.1f%%.\n\n", 100.0 * gain);
  } else {
    if (out) std::fprintf(out, "R128 output is too loud, needs to be reduced to %.1f%%.\n\n", 100.0 * gain);
    if (!(pass_number == 1 && gain > loud_limit_)) return true;
  }

  // Passes run for the ceiling have their own bound.
  const int further_passes_run = pass_number - 1 - ceiling_passes_run_;
  const bool no_closer = further_passes_run > 0 && distance_from_unity(gain) >= distance_from_unity(previous_gain);
  if (further_passes_run >= kMaxFurtherPasses || no_closer) {
    final_note_ = FinalNote::kStoppedShort;
    stopped_after_pass_ = pass_number;
    return true;
  }
  return false;
}

void R128Normalisation::print_final_note(FinalNote note, std::FILE* out) const {
  if (out == nullptr) return;
  switch (note) {
    case FinalNote::kNone:
      break;
    case FinalNote::kSilence:
      std::fputs("R128 no programme above the -70 LUFS gate (silence), writing output unchanged...\n\n", out);
      break;
    case FinalNote::kReached:
      std::fputs("R128 target level reached, writing output...\n\n", out);
      break;
    case FinalNote::kStoppedShort:
      // The processing passes stopped short of the window, but the final pass
      // scales the stored samples by the gain the search found, and the
      // ceiling did not cut it: the output meets the target all the same.
      std::fprintf(out, "R128 passes stopped after %d passes, writing output at %.1f%% to meet the target level...\n\n",
                   stopped_after_pass_, 100.0 * gain_);
      break;
  }
}

bool R128Normalisation::keep_ceiling(const StoredPeaks& peaks, std::FILE* console) {
  std::FILE* const out = quiet_ ? nullptr : console;
  const FinalNote note = std::exchange(final_note_, FinalNote::kNone);
  const float overshoot = peaks.true_peak * gain_ / ceiling_;
  // Written so that a peak that is not a number leaves the gain alone.
  if (!(overshoot > 1.0f)) {
    print_final_note(note, out);
    return true;
  }
  const double ceiling_dbtp = 20.0 * std::log10(static_cast<double>(ceiling_) / kFullScale);

  // The limiters of a further pass work at full scale, which the pass stores
  // at its headroom, and the engine gain undoes the headroom: a smaller one
  // drives the programme that much harder into them. With the headroom at
  // ceiling x sample peak / true peak, the samples' own overshoot takes peaks
  // held at full scale to the ceiling, while the gain keeps the loudness. The
  // hard limit of a further pass holds the true peak itself, so what it stores
  // has little overshoot, and the gain applied inside the pass is what brings
  // its output closer to the target. Never softer than before, and at most 12
  // dB harder.
  const bool shrinking = last_overshoot_ == 0.0f || overshoot < last_overshoot_;
  if (overshoot >= precision_window_ && ceiling_passes_run_ < kMaxCeilingPasses && shrinking) {
    const float clipping_headroom = ceiling_ / kFullScale * peaks.sample / peaks.true_peak;
    pass_headroom_ = std::clamp(clipping_headroom, pass_headroom_ / kMaxExtraDrive, pass_headroom_);
    last_overshoot_ = overshoot;
    ++ceiling_passes_run_;
    if (out) {
      std::fprintf(out, "R128 true peak would pass %.1f dBTP by %.1f dB, processing again with harder limiting...\n\n",
                   ceiling_dbtp, 20.0 * std::log10(static_cast<double>(overshoot)));
    }
    return false;
  }

  const float wanted = gain_;
  gain_ = ceiling_ / peaks.true_peak;
  if (out) {
    std::fprintf(out, "R128 true peak held at %.1f dBTP: writing output at %.1f%%, %.1f dB below the target level...\n\n",
                 ceiling_dbtp, 100.0 * gain_, 20.0 * std::log10(static_cast<double>(wanted) / gain_));
  }
  return true;
}

}  // namespace orvalis
