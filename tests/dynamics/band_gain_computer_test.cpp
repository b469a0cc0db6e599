// The band gain computer through the stand-alone compressor: its variants, the
// compressor law, the fast attack and the band limiter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "dynamics/band_processor.h"
#include "dynamics/band_test_support.h"
#include "params/parameter_registry.h"
#include "records/engine_settings.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

class BandGainComputerTest : public test::BandFixture {
 protected:
  BandGainComputerTest() { geometry(11, 512, 44100.0f); }

  test::StereoSignal compress(const BandSettings& s, const test::StereoSignal& input) {
    auto p = make(&s);
    return run(*p, input);
  }
};

void expect_identical(const test::StereoSignal& a, const test::StereoSignal& b) {
  for (int c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < a[c].size(); ++i) ASSERT_EQ(a[c][i], b[c][i]) << "channel " << c << ", sample " << i;
  }
}

// `limit_level` as the settings hold leaves it in the first band record of
// `kind` (Singleband Compressor 2's or Vuviviror Evazivodiv 3's band 1): the
// band reads its limit level as that hold keeps it, on every road a value
// takes.
float held_limit_level(std::int32_t kind, float limit_level) {
  auto settings = std::make_unique<EngineSettings>();
  ParameterRegistry registry(*settings);
  BandSettings& band = kind == kBandKindMb3 ? settings->mb3.bands[0] : settings->singleband2_band;
  band.limit_level = limit_level;
  registry.hold_settings(*settings);
  return band.limit_level;
}

double peak(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double largest = 0.0;
  for (std::size_t i = from; i < to; ++i) largest = std::max(largest, std::fabs(static_cast<double>(x[i])));
  return largest;
}

// The 72 combinations have 60 behaviours: with the gass mix full the shaped and
// the flat instance are one; every other combination has its own. The exact
// comparisons decide at their boundaries.
TEST(BandGainVariants, SelectionByTheFiveConditions) {
  std::set<BandProcessor::Variant> distinct;
  const float mixes[] = {0.0f, 1.0f, 0.5f};
  for (float feedback : mixes) {
    for (float gass : mixes) {
      for (bool ahead : {false, true}) {
        for (bool ext : {false, true}) {
          BandSettings s = band_construction_defaults(kBandKindMb3);
          s.feedback = feedback;
          s.gass_mode = gass;
          s.lookahead_ms = ahead ? 1.0f : 0.0f;
          s.fast_attack_on = ext ? 1 : 0;
          s.dynamic_release_speed = 1.0f;
          s.dynamic_release_to_0db = 0.0f;
          const auto flat = BandProcessor::select_variant(s, false);
          s.dynamic_release_speed = 0.5f;
          const auto shaped = BandProcessor::select_variant(s, false);
          ASSERT_NE(flat, nullptr);
          EXPECT_EQ(flat == shaped, gass == 1.0f) << feedback << " " << gass << " " << ahead << " " << ext;
          distinct.insert(flat);
          distinct.insert(shaped);
        }
      }
    }
  }
  EXPECT_EQ(distinct.size(), 60u);

  BandSettings s = band_construction_defaults(kBandKindMb3);
  s.lookahead_ms = 0.0f;
  const auto base = BandProcessor::select_variant(s, false);
  auto with = [&](auto change, bool coupled = false) {
    BandSettings t = s;
    change(t);
    return BandProcessor::select_variant(t, coupled);
  };
  EXPECT_NE(with([](BandSettings& t) { t.feedback = 0.9999999f; }), base);
  EXPECT_NE(with([](BandSettings& t) { t.gass_mode = 0.0000001f; }), base);
  EXPECT_EQ(with([](BandSettings& t) { t.lookahead_ms = 1.0f; }), with([](BandSettings&) {}, true));
  EXPECT_EQ(with([](BandSettings& t) {
              t.dynamic_release_speed = 0.98f;
              t.dynamic_release_to_0db = 0.02f;
            }),
            base);
  const auto shaped = with([](BandSettings& t) { t.dynamic_release_speed = 0.979f; });
  EXPECT_NE(shaped, base);
  EXPECT_EQ(with([](BandSettings& t) { t.dynamic_release_to_0db = 0.021f; }), shaped);
  EXPECT_EQ(with([](BandSettings& t) { t.dynamic_release_to_0db = 0.03f; }), shaped);
}

