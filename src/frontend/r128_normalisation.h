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
// The true peak P is a promise about the output: the stored samples' true peak
// (measured as they were written) times the final gain may not pass it. The
// headroom alone cannot keep it: clipped material has inter-sample peaks well
// above its samples, and a further pass whose limiting takes loudness away
// asks for a final gain above 1. The hard limit of a further pass holds the
// true peak (the engine detects on the signal oversampled four times), so what
// that pass stores peaks near the pass headroom. When the final gain would
// take the true peak past P by more than the precision, a further pass runs
// instead (at most kMaxCeilingPasses of them, each only while the overshoot
// shrinks), which applies the gain inside the engine, under its limiters; when
// the samples' own overshoot (true peak over sample peak) is larger than the
// headroom leaves room for, that pass also stores its output with a smaller
// pass headroom, which the engine gain undoes, so that the limiters work that
// much harder. When no such pass may run, the ceiling wins: the final gain is
// lowered to what P allows and the output ends below the target, which the
// console is told.
//
// Messages that announce the final pass ("writing output") are said only when
// it follows: a decision for the final pass that the ceiling overrules says
// nothing of it, and when the ceiling lowers the gain, its own message says at
// what gain the output is written.
//
// Messages of the decision start with "R128 " and go to the console unless
// quiet. Main thread only, between passes.
#pragma once

#include <cstdint>
#include <cstdio>

namespace orvalis {

// The peaks of the samples a pass stored (16-bit sample units).
struct StoredPeaks {
  float sample = 0.0f;
  float true_peak = 0.0f;
};

struct R128Options {
  float target_lufs = -23.0f;
  float true_peak_db = -1.0f;
  float precision_db = 0.1f;
};

class R128Normalisation {
 public:
  static constexpr int kMaxFurtherPasses = 4;
  static constexpr int kMaxCeilingPasses = 2;

  explicit R128Normalisation(const R128Options& options, bool quiet = false);

  // The headroom of the first pass, h.
  float headroom() const { return headroom_; }
  // The factor the next processing pass stores its output with: h, lowered by
  // every pass run for the true-peak ceiling.
  float pass_headroom() const { return pass_headroom_; }
  float loud_limit() const { return loud_limit_; }
  float precision_window() const { return precision_window_; }
  // The true-peak ceiling in 16-bit sample units (full scale 32,768).
  float ceiling() const { return ceiling_; }

  // After measured pass `pass_number` (1 for the first): searches the gain over
  // the meter's histogram, prints the result and decides; before a final pass
  // the stored samples' `peaks` are checked against the ceiling (keep_ceiling).
  // True when the next pass is the final one.
  bool after_measured_pass(const std::uint64_t* histogram, int bins, const StoredPeaks& peaks, int pass_number,
                           std::FILE* console);

  // The decision for a gain already found; `silent` when no block passed the
  // absolute gate. True when the next pass is to be the final one, which
  // keep_ceiling confirms.
  bool decide(float gain, bool silent, int pass_number, std::FILE* console);

  // After a decision for the final pass: whether stored samples with `peaks`
  // keep the ceiling at the final gain. If not, either a further pass for the
  // ceiling is set up (returns false: the next pass is not the final one) or
  // the final gain is lowered to the ceiling (returns true). The decision's
  // announcement of the final pass (target reached, silence, or the
  // processing passes stopped short of the window) is said here when the final pass follows at
  // the gain decided.
  bool keep_ceiling(const StoredPeaks& peaks, std::FILE* console);

  // The final pass's factor on the stored samples: the gain of the last search (1
  // before the first), or 1 / headroom after silence; at most what the ceiling
  // allows.
  float gain() const { return gain_; }
  // The gain a further processing pass applies inside the engine: it also undoes
  // the headroom of the samples it will store.
  float engine_gain() const { return gain_ / pass_headroom_; }

 private:
  float target_lufs_;
  float headroom_;
  float loud_limit_;
  float precision_window_;
  float ceiling_;
  bool quiet_;
  float pass_headroom_;
  float gain_ = 1.0f;
  int ceiling_passes_run_ = 0;
  // What the last decision for the final pass has to say once that pass is
  // certain (keep_ceiling says it).
  enum class FinalNote { kNone, kSilence, kReached, kStoppedShort };
  void print_final_note(FinalNote note, std::FILE* out) const;
  FinalNote final_note_ = FinalNote::kNone;
  int stopped_after_pass_ = 0;  // for kStoppedShort
  // How far the true peak would have passed the ceiling when the last pass for
  // the ceiling was set up (a factor); another runs only if this shrinks.
  float last_overshoot_ = 0.0f;
};

}  // namespace orvalis
