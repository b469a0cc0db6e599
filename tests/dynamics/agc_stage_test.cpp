// The AGC stage on framed blocks: the band cores' targets, band counts outside
// 1 .. 3, complementary recombination, band 3's own speeds, the gate and the
// pre-amplifier, the start level, the pre-stage's
// published maxima and difference output, highs tilts beyond the table, and a
// pool without buffers.
#include "dynamics/agc_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"
#include "params/parameter_registry.h"
#include "records/engine_settings.h"
#include "support/stage_test_support.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr float kRateHz = 44100.0f;
constexpr int kOrder = 11;

class AgcStageTest : public test::WithFftPlans {
 protected:
  AgcStageTest() { test::set_block_geometry(context_, masks_, kOrder, (1 << kOrder) / 2, kRateHz); }

  AlignedObject<AgcStage> make_stage() {
    return make_aligned_object<AgcStage>(work_area_.get(), fft_work_.get(), shared_a_.get(), &settings_);
  }

  // Tones at `amplitude` through `blocks` blocks of the stage (windowed and
  // overlap-added as the engine does); returns channel 0.
  std::vector<float> run(AgcStage& stage, double amplitude, int blocks, bool bass_highs = false) {
    const std::size_t length = static_cast<std::size_t>(context_.hop) * blocks + context_.block_length;
    test::StereoSignal input(2, std::vector<float>(length));
    for (std::size_t i = 0; i < length; ++i) {
      const double t = static_cast<double>(i) / kRateHz;
      input[0][i] = static_cast<float>(amplitude * (std::sin(2 * std::numbers::pi * 90.0 * t) +
                                                    0.5 * std::sin(2 * std::numbers::pi * 2500.0 * t)));
      input[1][i] = 0.8f * input[0][i];
    }
    input_ = input[0];
    return run_input(stage, input, 1.0f, bass_highs)[0];
  }

  // `input` through the stage, framed as the engine frames it, with the
  // chain's pre-amplifier gain `preamp`.
  test::StereoSignal run_input(AgcStage& stage, const test::StereoSignal& input, float preamp,
                               bool bass_highs = false) {
    return test::run_framed(input, context_, masks_, block_.get(), [&](float* block) {
      pool_.reset();
      float* pairs = pool_.claim_ss("incoming");
      std::uint8_t order = 0;
      StageIo io{block, 2, kPlanarStride, &pairs, &order, spectrum_.get(), nullptr};
      stage.configure({false, preamp, bass_highs});
      interleave_block(block, pairs, 2, context_.block_length);
      stage.process(context_, io);
      deinterleave_block(pairs, block, 2, context_.block_length);
      pool_.release_ss(pairs);
    }, [](int) {});
  }

  AgcSettings settings_;
  WindowMasks masks_;
  ScratchPool pool_;
  BlockContext context_{&masks_, &pool_};
  AlignedArray<float> work_area_ = make_aligned_array<float>(kWorkAreaFloats);
  AlignedArray<float> fft_work_ = make_aligned_array<float>(FftPlanTable::largest_work_size() / 4);
  AlignedArray<float> shared_a_ = make_aligned_array<float>(kPlanarStride);
  AlignedArray<float> spectrum_ = make_aligned_array<float>(34000);
  AlignedArray<float> block_ = make_aligned_array<float>(kMaxPlanarChannels * kPlanarStride);
  std::vector<float> input_;
};

TEST_F(AgcStageTest, DefaultBandTargetsAndPeakRatios) {
  settings_.AgBands = 3;
  auto stage = make_stage();
  run(*stage, 1000.0, 2);
  EXPECT_EQ(stage->band1_core->target_level[0], 42000);
  EXPECT_EQ(stage->band2_core->target_level[1], 27299);
  EXPECT_EQ(stage->band3_core->target_level[0], 13860);
  EXPECT_FLOAT_EQ(stage->band1_core->peak_ratio[0], 1.3f);
  EXPECT_FLOAT_EQ(stage->band2_core->peak_ratio[0], 2.0f);
  EXPECT_NEAR(stage->band3_core->peak_ratio[1], 3.9394f, 0.0001f);
}