// Two channels computed side by side give, for every variant, the bytes and the
// per-channel state that one channel at a time gives.
TEST_F(BandGainComputerTest, ChannelPairMatchesOneChannelAtATime) {
  const test::StereoSignal input = test::bursts(9000, 15000.0, 400.0, 1700);
  const float mixes[] = {0.0f, 1.0f, 0.5f};
  for (float feedback : mixes) {
    for (float gass : mixes) {
      for (float lookahead : {0.0f, 1.0f}) {
        for (int ext : {0, 1}) {
          for (float speed : {1.0f, 0.5f}) {
            SCOPED_TRACE(testing::Message() << feedback << " " << gass << " " << lookahead << " " << ext << " "
                                            << speed);
            BandSettings s = band_construction_defaults(kBandKindMb3);
            s.threshold = 2000.0f;
            s.feedback = feedback;
            s.gass_mode = gass;
            s.lookahead_ms = lookahead;
            s.fast_attack_on = static_cast<std::uint8_t>(ext);
            s.dynamic_release_speed = speed;
            s.channel_separation = 1.0f;
            auto single = make(&s);
            auto paired = make(&s);
            const test::StereoSignal expected = run(*single, input);
            const test::StereoSignal actual = test::run_framed(
                input, context_, masks_, block_.get(),
                [&](float* block) {
                  pool_.reset();
                  ASSERT_TRUE(paired->prepare_block(context_, block, 2));
                  paired->detect_level(0);
                  paired->detect_level(1);
                  paired->link_channels();
                  paired->prepare_gain(false);
                  paired->compute_gain_pair(0, 1);
                  paired->release_block(pool_);
                },
                [](int) {});
            expect_identical(actual, expected);
            for (int c = 0; c < 2; ++c) {
              EXPECT_EQ(paired->gain_state[c], single->gain_state[c]);
              EXPECT_EQ(paired->limiter_min_meter[c], single->limiter_min_meter[c]);
              EXPECT_TRUE(std::equal(paired->gain_histogram[c], paired->gain_histogram[c] + BandProcessor::kHistogramBins,
                                     single->gain_histogram[c]));
            }
          }
        }
      }
    }
  }
}

// The boost of the natural-dynamics path for two channels side by side gives
// each channel's bytes and carried state, punch detection and spike removal on
// and off.
TEST_F(BandGainComputerTest, NaturalDynamicsChannelPairMatchesOneChannelAtATime) {
  const test::StereoSignal input = test::bursts(12000, 15000.0, 900.0, 1300);
  for (int punch : {0, 1}) {
    for (float spike : {2.0f, 10.0f}) {
      SCOPED_TRACE(testing::Message() << punch << " " << spike);
      BandSettings s = band_construction_defaults(kBandKindNaturalDynamics);
      s.use_punch_detection = static_cast<std::uint8_t>(punch);
      s.punch_big_spike_removal = spike;
      s.global_multiplier = 1.0f;
      s.channel_separation = 1.0f;
      auto single = make(&s);
      auto paired = make(&s);
      auto drive = [&](BandProcessor& p, bool pair) {
        return test::run_framed(
            input, context_, masks_, block_.get(),
            [&](float* block) {
              pool_.reset();
              ASSERT_TRUE(p.prepare_block(context_, block, 2));
              p.detect_level(0);
              p.detect_level(1);
              p.link_channels();
              p.prepare_gain(false);
              if (pair) {
                p.compute_gain_pair(0, 1);
              } else {
                p.compute_gain(0);
                p.compute_gain(1);
              }
              // The boost is left in band_gain: bring it out through the block.
              for (int c = 0; c < 2; ++c) {
                const float* g = p.row(p.band_gain, c);
                float* x = block + static_cast<std::size_t>(c) * kPlanarStride;
                for (int i = 0; i < context_.block_length; ++i) x[i] = g[i];
              }
              p.release_block(pool_);
            },
            [](int) {});
      };
      const test::StereoSignal expected = drive(*single, false);
      const test::StereoSignal actual = drive(*paired, true);
      expect_identical(actual, expected);
      double spread = 0.0;
      for (float v : expected[0]) spread = std::max(spread, std::fabs(static_cast<double>(v) - expected[0][0]));
      EXPECT_GT(spread, 0.0);
      for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(paired->nd_follow[c], single->nd_follow[c]);
        EXPECT_EQ(paired->nd_boost_filtered[c], single->nd_boost_filtered[c]);
        EXPECT_EQ(paired->nd_punch_level[c], single->nd_punch_level[c]);
        EXPECT_EQ(paired->nd_hold_level[c], single->nd_hold_level[c]);
        EXPECT_EQ(paired->nd_boost_decay[c], single->nd_boost_decay[c]);
        EXPECT_EQ(paired->dynamics_factor[c], single->dynamics_factor[c]);
      }
    }
  }
}

