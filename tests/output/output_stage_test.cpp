/*
 * Drives an output stage one block at a time and checks what it leaves behind. Each test writes
 * samples straight into the stage's own buffers, sets public switches and pointers, calls
 * process_block, then reads the buffers, meters or history rows back. The history tests depend on
 * a tick of 2,048 samples, so block sizes are chosen to land on a tick or just short of one.
 * Switches, rates and attached sources have to be set before the block that should see them.
 */
#include "output/output_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include <numbers>

#include "core/aligned_memory.h"
#include "core/block_stage.h"
#include "core/fft_plan_table.h"
#include "records/bs412_settings.h"
#include "records/level_history.h"
#include "output/bs412_limiter.h"
#include "output/level_meters.h"
#include "output/monitor_ring.h"
#include "output/output_combiner.h"
#include "output/output_power_meter.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// GoogleTest builds a new fixture for each test, so sample counters, held peaks and history
// positions never carry over from one test to the next.
class OutputStageTest : public ::testing::Test {
 protected:
  void SetUp() override { FftPlanTable::create(); }

  // The stage is given this vector's data pointer, so resizing the vector after construction would
  // leave the stage writing to freed memory.
  std::vector<LevelHistory> histories = std::vector<LevelHistory>(OutputStage::kHistoryCount);
  LevelMeters meters;
  OutputPowerMeter power_meter;
  // Declared last because members are initialized in declaration order and this one takes the
  // addresses of the three above.
  OutputStage stage{histories.data(), &meters, &power_meter};
};

TEST_F(OutputStageTest, StereoCompositeIsDoubledIntoBothChannels) {
  const int count = 300;
  for (int channels : {1, 2, 3}) {
    for (bool composite : {false, true}) {
      SCOPED_TRACE(::testing::Message() << channels << " channels, composite " << composite);
      // Refilled on every pass because process_block changes the buffers in place. Sample i of
      // channel c is 100c + i, negated in the second output, so a value shows which channel it
      // came from. The ten samples past count are there to catch writes beyond the block.
      for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < count + 10; ++i) {
          stage.main_output(c)[i] = static_cast<float>(100 * c + i);
          stage.second_output(c)[i] = static_cast<float>(-100 * c - i);
        }
      }
      stage.stereo_composite_on = composite ? 1 : 0;
      stage.process_block(count, count, channels);

      // With one channel there is no partner to copy into: channel 0 is still doubled, but channel
      // 1 keeps its own values. At i = 299 channel 1 reads 598 when copied and 399 when not.
      const bool copies = composite && channels >= 2;
      for (int i : {0, 1, count - 1}) {
        const float a0 = composite ? 2.0f * i : static_cast<float>(i);
        const float b0 = composite ? -2.0f * i : static_cast<float>(-i);
        EXPECT_FLOAT_EQ(stage.main_output(0)[i], a0);
        EXPECT_FLOAT_EQ(stage.second_output(0)[i], b0);
        EXPECT_FLOAT_EQ(stage.main_output(1)[i], copies ? a0 : 100.0f + i);
        EXPECT_FLOAT_EQ(stage.second_output(1)[i], copies ? b0 : -100.0f - i);
        EXPECT_FLOAT_EQ(stage.main_output(2)[i], 200.0f + i);  // only channels 0 and 1 carry the multiplex
      }
      // Beyond the copied samples nothing changes.
      EXPECT_FLOAT_EQ(stage.main_output(0)[count], static_cast<float>(count));
      // Sample 300 still holds 400; a copy running one sample too far would leave 600 here.
      EXPECT_FLOAT_EQ(stage.main_output(1)[count], 100.0f + count);
    }
  }
}

