// The chain's table of stages: the stage flags and the per-block snapshot read
// one switch expression, and each switch follows a settings change at the time
// its kind says (settings switches at the next block, the others at the next
// reconfiguration).
#include "engine/chain_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/block_context.h"
#include "engine/chain_snapshot.h"
#include "engine/reconfiguration.h"
#include "records/engine_settings.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

BlockContext context_of(const Reconfiguration& derived) {
  BlockContext context(nullptr, nullptr);
  context.block_length = derived.block_length;
  context.overlap = derived.overlap;
  context.overlap_end = derived.overlap;
  context.block_order = derived.active_block_order;
  context.rate = derived.internal_rate_hz;
  context.hop = derived.hop;
  return context;
}

struct SettingsCase {
  std::string name;
  std::function<void(EngineSettings&)> change;
};

// Settings that turn each switch the flags keep on and off in turn.
std::vector<SettingsCase> settings_cases() {
  return {
      {"built-in", [](EngineSettings&) {}},
      {"AGC with its compressor", [](EngineSettings& s) { s.AgEnable = 1; s.PACEnab = 1; }},
      {"compressor without AGC", [](EngineSettings& s) { s.PACEnab = 1; }},
      {"old multiband", [](EngineSettings& s) { s.MbEnable = 1; }},
      {"both multiband", [](EngineSettings& s) { s.MbEnable = 1; s.Mb3Enab = 1; }},
      {"single-band", [](EngineSettings& s) { s.SiEnab = 1; }},
      {"both single-band", [](EngineSettings& s) { s.SiEnab = 1; s.Si2Enab = 1; }},
      {"band-pass with early low-pass", [](EngineSettings& s) { s.BpEnable = 1; s.BbLowPre = 1; }},
      {"early low-pass alone", [](EngineSettings& s) { s.BbLowPre = 1; }},
      {"bass protection with clipper", [](EngineSettings& s) { s.LdBsPrEn = 1; s.LdEnab = 1; }},
      {"bass protection alone", [](EngineSettings& s) { s.LdBsPrEn = 1; }},
      {"phase equaliser and BS412", [](EngineSettings& s) { s.PhEqOn = 1; s.B412On = 1; }},
      {"late low-pass at order 10", [](EngineSettings& s) { s.GlobLate = 10; }},
  };
}

// Where a stage flag keeps a switch, the snapshot of the same settings agrees
// with it, for every such row.
TEST(ChainTable, FlagsAndSnapshotAgreeOnEverySharedSwitch) {
  for (const SettingsCase& c : settings_cases()) {
    SCOPED_TRACE(c.name);
    auto settings = std::make_unique<EngineSettings>();
    c.change(*settings);
    Reconfiguration derived;
    reconfigure_settings(*settings, derived, 44100.0f);
    const ChainSnapshot snap = take_chain_snapshot(*settings, derived, context_of(derived));
    int shared = 0;
    for (const ChainTableRow& row : chain_table()) {
      if (row.flag == nullptr || row.snapshot_switch == nullptr) continue;
      ++shared;
      EXPECT_EQ(derived.flags.*row.flag, snap.*row.snapshot_switch) << row.name;
    }
    EXPECT_GE(shared, 5);
  }
}

// A settings switch takes effect at the next block; a switch derived by the
// reconfiguration waits for it, so that a block never mixes the two halves of
// a change the reconfiguration has not seen.
TEST(ChainTable, SettingsSwitchesFollowAtOnceDerivedOnesAtTheReconfiguration) {
  auto settings = std::make_unique<EngineSettings>();
  Reconfiguration derived;
  reconfigure_settings(*settings, derived, 44100.0f);
  settings->AgEnable = 1;        // a settings switch
  settings->LdEnab = 1;          // the clipper: derived by the reconfiguration
  settings->BbEnable = 1;        // the reference copy: a settings switch the reconfiguration latches
  const ChainSnapshot before = take_chain_snapshot(*settings, derived, context_of(derived));
  EXPECT_TRUE(before.agc);
  EXPECT_FALSE(before.clipper);
  EXPECT_FALSE(before.treble_limiter);
  EXPECT_FALSE(before.reference);
  reconfigure_settings(*settings, derived, 44100.0f);
  const ChainSnapshot after = take_chain_snapshot(*settings, derived, context_of(derived));
  EXPECT_TRUE(after.agc);
  EXPECT_TRUE(after.clipper);
  EXPECT_TRUE(after.treble_limiter);
  EXPECT_TRUE(after.reference);
}

// The stages in the order the block run meets them, each row at its place, and
// the BS412 limiter's two halves far apart on one switch, in one pipeline group.
TEST(ChainTable, RowsSitAtTheirPlaces) {
  const auto table = chain_table();
  ASSERT_EQ(static_cast<int>(table.size()), kChainSteps);
  for (int i = 0; i < kChainSteps; ++i) EXPECT_EQ(static_cast<int>(table[i].step), i) << table[i].name;
  const ChainTableRow& apply = chain_row(ChainStep::bs412_apply);
  const ChainTableRow& measure = chain_row(ChainStep::bs412_measure);
  EXPECT_EQ(apply.settings_switch, measure.settings_switch);
  // What the measure learns of one block the apply uses for the next: both
  // run in one pipeline group, and that group ends the chain.
  EXPECT_EQ(apply.group, measure.group);
  EXPECT_EQ(apply.group, chain_row(ChainStep::final_curve).group);
  EXPECT_LT(chain_row(ChainStep::late_lowpass).group, apply.group);
}

// The rules the pipelined engine's groups rest on, beyond "consecutive": every
// group has a stage; the input gain draws its noise floor on the block thread
// (group 0), between the per-sample draws of the blocks around it; the AGC
// section holds the AGC's output and gains for the reference copy,
// which also reads the graphic equaliser's largest gain of the block before;
// the deferred late low-pass, the short-window clip (against the reference
// copy) and the bass protection run in the last group.
TEST(ChainTable, GroupsKeepWhatStagesShareOnOneThread) {
  int rows_in_group[kChainGroups] = {};
  for (const ChainTableRow& row : chain_table()) {
    ASSERT_GE(row.group, 0) << row.name;
    ASSERT_LT(row.group, kChainGroups) << row.name;
    ++rows_in_group[row.group];
  }
  for (int g = 0; g < kChainGroups; ++g) EXPECT_GT(rows_in_group[g], 0) << "group " << g;
  EXPECT_EQ(chain_group(ChainStep::input_gain), 0);
  const ChainStep together[] = {ChainStep::agc_pre_stage,  ChainStep::agc,        ChainStep::phase_equalizer,
                                ChainStep::reference_copy, ChainStep::agc_output, ChainStep::bass_agc,
                                ChainStep::equalizer};
  for (ChainStep step : together) {
    EXPECT_EQ(chain_group(step), chain_group(ChainStep::reference_copy)) << chain_row(step).name;
  }
  for (ChainStep step : {ChainStep::short_window_clip, ChainStep::bass_protection, ChainStep::deferred_late_lowpass,
                         ChainStep::late_rotator}) {
    EXPECT_EQ(chain_group(step), kChainGroups - 1) << chain_row(step).name;
  }
}

}  // namespace
}  // namespace orvalis
