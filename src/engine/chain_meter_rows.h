// The display-history rows whose meters live in the processing chain: once per
// history tick the rows are read, and the meters read are restarted for the
// next tick.
//
// With the chain's groups working on different blocks at once, the output
// stage cannot read the other groups' stages when it writes a block's entry:
// they are on later blocks by then. So the engine knows when it starts a block
// whether that block ends a tick, and each group, right after its run of such
// a block and before its next one, reads and restarts the meters of its own
// stages into the rows the block carries (take_group_rows()); the output stage
// then takes the carried rows (CarriedMeterRows). Every meter is so read as the
// block left it and restarted for the same blocks as when the groups run one
// after another.
//
// Real-time contract: reading the rows reads and writes a few fields of the
// chain's stages; no allocation, lock or wait. take_group_rows() runs on the
// thread of its group; take_rows() and take_current_values() on the thread
// that runs every group.
#pragma once

#include "dynamics/multiband_dynamics.h"
#include "engine/processing_chain.h"
#include "output/output_stage.h"

namespace orvalis {

// What a stage's row reader works on (the chain table's meter_rows column).
struct MeterRowsRun {
  ProcessingChain& chain;
  // The switches of the block the rows are read after.
  const ChainSnapshot& snapshot;
  // The older multiband compressor's display values of that block.
  const float (&band_display)[MultibandCompressor::kBands][2];
  LevelHistory::Entry* rows;
};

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

  // The rows one block carries to the output stage.
  struct BlockRows {
    LevelHistory::Entry rows[OutputStage::kHistoryCount];
    // The Vuviviror Evazivodiv 3 rows' median gains, when this entry takes them.
    float medians[MultibandDynamics::kBands][2] = {};
    bool medians_taken = false;
    // Every row absent, no medians: before the first group takes its rows.
    void clear();
  };

  explicit ChainMeterRows(ProcessingChain& chain) : chain_(chain) {}

  // Reads into `out` the rows of the stages the chain table puts in `group`,
  // as the group's run of the block `block` left them, and restarts those
  // meters; the group that holds Vuviviror Evazivodiv 3 also counts the entry
  // towards its median.
  void take_group_rows(int group, const ProcessingChain::Handoff& block, BlockRows& out);

  // Every group's rows at once, from the meters as they stand: for a chain
  // whose groups have all run the same block last.
  void take_rows(LevelHistory::Entry* rows, int count) override;
  void take_current_values(LevelHistory* histories, int count) override;

  // The rows of one stage each (the chain table names them).
  static void agc_rows(MeterRowsRun& run);
  static void post_agc_compressor_rows(MeterRowsRun& run);
  static void singleband2_rows(MeterRowsRun& run);
  static void nd_rows(MeterRowsRun& run);
  static void mb3_rows(MeterRowsRun& run);
  static void multiband_compressor_rows(MeterRowsRun& run);
  static void noise_gate_rows(MeterRowsRun& run);
  static void clipper_rows(MeterRowsRun& run);
  static void image_a_rows(MeterRowsRun& run);
  static void image_b_rows(MeterRowsRun& run);
  static void treble_limiter_rows(MeterRowsRun& run);
  static void bass_agc_rows(MeterRowsRun& run);
  static void bass_boost_rows(MeterRowsRun& run);
  static void singleband_rows(MeterRowsRun& run);
  static void declipper_rows(MeterRowsRun& run);
  static void fm_hiss_rows(MeterRowsRun& run);

 private:
  static constexpr int kEveryGroup = -1;
  void take_stage_rows(int group, const ChainSnapshot& snapshot,
                       const float (&band_display)[MultibandCompressor::kBands][2], LevelHistory::Entry* rows);
  // Whether this entry takes the medians (then in `medians`).
  bool take_medians(int group, float (&medians)[MultibandDynamics::kBands][2]);

  ProcessingChain& chain_;
  int entries_since_median_ = 0;
};

// The output stage's side: the rows of the block it is writing the entry of,
// as its groups took them.
class CarriedMeterRows : public StageMeterRows {
 public:
  // The block's rows, set before the output stage runs it; null: none.
  void set_block(const ChainMeterRows::BlockRows* rows) { rows_ = rows; }
  void take_rows(LevelHistory::Entry* rows, int count) override;
  void take_current_values(LevelHistory* histories, int count) override;

 private:
  const ChainMeterRows::BlockRows* rows_ = nullptr;
};

}  // namespace orvalis
