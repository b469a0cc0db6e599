// The display-history rows whose meters live in the processing chain: once per
// history tick the block output stage asks for them, and the meters read are
// restarted for the next tick.
//
// Real-time contract: take_rows() reads and writes a few fields of the chain's
// stages; no allocation, lock or wait. Block thread only.
#pragma once

#include "output/output_stage.h"

namespace orvalis {

class ProcessingChain;

class ChainMeterRows : public StageMeterRows {
 public:
  // Rows written, in the output stage's order.
  static constexpr int kAgcExtraGainRow = 0;    // 0, 1: bass extra gain - 1; 2, 3: treble extra gain - 1
  static constexpr int kAgcBandCoreRow = 4;     // 4 .. 9: the three band cores, left and right
  static constexpr int kAgcGateRow = 10;        // 1 - the first band core's rise gate
  static constexpr int kPostAgcRow = 11;        // 11, 12: the post-AGC compressor, left and right
  static constexpr int kMultibandRow = 13;      // 13 + 2 x band, + 1: the older multiband compressor's ten bands
  static constexpr int kNoiseGateRow = 33;      // 33 + 2 x band, + 1: the noise gate's seven bands
  static constexpr int kClipperPowerRow = 47;   // 47, 48: output over input power, left and right
  static constexpr int kDeepBassRow = 49;       // 49, 50: dynamic deep-bass level, lowest and highest
  static constexpr int kStereoImageRow = 52;    // 52, 53: both stereo image stages, width before and after
  static constexpr int kTrebleLimiterRow = 54;  // the de-esser or the pre-emphasis limiter pair
  static constexpr int kLowBandAgcRow = 55;     // 55, 56: the low-band AGC core, left and right
  static constexpr int kBassBoostRow = 57;      // 57, 58: bass boost input and output peaks, left and right
  static constexpr int kDeclipperPeakRow = 59;  // 59, 60: input and restored peaks, left and right
  static constexpr int kSinglebandRow = 61;     // 61, 62: the classic single-band AGC or compressor
  static constexpr int kSingleband2Row = 63;    // 63, 64: Singleband Compressor 2, left and right
  static constexpr int kNaturalDynamicsRow = 65;  // 65 + 4 x band, + 1: the band's left and right;
                                                  // + 2, + 3: its coupled gain and dynamics detection
  static constexpr int kMb3Row = 101;           // 101 + 2 x band, + 1: Vuviviror Evazivodiv 3, left and right
  // Every this many entries the Vuviviror Evazivodiv 3 rows take their median gain.
  static constexpr int kMedianInterval = 8;
  static constexpr int kFmHissRow = 125;        // share of the input magnitude the hiss filter removes

  explicit ChainMeterRows(ProcessingChain& chain) : chain_(chain) {}
  void take_rows(LevelHistory::Entry* rows, int count) override;
  void take_current_values(LevelHistory* histories, int count) override;

 private:
  ProcessingChain& chain_;
  int entries_since_median_ = 0;
};

}  // namespace orvalis