// The natural-dynamics path starts from each group's largest weighted magnitude
// (|x| times the tail weight over 8 samples), held while the detector's
// envelope allows: with an envelope out of reach the held value is the running
// maximum over the groups. Group peaks rise block-wise with small dips, so that
// a peak taken from the wrong group or sample shows.
TEST_F(BandGainComputerTest, NaturalDynamicsBlockPeaksAreHeldGroupMaxima) {
  BandSettings s = band_construction_defaults(kBandKindNaturalDynamics);
  auto p = make(&s);
  const int n = context_.block_length;
  ASSERT_EQ(n, 2048);
  prepare(*p, 2);
  test::TestNoise noise(11);
  for (int c = 0; c < 2; ++c) {
    float* x = channel(c);
    for (int i = 0; i < n; ++i) {
      const int b = i / 8;
      x[i] = static_cast<float>(20 * b + 30 * (b % 3) + 5 * c) * noise.next();
    }
    float* level = p->smooth_peak + static_cast<std::size_t>(c) * BandProcessor::kRow;
    for (int b = 0; b < n / 8; ++b) level[b] = 1e9f;
    p->nd_peak_carry[c] = 0.0f;
  }
  p->prepare_gain(false);
  p->compute_gain_pair(0, 1);
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    const float* x = channel(c);
    const float* held = p->row(p->nd_block_peak, c, BandProcessor::kGroupRow);
    float running = 0.0f;
    int rises = 0;
    for (int b = 0; b < n / 8; ++b) {
      float group = 0.0f;
      for (int j = 0; j < 8; ++j) group = std::max(group, std::fabs(x[8 * b + j]) * p->tail_weight[8 * b + j]);
      if (group > running) ++rises;
      running = std::max(running, group);
      ASSERT_EQ(held[b], running) << "group " << b;
    }
    EXPECT_GT(rises, n / 8 / 8);
  }
  done(*p);
}

// Four tracks (two bands of different settings, two channels each) computed
// side by side give, for every variant, the bytes and the per-channel state that
// one track at a time gives; tracks whose bands differ in variant or in whether
// the look-ahead is zero samples long are refused and left untouched.
TEST_F(BandGainComputerTest, FourTracksSideBySideMatchOneTrackAtATime) {
  const test::StereoSignal input = test::bursts(9000, 15000.0, 400.0, 1700);
  const int n = context_.block_length;
  const float mixes[] = {0.0f, 1.0f, 0.5f};
  for (float feedback : mixes) {
    for (float gass : mixes) {
      for (float lookahead : {0.0f, 1.0f}) {
        for (int ext : {0, 1}) {
          for (float speed : {1.0f, 0.5f}) {
            for (bool coupled : {false, true}) {
              SCOPED_TRACE(testing::Message() << feedback << " " << gass << " " << lookahead << " " << ext << " "
                                              << speed << " " << coupled);
              BandSettings settings[2];
              for (int b = 0; b < 2; ++b) {
                BandSettings& s = settings[b];
                s = band_construction_defaults(kBandKindMb3);
                s.threshold = b == 0 ? 2000.0f : 700.0f;
                s.ratio = b == 0 ? 4.0f : 2.5f;
                s.knee = b == 0 ? 3.0f : 9.0f;
                s.feedback = feedback;
                s.gass_mode = gass;
                s.lookahead_ms = lookahead * static_cast<float>(b + 1);
                s.fast_attack_on = static_cast<std::uint8_t>(ext);
                s.dynamic_release_speed = speed;
                s.attack_ms = b == 0 ? 3.0f : 11.0f;
                s.release_ms = b == 0 ? 80.0f : 300.0f;
                s.channel_separation = 1.0f;
              }
              AlignedObject<BandProcessor> alone[2] = {make(&settings[0]), make(&settings[1])};
              AlignedObject<BandProcessor> lanes[2] = {make(&settings[0]), make(&settings[1])};
              auto rows = make_aligned_array<float>(4 * 2 * static_cast<std::size_t>(kPlanarStride));
              for (std::size_t start = 0; start + n <= input[0].size(); start += context_.hop) {
                pool_.reset();
                for (int b = 0; b < 4; ++b) {
                  for (int c = 0; c < 2; ++c) {
                    float* row = rows.get() + (2 * static_cast<std::size_t>(b) + c) * kPlanarStride;
                    std::copy(input[c].begin() + start, input[c].begin() + start + n, row);
                  }
                }
                BandProcessor* all[4] = {alone[0].get(), alone[1].get(), lanes[0].get(), lanes[1].get()};
                for (int b = 0; b < 4; ++b) {
                  ASSERT_TRUE(all[b]->prepare_block(context_, rows.get() + 2 * static_cast<std::size_t>(b) * kPlanarStride, 2));
                  all[b]->detect_level(0);
                  all[b]->detect_level(1);
                  all[b]->link_channels();
                  all[b]->prepare_gain(coupled);
                }
                for (int b = 0; b < 2; ++b) {
                  alone[b]->compute_gain(0);
                  alone[b]->compute_gain(1);
                }
                BandProcessor* group[4] = {lanes[0].get(), lanes[0].get(), lanes[1].get(), lanes[1].get()};
                const int channels[4] = {0, 1, 0, 1};
                ASSERT_TRUE(BandProcessor::compute_gain_lanes(group, channels, 4));
                for (int b = 0; b < 2; ++b) {
                  for (int c = 0; c < 2; ++c) {
                    const float* x = rows.get() + (2 * static_cast<std::size_t>(b) + c) * kPlanarStride;
                    const float* y = rows.get() + (2 * static_cast<std::size_t>(b + 2) + c) * kPlanarStride;
                    ASSERT_TRUE(std::equal(x, x + n, y)) << "band " << b << " channel " << c;
                    ASSERT_TRUE(std::equal(alone[b]->row(alone[b]->band_gain, c), alone[b]->row(alone[b]->band_gain, c) + n,
                                           lanes[b]->row(lanes[b]->band_gain, c)));
                  }
                }
                for (BandProcessor* p : all) p->release_block(pool_);
              }
              for (int b = 0; b < 2; ++b) {
                for (int c = 0; c < 2; ++c) {
                  EXPECT_EQ(lanes[b]->gain_state[c], alone[b]->gain_state[c]);
                  EXPECT_EQ(lanes[b]->hold_ramp[c], alone[b]->hold_ramp[c]);
                  EXPECT_EQ(lanes[b]->release_run[c], alone[b]->release_run[c]);
                  EXPECT_EQ(lanes[b]->limiter_gain[c], alone[b]->limiter_gain[c]);
                  EXPECT_EQ(lanes[b]->limiter_min_meter[c], alone[b]->limiter_min_meter[c]);
                  EXPECT_EQ(lanes[b]->meter_out_gain[c], alone[b]->meter_out_gain[c]);
                  EXPECT_EQ(lanes[b]->fast_gain_state[c], alone[b]->fast_gain_state[c]);
                  EXPECT_TRUE(std::equal(lanes[b]->gain_histogram[c],
                                         lanes[b]->gain_histogram[c] + BandProcessor::kHistogramBins,
                                         alone[b]->gain_histogram[c]));
                }
              }
            }
          }
        }
      }
    }
  }

  // Refused: bands of different variants, and a zero next to a non-zero look-ahead.
  BandSettings a = band_construction_defaults(kBandKindMb3);
  a.lookahead_ms = 0.0f;
  BandSettings b = a;
  b.feedback = 0.5f;
  BandSettings d = a;
  d.lookahead_ms = 0.0001f;  // look-ahead form, zero samples long
  BandSettings e = a;
  e.lookahead_ms = 2.0f;
  for (const BandSettings* other : {&b, &e}) {
    auto p = make(&d);
    auto q = make(other);
    auto rows = make_aligned_array<float>(2 * 2 * static_cast<std::size_t>(kPlanarStride));
    std::fill(rows.get(), rows.get() + 4 * static_cast<std::size_t>(kPlanarStride), 3000.0f);
    pool_.reset();
    BandProcessor* both[2] = {p.get(), q.get()};
    for (int k = 0; k < 2; ++k) {
      ASSERT_TRUE(both[k]->prepare_block(context_, rows.get() + 2 * static_cast<std::size_t>(k) * kPlanarStride, 2));
      both[k]->detect_level(0);
      both[k]->detect_level(1);
      both[k]->link_channels();
      both[k]->prepare_gain(false);
    }
    BandProcessor* group[4] = {p.get(), p.get(), q.get(), q.get()};
    const int channels[4] = {0, 1, 0, 1};
    EXPECT_FALSE(BandProcessor::compute_gain_lanes(group, channels, 4));
    EXPECT_EQ(rows[0], 3000.0f);
    EXPECT_EQ(p->gain_state[0], 1.0f);
    for (BandProcessor* r : both) r->release_block(pool_);
  }
}