// 0 or negative behaves as two bands, above 3 as three.
TEST_F(AgcStageTest, BandCountsOutsideTheRangeActAsTwoOrThree) {
  struct Case {
    int odd;
    int same_as;
  };
  for (const Case c : {Case{0, 2}, Case{-4, 2}, Case{7, 3}}) {
    SCOPED_TRACE(::testing::Message() << c.odd << " bands");
    settings_.AgBands = c.odd;
    auto odd = make_stage();
    const std::vector<float> a = run(*odd, 20000.0, 6);
    settings_.AgBands = c.same_as;
    auto plain = make_stage();
    const std::vector<float> b = run(*plain, 20000.0, 6);
    ASSERT_EQ(a, b);
  }
}

// Quiet input: every band at gain 1, and the complementary splits add back to
// the input.
TEST_F(AgcStageTest, QuietInputComesBackThroughTheSplits) {
  for (int bands : {1, 2, 3}) {
    settings_.AgBands = bands;
    auto stage = make_stage();
    const std::vector<float> out = run(*stage, 300.0, 6);
    const int end = test::joined_end(context_, static_cast<int>(out.size()));
    for (int i = context_.block_length; i < end; ++i) ASSERT_NEAR(out[i], input_[i], 0.02f) << bands << " " << i;
  }
}

// Loud input comes down, and the chain's view of the gain (max_band_gain) is
// the largest of the band cores'.
TEST_F(AgcStageTest, LoudInputComesDown) {
  settings_.AgBands = 3;
  settings_.AgDn_B[1] = settings_.AgDn_B[2] = 0.005f;  // within a second
  auto stage = make_stage();
  const std::vector<float> out = run(*stage, 22000.0, 40);
  const int end = test::joined_end(context_, static_cast<int>(out.size()));
  double in = 0.0, o = 0.0;
  for (int i = end - 4096; i < end; ++i) {
    in += input_[i] * input_[i];
    o += out[i] * out[i];
  }
  EXPECT_LT(o, in * 0.9);
  EXPECT_LT(stage->band1_core->max_applied_gain[0], 1.0f);
  EXPECT_GE(stage->max_band_gain[0], stage->band1_core->max_applied_gain[0]);
  EXPECT_GE(stage->max_band_gain[0], stage->band3_core->max_applied_gain[0]);
}

// A tone of `amplitude` at `hz` on both channels (the right at 0.8), `seconds` long.
test::StereoSignal tone(double hz, double amplitude, double seconds) {
  const std::size_t length = static_cast<std::size_t>(seconds * kRateHz);
  test::StereoSignal x(2, std::vector<float>(length));
  for (std::size_t i = 0; i < length; ++i) {
    x[0][i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kRateHz));
    x[1][i] = 0.8f * x[0][i];
  }
  return x;
}

// Output RMS over input RMS of channel 0 over the last `window` samples
// that two blocks join.
double last_gain(const test::StereoSignal& out, const test::StereoSignal& in, const BlockContext& context,
                 int window) {
  const int end = test::joined_end(context, static_cast<int>(in[0].size()));
  double a = 0.0, b = 0.0;
  for (int i = end - window; i < end; ++i) {
    a += static_cast<double>(out[0][i]) * out[0][i];
    b += static_cast<double>(in[0][i]) * in[0][i];
  }
  return std::sqrt(a / b);
}

