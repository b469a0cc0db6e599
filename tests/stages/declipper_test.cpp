#include "stages/declipper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>
#include <numbers>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "records/declipper_settings.h"
#include "core/fft_plan_table.h"
#include "core/scratch_pool.h"
#include "support/test_support.h"
#include "core/window_masks.h"
#include "core/worker_pool.h"
#include "stages/declipper_wrapper.h"
#include "support/stage_test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {
constexpr int kOrder = 11;
constexpr int kBlock = 1 << kOrder;
constexpr float kRate = 48000.0f;

// Hands job 10 to the declipper, as the chain does.
class DeclipRunner final : public WorkerJobRunner {
 public:
  void run_job(std::int32_t job_code, std::int32_t slot_index) override {
    if (job_code == Declipper::kJobCode && declipper != nullptr) declipper->run_channel_job(slot_index);
  }
  Declipper* declipper = nullptr;
};

// One wrapper and declipper fed planar blocks taken through the block window,
// the way the engine's framer delivers them.
class DeclipBench {
 public:
  explicit DeclipBench(bool multicore) : context_(&masks_, &pool_) {
    test::set_block_geometry(context_, masks_, kOrder, 512, kRate);
    float* areas[Declipper::kChannels];
    void* ffts[Declipper::kChannels];
    for (int i = 0; i < Declipper::kChannels; ++i) {
      fft_work_[i] = fft_work_alloc(static_cast<std::size_t>(FftPlanTable::largest_work_size()));
      areas[i] = work_area_.get();
      ffts[i] = fft_work_[i];
    }
    declipper_ = make_aligned_object<Declipper>(areas, ffts, &settings, &workers_);
    wrapper_ = make_aligned_object<DeclipperWrapper>(work_area_.get(), fft_work_[0], declipper_.get());
    wrapper_->multicore = multicore ? 1 : 0;
    if (multicore) {
      runner_.declipper = declipper_.get();
      workers_.start(&runner_);
    }
  }
  ~DeclipBench() {
    workers_.stop();
    for (void* w : fft_work_) fft_work_free(w);
  }
  DeclipBench(const DeclipBench&) = delete;
  DeclipBench& operator=(const DeclipBench&) = delete;

  // Runs one block whose channel c starts at `start` of input[c]; returns the
  // unweighted output (block x 1/F) of every channel.
  std::vector<std::vector<float>> run_block(const std::vector<std::vector<float>>& input, int start) {
    const int channels = static_cast<int>(input.size());
    for (int c = 0; c < channels; ++c) {
      for (int j = 0; j < kBlock; ++j) block_[c * kPlanarStride + j] = input[c][start + j] * masks_.block_window[j];
    }
    pool_.reset();
    test::process_planar(*wrapper_, context_, block_.get(), channels);
    std::vector<std::vector<float>> out(channels, std::vector<float>(kBlock));
    for (int c = 0; c < channels; ++c) {
      for (int j = 0; j < kBlock; ++j) out[c][j] = block_[c * kPlanarStride + j] * masks_.inverse[j];
    }
    return out;
  }
  const float* block_channel(int c) const { return block_.get() + c * kPlanarStride; }
  int hop() const { return context_.hop; }
  float window(int j) const { return masks_.block_window[j]; }
  void set_window_switch(bool on) { wrapper_->window_switch = on ? 1 : 0; }
  Declipper& declipper() { return *declipper_; }

  DeclipperSettings settings;

 private:
  WindowMasks masks_;
  ScratchPool pool_;
  BlockContext context_;
  WorkerPool workers_;
  DeclipRunner runner_;
  AlignedArray<float> work_area_ = make_aligned_array<float>(kWorkAreaFloats);
  AlignedArray<float> block_ = make_aligned_array<float>(kPlanarStride * kMaxPlanarChannels);
  void* fft_work_[Declipper::kChannels] = {};
  AlignedObject<Declipper> declipper_;
  AlignedObject<DeclipperWrapper> wrapper_;
};