// A steady tone far above a hard-knee threshold settles, without feedback, at
// threshold x (level / threshold)^(1 / ratio).
TEST_F(BandGainComputerTest, SteadyToneSettlesOnTheStaticCurve) {
  for (float ratio : {2.0f, 4.0f, 10.0f}) {
    SCOPED_TRACE(ratio);
    BandSettings s = band_construction_defaults(kBandKindSingleband2);
    s.feedback = 0.0f;
    s.knee = 0.0f;
    s.ratio = ratio;
    s.threshold = 1000.0f;
    s.lookahead_ms = 0.0f;
    s.channel_separation = 1.0f;
    const test::StereoSignal input = test::bursts(44100, 16000.0, 16000.0, 0);
    const test::StereoSignal output = compress(s, input);
    const double expected = 1000.0 * std::pow(16.0, 1.0 / ratio);
    EXPECT_NEAR(peak(output[0], 30000, 40000), expected, 0.03 * expected);
  }
}

// With the gass mix full the gain recovers at the constant rate only: what acts
// inside the release branch (gate, hold, inertia, release gamma, release shape)
// changes nothing.
TEST_F(BandGainComputerTest, FullGassMixIgnoresTheReleaseBranch) {
  BandSettings s = band_construction_defaults(kBandKindSingleband2);
  s.gass_mode = 1.0f;
  s.threshold = 2000.0f;
  const test::StereoSignal input = test::bursts(30000, 14000.0, 300.0, 3000);
  const test::StereoSignal reference = compress(s, input);
  BandSettings t = s;
  t.gate_level = 5000.0f;
  t.soft_release_start = 200.0f;
  t.inertia = 3.0f;
  t.release_gamma = 2.5f;
  t.dynamic_release_speed = 0.3f;
  t.dynamic_release_to_0db = 0.5f;
  expect_identical(compress(t, input), reference);
  // ... while with the gass mix part the same changes do act.
  s.gass_mode = 0.5f;
  t.gass_mode = 0.5f;
  const test::StereoSignal a = compress(s, input);
  const test::StereoSignal b = compress(t, input);
  EXPECT_GT(peak(a[0], 0, a[0].size()) + 0.0, 0.0);
  double change = 0.0;
  for (std::size_t i = 0; i < a[0].size(); ++i) change = std::max(change, std::fabs(double(a[0][i]) - b[0][i]));
  EXPECT_GT(change, 10.0);
}