// One history entry per 2,048 output samples divided by D; a long block writes one
// entry, not several, and the excess is dropped.
TEST_F(OutputStageTest, HistoryClockWritesOneEntryPerTick) {
  struct Case {
    int divisor;
    std::vector<int> blocks;
    int entries;
  };
  // With D = 4, one block of 4,096 counts as 1,024 and writes nothing; the second brings the count
  // to 2,048 and writes one entry. In the second case a carried excess of 2,048 plus 1,024 would
  // have produced another entry, so the expected 1 shows that it was dropped.
  const Case cases[] = {
      {1, {4096}, 1},              // the counter restarts at 0
      {1, {4096, 1024}, 1},        // the excess of the first block was dropped
      {1, {1024, 1024}, 1},
      {1, {1024, 1023}, 0},
      {2, {4096}, 1},
      {4, {4096}, 0},
      {4, {4096, 4096}, 1},
      {1, {2048, 2048, 2048}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "D " << c.divisor << ", " << c.blocks.size() << " blocks");
    std::vector<LevelHistory> records(OutputStage::kHistoryCount);
    // Both meter pointers are null here, so the case also covers a stage that runs with histories
    // alone.
    OutputStage fresh(records.data(), nullptr, nullptr);
    fresh.history_divisor = c.divisor;
    fresh.output_rate = 44100.0f;
    for (int n : c.blocks) fresh.process_block(n, n, 2);
    for (int row : {0, 119, 120, 125}) EXPECT_EQ(records[row].write_position, c.entries) << "row " << row;
  }
}

// A full ring of 1,200 entries covers 1,200 ticks and then wraps.
TEST_F(OutputStageTest, HistoriesWrapAfterTwelveHundredEntries) {
  stage.output_rate = 44100.0f;
  for (int i = 0; i < LevelHistory::kLength; ++i) stage.process_block(2048, 2048, 2);
  EXPECT_EQ(histories[0].write_position, 0);
  stage.process_block(2048, 2048, 2);
  EXPECT_EQ(histories[0].write_position, 1);
  EXPECT_FLOAT_EQ(histories[0].interval_seconds, 2048.0f / 44100.0f);

  // A rate of 0 gives no usable interval, so the entry spacing becomes -1 instead of the result of
  // a division by zero.
  stage.output_rate = 0.0f;
  stage.process_block(2048, 2048, 2);
  EXPECT_FLOAT_EQ(histories[0].interval_seconds, -1.0f);
}

// The rows fed by the output monitor rings hold their recent peaks over full
// scale; rows without a source hold -1 in every series.
TEST_F(OutputStageTest, OutputPeakRowsAndAbsentRows) {
  // The stage only points at these local rings, so they must live until the last process_block
  // call.
  MonitorRing wave_left(400000, 4);
  MonitorRing wave_right(400000, 4);
  MonitorRing copy_left(100000, 1);
  stage.monitors.output_wave[0] = &wave_left;
  stage.monitors.output_wave[1] = &wave_right;
  stage.monitors.monitor_copy[0] = &copy_left;
  stage.output_rate = 44100.0f;

  const int n = 2048;
  for (int block = 0; block < 3; ++block) {
    for (int i = 0; i < n; ++i) {
      // The time runs on across blocks, which keeps both sines continuous at the block edges.
      const double t = block * n + i;
      stage.main_output(0)[i] = static_cast<float>(16384.0 * std::sin(2.0 * std::numbers::pi * t / 90.0));
      stage.main_output(1)[i] = static_cast<float>(8192.0 * std::sin(2.0 * std::numbers::pi * t / 70.0));
      stage.monitor_output(0)[i] = (i == 100) ? -24576.0f : 0.0f;
    }
    stage.process_block(n, n, 2);
  }
  // The write position names the next free slot, so the newest entry is one before it. This holds
  // only while the ring has not wrapped.
  const int last = histories[120].write_position - 1;
  ASSERT_EQ(last, 2);
  // Full scale is 32,768, so 16,384 reads 0.5. The crest of a 90-sample period falls at 22.5,
  // between two samples, so the highest sample gives about 0.4997 and needs a tolerance. The
  // single pulse of -24,576 gives exactly 0.75.
  EXPECT_NEAR(histories[120].entries[last].a, 0.5f, 0.005f);
  EXPECT_NEAR(histories[121].entries[last].a, 0.25f, 0.005f);
  EXPECT_FLOAT_EQ(histories[120].entries[last].b, histories[120].entries[last].a);
  EXPECT_FLOAT_EQ(histories[120].entries[last].c, -1.0f);
  EXPECT_FLOAT_EQ(histories[122].entries[last].a, 0.75f);
  EXPECT_FLOAT_EQ(histories[123].entries[last].a, -1.0f);  // no ring attached
  for (int row : {0, 50, 119, 124, 125}) {
    EXPECT_FLOAT_EQ(histories[row].entries[last].a, -1.0f) << "row " << row;
    EXPECT_FLOAT_EQ(histories[row].entries[last].c, -1.0f) << "row " << row;
  }
}

