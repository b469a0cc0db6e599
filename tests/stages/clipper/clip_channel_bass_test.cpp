// The clip core's bass protection: the bass envelope and its levels, the
// delayed clipping of a rising bass, and the band split that rebuilds the block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/aligned_memory.h"
#include "core/fft_plan_table.h"
#include "stages/clipper/clip_channel.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr float kBassTestRate = 44100.0f;

struct BassTone {
  double hz;
  double amplitude;
  double phase = 0.0;
};

// A core at one block order with flat windows: full scale is 32768 at every
// sample and blocks join without a cross-fade.
class ClipBassTest : public test::WithFftPlans {
 protected:
  void SetUp() override { set_order(12); }

  void set_order(int order) {
    core_.attach_buffers(area_.get(), fft_work_.get());
    core_.set_order(order);
    core_.rate = kBassTestRate;
    std::fill_n(ones_.get(), ClipChannel::kMaxBlock, 1.0f);
    core_.smooth_window = ones_.get();
    core_.inverse_window = ones_.get();
    core_.window_ratio = ones_.get();
    core_.strict_mode = 0;
    core_.overlap_length = core_.overlap_delay = (1 << order) / 2;
    core_.reset();
  }
  int n() const { return core_.size; }

  // Tones starting at sample `start` of a continuous signal.
  std::vector<float> tones(const std::vector<BassTone>& parts, long start = 0) const {
    std::vector<float> x(ClipChannel::kBlockFloats, 0.0f);
    for (int i = 0; i < n(); ++i) {
      double v = 0.0;
      for (const BassTone& t : parts) {
        v += t.amplitude * std::cos(2.0 * std::numbers::pi * t.hz * static_cast<double>(start + i) / kBassTestRate +
                                    t.phase);
      }
      x[i] = static_cast<float>(v);
    }
    return x;
  }

  // Shapes the bass envelope of a block (the transform of `block` as the core
  // hands it over).
  void shape(const std::vector<float>& block) {
    std::vector<float> spectrum(ClipChannel::kMaxBlock + 40);
    fft_forward(block.data(), spectrum.data(), plan_for_order(core_.order), fft_work_.get());
    core_.shape_spectrum(spectrum.data(), 0);
  }

  // One block through the analysis and the bass protection; returns the rebuilt block.
  std::vector<float> protect(const std::vector<float>& block, bool oversampled = false) {
    std::vector<float> work(ClipChannel::kMaxBlock + 40);
    core_.analyse(work.data(), block.data(), block.data());
    core_.process_spectrum(work.data(), core_.work_0.get(), oversampled);
    return std::vector<float>(core_.work_0.get(), core_.work_0.get() + n());
  }

  AlignedArray<float> area_ = make_aligned_array<float>(kWorkAreaFloats);
  AlignedArray<float> fft_work_ = make_aligned_array<float>(FftPlanTable::largest_work_size() / 4 + 16);
  AlignedArray<float> ones_ = make_aligned_array<float>(ClipChannel::kMaxBlock);
  ClipChannel core_;
};

