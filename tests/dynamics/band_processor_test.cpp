// The band processor's per-block set-up (static curves, make-up gain), channel
// linking, level detector and side-chain weights.
#include "dynamics/band_processor.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/worker_pool.h"
#include "dynamics/band_test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

class BandProcessorTest : public test::BandFixture {};

TEST_F(BandProcessorTest, StaticCurvesHoldTheirKnownValues) {
  struct Entry {
    int index;
    float plain;  // < 0: not checked (both)
    float knee;
  };
  struct Case {
    const char* name;
    float knee_db;
    float ratio;
    std::vector<Entry> entries;
  };
  const Case cases[] = {
      {"knee 10 dB, ratio 3", 10.0f, 3.0f,
       {{0, 0.0f, 1.0f}, {1, 0.039373f, -1.0f}, {64, 0.629961f, 0.697077f}, {127, -1.0f, 0.466467f},
        {128, 1.0f, 0.464159f}, {129, 1.005202f, 0.461757f}}},
      {"knee 0 dB, ratio 6", 0.0f, 6.0f, {{0, -1.0f, 1.0f}, {64, -1.0f, 1.0f}, {128, -1.0f, 1.0f}, {129, -1.0f, 0.993536f}}},
      // A negative knee from a settings file counts as 0 dB.
      {"knee -5 dB, ratio 6", -5.0f, 6.0f, {{64, -1.0f, 1.0f}, {128, -1.0f, 1.0f}, {129, -1.0f, 0.993536f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BandSettings s = band_construction_defaults(kBandKindMb3);
    s.knee = c.knee_db;
    s.ratio = c.ratio;
    auto p = make(&s);
    prepare(*p);
    for (const Entry& e : c.entries) {
      SCOPED_TRACE(e.index);
      if (e.plain >= 0.0f) {
        EXPECT_NEAR(p->static_curve_plain[e.index], e.plain, 2e-6f);
      }
      if (e.knee >= 0.0f) {
        EXPECT_NEAR(p->static_curve_knee[e.index], e.knee, 2e-6f);
      }
    }
    p->prepare_gain(false);
    EXPECT_LE(p->arguments.knee_low, p->arguments.knee_high);
    done(*p);
  }
}

// The tables are rebuilt when the effective threshold changes, also through the
// threshold multiplier alone.
TEST_F(BandProcessorTest, ThresholdMultiplierAndDetectionTypeMoveTheEffectiveThreshold) {
  BandSettings s = band_construction_defaults(kBandKindPostAgc);  // threshold 1.5, "RMS" (key 1)
  auto p = make(&s);
  p->configure({35000.0f});
  prepare(*p);
  p->prepare_gain(false);
  EXPECT_FLOAT_EQ(p->curve_threshold, 1.5f * 35000.0f * 1.3f);
  EXPECT_FLOAT_EQ(p->arguments.threshold_level, 1.5f * 35000.0f * 1.3f);
  done(*p);
  s.detection_type = 4;
  prepare(*p);
  p->prepare_gain(false);
  EXPECT_FLOAT_EQ(p->arguments.threshold_level, 1.5f * 35000.0f);
  done(*p);
}

TEST_F(BandProcessorTest, MakeupGainFollowsRatioDensityAndFeedback) {
  struct Case {
    float ratio, density, feedback, expected;
  };
  for (const Case& c : {Case{3.0f, 2.0f, 0.0f, 0.793701f}, Case{6.0f, 0.5f, 1.0f, 1.464086f},
                        Case{12.0f, 1.0f, 1.0f, 1.0f}, Case{1.5f, 1.0f, 0.3f, 1.0f}}) {
    SCOPED_TRACE(::testing::Message() << c.ratio << " " << c.density << " " << c.feedback);
    BandSettings s = band_construction_defaults(kBandKindSingleband2);
    s.ratio = c.ratio;
    s.density = c.density;
    s.feedback = c.feedback;
    auto p = make(&s);
    prepare(*p);
    EXPECT_NEAR(p->makeup_gain, c.expected, 2e-6f);
    done(*p);
  }
}

TEST_F(BandProcessorTest, LinkingFollowsTheDetectionTypeAndSeparation) {
  struct Case {
    const char* name;
    std::int32_t detection_type;
    float separation;
    std::vector<float> levels;
    std::vector<float> expected;
    float tolerance;
  };
  const Case cases[] = {
      {"peak, two", 0, 0.5f, {1000, 3000}, {2000, 3000}, 0.01f},
      {"rms, two", 4, 0.5f, {1000, 3000}, {1618.03f, 2618.03f}, 0.05f},
      {"peak, three", 0, 0.5f, {1000, 3000, 500}, {2000, 3000, 1750}, 0.01f},
      {"rms, three", 1, 0.5f, {1000, 3000, 500}, {1424.2f, 2424.2f, 1174.2f}, 0.1f},
      {"separated", 0, 1.0f, {1000, 3000}, {1000, 3000}, 0.0f},
      {"one channel", 0, 0.0f, {1000}, {1000}, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BandSettings s = band_construction_defaults(kBandKindSingleband2);
    s.detection_type = c.detection_type;
    s.channel_separation = c.separation;
    auto p = make(&s);
    const int channels = static_cast<int>(c.levels.size());
    prepare(*p, channels);
    for (int ch = 0; ch < channels; ++ch) {
      for (int j = 0; j < 4096; ++j) {
        p->smooth_peak[ch * BandProcessor::kRow + j] = c.levels[ch];
        p->raw_peak[ch * BandProcessor::kRow + j] = c.levels[ch];
      }
    }
    p->link_channels();
    for (int ch = 0; ch < channels; ++ch) {
      EXPECT_NEAR(p->smooth_peak[ch * BandProcessor::kRow + 100], c.expected[ch], c.tolerance) << ch;
      EXPECT_NEAR(p->raw_peak[ch * BandProcessor::kRow + 4095], c.expected[ch], c.tolerance) << ch;
    }
    done(*p);
  }
}

// The sliding RMS of a constant: the half-width at 10 ms and 44.1 kHz is 220
// samples; the lead-in divides h + i + 1 squares by h + i, the body 2h - 1 by 2h.
// Both RMS types give the same buffers.
TEST_F(BandProcessorTest, RmsWindowOfAConstant) {
  geometry(12, 0, 44100.0f);
  for (std::int32_t type : {1, 4}) {
    SCOPED_TRACE(type);
    BandSettings s = band_construction_defaults(kBandKindSingleband2);
    s.detection_type = type;
    auto p = make(&s);
    for (int j = 0; j < 4096; ++j) channel(0)[j] = 1000.0f;
    prepare(*p, 1);
    p->detect_level(0);
    EXPECT_NEAR(p->smooth_peak[0], 1000.0 * std::sqrt(221.0 / 220.0), 0.01);
    EXPECT_NEAR(p->smooth_peak[2000], 1000.0 * std::sqrt(439.0 / 440.0), 0.01);
    EXPECT_NEAR(p->raw_peak[2000], 1000.0 * std::sqrt(439.0 / 440.0), 0.01);
    EXPECT_NEAR(p->smooth_peak[4095], 1000.0 * std::sqrt(220.0 / 221.0), 0.01);
    done(*p);
  }
}

TEST_F(BandProcessorTest, SilenceGivesZeroLevelsInEveryMode) {
  struct Case {
    std::int32_t kind, detection_type;
  };
  for (const Case c : {Case{kBandKindSingleband2, 0}, Case{kBandKindSingleband2, 4}, Case{kBandKindNaturalDynamics, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.kind << " " << c.detection_type);
    BandSettings s = band_construction_defaults(c.kind);
    s.detection_type = c.detection_type;
    auto p = make(&s);
    for (int j = 0; j < 4096; ++j) channel(0)[j] = 0.0f;
    prepare(*p, 1);
    p->detect_level(0);
    const int count = c.kind == kBandKindNaturalDynamics ? 512 : 4096;
    for (int j = 0; j < count; ++j) ASSERT_EQ(p->smooth_peak[j], 0.0f) << j;
    done(*p);
  }
}

// Without smoothing and bass slow-down the envelope is the group maximum, but
// for the last 25 groups, where the backward pass is still raising its
// coefficient; between group starts it is interpolated.
TEST_F(BandProcessorTest, UnsmoothedPeakEnvelopeIsTheGroupMaximum) {
  geometry(12, 0, 44100.0f);
  BandSettings s = band_construction_defaults(kBandKindSingleband2);
  s.peak_smoothing = 0.0f;
  s.smoothing_bass_power = 0;
  auto p = make(&s);
  test::TestNoise noise(5);
  std::vector<float> group_max(512, 0.0f), group_sum(512, 0.0f), group_abs_sum(512, 0.0f);
  for (int j = 0; j < 4096; ++j) {
    const float v = 3000.0f * noise.next();
    channel(0)[j] = v;
    group_max[j / 8] = std::max(group_max[j / 8], std::fabs(v));
    group_sum[j / 8] += v;
    group_abs_sum[j / 8] += std::fabs(v);
  }
  prepare(*p, 1);
  p->detect_level(0);
  // The group sums the bass slow-down reads, added in sample order.
  for (int b = 0; b < 512; ++b) {
    ASSERT_EQ(p->group_sum[b], group_sum[b]) << b;
    ASSERT_EQ(p->group_abs_sum[b], group_abs_sum[b]) << b;
    ASSERT_EQ(p->group_peak[b], group_max[b]) << b;
  }
  for (int b = 0; b < 512 - 25; ++b) {
    ASSERT_EQ(p->smooth_peak[8 * b], group_max[b]) << b;
    ASSERT_NEAR(p->smooth_peak[8 * b + 4], 0.5f * (group_max[b] + group_max[b + 1]), 0.01f) << b;
  }
  for (int j = 0; j < 4096; ++j) ASSERT_EQ(p->raw_peak[j], std::fabs(channel(0)[j]));
  done(*p);
}

// On bass the peak envelope's release slows down, the more the higher the
// power: a 40 Hz tone's groups share their sign, so its envelope holds nearer
// the peaks than without the slow-down (power 0), and nearer with every power.
// The slow-down follows the magnitude of the signed sums: the inverted tone
// gives the same envelope (but for the sums' start value of 1).
TEST_F(BandProcessorTest, BassSlowsThePeakReleaseDown) {
  geometry(12, 0, 44100.0f);
  auto envelope = [&](int power, double sign) {
    BandSettings s = band_construction_defaults(kBandKindSingleband2);
    s.detection_type = 0;
    s.smoothing_bass_power = power;
    auto p = make(&s);
    for (int j = 0; j < 4096; ++j) {
      channel(0)[j] = static_cast<float>(sign * 8000.0 * std::sin(2.0 * 3.14159265358979 * 40.0 * j / 44100.0));
    }
    prepare(*p, 1);
    p->detect_level(0);
    std::vector<float> out(p->smooth_peak, p->smooth_peak + 4096);
    done(*p);
    return out;
  };
  auto held_share = [](const std::vector<float>& e) {
    double sum = 0.0;
    for (int b = 0; b < 512 - 25; ++b) sum += e[8 * b] / 8000.0;
    return sum / (512 - 25);
  };
  double share[4];
  const int powers[4] = {0, 1, 3, 5};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(powers[k]);
    const std::vector<float> upright = envelope(powers[k], 1.0);
    share[k] = held_share(upright);
    const std::vector<float> inverted = envelope(powers[k], -1.0);
    for (int j = 0; j < 4096; ++j) ASSERT_NEAR(inverted[j], upright[j], 0.5f) << j;
  }
  EXPECT_LT(share[0], 0.95);
  EXPECT_GT(share[1], share[0] + 0.05);
  EXPECT_GT(share[2], share[1]);
  EXPECT_GT(share[3], share[2]);
  EXPECT_LE(share[3], 1.0);
}

// The overlapping, windowed blocks of a constant are joined back into the
// constant: the head of a block plus the saved tail of the one before.
TEST_F(BandProcessorTest, DetectorJoinsOverlappingBlocks) {
  BandSettings s = band_construction_defaults(kBandKindSingleband2);
  s.drive = 2.0f;
  auto p = make(&s);
  const int n = context_.block_length;
  for (int block = 0; block < 2; ++block) {
    for (int j = 0; j < n; ++j) channel(0)[j] = 1000.0f * masks_.block_window[j];
    prepare(*p, 1);
    p->detect_level(0);
    done(*p);
  }
  const float* d = p->detector_input.get();
  for (int j = 0; j < n - context_.overlap; ++j) ASSERT_NEAR(d[j], 2000.0f, 0.5f) << j;
}

// Whole pages of `bytes` bytes from `start` that the process has touched.
int resident_pages_within(const void* start, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(start) + page - 1) / page * page;
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(start) + bytes) / page * page;
  if (end <= first) return 0;
  std::vector<unsigned char> resident((end - first) / page);
  if (mincore(reinterpret_cast<void*>(first), end - first, resident.data()) != 0) return -1;
  return static_cast<int>(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
}

// The constructor's reset leaves the fresh carried state as allocated (a band
// that never runs costs no memory), and a reset after use clears it again.
TEST_F(BandProcessorTest, ResetClearsTheCarriedStateAfterUseButNotAtConstruction) {
  BandSettings s = band_construction_defaults(kBandKindSingleband2);
  auto p = make(&s);
  const std::size_t tail_floats = std::size_t{BandProcessor::kChannels} * BandProcessor::kTailRow;
  const std::size_t group_floats = std::size_t{BandProcessor::kChannels} * BandProcessor::kGroupRow;
  const std::size_t histogram_values = std::size_t{BandProcessor::kChannels} * BandProcessor::kLevelHistogramBins;
#if !defined(__SANITIZE_ADDRESS__)
  // A block allocated next and never written shows whether the machine keeps
  // untouched memory untouched: where it folds pages into huge pages on its
  // own, residency says nothing about what the constructor wrote.
  const AlignedArray<float> control = make_aligned_array<float>(tail_floats);
  if (resident_pages_within(control.get(), tail_floats * sizeof(float)) == 0) {
    EXPECT_EQ(resident_pages_within(p->overlap_tail.get(), tail_floats * sizeof(float)), 0);
  } else {
    std::printf("untouched memory shows resident here: the constructor's residency is not checked\n");
  }
#endif
  float* carried[] = {p->overlap_tail.get(), p->nd_block_peak.get(), p->nd_previous_block_peak.get(),
                      p->nd_punch.get(), p->nd_punch_hold.get()};
  const std::size_t lengths[] = {tail_floats, group_floats, group_floats, group_floats, group_floats};
  for (int block = 0; block < 3; ++block) {
    for (int j = 0; j < context_.block_length; ++j) channel(0)[j] = 9000.0f * masks_.block_window[j];
    prepare(*p, 1);
    p->detect_level(0);
    done(*p);
  }
  // What detection did not write is written here, so that every buffer holds values.
  for (int i = 0; i < 5; ++i) std::fill(carried[i], carried[i] + lengths[i], 3.0f);
  std::fill(p->nd_level_histogram.get(), p->nd_level_histogram.get() + histogram_values, 7);

  p->reset();
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(std::all_of(carried[i], carried[i] + lengths[i], [](float v) { return v == 0.0f; })) << i;
  }
  EXPECT_TRUE(std::all_of(p->nd_level_histogram.get(), p->nd_level_histogram.get() + histogram_values,
                          [](std::int32_t v) { return v == 0; }));
}

TEST_F(BandProcessorTest, SidechainWeightsFollowTheSwitchesAndTheCurveRevision) {
  BandSettings s = band_construction_defaults(kBandKindSingleband2);
  s.bs1770_bass = 1;
  auto p = make(&s);
  prepare(*p);
  const float expected[] = {0.02f, 0.075f, 0.251f, 0.430f, 0.561f, 0.667f};
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(p->sidechain_weights[j], expected[j], 0.001f) << j;
  EXPECT_FLOAT_EQ(p->sidechain_weights[200], 1.0f);  // 2.15 kHz: no table
  done(*p);

  s.bs1770_bass = 0;
  s.bs1770_head = 1;
  prepare(*p);
  EXPECT_NEAR(p->sidechain_weights[1024], 1.57f, 1e-6f);  // 11 kHz
  EXPECT_FLOAT_EQ(p->sidechain_weights[3], 1.0f);
  done(*p);

  // A flat 0 dB user curve weighs nothing; a raised curve weighs by its level.
  s.bs1770_head = 0;
  s.peq_on = 1;
  prepare(*p);
  for (int j = 0; j <= 2048; j += 97) EXPECT_NEAR(p->sidechain_weights[j], 1.0f, 1e-6f) << j;
  done(*p);
  for (float& v : s.peq_curve.points) v = 6.0f;
  prepare(*p);
  EXPECT_NEAR(p->sidechain_weights[500], 1.0f, 1e-6f) << "values changed without a new revision";
  done(*p);
  s.peq_curve.revision += 1;
  prepare(*p);
  EXPECT_NEAR(p->sidechain_weights[500], std::pow(10.0f, 0.3f), 1e-4f);
  done(*p);
}

// With the weighting on, the detector measures the filtered band: a 40 Hz tone
// weighed by the bass table measures about 0.53 of itself.
TEST_F(BandProcessorTest, SidechainWeightingFiltersTheDetectedSignal) {
  geometry(12, 0, 44100.0f);
  BandSettings s = band_construction_defaults(kBandKindSingleband2);
  s.detection_type = 4;
  auto p = make(&s);
  const double bin_hz = 44100.0 / 4096.0;
  for (int j = 0; j < 4096; ++j) channel(0)[j] = static_cast<float>(10000.0 * std::sin(2.0 * 3.14159265358979 * 4 * j / 4096.0));
  prepare(*p, 1);
  p->detect_level(0);
  const float plain = p->smooth_peak[2048];
  done(*p);
  s.bs1770_bass = 1;
  prepare(*p, 1);
  p->detect_level(0);
  const float weighted = p->smooth_peak[2048];
  done(*p);
  const double f = 4 * bin_hz;  // 43 Hz
  const double table = 0.53 + (0.631 - 0.53) * (f - 40.0) / 10.0;
  EXPECT_NEAR(weighted / plain, table, 0.01);
}

}  // namespace
}  // namespace orvalis

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// Four tracks detected in one call give each track's levels, bytes for bytes,
// and the same carried overlap tail: four RMS detectors over one window side
// by side, and the mixes that run track by track (peak next to RMS, windows of
// different lengths).
TEST_F(BandProcessorTest, FourTracksDetectLikeOneTrackAtATime) {
  const test::StereoSignal input = test::bursts(20000, 12000.0, 500.0, 2100);
  const int n = context_.block_length;
  struct Case {
    int types[2];
    float window_ms[2];
  };
  const Case cases[] = {{{4, 1}, {10.0f, 10.0f}}, {{0, 4}, {10.0f, 10.0f}}, {{1, 4}, {10.0f, 3.0f}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.types[0] << " " << k.types[1] << " " << k.window_ms[1]);
    BandSettings settings[2];
    for (int b = 0; b < 2; ++b) {
      settings[b] = band_construction_defaults(kBandKindMb3);
      settings[b].detection_type = k.types[b];
      settings[b].rms_block_size = k.window_ms[b];
      settings[b].drive = b == 0 ? 1.0f : 1.7f;
    }
    AlignedObject<BandProcessor> alone[2] = {make(&settings[0]), make(&settings[1])};
    AlignedObject<BandProcessor> lanes[2] = {make(&settings[0]), make(&settings[1])};
    auto rows = make_aligned_array<float>(4 * 2 * static_cast<std::size_t>(kPlanarStride));
    for (std::size_t start = 0; start + n <= input[0].size(); start += context_.hop) {
      pool_.reset();
      BandProcessor* all[4] = {alone[0].get(), alone[1].get(), lanes[0].get(), lanes[1].get()};
      for (int b = 0; b < 4; ++b) {
        for (int c = 0; c < 2; ++c) {
          float* row = rows.get() + (2 * static_cast<std::size_t>(b) + c) * kPlanarStride;
          std::copy(input[c].begin() + start, input[c].begin() + start + n, row);
        }
        ASSERT_TRUE(all[b]->prepare_block(context_, rows.get() + 2 * static_cast<std::size_t>(b) * kPlanarStride, 2));
      }
      for (int b = 0; b < 2; ++b) {
        alone[b]->detect_level(0);
        alone[b]->detect_level(1);
      }
      BandProcessor* group[4] = {lanes[0].get(), lanes[1].get(), lanes[0].get(), lanes[1].get()};
      const int channels[4] = {0, 0, 1, 1};
      BandProcessor::detect_level_lanes(group, channels);
      for (int b = 0; b < 2; ++b) {
        for (int c = 0; c < 2; ++c) {
          const std::size_t at = static_cast<std::size_t>(c) * BandProcessor::kRow;
          ASSERT_TRUE(std::equal(alone[b]->raw_peak + at, alone[b]->raw_peak + at + n, lanes[b]->raw_peak + at));
          ASSERT_TRUE(std::equal(alone[b]->smooth_peak + at, alone[b]->smooth_peak + at + n, lanes[b]->smooth_peak + at));
          const float* tail_a = alone[b]->row(alone[b]->overlap_tail, c, BandProcessor::kTailRow);
          const float* tail_b = lanes[b]->row(lanes[b]->overlap_tail, c, BandProcessor::kTailRow);
          ASSERT_TRUE(std::equal(tail_a, tail_a + context_.overlap, tail_b));
        }
      }
      for (BandProcessor* p : all) p->release_block(pool_);
    }
  }
}