// Band 3 runs on its own speeds: a 10 kHz tone, heard only through band 3,
// rises from a low start gain (quiet tone) or falls from 1 (louder than band
// 3's target; level-jump protection out of reach) at band 3's rise or fall
// speed, whatever bands 1 and 2 use. Ten times slower speeds for band 3 alone
// leave its gain much closer to where it started.
TEST_F(AgcStageTest, BandThreeMovesAtItsOwnSpeeds) {
  struct Case {
    const char* name;
    double amplitude;
    float start_level;  // the cores' start gain, in hundredths
    double seconds;
  };
  const Case cases[] = {{"quiet tone, rise", 2000.0, 0.003f, 3.0}, {"louder tone, fall", 10000.0, 0.01f, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::StereoSignal input = tone(10000.0, c.amplitude, c.seconds);
    double moved[2];  // dB the 10 kHz gain moved from the start gain: band 3 as fast, ten times slower
    for (int slow = 0; slow < 2; ++slow) {
      settings_ = AgcSettings{};
      settings_.AgBands = 3;
      settings_.AgJmpTr = 100.0f;
      settings_.AgUp_B[1] = 0.000005f;
      settings_.AgDn_B[1] = 0.0005f;
      settings_.AgUp_B[2] = settings_.AgUp_B[1] * (slow ? 0.1f : 1.0f);
      settings_.AgDn_B[2] = settings_.AgDn_B[1] * (slow ? 0.1f : 1.0f);
      auto stage = make_stage();
      stage->set_core_level(c.start_level);
      const test::StereoSignal out = run_input(*stage, input, 1.0f);
      moved[slow] = std::fabs(20.0 * std::log10(last_gain(out, input, context_, 4096) / (100.0 * c.start_level)));
    }
    EXPECT_GT(moved[0], 3.0);
    EXPECT_LT(moved[1], 0.5 * moved[0]);
  }
}

// The gate slows band 1's rise below the gate level, times the pre-amplifier
// gain when "Gating based on volume before Pre Amp" is on: at pre-amp 2 a
// tone below the gate rises at half the speed it has at pre-amp 1, and with
// the switch off the pre-amplifier leaves the gate alone.
TEST_F(AgcStageTest, GateFollowsThePreAmplifier) {
  struct Case {
    const char* name;
    float preamp;
    std::uint8_t gate_before_preamp;
  };
  const Case cases[] = {{"pre-amp 1", 1.0f, 1}, {"pre-amp 2", 2.0f, 1}, {"pre-amp 2, switch off", 2.0f, 0}};
  // A level of about 230 (the core's scale: 3.3 x RMS), below 512.
  const test::StereoSignal input = tone(1000.0, 100.0, 3.0);
  double rise[3];  // how far the gain rose from its start towards 1, in ln of the remaining distance
  test::StereoSignal outputs[3];
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(cases[k].name);
    settings_ = AgcSettings{};
    settings_.AgBands = 1;
    settings_.AgUp_B[1] = 0.00002f;
    settings_.AgGateBf = cases[k].gate_before_preamp;
    auto stage = make_stage();
    stage->set_core_level(0.003f);
    outputs[k] = run_input(*stage, input, cases[k].preamp);
    const double gain = last_gain(outputs[k], input, context_, 2048);
    rise[k] = -std::log((1.0 - gain) / (1.0 - 0.3));
  }
  EXPECT_GT(rise[0], 0.2);
  EXPECT_NEAR(rise[1] / rise[0], 0.5, 0.05);
  for (std::size_t i = 0; i < input[0].size(); ++i) ASSERT_EQ(outputs[2][0][i], outputs[0][0][i]) << i;
}

// The start level seeds every core; the first block then applies about it.
TEST_F(AgcStageTest, CoreLevelSeedsTheGains) {
  settings_.AgBands = 1;
  auto stage = make_stage();
  stage->carried_bass_gain[0] = 1.7f;
  stage->set_core_level(0.005f);
  EXPECT_EQ(stage->carried_bass_gain[0], 1.0f);
  EXPECT_EQ(stage->highs_core->slow_gain[1], 0.005f);
  EXPECT_EQ(stage->band3_core->jump_gain[0], 0.005f);
  run(*stage, 5000.0, 3);
  EXPECT_NEAR(stage->max_band_gain[0], 0.5f, 0.1f);
}

// Bass part only: the highs maxima are 0; with difference output the block is
// only what the pre-stage adds, which stays at or near 0 where no extra bass is
// asked for (a programme without weak bass).
TEST_F(AgcStageTest, PreStagePublishesItsPartsAndDifference) {
  settings_.AgSepBOn = 1;
  settings_.AgSepBDf = 1;
  auto stage = make_stage();
  const std::vector<float> out = run(*stage, 8000.0, 4, true);
  EXPECT_EQ(stage->max_highs_gain[0], 0.0f);
  EXPECT_EQ(stage->max_highs_gain_meter[1], 0.0f);
  EXPECT_GE(stage->max_bass_gain[0], 1.0f);
  EXPECT_LE(stage->max_bass_gain[0], settings_.AgSepBXL);
  // The 90 Hz component is strong: no extra bass, the difference is (nearly) silent
  // against the input.
  double o = 0.0, in = 0.0;
  for (std::size_t i = context_.block_length; i < out.size() - context_.block_length; ++i) {
    o += out[i] * out[i];
    in += input_[i] * input_[i];
  }
  EXPECT_LT(o, in * 0.01);
}

