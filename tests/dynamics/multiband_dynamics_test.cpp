// The multiband driver's crossover weights and its band sum.
#include "dynamics/multiband_dynamics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/aligned_memory.h"
#include "core/fft_plan_table.h"
#include "dynamics/band_test_support.h"
#include "records/multiband_settings.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

class MultibandDynamicsTest : public test::BandFixture {
 protected:
  MultibandDynamicsTest() {
    for (int c = 0; c < 8; ++c) {
      areas_[c] = work_area_.get();
      ffts_[c] = fft_works_[c];
    }
  }
  ~MultibandDynamicsTest() override {
    for (void* w : fft_works_) fft_work_free(w);
  }
  AlignedObject<MultibandDynamics> make_stage(MultibandSettings& settings, int order, float rate_hz) {
    auto stage = make_aligned_object<MultibandDynamics>(areas_, ffts_, settings.natural_dynamics != 0, &settings,
                                                        nullptr, settings.natural_dynamics ? 20 : 30);
    stage->set_order(order);
    stage->rate = rate_hz;
    return stage;
  }

  float* areas_[8];
  void* ffts_[8];
  void* fft_works_[8] = {
      fft_work_alloc(FftPlanTable::largest_work_size()), fft_work_alloc(FftPlanTable::largest_work_size()),
      fft_work_alloc(FftPlanTable::largest_work_size()), fft_work_alloc(FftPlanTable::largest_work_size()),
      fft_work_alloc(FftPlanTable::largest_work_size()), fft_work_alloc(FftPlanTable::largest_work_size()),
      fft_work_alloc(FftPlanTable::largest_work_size()), fft_work_alloc(FftPlanTable::largest_work_size())};
};

// Bin by bin the bands add up to the drive: the split weights without a flat
// response, split times post weight with one.
TEST_F(MultibandDynamicsTest, BandWeightsAddUpToTheDrive) {
  struct Case {
    bool natural_dynamics;
    int bands;
    float flat_response;
    int order;
  };
  const Case cases[] = {{false, 9, 0.0f, 12}, {false, 9, 0.54f, 12}, {true, 9, 0.44f, 11},
                        {false, 5, 0.54f, 9},  {true, 3, 0.0f, 10},   {false, 9, 0.54f, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.natural_dynamics << " " << c.bands << " " << c.flat_response << " "
                                      << c.order);
    MultibandSettings s = MultibandSettings::create(c.natural_dynamics);
    s.band_count = c.bands;
    s.flat_response = c.flat_response;
    s.drive = 1.5f;
    auto stage = make_stage(s, c.order, 44100.0f);
    stage->update_crossovers();
    const int half = (1 << c.order) / 2;
    for (int k = 0; k <= half; ++k) {
      double sum = 0.0;
      for (int b = 0; b < c.bands; ++b) sum += double(stage->split_weight_row(b)[k]) * stage->post_weight_row(b)[k];
      ASSERT_NEAR(sum, 1.5, 1e-5) << "bin " << k;
      if (c.flat_response <= 0.0f) {
        for (int b = 0; b < c.bands; ++b) ASSERT_EQ(stage->post_weight_row(b)[k], 1.0f);
      }
    }
  }
}

TEST_F(MultibandDynamicsTest, OneBandTakesTheWholeSpectrumAtTheDrive) {
  MultibandSettings s = MultibandSettings::create(false);
  s.band_count = 1;
  s.flat_response = 0.0f;
  s.drive = 2.0f;
  auto stage = make_stage(s, 12, 48000.0f);
  stage->update_crossovers();
  for (int k = 0; k <= 2048; ++k) ASSERT_EQ(stage->split_weight_row(0)[k], 2.0f) << k;
}

// Centre frequencies outside 0..Nyquist (a settings file is not checked) land
// on the ends of the fine grid, and the weights stay finite.
TEST_F(MultibandDynamicsTest, CentreFrequenciesOutsideTheGridAreHeldToIt) {
  MultibandSettings s = MultibandSettings::create(false);
  s.band_count = 4;
  s.centre_frequency[0] = -500.0f;
  s.centre_frequency[1] = 1000.0f;
  s.centre_frequency[2] = 1e9f;
  s.centre_frequency[3] = std::numeric_limits<float>::quiet_NaN();
  auto stage = make_stage(s, 12, 44100.0f);
  stage->update_crossovers();
  EXPECT_EQ(stage->centre_bins[0], 0);
  EXPECT_EQ(stage->centre_bins[2], 8256);
  EXPECT_GE(stage->centre_bins[3], 0);
  EXPECT_LE(stage->centre_bins[3], 8256);
  for (int b = 0; b < 4; ++b) {
    for (int k = 0; k <= 2048; ++k) ASSERT_TRUE(std::isfinite(stage->split_weight_row(b)[k])) << b << " " << k;
  }
}