// The stand-alone stage with its channels on the workers of a pool, each
// detector on its own FFT work buffer: block after block, two and three
// channels, with and without the side-chain weighting (whose transforms use
// those buffers), every channel comes out as on one thread, and the
// channel-order byte is left alone as there.
TEST_F(BandProcessorTest, ChannelsOnWorkersGiveTheBytesOfOneThread) {
  constexpr std::int32_t kJob = 7;
  struct Jobs final : WorkerJobRunner {
    BandProcessor* processor = nullptr;
    std::atomic<int> shares{0};
    void run_job(std::int32_t code, std::int32_t slot) override {
      if (code != kJob) return;
      processor->run_channel_job(slot);
      shares.fetch_add(1);
    }
  };
  const test::StereoSignal input = test::bursts(24000, 21000.0, 700.0, 2900);
  const int n = context_.block_length;
  void* channel_work[BandProcessor::kChannels] = {};
  for (void*& w : channel_work) w = fft_work_alloc(FftPlanTable::largest_work_size());
  auto fanned_block = make_aligned_array<float>(kMaxPlanarChannels * kPlanarStride);
  for (const bool weighted : {false, true}) {
    for (const int channels : {2, 3}) {
      SCOPED_TRACE(testing::Message() << (weighted ? "weighted, " : "plain, ") << channels << " channels");
      BandSettings s = band_construction_defaults(kBandKindSingleband2);
      s.bs1770_bass = weighted ? 1 : 0;
      s.bs1770_head = weighted ? 1 : 0;
      auto one = make(&s);
      auto fanned = make(&s);
      WorkerPool workers;
      Jobs jobs;
      jobs.processor = fanned.get();
      fanned->share_channels(&workers, kJob, channel_work);
      fanned->multicore = true;
      workers.start(&jobs);
      std::uint8_t one_order = 0;
      std::uint8_t fanned_order = 0;
      for (std::size_t start = 0; start + n <= input[0].size(); start += context_.hop) {
        for (int c = 0; c < channels; ++c) {
          for (int j = 0; j < n; ++j) {
            const float x = c < 2 ? input[c][start + j] : 0.6f * input[0][start + j] - 0.9f * input[1][start + j];
            channel(c)[j] = x * masks_.block_window[j];
          }
        }
        std::copy_n(block_.get(), static_cast<std::size_t>(channels) * kPlanarStride, fanned_block.get());
        pool_.reset();
        one->process_block(context_, block_.get(), channels, one_order);
        fanned->process_block(context_, fanned_block.get(), channels, fanned_order);
        ASSERT_EQ(one_order, fanned_order);
        for (int c = 0; c < channels; ++c) {
          const float* a = channel(c);
          const float* b = fanned_block.get() + static_cast<std::size_t>(c) * kPlanarStride;
          for (int j = 0; j < n; ++j) ASSERT_EQ(a[j], b[j]) << "block at " << start << ", channel " << c << ", " << j;
        }
      }
      workers.stop();
      // The shares went through the pool (run there or taken back).
      EXPECT_GT(jobs.shares.load(), 0);
    }
  }
  for (void* w : channel_work) fft_work_free(w);
}

}  // namespace
}  // namespace orvalis