// Where the bass-tilted core gives more gain than the plain one, the extra
// bass gain rises (by at most the release factor per sample) up to its limit,
// and the bass band is added with it. Here the plain core starts at 0.3 and the
// bass core at 1 on a bass-only programme.
TEST_F(AgcStageTest, ExtraBassRisesWhereTheTiltedCoreAsksForMore) {
  settings_.AgSepBOn = 1;
  auto stage = make_stage();
  stage->set_core_level(0.01f);
  stage->prestage_core->slow_gain[0] = stage->prestage_core->slow_gain[1] = 0.003f;
  stage->prestage_core->jump_gain[0] = stage->prestage_core->jump_gain[1] = 0.003f;
  stage->prestage_core->output_gain[0] = stage->prestage_core->output_gain[1] = 0.003f;
  run(*stage, 2000.0, 12, true);
  // 12 blocks of 1024 new samples: at most (1 + 10 * 2.096e-6)^12288, about 1.29.
  const float most = std::pow(1.0f + 10.0f * 2.096e-6f, 12.0f * 1024.0f + 2048.0f);
  EXPECT_GT(stage->max_bass_gain[0], 1.1f);
  EXPECT_LE(stage->max_bass_gain[0], most);
  EXPECT_EQ(stage->max_highs_gain[0], 0.0f);
}

// Without overlap the next block goes on from the extra gain the block ended
// with, so the gain keeps rising from block to block.
TEST_F(AgcStageTest, ExtraBassCarriesOverBlocksWithoutOverlap) {
  test::set_block_geometry(context_, masks_, kOrder, 0, kRateHz, 0.0f);
  settings_.AgSepBOn = 1;
  auto stage = make_stage();
  stage->set_core_level(0.01f);
  stage->prestage_core->slow_gain[0] = stage->prestage_core->slow_gain[1] = 0.003f;
  stage->prestage_core->jump_gain[0] = stage->prestage_core->jump_gain[1] = 0.003f;
  stage->prestage_core->output_gain[0] = stage->prestage_core->output_gain[1] = 0.003f;
  run(*stage, 2000.0, 4, true);
  const float after_four = stage->carried_bass_gain[0];
  run(*stage, 2000.0, 4, true);
  EXPECT_GT(after_four, 1.05f);
  EXPECT_GT(stage->carried_bass_gain[0], after_four);
}

// A highs corner far above the rate at the longest block puts the tilt's bin
// beyond the table: the output stays finite and the tables keep their shape
// (rising to 1, within 0 .. 1).
TEST_F(AgcStageTest, HighsCornerBeyondTheTableStaysFinite) {
  test::set_block_geometry(context_, masks_, 12, 2048, 8000.0f);
  settings_.AgSepBOn = 1;
  settings_.AHSepHOn = 1;
  settings_.AHSepHFr = 20000.0f;
  auto stage = make_stage();
  const std::vector<float> out = run(*stage, 8000.0, 3, true);
  for (float x : out) ASSERT_TRUE(std::isfinite(x));
  EXPECT_GT(stage->highs_tilt_bin, AgcStage::kMaxTiltBin);
  const float* tilt = stage->highs_tilt.get();
  for (int i = 0; i < 2048; ++i) {
    ASSERT_GT(tilt[i], 0.0f);
    ASSERT_LE(tilt[i], tilt[i + 1]) << i;
  }
  EXPECT_LE(tilt[2048], 1.0f);
}

// Matrix mode works on sum and difference: a mono programme keeps both
// channels equal, and with no stereo left over (AgMatSte 0) the channels come
// back as the levelled sum alone.
TEST_F(AgcStageTest, MatrixModeWorksOnSumAndDifference) {
  settings_.AgMatrix = 1;
  settings_.AgMatSte = 0.0f;
  auto stage = make_stage();
  pool_.reset();
  float* pairs = pool_.claim_ss("incoming");
  const int n = context_.block_length;
  for (int i = 0; i < n; ++i) {
    const float mid = 9000.0f * std::sin(0.07f * i) * masks_.block_window[i];
    const float side = 3000.0f * std::sin(0.011f * i) * masks_.block_window[i];
    pairs[2 * i] = mid + side;
    pairs[2 * i + 1] = mid - side;
  }
  const std::vector<float> input(pairs, pairs + 2 * n);
  float* current = pairs;
  // The output in a planar buffer of its own, the input left in the pairs.
  std::vector<float> out(2 * kPlanarStride);
  std::uint8_t channel_order = 1;
  StageIo io{nullptr, 2, kPlanarStride, &current, &channel_order, spectrum_.get(), out.data()};
  stage->configure({false, 1.0f, false});
  stage->process(context_, io);
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(out[i], out[kPlanarStride + i]) << i;
    // The input is converted back for the stages that still read it.
    ASSERT_NEAR(current[2 * i], input[2 * i], 0.01f) << i;
  }
  // The sum is levelled at a gain of at most 1.
  double in_sum = 0.0, out_sum = 0.0;
  for (int i = 0; i < n; ++i) {
    const double mid = 0.5 * (input[2 * i] + input[2 * i + 1]);
    in_sum += mid * mid;
    out_sum += static_cast<double>(out[i]) * out[i];
  }
  EXPECT_LE(out_sum, in_sum * 1.0001);
  EXPECT_GT(out_sum, in_sum * 0.1);
}

