#include "frontend/r128_normalisation.h"

#include <cmath>

#include "frontend/r128_gain_search.h"

namespace orvalis {

namespace {

float decibels_to_factor(float db) { return std::pow(10.0f, db * 0.05f); }

// Distance from unity on a log scale: how far a gain is from "no change".
float distance_from_unity(float gain) { return std::fabs(std::log(gain)); }

}  // namespace

R128Normalisation::R128Normalisation(const R128Options& options)
    : target_lufs_(options.target_lufs),
      headroom_(decibels_to_factor(options.true_peak_db - 1.0f)),
      loud_limit_(decibels_to_factor(options.true_peak_db)),
      precision_window_(decibels_to_factor(options.precision_db)) {}

bool R128Normalisation::after_measured_pass(const std::uint64_t* histogram, int bins, int pass_number,
                                            std::FILE* console) {
  const bool silent = !has_block_above_absolute_gate(histogram, bins);
  const float gain = silent ? 1.0f : search_r128_gain(histogram, bins, target_lufs_);
  return decide(gain, silent, pass_number, console);
}

bool R128Normalisation::decide(float gain, bool silent, int pass_number, std::FILE* console) {
  const float previous_gain = gain_;
  gain_ = gain;
  std::fputs("R128 ", console);
  if (silent) {
    // No measurable programme: any gain would only raise noise, and every search
    // would end at its limit. The final pass undoes the headroom of the stored
    // samples, so the output is the processed programme at its own level.
    gain_ = 1.0f / headroom_;
    std::fputs("no programme above the -70 LUFS gate (silence), writing output unchanged...\n\n", console);
    return true;
  }

  bool final = false;
  // A gain of exactly 1 needs no change even when the window is empty (a
  // precision so small that w rounds to 1).
  if ((1.0f / precision_window_ < gain && gain < precision_window_) || gain == 1.0f) {
    std::fputs("target level reached, writing output...\n\n", console);
    final = true;
  } else if (gain > 1.0f) {
    std::fprintf(console, "output is too soft, needs to be increased to %.1f%%.\n\n", 100.0 * gain);
  } else {
    std::fprintf(console, "output is too loud, needs to be reduced to %.1f%%.\n\n", 100.0 * gain);
    final = !(pass_number == 1 && gain > loud_limit_);
  }
  if (final) return true;

  const int further_passes_run = pass_number - 1;
  const bool no_closer = further_passes_run > 0 && distance_from_unity(gain) >= distance_from_unity(previous_gain);
  if (further_passes_run >= kMaxFurtherPasses || no_closer) {
    std::fprintf(console, "R128 target level not reached after %d passes, writing output at %.1f%%...\n\n",
                 pass_number, 100.0 * gain);
    return true;
  }
  return false;
}

}  // namespace orvalis