// The weights are rebuilt only when something they depend on changed, also a
// slope of a band beyond the band count.
TEST_F(MultibandDynamicsTest, WeightsRebuildOnlyOnAChange) {
  MultibandSettings s = MultibandSettings::create(false);
  auto stage = make_stage(s, 12, 44100.0f);
  stage->update_crossovers();
  EXPECT_EQ(stage->weights_changed, 1);
  stage->weights_changed = 0;
  stage->update_crossovers();
  EXPECT_EQ(stage->weights_changed, 0);
  s.slope_left[8] = 20.0f;  // band 9 of 5
  stage->update_crossovers();
  EXPECT_EQ(stage->weights_changed, 1);
  stage->weights_changed = 0;
  stage->rate = 48000.0f;
  stage->update_crossovers();
  EXPECT_EQ(stage->weights_changed, 1);
}

// Runs a stage over a framed stereo signal.
test::StereoSignal run_stage(MultibandDynamics& stage, const test::StereoSignal& input, BlockContext& context,
                             WindowMasks& masks, ScratchPool& pool, float* block, bool difference = false) {
  return test::run_framed(
      input, context, masks, block,
      [&](float* b) {
        pool.reset();
        stage.configure({false, difference});
        std::uint8_t order = 0;
        StageIo io{b, 2, kPlanarStride, nullptr, &order, nullptr, nullptr};
        stage.process(context, io);
      },
      [](int) {});
}

double rms_of(const std::vector<float>& x) {
  double sum = 0.0;
  for (std::size_t i = 8192; i < x.size() - 4096; ++i) sum += double(x[i]) * x[i];
  return std::sqrt(sum / double(x.size() - 12288));
}

// A tone per channel (left `hz`, right 1.7 x `hz` at 0.8 of the amplitude).
test::StereoSignal steady_tones(std::size_t length, double hz, double amplitude) {
  test::StereoSignal x(2, std::vector<float>(length));
  for (std::size_t i = 0; i < length; ++i) {
    const double t = static_cast<double>(i) / 44100.0;
    x[0][i] = static_cast<float>(amplitude * std::sin(2.0 * 3.14159265358979 * hz * t));
    x[1][i] = static_cast<float>(0.8 * amplitude * std::sin(2.0 * 3.14159265358979 * 1.7 * hz * t + 0.5));
  }
  return x;
}

// Largest |out - gain x reference| over both channels, samples [from, to).
double largest_deviation_of(const test::StereoSignal& out, const test::StereoSignal& reference, double gain,
                            std::size_t from, std::size_t to) {
  double largest = 0.0;
  for (int c = 0; c < 2; ++c) {
    for (std::size_t i = from; i < to; ++i) {
      largest = std::max(largest, std::fabs(static_cast<double>(out[c][i]) - gain * reference[c][i]));
    }
  }
  return largest;
}

// RMS of out over RMS of reference, one channel, samples [from, to).
double rms_ratio(const std::vector<float>& out, const std::vector<float>& reference, std::size_t from,
                 std::size_t to) {
  double a = 0.0, b = 0.0;
  for (std::size_t i = from; i < to; ++i) {
    a += static_cast<double>(out[i]) * out[i];
    b += static_cast<double>(reference[i]) * reference[i];
  }
  return std::sqrt(a / b);
}