// `agc` as the settings hold leaves it: the stage reads its entries as that
// hold keeps them, on every road a value takes.
AgcSettings held_agc(const AgcSettings& agc) {
  auto settings = std::make_unique<EngineSettings>();
  ParameterRegistry registry(*settings);
  settings->agc = agc;
  registry.hold_settings(*settings);
  return settings->agc;
}

// Settings files store floats unclamped: a stereo reduction, an attack speed or
// a release boost far beyond its slider keeps the output finite and sounding
// once held (a negative rise factor flipped the extra gains' sign until they
// overflowed to NaN; a huge stereo reduction made the channels infinite).
TEST_F(AgcStageTest, HostileSettingsKeepTheOutputFiniteAndSounding) {
  struct Case {
    const char* name;
    void (*apply)(AgcSettings&);
  };
  const Case cases[] = {
      {"AgMatSte 3.4e38", [](AgcSettings& s) { s.AgMatrix = 1; s.AgMatSte = 3.4e38f; }},
      {"AgMatSte -3.4e38", [](AgcSettings& s) { s.AgMatrix = 1; s.AgMatSte = -3.4e38f; }},
      {"AgSepHIR -1e38", [](AgcSettings& s) { s.AgSepHIR = -1e38f; }},
      {"AgSepBIR -1e38", [](AgcSettings& s) { s.AgSepBIR = -1e38f; }},
      {"AgUp_B01 -1e38", [](AgcSettings& s) { s.AgUp_B[1] = -1e38f; }},
      {"AgSepHIR 0, AgUp_B01 3.4e38", [](AgcSettings& s) { s.AgSepHIR = 0.0f; s.AgUp_B[1] = 3.4e38f; }},
  };
  for (const Case& c : cases) {
    settings_ = AgcSettings{};
    settings_.AgSepBOn = 1;
    settings_.AHSepHOn = 1;
    c.apply(settings_);
    settings_ = held_agc(settings_);
    auto stage = make_stage();
    const std::vector<float> out = run(*stage, 8000.0, 4, true);
    const auto bad = std::find_if(out.begin(), out.end(), [](float x) { return !std::isfinite(x); });
    EXPECT_EQ(bad, out.end()) << c.name << ", sample " << (bad - out.begin());
    double sum = 0.0;
    for (float x : out) sum += static_cast<double>(x) * x;
    EXPECT_GT(std::sqrt(sum / static_cast<double>(out.size())), 10.0) << c.name;
  }
}

// With the pool empty the stage is skipped for the block: the pair buffer keeps
// the input and nothing is written through a null buffer.
TEST_F(AgcStageTest, NoScratchBufferSkipsTheBlock) {
  settings_.AgSepBOn = 1;
  auto stage = make_stage();
  pool_.reset();
  float* pairs = pool_.claim_ss("incoming");
  for (int i = 0; i < 2 * context_.block_length; ++i) pairs[i] = static_cast<float>(i % 100);
  std::vector<float*> held;
  while (float* b = pool_.claim_ss("filler")) held.push_back(b);
  float* original = pairs;
  std::uint8_t order = 0;
  StageIo io{block_.get(), 2, kPlanarStride, &pairs, &order, spectrum_.get(), nullptr};
  stage->configure({false, 1.0f, true});
  stage->process(context_, io);
  EXPECT_EQ(pairs, original);
  for (int i = 0; i < 2 * context_.block_length; ++i) ASSERT_EQ(pairs[i], static_cast<float>(i % 100));
  // One buffer free: the output can be claimed but the side chain cannot.
  pool_.release_ss(held.back());
  held.pop_back();
  stage->process(context_, io);
  EXPECT_EQ(pairs, original);
  EXPECT_EQ(pool_.in_use_count(), 31);
}

}  // namespace
}  // namespace orvalis
