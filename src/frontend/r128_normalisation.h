// The decisions of loudness normalisation between its passes: the headroom the
// stored passes keep for true peaks, the gain found after each measured pass, and
// whether the next pass is the final one (which only scales the stored samples)
// or another processing pass.
//
// Levels: target T in LUFS, true peak P in dB (both negative, as stored from the
// command line), precision in dB (above 0). Headroom h = 10^((P - 1) / 20) scales
// every stored pass; a loud limit g = 10^(P / 20) decides whether an output too
// loud after the first pass is turned down in the final pass alone or processed
// again (where the limiters keep the peaks in check); a window w = 10^(precision
// / 20) around unity means "target reached".
//
// Further processing passes are bounded: after kMaxFurtherPasses of them, or as
// soon as one brings the level no closer to the target than the pass before,
// the final pass is written at the last gain found, which brings the stored
// samples (the output of the last pass) to the target. A programme without any
// block above the -70 LUFS gate is silence and is written unchanged: at the
// level the processing gave it, the headroom undone.
//
// Messages of the decision (after "R128 ") go to the console even when quiet.
// Main thread only, between passes.
#pragma once

#include <cstdint>
#include <cstdio>

namespace orvalis {

struct R128Options {
  float target_lufs = -23.0f;
  float true_peak_db = -1.0f;
  float precision_db = 0.1f;
};

class R128Normalisation {
 public:
  static constexpr int kMaxFurtherPasses = 4;

  explicit R128Normalisation(const R128Options& options);

  float headroom() const { return headroom_; }
  float loud_limit() const { return loud_limit_; }
  float precision_window() const { return precision_window_; }

  // After measured pass `pass_number` (1 for the first): searches the gain over
  // the meter's histogram, prints the result and decides. True when the next
  // pass is the final one.
  bool after_measured_pass(const std::uint64_t* histogram, int bins, int pass_number, std::FILE* console);

  // The decision for a gain already found; `silent` when no block passed the
  // absolute gate. True when the next pass is the final one.
  bool decide(float gain, bool silent, int pass_number, std::FILE* console);

  // The final pass's factor on the stored samples: the gain of the last search (1
  // before the first), or 1 / headroom after silence.
  float gain() const { return gain_; }
  // The gain a further processing pass applies inside the engine: it also undoes
  // the headroom of the stored samples it reads.
  float engine_gain() const { return gain_ / headroom_; }

 private:
  float target_lufs_;
  float headroom_;
  float loud_limit_;
  float precision_window_;
  float gain_ = 1.0f;
};

}  // namespace orvalis