// Below the gate level the release slows with the square of the level's ratio
// to the gate; at or above the gate it runs at full speed whatever the level.
// A loud tone pulls the gain down, then a quiet one (below the threshold, so
// the curve asks for gain 1) lets it recover. With release gamma 1 and no
// inertia each sample multiplies the gain g by 1 + d, where
//   flat release:          d = c x (1/g - 1) x q^2
//   shaped release (a, 0): d = c x ((1 - a) + a x (1/g - 1) x q^2)
// with c the step that rises 10 dB in the release time and q = min(level /
// gate, 1). So over a stretch of the release the rise of ln g, less the shaped
// form's constant part, over c times the integral of a x (1/g - 1) gives q^2:
// 1/64 and 1/4 at an eighth and half of the gate, 1 at twice and eight times.
// Both for one track at a time and for four side by side (as the multiband
// stage runs its bands).
TEST_F(BandGainComputerTest, ReleaseSlowsBelowTheGateOnly) {
  constexpr float kGate = 400.0f;
  const float ratios[] = {1.0f / 8.0f, 1.0f / 2.0f, 2.0f, 8.0f};  // quiet level / gate
  const std::size_t loud = 11025;                                   // 0.25 s
  const std::size_t length = 44100;
  const double c = std::pow(std::pow(10.0, 10.0 / 250.0 * 0.05), 1000.0 / 44100.0) - 1.0;  // 250 ms per 10 dB
  const double hop = context_.hop;
  const double split = context_.block_length - context_.overlap;
  auto rows = make_aligned_array<float>(2 * static_cast<std::size_t>(kPlanarStride));
  struct Path {
    bool side_by_side;
    float shape_speed;  // 1: the flat release
  };
  for (const Path path : {Path{false, 1.0f}, Path{false, 0.9f}, Path{true, 1.0f}, Path{true, 0.9f}}) {
    const bool side_by_side = path.side_by_side;
    const float shape_speed = path.shape_speed;
    SCOPED_TRACE(shape_speed == 1.0f ? "flat release" : "shaped release");
    SCOPED_TRACE(side_by_side ? "four tracks side by side" : "one track at a time");
    std::vector<std::vector<float>> gains;  // per level: the gain at each block's split point
    for (const float ratio : ratios) {
      BandSettings s = band_construction_defaults(kBandKindSingleband2);
      s.threshold = 8000.0f;
      s.knee = 0.0f;
      s.gate_level = kGate;
      s.dynamic_release_speed = shape_speed;
      test::StereoSignal input(2, std::vector<float>(length));
      for (std::size_t i = 0; i < length; ++i) {
        const double amplitude = i < loud ? 20000.0 : static_cast<double>(ratio * kGate);
        input[0][i] = input[1][i] =
            static_cast<float>(amplitude * std::sin(2.0 * 3.14159265358979 * 440.0 * static_cast<double>(i) / 44100.0));
      }
      auto p = make(&s);
      auto twin = make(&s);  // the second band of the four tracks, on a copy of the block
      std::vector<float> per_block;
      test::run_framed(
          input, context_, masks_, block_.get(),
          [&](float* block) {
            pool_.reset();
            if (!side_by_side) {
              std::uint8_t order = 0;
              p->process_block(context_, block, 2, order);
              return;
            }
            std::copy(block, block + 2 * static_cast<std::size_t>(kPlanarStride), rows.get());
            BandProcessor* both[2] = {p.get(), twin.get()};
            float* signals[2] = {block, rows.get()};
            for (int k = 0; k < 2; ++k) {
              ASSERT_TRUE(both[k]->prepare_block(context_, signals[k], 2));
              both[k]->detect_level(0);
              both[k]->detect_level(1);
              both[k]->link_channels();
              both[k]->prepare_gain(false);
            }
            BandProcessor* tracks[4] = {p.get(), p.get(), twin.get(), twin.get()};
            const int channels[4] = {0, 1, 0, 1};
            ASSERT_TRUE(BandProcessor::compute_gain_lanes(tracks, channels, 4));
            for (BandProcessor* q : both) q->release_block(pool_);
          },
          [&](int) { per_block.push_back(p->gain_state[0]); });
      gains.push_back(per_block);
    }
    // The blocks whose split points lie 0.1 to 0.3 s after the switch: the
    // detector has let go of the loud tone and the gain is still below 1.
    const auto time_of = [&](std::size_t b) { return static_cast<double>(b) * hop + split; };
    std::size_t first = 0, last = 0;
    for (std::size_t b = 0; b < gains[0].size(); ++b) {
      if (first == 0 && time_of(b) >= loud + 0.1 * 44100) first = b;
      if (time_of(b) <= loud + 0.3 * 44100) last = b;
    }
    ASSERT_GE(last, first + 4);
    for (std::size_t k = 0; k < gains.size(); ++k) {
      SCOPED_TRACE(::testing::Message() << "level / gate " << ratios[k]);
      const std::vector<float>& g = gains[k];
      ASSERT_LT(g[last], 0.999f);
      double integral = 0.0;  // of a x (1/g - 1) over the stretch, trapezoids
      for (std::size_t b = first; b < last; ++b) {
        integral += 0.5 * hop * shape_speed * ((1.0 / g[b] - 1.0) + (1.0 / g[b + 1] - 1.0));
      }
      const double stretch = time_of(last) - time_of(first);
      const double rise = std::log(static_cast<double>(g[last]) / g[first]) / c - (1.0 - shape_speed) * stretch;
      // The detector's level of the quiet sine sits a few per cent below its
      // peak, so q^2 comes out up to about 7 % low below the gate.
      const double q = std::min(ratios[k], 1.0f);
      EXPECT_NEAR(rise / integral, q * q, 0.1 * q * q);
    }
    // At and above the gate the level makes no difference.
    for (std::size_t b = 0; b < gains[2].size(); ++b) ASSERT_NEAR(gains[3][b], gains[2][b], 1e-4f) << "block " << b;
  }
}