// Row 124 takes the combiner's meters at each entry and restarts them, so each
// entry shows only what happened since the one before.
// Rows of the chain's meters come from the stage-meter source once per tick;
// the rows the stage measures itself stay its own.
TEST_F(OutputStageTest, StageMeterRowsAreTakenOncePerTick) {
  struct FakeRows : StageMeterRows {
    void take_rows(LevelHistory::Entry* rows, int count) override {
      ++calls;
      EXPECT_EQ(count, OutputStage::kHistoryCount);
      EXPECT_FLOAT_EQ(rows[47].a, -1.0f) << "rows start absent";
      rows[47] = {0.5f, -1.0f, -1.0f};
      rows[125] = {0.25f, -1.0f, -1.0f};
      // These values must not survive: the stage fills this row from the combiner after the source
      // has run, so the test later expects 1.0 and 0.25 instead of 9.
      rows[OutputStage::kCombinerRow] = {9.0f, 9.0f, 9.0f};
    }
    int calls = 0;
  } rows;
  OutputCombiner combiner;
  combiner.peak_maximum = 32767.0f;
  combiner.gain_minimum = 0.75f;
  stage.combiner = &combiner;
  stage.stage_meters = &rows;
  stage.output_rate = 48000.0f;
  // Half a tick: the source must not be called yet, since taking rows early could split one
  // entry's readings.
  stage.process_block(1024, 1024, 2);
  EXPECT_EQ(rows.calls, 0);
  stage.process_block(1024, 1024, 2);
  EXPECT_EQ(rows.calls, 1);
  EXPECT_FLOAT_EQ(histories[47].entries[0].a, 0.5f);
  EXPECT_FLOAT_EQ(histories[125].entries[0].a, 0.25f);
  EXPECT_FLOAT_EQ(histories[46].entries[0].a, -1.0f);
  EXPECT_FLOAT_EQ(histories[OutputStage::kCombinerRow].entries[0].a, 1.0f);
  EXPECT_FLOAT_EQ(histories[OutputStage::kCombinerRow].entries[0].c, 0.25f);
  EXPECT_EQ(histories[47].write_position, 1);
}

TEST_F(OutputStageTest, CombinerRowTakesAndRestartsItsMeters) {
  auto combiner = make_aligned_object<OutputCombiner>();
  stage.combiner = combiner.get();
  stage.output_rate = 48000.0f;
  combiner->peak_maximum = 65534.0f;
  combiner->gain_minimum = 0.25f;
  stage.process_block(2048, 2048, 2);
  const LevelHistory& row = histories[OutputStage::kCombinerRow];
  ASSERT_EQ(row.write_position, 1);
  // The peak is divided by 32,767, so 65,534 reads 2.0. The third series is 1 minus the lowest
  // gain, so 0.25 reads 0.75.
  EXPECT_FLOAT_EQ(row.entries[0].a, 2.0f);
  EXPECT_FLOAT_EQ(row.entries[0].b, -1.0f);
  EXPECT_FLOAT_EQ(row.entries[0].c, 0.75f);
  // Restarting means a peak of 0 and a gain of 1, the values that read as 0 in both series when
  // nothing happens before the next entry.
  EXPECT_EQ(combiner->peak_maximum, 0.0f);
  EXPECT_EQ(combiner->gain_minimum, 1.0f);
  stage.process_block(2048, 2048, 2);
  EXPECT_FLOAT_EQ(row.entries[1].a, 0.0f);
  EXPECT_FLOAT_EQ(row.entries[1].c, 0.0f);
}