// The stage's gains on quiet material, where every band gain stays 1: the
// bands add up to the drive, and the sum is scaled by the output level. One
// band at drive 4 and output level 0.5 gives exactly twice the input; the
// drive and output level of a running stage take effect at once. Compared
// with the same framing without the stage (its window and overlap-add).
TEST_F(MultibandDynamicsTest, DriveAndOutputLevelScaleQuietMaterial) {
  geometry(11, 512, 44100.0f);
  const int hop = context_.hop;
  const int blocks = 24;
  const std::size_t length = static_cast<std::size_t>(hop) * blocks + context_.block_length;
  // Peaks of 600: four times that stays below the default bands' lower knee
  // edge (8192 / 10^0.5 = 2590).
  const test::StereoSignal input = steady_tones(length, 440.0, 600.0);
  const test::StereoSignal framed =
      test::run_framed(input, context_, masks_, block_.get(), [](float*) {}, [](int) {});
  const std::size_t end = static_cast<std::size_t>(test::joined_end(context_, static_cast<int>(length)));
  const int change_after = 11;  // block after which a setting changes
  const std::size_t changed_from = static_cast<std::size_t>(hop) * (change_after + 2);
  const std::size_t unchanged_to = static_cast<std::size_t>(hop) * (change_after + 1);

  struct Case {
    const char* name;
    int bands;
    float drive, output_level;          // from the start
    float new_drive, new_output_level;  // after block `change_after`
    double gain_before, gain_after;
  };
  const Case cases[] = {
      {"one band, drive 4, output 0.5", 1, 4.0f, 0.5f, 4.0f, 0.5f, 2.0, 2.0},
      {"five bands, output 0.5", 5, 1.0f, 0.5f, 1.0f, 0.5f, 0.5, 0.5},
      {"drive 1 then 2", 5, 1.0f, 1.0f, 2.0f, 1.0f, 1.0, 2.0},
      {"one band, drive 2 then 1", 1, 2.0f, 1.0f, 1.0f, 1.0f, 2.0, 1.0},
      {"output 1 then 0.5", 5, 1.0f, 1.0f, 1.0f, 0.5f, 1.0, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MultibandSettings s = MultibandSettings::create(false);
    s.band_count = c.bands;
    s.drive = c.drive;
    s.output_level = c.output_level;
    auto stage = make_stage(s, 11, 44100.0f);
    const test::StereoSignal output = test::run_framed(
        input, context_, masks_, block_.get(),
        [&](float* b) {
          pool_.reset();
          stage->configure({false, false});
          std::uint8_t order = 0;
          StageIo io{b, 2, kPlanarStride, nullptr, &order, nullptr, nullptr};
          stage->process(context_, io);
        },
        [&](int index) {
          if (index == change_after) {
            s.drive = c.new_drive;
            s.output_level = c.new_output_level;
          }
        });
    // Within the rounding of the transforms (about 1e-6 of the signal).
    EXPECT_LE(largest_deviation_of(output, framed, c.gain_before, context_.block_length, unchanged_to), 0.01);
    EXPECT_LE(largest_deviation_of(output, framed, c.gain_after, changed_from, end), 0.01);
  }
}

// The threshold applies to the driven band: a tone 8 dB below a band's
// threshold at the input lies inside the knee once drive 4 lifts it 12 dB, and
// is compressed there. Without feedback, a driven peak of half the upper knee
// edge (8192 x 10^0.5 / 2 = 12953) gets the knee curve's middle entry,
// 0.697077 (knee 10 dB, ratio 3), so one band at drive 4 and output level 0.5
// gives 2 x 0.697077 = 1.394 times the input, not 2.
TEST_F(MultibandDynamicsTest, DriveLiftsTheBandIntoItsKnee) {
  geometry(11, 512, 44100.0f);
  const int blocks = 40;
  const std::size_t length = static_cast<std::size_t>(context_.hop) * blocks + context_.block_length;
  const double driven_peak = 8192.0 * std::pow(10.0, 0.5) / 2.0;
  const test::StereoSignal input = steady_tones(length, 1000.0, driven_peak / 4.0);
  const test::StereoSignal framed =
      test::run_framed(input, context_, masks_, block_.get(), [](float*) {}, [](int) {});
  MultibandSettings s = MultibandSettings::create(false);
  s.band_count = 1;
  s.drive = 4.0f;
  s.output_level = 0.5f;
  s.bands[0].feedback = 0.0f;
  auto stage = make_stage(s, 11, 44100.0f);
  const test::StereoSignal output = run_stage(*stage, input, context_, masks_, pool_, block_.get());
  const std::size_t end = static_cast<std::size_t>(test::joined_end(context_, static_cast<int>(length)));
  // The gain ripples a little between the tone's crests (attack on the raw
  // peak, release towards the smoothed one).
  EXPECT_NEAR(rms_ratio(output[0], framed[0], end / 2, end), 2.0 * 0.697077, 0.002);
}

// Band coupling pulls the gain of a quiet band towards that of a loud one
// nearby: a loud 440 Hz tone far over its band's threshold takes a quiet
// 1230 Hz tone in the next band down with it only when coupling is on (to
// about 0.64 of its level at a coupling of 0.9).
TEST_F(MultibandDynamicsTest, CouplingPullsNeighbouringBandsAlong) {
  geometry(11, 512, 44100.0f);
  test::StereoSignal input = test::bursts(30000, 12000.0, 12000.0, 0);
  for (std::size_t i = 0; i < input[0].size(); ++i) {
    input[1][i] = static_cast<float>(600.0 * std::sin(2.0 * 3.14159265358979 * 1230.0 * i / 44100.0)) + input[0][i];
  }
  double quiet_share[2];
  for (int coupled = 0; coupled < 2; ++coupled) {
    MultibandSettings s = MultibandSettings::create(false);
    s.band_count = 5;
    s.coupling = coupled ? 0.9f : 0.0f;
    s.first_band_freedom = 0.0f;
    s.last_band_freedom = 0.0f;
    s.centre_frequency[2] = 440.0f;
    s.centre_frequency[3] = 1230.0f;
    for (BandSettings& band : s.bands) {
      band.threshold = 3000.0f;
      band.knee = 0.0f;
      band.lookahead_ms = 0.0f;
    }
    s.bands[2].threshold = 500.0f;  // the loud band: a gain near 0.28 with full feedback
    auto stage = make_stage(s, 11, 44100.0f);
    const test::StereoSignal output = run_stage(*stage, input, context_, masks_, pool_, block_.get());
    // The quiet tone's share: right minus left is the 1230 Hz tone alone.
    std::vector<float> quiet(output[0].size());
    for (std::size_t i = 0; i < quiet.size(); ++i) quiet[i] = output[1][i] - output[0][i];
    quiet_share[coupled] = rms_of(quiet) / (600.0 / std::sqrt(2.0));
  }
  EXPECT_GT(quiet_share[0], 0.9);
  EXPECT_LT(quiet_share[1], 0.75 * quiet_share[0]);
  EXPECT_GT(quiet_share[1], 0.5 * quiet_share[0]);
}

// Coupled, each band's gain is a weighted harmonic mean of all band gains with
// weights adding up to 1: for every band count it lies between the smallest and
// the largest band gain of its sample (a band left out or counted twice would
// leave that range where the gains are close), and it is the band gain itself
// for one band.
TEST_F(MultibandDynamicsTest, CoupledGainsAreHarmonicMeansOfTheBandGains) {
  geometry(11, 512, 44100.0f);
  const test::StereoSignal input = test::bursts(12000, 14000.0, 700.0, 1500);
  for (int count = 1; count <= MultibandDynamics::kBands; ++count) {
    SCOPED_TRACE(count);
    MultibandSettings s = MultibandSettings::create(false);
    s.band_count = count;
    s.coupling = 0.6f;
    for (BandSettings& band : s.bands) band.threshold = 1500.0f;
    auto stage = make_stage(s, 11, 44100.0f);
    run_stage(*stage, input, context_, masks_, pool_, block_.get());
    double spread = 0.0;
    for (int c = 0; c < 2; ++c) {
      for (int j = 0; j < 2048; ++j) {
        float low = 1e30f, high = 0.0f;
        for (int b = 0; b < count; ++b) {
          const float g = stage->band(b).row(stage->band(b).band_gain, c)[j];
          low = std::min(low, g);
          high = std::max(high, g);
        }
        spread = std::max(spread, static_cast<double>(high - low));
        for (int k = 0; k < count; ++k) {
          const float coupled = stage->band(k).row(stage->band(k).gain_track, c)[j];
          ASSERT_GE(coupled, low * (1.0f - 1e-6f)) << "band " << k << ", channel " << c << ", sample " << j;
          ASSERT_LE(coupled, high * (1.0f + 1e-6f)) << "band " << k << ", channel " << c << ", sample " << j;
          if (count == 1) {
            ASSERT_NEAR(coupled, high, 1e-6f * high);
          }
        }
      }
    }
    // The bands did not all sit at one gain.
    if (count > 1) {
      EXPECT_GT(spread, 0.01);
    }
  }
}

// Vudadud Ovevorad links the channels' boosts after computing them: at a
// channel separation s each channel gets s times its own boost plus 1 - s
// times the smaller of the two. Two channels punching at different times get
// different boosts, and as the bands are summed linearly (no
// coupling), the output at separation 0.5 is, sample by sample, the mean of the
// outputs at 1 (each channel on its own) and at 0 (both at the common boost).
TEST_F(MultibandDynamicsTest, NaturalDynamicsLinksEachChannelWithItsOwnBoost) {
  geometry(11, 512, 44100.0f);
  test::StereoSignal input = test::bursts(30000, 9000.0, 900.0, 700);
  for (std::size_t i = 0; i < input[1].size(); ++i) {
    const double amplitude = (i / 1100) % 2 == 0 ? 700.0 : 7000.0;
    input[1][i] =
        static_cast<float>(amplitude * std::sin(2.0 * 3.14159265358979 * 1500.0 * static_cast<double>(i) / 44100.0));
  }
  test::StereoSignal outputs[3];
  const float separations[3] = {1.0f, 0.0f, 0.5f};
  for (int k = 0; k < 3; ++k) {
    MultibandSettings s = MultibandSettings::create(true);
    s.coupling = 0.0f;
    for (BandSettings& band : s.bands) band.channel_separation = separations[k];
    auto stage = make_stage(s, 11, 44100.0f);
    outputs[k] = run_stage(*stage, input, context_, masks_, pool_, block_.get());
  }
  const int end = test::joined_end(context_, static_cast<int>(input[0].size()));
  for (int c = 0; c < 2; ++c) {
    double apart = 0.0;  // how far the linked output lies from the separate one
    for (int i = context_.block_length; i < end; ++i) {
      const double mean = 0.5 * (static_cast<double>(outputs[0][c][i]) + outputs[1][c][i]);
      ASSERT_NEAR(outputs[2][c][i], mean, 0.01 + 1e-5 * std::fabs(mean)) << "channel " << c << ", sample " << i;
      apart = std::max(apart, std::fabs(static_cast<double>(outputs[0][c][i]) - outputs[1][c][i]));
    }
    // The channels' boosts differed, so the link mattered.
    EXPECT_GT(apart, 20.0) << "channel " << c;
  }
}

// A Vudadud Ovevorad look-ahead far beyond the block (from a settings file)
// holds the boost over the block only and leaves the output finite.
TEST_F(MultibandDynamicsTest, NaturalDynamicsLookAheadIsHeldToTheBlock) {
  geometry(9, 128, 44100.0f);
  MultibandSettings s = MultibandSettings::create(true);
  for (BandSettings& band : s.bands) band.lookahead_ms = 1e9f;
  auto stage = make_stage(s, 9, 44100.0f);
  const test::StereoSignal input = test::bursts(8000, 9000.0, 900.0, 700);
  const test::StereoSignal output = run_stage(*stage, input, context_, masks_, pool_, block_.get());
  for (float x : output[0]) ASSERT_TRUE(std::isfinite(x));
}

// With monitors, only the monitored bands reach the output; with Vudadud
// Ovevorad's difference output the others pass too, unscaled and ungained.
TEST_F(MultibandDynamicsTest, MonitorsChooseTheBandsOfTheSum) {
  geometry(11, 512, 44100.0f);
  const test::StereoSignal input = test::bursts(20000, 3000.0, 3000.0, 0);
  auto output_of = [&](MultibandSettings& s, bool difference) {
    auto stage = make_stage(s, 11, 44100.0f);
    return test::run_framed(
        input, context_, masks_, block_.get(),
        [&](float* block) {
          pool_.reset();
          stage->configure({false, difference});
          std::uint8_t order = 0;
          StageIo io{block, 2, kPlanarStride, nullptr, &order, nullptr, nullptr};
          stage->process(context_, io);
        },
        [](int) {});
  };
  auto rms = [](const std::vector<float>& x) {
    double sum = 0.0;
    for (std::size_t i = 4096; i < x.size() - 4096; ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(x.size() - 8192));
  };
  MultibandSettings all = MultibandSettings::create(true);
  all.coupling = 0.0f;
  const double everything = rms(output_of(all, false)[0]);
  MultibandSettings low = all;
  low.monitor[0] = 1;  // 26 Hz: almost nothing of a 440 Hz tone
  EXPECT_LT(rms(output_of(low, false)[0]), 0.05 * everything);
  EXPECT_NEAR(rms(output_of(low, true)[0]), everything, 0.05 * everything);
}

}  // namespace
}  // namespace orvalis