// The flat release treats release-shape values near 1 and 0 as exactly 1 and 0.
TEST_F(BandGainComputerTest, FlatReleaseShapeTakesNearValuesAsExact) {
  BandSettings s = band_construction_defaults(kBandKindSingleband2);
  s.threshold = 2000.0f;
  const test::StereoSignal input = test::bursts(30000, 14000.0, 2500.0, 3000);
  const test::StereoSignal exact = compress(s, input);
  s.dynamic_release_speed = 0.99f;
  s.dynamic_release_to_0db = 0.01f;
  expect_identical(compress(s, input), exact);
}

// A look-ahead time that rounds to 0 samples runs the look-ahead form with the
// same-sample limiter, which gives the result of the form without look-ahead.
TEST_F(BandGainComputerTest, LookAheadOfNoSamplesEqualsNoLookAhead) {
  for (bool fast_attack : {false, true}) {
    SCOPED_TRACE(fast_attack);
    BandSettings s = band_construction_defaults(kBandKindSingleband2);
    s.threshold = 2000.0f;
    s.limit_level = 6000.0f;
    s.fast_attack_on = fast_attack ? 1 : 0;
    s.lookahead_ms = 0.0f;
    const test::StereoSignal input = test::bursts(30000, 14000.0, 2500.0, 3000);
    const test::StereoSignal plain = compress(s, input);
    s.lookahead_ms = 0.001f;  // 0.044 samples
    expect_identical(compress(s, input), plain);
  }
}

// Look-ahead lengths are held to the block: a time far beyond it (from a
// settings file) compares every sample with the last one and stays finite; a
// negative time is no look-ahead.
TEST_F(BandGainComputerTest, LookAheadBeyondTheBlockStaysInside) {
  BandSettings s = band_construction_defaults(kBandKindSingleband2);
  s.threshold = 2000.0f;
  const test::StereoSignal input = test::bursts(20000, 14000.0, 2500.0, 3000);
  s.lookahead_ms = 0.0f;
  const test::StereoSignal plain = compress(s, input);
  s.lookahead_ms = -3.0f;
  expect_identical(compress(s, input), plain);
  for (float huge : {1e6f, 1e30f}) {
    s.lookahead_ms = huge;
    const test::StereoSignal output = compress(s, input);
    for (float x : output[0]) ASSERT_TRUE(std::isfinite(x));
  }
}

// A threshold of 0 or below (a settings file is not checked) keeps the static
// curve's lookups inside its tables: the gain falls towards the curve's floor
// and the output stays finite.
TEST_F(BandGainComputerTest, ThresholdAtOrBelowZeroStaysInsideTheCurve) {
  for (float threshold : {0.0f, -500.0f}) {
    SCOPED_TRACE(threshold);
    BandSettings s = band_construction_defaults(kBandKindSingleband2);
    s.threshold = threshold;
    s.lookahead_ms = 0.0f;
    const test::StereoSignal input = test::bursts(20000, 8000.0, 2000.0, 3000);
    const test::StereoSignal output = compress(s, input);
    for (float x : output[0]) ASSERT_TRUE(std::isfinite(x));
    EXPECT_LT(peak(output[0], 8000, 16000), 0.5 * peak(input[0], 8000, 16000));
  }
}