TEST_F(ClipBassTest, MidsLowerTheBassLevelBetweenItsTwoBounds) {
  struct Case {
    const char* name;
    float mids_amplitude;
    float deep, strict;
    float low, high;  // the bass level expected within [low, high]
  };
  const Case cases[] = {
      // Nothing above 400 Hz: the strict level.
      {"quiet mids", 0.0f, 0.71f, 0.91f, 0.91f, 0.91f},
      // The strict level is applied last, even below the deep one.
      {"deep above strict", 0.0f, 0.95f, 0.91f, 0.91f, 0.91f},
      // Moderate mids take the level part of the way down.
      {"moderate mids", 5000.0f, 0.71f, 0.91f, 0.75f, 0.9f},
      // Loud mids take it to the deep level and no further.
      {"loud mids", 20000.0f, 0.71f, 0.91f, 0.71f, 0.71f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core_.reset();
    core_.deep_bass_level = c.deep;
    core_.strict_bass_level = c.strict;
    core_.reduce_asymmetric_bass = 0;
    shape(tones({{60.0, 20000.0}, {1200.0, c.mids_amplitude}}));
    EXPECT_GE(core_.bass_level, c.low - 1e-6f);
    EXPECT_LE(core_.bass_level, c.high + 1e-6f);
    // The envelope lies between the dynamic level and the ceiling above the strict one.
    const float ceiling = std::max(c.strict, (1.0f + c.strict) * 0.5f);
    for (int i = 0; i < n(); ++i) {
      ASSERT_LE(core_.bass_envelope[i], ceiling + 1e-6f) << i;
      ASSERT_GE(core_.bass_envelope[i], core_.bass_level - 1e-6f) << i;
    }
  }
}

TEST_F(ClipBassTest, OneSidedBassWithMidsLowersTheLevelSymmetricBassDoesNot) {
  // Two blocks of each: the first only sets the peaks the second compares with.
  auto level = [&](const std::vector<BassTone>& bass, bool reduce) {
    core_.reset();
    core_.reduce_asymmetric_bass = reduce ? 1 : 0;
    std::vector<BassTone> parts = bass;
    parts.push_back({1200.0, 900.0});
    shape(tones(parts));
    shape(tones(parts, n() / 2));
    return core_.bass_level;
  };
  const std::vector<BassTone> symmetric = {{60.0, 20000.0}};
  // 60 Hz with its second harmonic in phase: peaks of +1.5 and -0.75.
  const std::vector<BassTone> one_sided = {{60.0, 14000.0}, {120.0, 7000.0}};
  EXPECT_FLOAT_EQ(level(symmetric, true), level(symmetric, false));
  const float plain = level(one_sided, false);
  ASSERT_GT(plain, 0.75f);  // room above the deep level to go down
  EXPECT_LT(level(one_sided, true), plain - 0.02f);
  EXPECT_GE(level(one_sided, true), core_.deep_bass_level - 1e-6f);
}

TEST_F(ClipBassTest, RisingBassGetsADelayedSofterLimitSteadyBassDoesNot) {
  core_.reduce_asymmetric_bass = 0;
  // Silence, then a bass far over its envelope: the envelope is raised for the
  // rise and the meter reports it.
  const std::vector<float> silence(ClipChannel::kBlockFloats, 0.0f);
  for (int b = 0; b < 4; ++b) shape(silence);
  const std::vector<float> loud = tones({{70.0, 40000.0}});
  shape(loud);
  EXPECT_GT(core_.bass_level_raised, core_.bass_level + 0.01f);
  float raised = 0.0f;
  for (int i = 0; i < n(); ++i) raised = std::max(raised, core_.bass_envelope[i]);
  EXPECT_GT(raised, core_.strict_bass_level + 0.01f);
  EXPECT_LE(raised, std::max(core_.delay_level, (1.0f + core_.strict_bass_level) * 0.5f) + 1e-5f);

  // The same bass held for many blocks: no more raise.
  for (int b = 1; b < 40; ++b) shape(tones({{70.0, 40000.0}}, static_cast<long>(b) * n() / 2));
  EXPECT_FLOAT_EQ(core_.bass_level_raised, core_.bass_level);
}

TEST_F(ClipBassTest, ShortDelayLeavesTheDelayStateAlone) {
  core_.delay_time = 1.0f / kBassTestRate;  // one sample: below the two the delay needs
  shape(tones({{70.0, 40000.0}}));
  EXPECT_EQ(core_.excess_ring_pos, 0);
  EXPECT_EQ(core_.history_pos, 0);
  EXPECT_FLOAT_EQ(core_.bass_level_raised, core_.bass_level);
  // With the delay on, one block moves the ring on by the block less the overlap.
  core_.delay_time = 0.033f;
  shape(tones({{70.0, 40000.0}}));
  EXPECT_EQ(core_.excess_ring_pos, n() / 2);
  EXPECT_EQ(core_.history_pos, 1);
}

// The delay is a setting a file may hold at any float: beyond what the ring
// holds it acts as the longest delay, below zero as none, never as whatever
// an overflowing conversion gives.
TEST_F(ClipBassTest, DelayBeyondTheRingActsAsTheLongestAndBelowZeroAsNone) {
  const auto run = [&](float delay_time) {
    set_order(12);
    core_.delay_time = delay_time;
    const std::vector<float> silence(ClipChannel::kBlockFloats, 0.0f);
    for (int b = 0; b < 2; ++b) shape(silence);
    for (int b = 0; b < 3; ++b) shape(tones({{70.0, 40000.0}}, static_cast<long>(b) * n() / 2));
    std::vector<float> state(core_.bass_envelope.get(), core_.bass_envelope.get() + n());
    state.push_back(static_cast<float>(core_.excess_ring_pos));
    state.push_back(core_.bass_level_raised);
    return state;
  };
  const std::vector<float> longest = run(1.0f);  // 44,100 samples: beyond the ring already
  const std::vector<float> none = run(0.0f);
  EXPECT_NE(longest, none);
  for (const float delay_time : {1e6f, 1e30f, 3.4028235e38f}) {
    EXPECT_EQ(run(delay_time), longest) << "delay " << delay_time;
  }
  for (const float delay_time : {-1.0f, -1e30f, -3.4028235e38f}) {
    EXPECT_EQ(run(delay_time), none) << "delay " << delay_time;
  }
}

TEST_F(ClipBassTest, ProgrammeInsideTheLimitsPassesThroughTheBands) {
  // Bass, low-mids, mids and highs well below full scale, each on a bin of the
  // block (so the block wraps without a step), and a tone on the block's top
  // bin (half the rate, the highest the block holds): every band and residue
  // clip lets them through, and the rebuilt block is the input. The top bin
  // belongs to the high band: the bands must add up to the whole block.
  auto on_bin = [&](int k) { return k * static_cast<double>(kBassTestRate) / n(); };
  const std::vector<float> block = tones(
      {{on_bin(7), 6000.0}, {on_bin(33), 3000.0}, {on_bin(139), 3000.0}, {on_bin(557), 2000.0}, {on_bin(n() / 2), 1000.0}});
  for (bool oversampled : {false, true}) {
    SCOPED_TRACE(oversampled);
    core_.reset();
    const std::vector<float> out = protect(block, oversampled);
    for (int i = 0; i < n(); ++i) ASSERT_NEAR(out[i], block[i], 0.5f) << i;
  }
}

TEST_F(ClipBassTest, LoudBassIsHeldToItsEnvelopeAndKeepsTheMidsClean) {
  // A bass far over full scale with a quiet mid tone: the rebuilt block is held
  // near full scale, and the mid tone is not buried under the bass's clipping
  // products (its neighbourhood stays far below it).
  const int bin1000 = static_cast<int>(1000.0f * n() / kBassTestRate);
  const std::vector<float> block = tones({{55.0, 60000.0}, {1000.0, 2000.0}});
  // Sidebands next to 1 kHz (1000 +- 70 .. 300 Hz) relative to the tone.
  auto sideband_share = [&](const std::vector<float>& x) {
    std::vector<float> spectrum(n() + 8);
    fft_forward(x.data(), spectrum.data(), plan_for_order(core_.order), fft_work_.get());
    auto magnitude = [&](int k) { return std::hypot(spectrum[2 * k], spectrum[2 * k + 1]); };
    float tone_magnitude = 0.0f, sidebands = 0.0f;
    for (int k = bin1000 - 2; k <= bin1000 + 2; ++k) tone_magnitude = std::max(tone_magnitude, magnitude(k));
    for (int k = bin1000 + 7; k <= bin1000 + 28; ++k) {
      sidebands = std::max({sidebands, magnitude(k), magnitude(2 * bin1000 - k)});
    }
    return sidebands / tone_magnitude;
  };
  // What a plain clip at full scale does: the bass chops the tone.
  std::vector<float> hard = block;
  for (float& v : hard) v = std::clamp(v, -32768.0f, 32768.0f);
  ASSERT_GT(sideband_share(hard), 0.3f);

  const std::vector<float> out = protect(block);
  float peak = 0.0f;
  for (int i = 0; i < n(); ++i) peak = std::max(peak, std::fabs(out[i]));
  EXPECT_LT(peak, 1.2f * 32768.0f);
  EXPECT_GT(peak, 0.6f * 32768.0f);
  EXPECT_LT(sideband_share(out), 0.1f);
}

TEST_F(ClipBassTest, EdgeSettingsKeepTheBlockFinite) {
  struct Case {
    const char* name;
    int order;
    float deep, strict;
    int bass_strictness;
    bool single_bin;  // expected: the bass band is the DC bin alone
  };
  const Case cases[] = {
      {"defaults", 12, 0.71f, 0.91f, 4, false},
      // Zero bass levels: the fitted envelopes still divide by a positive level.
      {"zero levels", 12, 0.0f, 0.0f, 4, false},
      {"no bass iterations", 12, 0.71f, 0.91f, 0, false},
      {"two bass iterations", 11, 0.71f, 0.91f, 2, false},
      // 256-point blocks: the bass band is the DC bin, clipped as a whole.
      {"DC-bin bass", 8, 0.71f, 0.91f, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_order(c.order);
    core_.deep_bass_level = c.deep;
    core_.strict_bass_level = c.strict;
    core_.bass_strictness = c.bass_strictness;
    for (const float amplitude : {0.0f, 70000.0f}) {
      const std::vector<float> out = protect(tones({{50.0, amplitude}, {900.0, 0.3 * amplitude}, {5000.0, 0.2 * amplitude}}));
      EXPECT_EQ(core_.single_bin_bass, c.single_bin ? 1 : 0);
      float peak = 0.0f;
      for (float v : out) {
        ASSERT_TRUE(std::isfinite(v));
        peak = std::max(peak, std::fabs(v));
      }
      if (amplitude == 0.0f) {
        EXPECT_EQ(peak, 0.0f);  // silence stays silence
      } else {
        EXPECT_LT(peak, 2.0f * 32768.0f);
      }
      EXPECT_TRUE(std::isfinite(core_.bass_level));
      EXPECT_TRUE(std::isfinite(core_.bass_level_raised));
    }
  }
}

// The bass protection takes over the spectrum the analysis made of the block
// instead of transforming it again; it must be the spectrum of this block: the
// bytes of a fresh transform, also after an analysis that kept nothing (bass
// protection off) followed an earlier one that did.
TEST_F(ClipBassTest, BandSplitStartsFromTheSpectrumOfTheAnalysedBlock) {
  const std::vector<float> first = tones({{55.0, 50000.0}, {900.0, 20000.0}, {6000.0, 9000.0}});
  const std::vector<float> block = tones({{80.0, 45000.0, 0.7}, {1500.0, 25000.0}, {4500.0, 12000.0}}, 1000);
  AlignedArray<float> work = make_aligned_array<float>(ClipChannel::kMaxBlock + 40);
  AlignedArray<float> other = make_aligned_array<float>(ClipChannel::kMaxBlock + 40);
  auto rebuilt = [&](float* spectrum) {
    core_.process_spectrum(spectrum, core_.work_0.get(), false);
    return std::vector<float>(core_.work_0.get(), core_.work_0.get() + n());
  };
  // Reference: the band split on a buffer the analysis did not fill transforms the block itself.
  core_.reset();
  core_.analyse(work.get(), block.data(), block.data());
  const std::vector<float> reference = rebuilt(other.get());

  core_.reset();
  core_.analyse(work.get(), block.data(), block.data());
  EXPECT_EQ(rebuilt(work.get()), reference) << "the kept spectrum";

  core_.reset();
  core_.analyse(work.get(), first.data(), first.data());
  core_.bass_protection = 0;
  core_.analyse(work.get(), block.data(), block.data());
  core_.bass_protection = 1;
  EXPECT_EQ(rebuilt(work.get()), reference) << "after an analysis that kept nothing";
}

TEST_F(ClipBassTest, CompositeModeStopsAfterTheMidBandAndLeavesTheBlock) {
  core_.composite = 1;
  const std::vector<float> block = tones({{55.0, 60000.0}, {1000.0, 20000.0}, {5000.0, 20000.0}});
  std::vector<float> work(ClipChannel::kMaxBlock + 40);
  core_.analyse(work.data(), block.data(), block.data());
  const std::vector<float> before(core_.work_0.get(), core_.work_0.get() + n());
  std::vector<float> out(ClipChannel::kBlockFloats, 7.0f);
  core_.process_spectrum(work.data(), out.data(), false);
  for (int i = 0; i < n(); ++i) {
    ASSERT_EQ(out[i], 7.0f) << i;
    ASSERT_EQ(core_.work_0[i], before[i]) << i;
  }
  // The bands the composite clipper goes on with hold the block's bass and mids.
  double bands = 0.0;
  for (int i = 0; i < n(); ++i) bands += std::fabs(core_.bass_band[i]) + std::fabs(core_.mid_band[i]);
  EXPECT_GT(bands, 1000.0 * n());
}

}  // namespace
}  // namespace orvalis