std::vector<float> sine(int length, double amplitude, double frequency_hz, double phase) {
  std::vector<float> s(length);
  for (int i = 0; i < length; ++i) {
    s[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency_hz * i / kRate + phase));
  }
  return s;
}

std::vector<float> clipped(std::vector<float> s, float level) {
  for (float& v : s) v = std::clamp(v, -level, level);
  return s;
}

class DeclipperTest : public test::WithFftPlans {};

// Programme-like signal: low-passed noise under a slowly moving envelope,
// scaled to the given peak.
std::vector<float> programme(int length, std::uint32_t seed, double peak) {
  test::TestNoise noise(seed);
  std::vector<float> s(length);
  double low = 0.0, band = 0.0;
  for (int i = 0; i < length; ++i) {
    low += 0.08 * (noise.next() - low);
    band += 0.3 * (low - band);
    const double envelope = 0.6 + 0.4 * std::sin(2.0 * std::numbers::pi * 3.0 * i / kRate + seed);
    s[i] = static_cast<float>(envelope * band);
  }
  float largest = 0.0f;
  for (float v : s) largest = std::max(largest, std::fabs(v));
  for (float& v : s) v = static_cast<float>(v / largest * peak);
  return s;
}

// Programmes without clipping leave the stage bit-identical: a quiet programme
// (below the level under which nothing counts as clipped) is not flagged at
// all, and a steady loud sine, whose rounded tops resemble a held level, is
// rejected by the acceptance test.
TEST_F(DeclipperTest, UnclippedProgrammePassesUnchanged) {
  const int length = kBlock + 10 * 1536;
  struct Case {
    const char* name;
    std::vector<std::vector<float>> input;
    bool expect_no_flags;
  };
  const Case cases[] = {
      {"quiet programme", {programme(length, 7u, 1500.0), programme(length, 99u, 1000.0)}, true},
      {"steady sine", {sine(length, 12000.0, 523.0, 0.7), sine(length, 7000.0, 1201.0, 0.1)}, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    DeclipBench bench(false);
    int flagged = 0;
    for (int start = 0; start + kBlock <= length; start += bench.hop()) {
      SCOPED_TRACE(start);
      std::vector<float> weighted(2 * kBlock);
      for (int c = 0; c < 2; ++c) {
        for (int j = 0; j < kBlock; ++j) weighted[c * kBlock + j] = tc.input[c][start + j] * bench.window(j);
      }
      bench.run_block(tc.input, start);
      for (int c = 0; c < 2; ++c) {
        const std::uint8_t* mask = bench.declipper().clip_mask(c);
        flagged += static_cast<int>(std::count(mask, mask + kBlock, 0));
        ASSERT_EQ(std::memcmp(bench.block_channel(c), weighted.data() + c * kBlock, sizeof(float) * kBlock), 0)
            << "channel " << c;
      }
    }
    if (tc.expect_no_flags) {
      EXPECT_EQ(flagged, 0);
    }
  }
}

struct ClipCase {
  double frequency_hz;
  double amplitude;
  float level;
  bool window_switch;  // work on the flatter window
};

class ClippedSineTest : public DeclipperTest, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(ClippedSineTest, FlatRunsAreFlaggedAndRestored) {
  const ClipCase cc = GetParam();
  DeclipBench bench(false);
  bench.set_window_switch(cc.window_switch);
  const int blocks = 12;
  const int length = kBlock + blocks * bench.hop();
  const std::vector<float> original = sine(length, cc.amplitude, cc.frequency_hz, 0.4);
  std::vector<std::vector<float>> input{clipped(original, cc.level)};
  double error_in = 0.0;
  double error_out = 0.0;
  for (int start = 0; start + kBlock <= length; start += bench.hop()) {
    std::vector<std::vector<float>> out = bench.run_block(input, start);
    if (start < 4 * bench.hop()) continue;  // let the long-term level settle
    SCOPED_TRACE(start);
    const std::uint8_t* mask = bench.declipper().clip_mask(0);
    int flat = 0, flat_flagged = 0, low_flagged = 0;
    for (int j = 64; j < kBlock - 64; ++j) {
      const float v = std::fabs(input[0][start + j]);
      if (v >= cc.level) {
        ++flat;
        flat_flagged += mask[j] == 0;
      }
      if (v < 0.5f * cc.level) low_flagged += mask[j] == 0;
    }
    ASSERT_GT(flat, 0);
    EXPECT_GT(flat_flagged, flat * 9 / 10);
    EXPECT_EQ(low_flagged, 0);
    for (int j = kBlock / 4; j < 3 * kBlock / 4; ++j) {
      const double o = original[start + j];
      error_in += (input[0][start + j] - o) * (input[0][start + j] - o);
      error_out += (out[0][j] - o) * (out[0][j] - o);
    }
  }
  EXPECT_LT(error_out, error_in / 4.0) << "in " << error_in << " out " << error_out;
}

INSTANTIATE_TEST_SUITE_P(Sines, ClippedSineTest,
                         ::testing::Values(ClipCase{200.0, 20000.0, 13000.0f, false},
                                           ClipCase{441.0, 16000.0, 12000.0f, false},
                                           ClipCase{97.0, 24000.0, 18000.0f, false},
                                           ClipCase{200.0, 20000.0, 13000.0f, true}));

// With the flatter window, a block the stage leaves alone comes back through
// the C/F and F/C re-weighting equal to its input up to rounding.
TEST_F(DeclipperTest, WindowSwitchRoundTripKeepsUnclippedBlock) {
  DeclipBench bench(false);
  bench.set_window_switch(true);
  const int length = kBlock + 4 * 1536;
  std::vector<std::vector<float>> input{programme(length, 3u, 1800.0)};
  for (int start = 0; start + kBlock <= length; start += bench.hop()) {
    SCOPED_TRACE(start);
    bench.run_block(input, start);
    const std::uint8_t* mask = bench.declipper().clip_mask(0);
    EXPECT_EQ(std::count(mask, mask + kBlock, 0), 0);
    for (int j = 0; j < kBlock; ++j) {
      const float expected = input[0][start + j] * bench.window(j);
      ASSERT_NEAR(bench.block_channel(0)[j], expected, 1e-5f * 1800.0f + 1e-5f * std::fabs(expected)) << j;
    }
  }
}

// A channel with nothing marked in a block is not reconstructed at all: it
// leaves bit for bit as it came, next to a clipped channel that is restored,
// single- and multi-core alike, and its output meter shows its own peak.
TEST_F(DeclipperTest, UnmarkedChannelBesideClippedOneLeavesUnchanged) {
  DeclipBench single(false);
  DeclipBench multi(true);
  const int length = kBlock + 6 * single.hop();
  const std::vector<std::vector<float>> input{clipped(sine(length, 20000.0, 200.0, 0.4), 13000.0f),
                                              programme(length, 5u, 1500.0)};
  int restored_blocks = 0;
  for (int start = 0; start + kBlock <= length; start += single.hop()) {
    SCOPED_TRACE(start);
    single.run_block(input, start);
    multi.run_block(input, start);
    const std::uint8_t* quiet_mask = single.declipper().clip_mask(1);
    ASSERT_EQ(std::count(quiet_mask, quiet_mask + kBlock, 0), 0);
    float quiet_peak = 0.0f;
    for (int j = 0; j < kBlock; ++j) {
      const float weighted = input[1][start + j] * single.window(j);
      ASSERT_EQ(single.block_channel(1)[j], weighted) << j;
      quiet_peak = std::max(quiet_peak, weighted);
    }
    EXPECT_LE(single.declipper().channel(1).output_peak, quiet_peak);
    EXPECT_GT(single.declipper().channel(1).output_peak, 0.5f * quiet_peak);
    restored_blocks += single.declipper().accepted[0];
    for (int c = 0; c < 2; ++c) {
      EXPECT_EQ(std::memcmp(single.block_channel(c), multi.block_channel(c), sizeof(float) * kBlock), 0)
          << "channel " << c;
    }
  }
  EXPECT_GT(restored_blocks, 0);  // the clipped channel beside it was really reconstructed
}

TEST_F(DeclipperTest, MultiCoreMatchesSingleCoreBitForBit) {
  DeclipBench single(false);
  DeclipBench multi(true);
  const int channels = 5;
  const int length = kBlock + 6 * single.hop();
  std::vector<std::vector<float>> input;
  for (int c = 0; c < channels; ++c) {
    input.push_back(clipped(sine(length, 15000.0 + 2000.0 * c, 150.0 + 113.0 * c, 0.5 * c), 11000.0f));
  }
  for (int start = 0; start + kBlock <= length; start += single.hop()) {
    SCOPED_TRACE(start);
    const std::vector<std::vector<float>> a = single.run_block(input, start);
    const std::vector<std::vector<float>> b = multi.run_block(input, start);
    for (int c = 0; c < channels; ++c) {
      EXPECT_EQ(std::memcmp(single.block_channel(c), multi.block_channel(c), sizeof(float) * kBlock), 0)
          << "channel " << c;
      EXPECT_EQ(std::memcmp(single.declipper().clip_mask(c), multi.declipper().clip_mask(c), kBlock), 0);
    }
  }
  int marked = 0;
  for (int c = 0; c < channels; ++c) {
    const std::uint8_t* mask = single.declipper().clip_mask(c);
    marked += static_cast<int>(std::count(mask, mask + kBlock, 0));
  }
  EXPECT_GT(marked, 0);  // the comparison covers real reconstruction work
}

// The quality reaches the stage as stored, unclamped. Whatever its value, the
// iteration count never falls as the quality rises: far past what a control
// offers, up to the float limit and infinity, it is the count of a quality
// just past what any precision needs, and a NaN counts as the lowest quality.
// Both ends of the reduction precision, since the count divides by its log.
TEST_F(DeclipperTest, IterationCountNeverFallsAsTheQualityRisesUpToTheFloatLimits) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  constexpr float kLargest = std::numeric_limits<float>::max();
  const float qualities[] = {-kInfinity, -kLargest, -1e38f, -1e9f, -40.0f, 0.0f,   25.0f,    40.0f,
                             1e4f,       1e9f,      1e30f,  1e38f, kLargest, kInfinity};
  constexpr std::size_t kLargestOffered = 7;  // 40
  constexpr std::size_t kPastAnyNeed = 8;     // 1e4
  const std::vector<std::vector<float>> input{clipped(sine(kBlock, 20000.0, 200.0, 0.4), 13000.0f)};
  for (const float precision : {0.87f, 0.99f}) {
    SCOPED_TRACE(testing::Message() << "precision " << precision);
    DeclipBench bench(false);
    bench.settings.DcStepRd = precision;
    const auto count_at = [&](float quality) {
      bench.settings.DcQual = quality;
      const std::vector<std::vector<float>> out = bench.run_block(input, 0);
      for (int j = 0; j < kBlock; ++j) EXPECT_TRUE(std::isfinite(out[0][j])) << "quality " << quality << ", " << j;
      return bench.declipper().iteration_count;
    };
    std::vector<std::int32_t> counts;
    for (const float quality : qualities) counts.push_back(count_at(quality));
    for (std::size_t i = 1; i < counts.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "quality " << qualities[i - 1] << " to " << qualities[i]);
      EXPECT_LE(counts[i - 1], counts[i]);
    }
    EXPECT_LT(counts[kLargestOffered], counts[kPastAnyNeed]);
    for (std::size_t i = kPastAnyNeed; i < counts.size(); ++i) {
      EXPECT_EQ(counts[i], counts[kPastAnyNeed]) << "quality " << qualities[i];
    }
    EXPECT_EQ(count_at(std::numeric_limits<float>::quiet_NaN()), counts.front());
  }
}