TEST_F(OutputStageTest, LevelMetersKeepPeaksUntilRead) {
  const int n = 512;
  for (int i = 0; i < n; ++i) {
    stage.monitor_output(0)[i] = (i == 10) ? -1200.0f : 5.0f;
    stage.monitor_output(1)[i] = 7.0f;
    stage.main_output(0)[i] = (i == 400) ? 900.0f : -3.0f;
    stage.main_output(1)[i] = (i == 0) ? -31000.0f : 0.0f;
  }
  // If the meter read past the block, this sample would raise the peak from 900 to 20,000.
  stage.main_output(0)[n] = 20000.0f;  // beyond this block's samples
  stage.process_block(n, n, 2);
  EXPECT_FLOAT_EQ(meters.input_level[0], 1200.0f);
  EXPECT_FLOAT_EQ(meters.input_level[1], 7.0f);
  EXPECT_FLOAT_EQ(meters.output_level[0], 900.0f);
  EXPECT_FLOAT_EQ(meters.output_level[1], 31000.0f);

  // A quieter block keeps the peaks; after the reader resets them they follow the new block.
  for (int i = 0; i < n; ++i) stage.main_output(0)[i] = 1.0f;
  stage.process_block(n, n, 2);
  EXPECT_FLOAT_EQ(meters.output_level[0], 900.0f);
  // The reader restarts a meter by writing 0 to it; the stage itself only ever raises the value in
  // these blocks.
  meters.output_level[0] = 0.0f;
  stage.process_block(n, n, 2);
  EXPECT_FLOAT_EQ(meters.output_level[0], 1.0f);
}

TEST_F(OutputStageTest, PowerMeterRunsOnlyWhileSwitchedOn) {
  power_meter.rate = 44100.0f;
  const int n = 2048;
  for (int i = 0; i < n; ++i) {
    stage.main_output(0)[i] = 1000.0f;
    stage.main_output(1)[i] = 5000.0f;
  }
  stage.power_meter_on = 1;
  stage.process_block(n, n, 2);
  // 2,048 samples complete two power-meter chunks. The mean is 1,000 squared; any share of channel
  // 1, at 5,000, would raise it.
  EXPECT_EQ(power_meter.filled, 2);
  EXPECT_DOUBLE_EQ(power_meter.mean_power(), 1.0e6);  // channel 0 only

  stage.power_meter_on = 0;
  stage.process_block(n, n, 2);
  EXPECT_EQ(power_meter.filled, 0);
  EXPECT_EQ(power_meter.total, 0);
}

// The MPX power row shows the minute's output RMS once the power meter has a
// chunk, in full scale and against the BS412 limiter's target.
TEST_F(OutputStageTest, MpxPowerRowShowsTheMinutesRms) {
  power_meter.rate = 44100.0f;
  Bs412Settings settings;
  AlignedArray<float> work_area = make_aligned_array<float>(kWorkAreaFloats);
  AlignedArray<float> fft_work = make_aligned_array<float>(std::max(FftPlanTable::largest_work_size() / 4, 16));
  AlignedArray<float> shared = make_aligned_array<float>(16384);
  // The limiter receives raw pointers to the three buffers and the settings, so those are declared
  // first and are destroyed after it.
  auto bs412 = make_aligned_object<Bs412Limiter>(work_area.get(), fft_work.get(), shared.get(), &settings);
  bs412->reference_level = 4096.0f;
  stage.bs412 = bs412.get();
  stage.output_rate = 44100.0f;
  const int n = 2048;
  for (int i = 0; i < n; ++i) stage.main_output(0)[i] = (i % 2 == 0) ? 8192.0f : -8192.0f;
  stage.power_meter_on = 1;
  stage.process_block(n, n, 2);
  const LevelHistory& row = histories[OutputStage::kMpxPowerRow];
  ASSERT_EQ(row.write_position, 1);
  // Samples of plus and minus 8,192 have an RMS of 8,192: 0.25 of full scale and 2.0 times the
  // reference level of 4,096. The first entry already shows this, so the power meter has to take
  // the block before the row is written.
  EXPECT_FLOAT_EQ(row.entries[0].a, 0.25f);
  EXPECT_FLOAT_EQ(row.entries[0].b, -1.0f);
  EXPECT_FLOAT_EQ(row.entries[0].c, 2.0f);

  // Switched off, the meter restarts and the row reads absent.
  stage.power_meter_on = 0;
  stage.process_block(n, n, 2);
  EXPECT_FLOAT_EQ(row.entries[1].a, -1.0f);
  EXPECT_FLOAT_EQ(row.entries[1].c, -1.0f);
}

}  // namespace
}  // namespace orvalis