// The flattest shapes offered (gamma 0.5) pass the tone: a gamma below them
// made the shape's power infinite above the threshold, an attack step of 0
// that held the band at silence for good. The settings hold keeps a stored
// gamma within 0.5 and its top (the held-ends rows of the engine's tests
// check that a gamma below gives the bytes of 0.5).
TEST_F(BandGainComputerTest, GammaBelowItsRangeKeepsTheBandSounding) {
  const test::StereoSignal input = test::bursts(44100, 16000.0, 16000.0, 0);
  auto late_peak = [&](float attack_gamma, float release_gamma) {
    BandSettings s = band_construction_defaults(kBandKindMb3);
    s.threshold = 1000.0f;
    s.lookahead_ms = 0.0f;
    s.attack_gamma = attack_gamma;
    s.release_gamma = release_gamma;
    const test::StereoSignal output = compress(s, input);
    for (float x : output[0]) EXPECT_TRUE(std::isfinite(x));
    return peak(output[0], 30000, 40000);
  };
  const double flattest = late_peak(0.5f, 0.5f);
  ASSERT_GT(flattest, 100.0);
  EXPECT_GT(late_peak(0.5f, 1.0f), 0.5 * flattest);
  EXPECT_GT(late_peak(1.0f, 0.5f), 0.5 * flattest);
}

// A knee a settings file stores far beyond the slider's 32 dB bends the curve
// as the slider's widest knee does: a knee of 1e9 dB made its factor infinite
// and held the gain at 1, so the band stopped compressing (and, showing only
// its difference, went silent). For a single-band and a post-AGC band (whose
// threshold is a factor on the AGC target) alike.
TEST_F(BandGainComputerTest, KneeFarBeyondItsSliderActsAsTheWidestOffered) {
  const test::StereoSignal input = test::bursts(44100, 16000.0, 3000.0, 5000);
  for (const std::int32_t kind : {kBandKindSingleband2, kBandKindPostAgc}) {
    const float multiplier = kind == kBandKindPostAgc ? 8000.0f : 1.0f;
    auto compress_with_knee = [&](float knee) {
      BandSettings s = band_construction_defaults(kind);
      s.knee = knee;
      s.lookahead_ms = 0.0f;
      auto p = make(&s);
      return run(*p, input, multiplier);
    };
    const test::StereoSignal widest = compress_with_knee(32.0f);
    ASSERT_LT(peak(widest[0], 30000, 35000), 0.95 * peak(input[0], 30000, 35000)) << "the widest knee compresses";
    for (const float knee : {1e9f, 3.4028235e38f}) {
      SCOPED_TRACE(testing::Message() << (kind == kBandKindPostAgc ? "post AGC, " : "single band, ") << knee);
      expect_identical(compress_with_knee(knee), widest);
    }
  }
}

// The shaped release's two shares beyond their 0..1 sliders act as the ends:
// with both at 1e30 the release's terms cancelled to NaN.
TEST_F(BandGainComputerTest, ReleaseSharesBeyondTheirSlidersActAsTheEnds) {
  const test::StereoSignal input = test::bursts(44100, 16000.0, 1000.0, 5000);
  auto compress_with = [&](float speed, float to_0db) {
    BandSettings s = band_construction_defaults(kBandKindSingleband2);
    s.threshold = 2000.0f;
    s.lookahead_ms = 0.0f;
    s.dynamic_release_speed = speed;
    s.dynamic_release_to_0db = to_0db;
    return compress(s, input);
  };
  const test::StereoSignal ends = compress_with(1.0f, 1.0f);
  for (float x : ends[0]) ASSERT_TRUE(std::isfinite(x));
  for (const float far : {1e30f, 3.4028235e38f}) {
    SCOPED_TRACE(far);
    expect_identical(compress_with(far, far), ends);
  }
  expect_identical(compress_with(-1e30f, -1e30f), compress_with(0.0f, 0.0f));
}

// The fast attack only ever lowers the band gain.
TEST_F(BandGainComputerTest, FastAttackNeverRaisesTheGain) {
  BandSettings s = band_construction_defaults(kBandKindSingleband2);
  s.threshold = 2000.0f;
  s.lookahead_ms = 0.0f;
  s.attack_ms = 100.0f;
  s.release_ms = 10.0f;
  const test::StereoSignal input = test::bursts(30000, 16000.0, 200.0, 6000);
  const test::StereoSignal base = compress(s, input);
  s.fast_attack_on = 1;
  s.loud_burst_min_drop = 1.5f;
  s.fast_attack_ratio = 1.0f;
  const test::StereoSignal ext = compress(s, input);
  double lowered = 0.0;
  for (std::size_t i = 2048; i < base[0].size() - 2048; ++i) {
    ASSERT_LE(std::fabs(ext[0][i]), std::fabs(base[0][i]) + 0.05f) << i;
    lowered = std::max(lowered, std::fabs(double(base[0][i])) - std::fabs(double(ext[0][i])));
  }
  EXPECT_GT(lowered, 100.0) << "the bursts should have been caught";
}