// Every float setting of the section at `value`, every switch on, the
// deciding clip level from both histograms.
void every_float_with_switches_on(DeclipperSettings& s, float value) {
  for (float* f : {&s.DcMaxPk, &s.DcQual, &s.DcStepRd, &s.DcMaxDis, &s.DcMarDef, &s.DcMarLik, &s.DcMarMay,
                   &s.DcNotBel, &s.DcStrMar, &s.DcShoMar, &s.DcIncStr, &s.DcIncTxt, &s.DcLMIgnL, &s.DcLMIgnS,
                   &s.DcTilDef, &s.DcTilMov, &s.DcTilMin, &s.DcTilMax, &s.DcIfMar, &s.DcVeiNDw, &s.DcVeiSDw,
                   &s.DcVeiS2N, &s.DcVeiMar, &s.DcMp3Mar}) {
    *f = value;
  }
  for (std::uint8_t* on : {&s.DcAnalog, &s.DcChkTil, &s.DcShoMOn, &s.DcForHi, &s.DcTiltOn, &s.DcChkSym, &s.DcDynLik,
                           &s.DcDynMay, &s.DcMp3}) {
    *on = 1;
  }
  s.DcIfType = 4;
}

// The tilt, the shares of samples ignored and the long-term margin reach the
// detection as stored. At the float limits they turn the tilted signal into
// NaN, the tilt search's range into infinity and the clip levels beyond the
// int range; every histogram bin, step count and level must still come out
// within its range, and the block with them, also where the largest restored
// peak is negative. So must it with every float of
// the section far out at once (a negative precision with the resemblance test
// off swung the reconstruction's threshold to infinities).
TEST_F(DeclipperTest, SettingsAtTheFloatLimitsKeepTheBlockFinite) {
  constexpr float kLargest = std::numeric_limits<float>::max();
  struct Case {
    const char* name;
    void (*apply)(DeclipperSettings&);
  };
  const Case cases[] = {
      {"default tilt at the float limit, moving 10 a block",
       [](DeclipperSettings& s) {
         s.DcTilDef = kLargest;
         s.DcTilMov = 10.0f;
       }},
      {"default tilt at minus the float limit, tilt search off",
       [](DeclipperSettings& s) {
         s.DcTilDef = -kLargest;
         s.DcTiltOn = 0;
       }},
      {"tilt range across both float limits",
       [](DeclipperSettings& s) {
         s.DcTilMin = -kLargest;
         s.DcTilMax = kLargest;
       }},
      {"shares ignored at the float limit", [](DeclipperSettings& s) { s.DcLMIgnL = s.DcLMIgnS = kLargest; }},
      {"shares ignored at minus the float limit", [](DeclipperSettings& s) { s.DcLMIgnL = s.DcLMIgnS = -kLargest; }},
      {"long-term margin at the float limit",
       [](DeclipperSettings& s) {
         s.DcIfType = 4;
         s.DcIfMar = kLargest;
       }},
      {"long-term margin at minus the float limit",
       [](DeclipperSettings& s) {
         s.DcIfType = 4;
         s.DcIfMar = -kLargest;
       }},
      // A negative largest restored peak swapped the bounds of the restored
      // samples; with the resemblance test off the result was kept.
      {"largest restored peak, resemblance test and possibly-clipped level at -1e30",
       [](DeclipperSettings& s) { s.DcMaxPk = s.DcIncStr = s.DcMarMay = -1e30f; }},
      {"largest restored peak at minus the float limit, resemblance test off",
       [](DeclipperSettings& s) {
         s.DcMaxPk = -kLargest;
         s.DcIncStr = -1.0f;
         s.DcMarMay = -kLargest;
       }},
      {"every float at -1e9, every switch on", [](DeclipperSettings& s) { every_float_with_switches_on(s, -1e9f); }},
      {"every float at minus the float limit, every switch on",
       [](DeclipperSettings& s) { every_float_with_switches_on(s, -kLargest); }},
      {"every float at the float limit, every switch on",
       [](DeclipperSettings& s) { every_float_with_switches_on(s, kLargest); }},
  };
  const std::vector<std::vector<float>> input{clipped(sine(4 * kBlock, 20000.0, 200.0, 0.4), 13000.0f),
                                              clipped(sine(4 * kBlock, 18000.0, 330.0, 1.1), 12000.0f)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeclipBench bench(false);
    c.apply(bench.settings);
    for (int start = 0; start + kBlock <= 4 * kBlock; start += bench.hop()) {
      const std::vector<std::vector<float>> out = bench.run_block(input, start);
      for (const std::vector<float>& channel : out) {
        for (int j = 0; j < kBlock; ++j) ASSERT_TRUE(std::isfinite(channel[j])) << "block at " << start << ", " << j;
      }
    }
  }
}

// A setting stored beyond its slider acts as at the slider's end, down to the
// block's bytes: the largest restored peak below 1 as 1, and the shares of
// loudest samples ignored below 0 as 0. Far above the top, a share ignores
// every sample as 100 % does: converted plainly, a count beyond the int range
// came out below 0, and a share of 1e18 then ignored nothing. The resemblance
// test is off, so that whatever the reconstruction makes reaches the block.
TEST_F(DeclipperTest, SettingsBeyondTheirSlidersActAsAtTheirEnds) {
  constexpr float kLargest = std::numeric_limits<float>::max();
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float DeclipperSettings::*field;
    float end;
    std::vector<float> beyond;
  };
  const Case cases[] = {
      {"largest restored peak below 1", &DeclipperSettings::DcMaxPk, 1.0f,
       {0.5f, 0.0f, -1.0f, -1e30f, -kLargest, -kInfinity}},
      {"short-term share ignored below 0", &DeclipperSettings::DcLMIgnS, 0.0f, {-0.5f, -1e18f, -kLargest, -kInfinity}},
      {"short-term share ignored beyond every sample", &DeclipperSettings::DcLMIgnS, 100.0f,
       {1e4f, 1e9f, 1e18f, 1e30f, kLargest, kInfinity}},
      {"long-term share ignored below 0", &DeclipperSettings::DcLMIgnL, 0.0f, {-0.5f, -1e18f, -kLargest, -kInfinity}},
      {"long-term share ignored beyond every sample", &DeclipperSettings::DcLMIgnL, 100.0f,
       {1e4f, 1e9f, 1e18f, 1e30f, kLargest, kInfinity}},
  };
  const std::vector<std::vector<float>> input{clipped(sine(4 * kBlock, 20000.0, 200.0, 0.4), 13000.0f),
                                              clipped(sine(4 * kBlock, 18000.0, 330.0, 1.1), 12000.0f)};
  // Every block's output of both channels in turn, and how many samples were
  // marked as clipped.
  const auto run_at = [&](float DeclipperSettings::*field, float value, int* marked) {
    DeclipBench bench(false);
    bench.settings.DcIncStr = -1.0f;
    bench.settings.*field = value;
    std::vector<float> blocks;
    *marked = 0;
    for (int start = 0; start + kBlock <= 4 * kBlock; start += bench.hop()) {
      for (const std::vector<float>& channel : bench.run_block(input, start)) {
        blocks.insert(blocks.end(), channel.begin(), channel.end());
      }
      for (int c = 0; c < 2; ++c) {
        const std::uint8_t* mask = bench.declipper().clip_mask(c);
        *marked += static_cast<int>(std::count(mask, mask + kBlock, 0));
      }
    }
    return blocks;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    int marked = 0;
    const std::vector<float> at_end = run_at(k.field, k.end, &marked);
    ASSERT_TRUE(std::all_of(at_end.begin(), at_end.end(), [](float y) { return std::isfinite(y); }));
    ASSERT_GT(marked, 0) << "the comparison covers real reconstruction work";
    for (const float value : k.beyond) {
      int marked_beyond = 0;
      const std::vector<float> beyond = run_at(k.field, value, &marked_beyond);
      EXPECT_EQ(marked_beyond, marked) << "at " << value;
      const auto differs = std::mismatch(beyond.begin(), beyond.end(), at_end.begin(),
                                         [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; });
      EXPECT_TRUE(differs.first == beyond.end()) << "at " << value << ": output " << (differs.first - beyond.begin())
                                                 << " is " << *differs.first << ", at the end " << *differs.second;
    }
  }
}

}  // namespace
}  // namespace orvalis