// The band limiter holds a tone below the threshold at its limit level, with
// and without look-ahead.
TEST_F(BandGainComputerTest, LimiterHoldsTheLimitLevel) {
  for (float lookahead_ms : {0.0f, 1.0f}) {
    SCOPED_TRACE(lookahead_ms);
    BandSettings s = band_construction_defaults(kBandKindSingleband2);
    s.threshold = 30000.0f;
    s.limit_level = 6000.0f;
    s.lookahead_ms = lookahead_ms;
    s.channel_separation = 1.0f;
    const test::StereoSignal input = test::bursts(44100, 12000.0, 12000.0, 0);
    const test::StereoSignal output = compress(s, input);
    const double level = peak(output[0], 20000, 40000);
    EXPECT_LT(level, 6000.0 * 1.02);
    EXPECT_GT(level, 6000.0 * 0.9);
  }
}

// A limit level far above any offered (a settings file is not checked) leaves
// the limiter idle, also where a high density takes the make-up gain the
// level is divided by below 1: a level of 1e38 so divided was infinite, and
// the limiter's infinity over infinity turned the band to NaN.
TEST_F(BandGainComputerTest, LimitLevelAtTheFloatLimitsLeavesTheBandSounding) {
  const test::StereoSignal input = test::bursts(30000, 12000.0, 12000.0, 0);
  for (float density : {1.0f, 1e38f}) {
    for (float limit : {1e30f, 1e38f, std::numeric_limits<float>::max()}) {
      SCOPED_TRACE(testing::Message() << "density " << density << ", limit level " << limit);
      BandSettings s = band_construction_defaults(kBandKindMb3);
      s.threshold = 2000.0f;
      s.density = density;
      s.limit_level = held_limit_level(kBandKindMb3, limit);
      const test::StereoSignal output = compress(s, input);
      for (float x : output[0]) ASSERT_TRUE(std::isfinite(x));
      EXPECT_GT(peak(output[0], 15000, 30000), 100.0);
    }
  }
}

// A limit level far above every level leaves the limiter idle, up to the
// float limit: there the level over a make-up gain below 1 was infinite, and
// the limiter's gain infinity over infinity, NaN.
TEST_F(BandGainComputerTest, LimitLevelAtTheFloatLimitLeavesTheLimiterIdle) {
  for (float lookahead_ms : {0.0f, 1.0f}) {
    SCOPED_TRACE(lookahead_ms);
    const test::StereoSignal input = test::bursts(44100, 12000.0, 3000.0, 5000);
    auto compress_with_limit = [&](float limit_level) {
      BandSettings s = band_construction_defaults(kBandKindSingleband2);
      s.density = 4.0f;  // a make-up gain below 1
      s.limit_level = held_limit_level(kBandKindSingleband2, limit_level);
      s.lookahead_ms = lookahead_ms;
      return compress(s, input);
    };
    const test::StereoSignal idle = compress_with_limit(1e9f);
    expect_identical(compress_with_limit(3.4028235e38f), idle);
    expect_identical(compress_with_limit(1e38f), idle);
  }
}

// The stand-alone stage walks the channels in the order its flag gives and
// hands the flag back as it found it.
TEST_F(BandGainComputerTest, OrderFlagComesBackUnchanged) {
  BandSettings s = band_construction_defaults(kBandKindSingleband2);
  auto p = make(&s);
  for (std::uint8_t flag : {std::uint8_t{0}, std::uint8_t{1}}) {
    for (int c = 0; c < 2; ++c) {
      for (int j = 0; j < context_.block_length; ++j) channel(c)[j] = 5000.0f * masks_.block_window[j];
    }
    pool_.reset();
    std::uint8_t order = flag;
    p->process_block(context_, block_.get(), 2, order);
    EXPECT_EQ(order, flag);
    EXPECT_EQ(pool_.in_use_count(), 0);
  }
}

// The meters: a silent band leaves its gain at 1, so every histogram entry lands
// in the top bin, one per block and channel.
TEST_F(BandGainComputerTest, HistogramOfAnUntouchedGainFillsTheTopBin) {
  BandSettings s = band_construction_defaults(kBandKindSingleband2);
  auto p = make(&s);
  const test::StereoSignal silence(2, std::vector<float>(12000, 0.0f));
  run(*p, silence);
  for (int c = 0; c < 2; ++c) {
    EXPECT_GT(p->gain_histogram_total[c], 0u);
    EXPECT_EQ(p->gain_histogram[c][127], p->gain_histogram_total[c]);
    EXPECT_EQ(p->meter_gain[c], 1.0f);
  }
}

}  // namespace
}  // namespace orvalis
