#include "stages/clipper/clip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "core/fft_plan_table.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"
#include "core/worker_pool.h"
#include "fm/mpx_encoder.h"
#include "records/clip_settings.h"
#include "support/test_support.h"
#include "support/stage_test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

class ClipTest : public test::WithFftPlans {
 protected:
  ClipTest() {
    for (int c = 0; c < Clip::kChannels; ++c) {
      areas_[c] = make_aligned_array<float>(kWorkAreaFloats);
      fft_[c] = make_aligned_array<float>(FftPlanTable::largest_work_size() / 4 + 16);
      area_ptrs_[c] = areas_[c].get();
      fft_ptrs_[c] = fft_[c].get();
    }
    clip_ = make_aligned_object<Clip>(area_ptrs_, fft_ptrs_, &settings_, nullptr);
  }
  void geometry(int order, float rate = 44100.0f) {
    test::set_block_geometry(context_, masks_, order, (1 << order) / 8, rate);
  }
  // Sets every curve point to value(frequency of the point).
  template <typename F>
  void set_curve(F value) {
    CurveBlock& curve = settings_.ClPEQ;
    for (int j = 0; j < curve.capacity; ++j) {
      curve.points[j] = value(10.0 * std::pow(2400.0, double(j) / curve.capacity));
    }
    ++curve.revision;
  }

  ClipSettings settings_;
  AlignedArray<float> areas_[Clip::kChannels];
  AlignedArray<float> fft_[Clip::kChannels];
  float* area_ptrs_[Clip::kChannels];
  void* fft_ptrs_[Clip::kChannels];
  WindowMasks masks_;
  ScratchPool pool_;
  BlockContext context_{&masks_, &pool_};
  AlignedObject<Clip> clip_;
};

TEST_F(ClipTest, FlatCurveGivesNoAllowanceAndTheFloorRaisesIt) {
  geometry(11);
  EXPECT_TRUE(clip_->update_geometry(context_));
  for (int m = 0; m < 2048 + 32; ++m) ASSERT_EQ(clip_->threshold_curve()[m], 0.0f) << m;
  settings_.ClPEQ.scale = 6.0f;
  ++settings_.ClPEQ.revision;
  EXPECT_TRUE(clip_->update_geometry(context_));
  const float floor = std::pow(10.0f, 0.3f) - 1.0f;
  for (int m = 0; m < 1024; ++m) ASSERT_NEAR(clip_->threshold_curve()[m], floor, 1e-5f) << m;
  EXPECT_EQ(clip_->threshold_curve()[1024], 0.0f);
  // Nothing changed: no rebuild; only the rate changed: rebuild.
  EXPECT_FALSE(clip_->update_geometry(context_));
  geometry(11, 48000.0f);
  EXPECT_TRUE(clip_->update_geometry(context_));
}

TEST_F(ClipTest, CurveFollowsThePointsAndItsCombineMode) {
  // 12 dB below 1 kHz, 0 dB above: bins well below get 10^0.6 - 1, well above 0.
  set_curve([](double hz) { return hz < 1000.0 ? 12.0f : 0.0f; });
  geometry(12);
  clip_->update_geometry(context_);
  const float* curve = clip_->threshold_curve();
  const float low = std::pow(10.0f, 0.6f) - 1.0f;
  EXPECT_NEAR(curve[int(300.0f * 4096 / 44100)], low, 1e-4f);
  EXPECT_NEAR(curve[int(5000.0f * 4096 / 44100)], 0.0f, 1e-6f);
  // A rising curve: the maximum mode is never below the average mode, the
  // minimum mode never above it.
  set_curve([](double hz) { return static_cast<float>(std::log10(hz) * 3.0); });
  std::vector<float> modes[3];
  for (int mode : {-1, 0, 1}) {
    settings_.ClPEQ.mode = mode;
    ++settings_.ClPEQ.revision;
    clip_->update_geometry(context_);
    modes[mode + 1].assign(curve, curve + 2048);
  }
  for (int m = 0; m < 2048; ++m) {
    ASSERT_LE(modes[0][m], modes[1][m] + 1e-6f) << m;
    ASSERT_GE(modes[2][m], modes[1][m] - 1e-6f) << m;
  }
}

TEST_F(ClipTest, SmallerBlockLeavesNoStaleEntries) {
  settings_.ClPEQ.scale = 6.0f;
  geometry(12);
  clip_->update_geometry(context_);
  ASSERT_GT(clip_->threshold_curve()[1500], 0.0f);
  // After a change to 1024-point blocks every entry from N/2 on is empty, so
  // the analyses that read bin N/2 and above see no allowance.
  geometry(10);
  clip_->update_geometry(context_);
  for (int m = 512; m < 4128; ++m) ASSERT_EQ(clip_->threshold_curve()[m], 0.0f) << m;
  ASSERT_GT(clip_->threshold_curve()[511], 0.0f);
}

TEST_F(ClipTest, GapModeFollowsTheSwitchesAndThePreemphasis) {
  struct Case {
    std::uint8_t always, always_hq, pre, pre_hq, preemphasised;
    int expect;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 1, 0}, {0, 0, 1, 1, 0, 0}, {0, 0, 1, 1, 1, 2}, {0, 0, 1, 0, 1, 1},
      {1, 0, 0, 0, 0, 1}, {1, 1, 0, 0, 0, 2}, {1, 0, 1, 1, 1, 2}, {1, 0, 1, 1, 0, 1},
  };
  for (const Case& c : cases) {
    settings_.LdGapAlw = c.always;
    settings_.LdGapAHq = c.always_hq;
    settings_.LdGapPre = c.pre;
    settings_.LdGapPHq = c.pre_hq;
    clip_->configure({.preemphasised = c.preemphasised != 0});
    EXPECT_EQ(clip_->gap_mode(), c.expect) << int(c.always) << int(c.always_hq) << int(c.pre) << int(c.pre_hq)
                                           << int(c.preemphasised);
  }
}

TEST_F(ClipTest, ShortWindowPrePassLimitsBothChannelsToTheirReference) {
  for (int order : {9, 11}) {
    SCOPED_TRACE(order);
    geometry(order);
    const int n = 1 << order;
    std::vector<float> block(2 * ClipChannel::kBlockFloats), reference(2 * ClipChannel::kBlockFloats);
    std::vector<float> scratch(n + 32);
    test::TestNoise noise(7);
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < n; ++i) {
        const float r = 2000.0f * noise.next();
        reference[c * ClipChannel::kBlockFloats + i] = r;
        block[c * ClipChannel::kBlockFloats + i] = (c == 0 ? 4.0f : 1.0f) * r;
      }
    }
    const std::vector<float> original = block;
    clip_->run_short_window_clip(context_, scratch.data(), block.data(), reference.data());
    if (order < 10) {
      EXPECT_EQ(block, original);
      continue;
    }
    double left = 0, left_in = 0;
    for (int i = 0; i < n; ++i) {
      left += double(block[i]) * block[i];
      left_in += double(original[i]) * original[i];
      // The right channel equals its reference and passes.
      ASSERT_NEAR(block[ClipChannel::kBlockFloats + i], original[ClipChannel::kBlockFloats + i], 0.05f) << i;
    }
    EXPECT_LT(left, 0.1 * left_in);  // four times too loud: back near the reference (1/16 of the energy)
  }
}

// The pre-pass frames: 256 samples every 128, weighted by the square root of
// the overlap-add shape (so a frame's weight and its neighbour's have squares
// that sum to 1). Every frame of the signal is held bin by bin to the same
// frame of the reference, the whole block to 1.125 times the reference's
// spectrum, and every frame again to 1.25 times the reference frame. Impulses
// make each frame's spectrum flat, so the law can be followed by hand: an
// impulse of the reference at p gives the two frames that hold p the limits
// u3(p) and u4(p) (their weights at p) in every bin; a far louder impulse of
// the signal at q in the same two frames is held to those limits in the first
// pass, comes back at q as u3(q) u3(p) + u4(q) u4(p), and in the second pass
// a frame whose share u(q) of that exceeds 1.25 u(p) is held there. Where q
// lies deep in the rising frame and p shallow, that last hold decides the
// output, which therefore scales with the second-pass factor.
TEST_F(ClipTest, ShortWindowPrePassHoldsEachFrameToItsShareOfTheReference) {
  geometry(11);
  const int n = 1 << 11;
  float shape[256];
  build_window_shape(shape, 256, 128);
  float window[256];
  for (int i = 0; i < 256; ++i) window[i] = std::sqrt(shape[i]);
  // Samples 512 .. 639 belong to frame 3 (from 384) and frame 4 (from 512).
  const int segment = 512;
  const auto u3 = [&](int t) { return double(window[t - 384]); };
  const auto u4 = [&](int t) { return double(window[t - 512]); };
  // The law above for a reference impulse of 1 at p and a signal impulse of
  // `loud` at q: the amplitude at q, and whether the second hold of frame 4
  // acts. The block hold (1.125 times the reference's flat spectrum) stays
  // above what the first pass leaves.
  struct Prediction {
    double amplitude;
    bool second_hold;
  };
  const auto predicted = [&](int p, int q, double loud) {
    const double a3 = std::min(loud * u3(q), u3(p)), a4 = std::min(loud * u4(q), u4(p));
    const double y = std::min(u3(q) * a3 + u4(q) * a4, 1.125);
    const double b3 = std::min(u3(q) * y, 1.25 * u3(p)), b4 = std::min(u4(q) * y, 1.25 * u4(p));
    return Prediction{u3(q) * b3 + u4(q) * b4, u4(q) * y > 1.25 * u4(p)};
  };
  struct Case {
    int p, q;          // offsets into the segment shared by frames 3 and 4
    bool second_hold;  // the 1.25 hold of frame 4 decides the output
  };
  // The last case leaves frame 4 at 1.125 times its limit after the first
  // pass: the second hold lets it through.
  const Case cases[] = {{12, 116, true}, {20, 90, true}, {30, 100, true}, {60, 66, false}};
  const float reference_level = 1000.0f;
  const float loud = 8.0f;  // frame 4 of the signal lies far above the reference's in every bin
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "reference at +" << k.p << ", signal at +" << k.q);
    const int p = segment + k.p, q = segment + k.q;
    const Prediction expected = predicted(p, q, loud);
    ASSERT_EQ(expected.second_hold, k.second_hold);
    std::vector<float> block(2 * ClipChannel::kBlockFloats, 0.0f), reference(block.size(), 0.0f);
    std::vector<float> scratch(n + 32);
    for (int c = 0; c < 2; ++c) {
      reference[c * ClipChannel::kBlockFloats + p] = reference_level;
      block[c * ClipChannel::kBlockFloats + q] = loud * reference_level;
    }
    clip_->run_short_window_clip(context_, scratch.data(), block.data(), reference.data());
    for (int c = 0; c < 2; ++c) {
      SCOPED_TRACE(c);
      const float* out = block.data() + c * ClipChannel::kBlockFloats;
      EXPECT_NEAR(out[q] / reference_level, expected.amplitude, 0.01 * expected.amplitude);
      // Nothing else of note: the frames' spectra were only scaled, but for the
      // DC values they let through (up to twice their limit), which spread
      // thinly over the frames.
      float rest = 0.0f;
      for (int i = 0; i < n; ++i) {
        if (i != q) rest = std::max(rest, std::fabs(out[i]));
      }
      EXPECT_LT(rest, 0.05f * out[q]);
    }
  }
}

// A steady offset is where the block hold shows on its own: the frames hold
// every bin but the DC value to the reference frame's and let the DC value
// rise to twice the reference frame's, so a signal at three times a steady
// reference leaves the first pass well above it; the hold of the block's
// spectrum then brings it to 1.125 times the reference (the reference has
// nothing but its DC bin), and that passes the second hold of the frames
// (1.25 times) untouched.
TEST_F(ClipTest, ShortWindowPrePassHoldsAnOffsetToTheBlockFactor) {
  for (int order : {10, 12}) {
    SCOPED_TRACE(order);
    geometry(order);
    const int n = 1 << order;
    const float level[2] = {800.0f, -2500.0f};
    std::vector<float> block(2 * ClipChannel::kBlockFloats, 0.0f), reference(block.size(), 0.0f);
    std::vector<float> scratch(n + 32);
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < n; ++i) {
        reference[c * ClipChannel::kBlockFloats + i] = level[c];
        block[c * ClipChannel::kBlockFloats + i] = 3.0f * level[c];
      }
    }
    clip_->run_short_window_clip(context_, scratch.data(), block.data(), reference.data());
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < n; ++i) {
        ASSERT_NEAR(block[c * ClipChannel::kBlockFloats + i] / level[c], 1.125, 0.002)
            << "channel " << c << " at " << i;
      }
    }
  }
}

// Blocks as the chain holds them: the programme taken through the block window.
std::vector<float> windowed_block(const WindowMasks& masks, int n, int channels, float amplitude, std::uint32_t seed,
                                  double bass_hz = 110.0) {
  std::vector<float> block(static_cast<std::size_t>(channels) * ClipChannel::kBlockFloats, 0.0f);
  test::TestNoise noise(seed);
  for (int c = 0; c < channels; ++c) {
    for (int i = 0; i < n; ++i) {
      const double t = i / 44100.0;
      const double x = 0.6 * std::sin(2.0 * 3.14159265358979 * (bass_hz + 37 * c) * t) +
                       0.3 * std::sin(2.0 * 3.14159265358979 * 1330.0 * t) + (bass_hz < 300.0 ? 0.1 * noise.next() : 0.0);
      block[c * ClipChannel::kBlockFloats + i] = static_cast<float>(amplitude * x) * masks.block_window[i];
    }
  }
  return block;
}

TEST_F(ClipTest, NeutralCallIsTransparentInsideTheLimits) {
  for (int order : {11, 12}) {
    SCOPED_TRACE(order);
    geometry(order);
    const int n = 1 << order;
    // No bass and no noise: the neutral call's low band (below 125-300 Hz),
    // whose circular filtering spreads into the window's near-silent ends, stays empty.
    std::vector<float> block = windowed_block(masks_, n, 2, 12000.0f, 3, 700.0);
    const std::vector<float> original = block;
    std::vector<float> scratch(8 * (n + 32));
    clip_->process(context_, scratch.data(), block.data(), block.data(), block.data(), false, 2, true);
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < n; ++i) {
        const std::size_t k = c * ClipChannel::kBlockFloats + i;
        ASSERT_NEAR(block[k], original[k], 1.0f) << "channel " << c << ", sample " << i;
      }
    }
  }
}

TEST_F(ClipTest, LoudProgrammeIsHeldAtTheWindowedCeiling) {
  geometry(12);
  const int n = 4096;
  settings_.LdGapPre = 0;  // no gap passes: the iterations alone
  struct Case {
    float positive, negative;  // the half-waves' ceilings
    bool bass_protection;
  };
  for (const Case& c : {Case{1.0f, 1.0f, true}, Case{1.0f, 1.0f, false}, Case{1.2f, 0.9f, true}}) {
    SCOPED_TRACE(testing::Message() << c.positive << "/" << c.negative << (c.bass_protection ? " bass" : ""));
    settings_.LdBsEnab = c.bass_protection ? 1 : 0;
    clip_->configure({.positive_limit = c.positive, .negative_limit = c.negative});
    std::vector<float> loud = windowed_block(masks_, n, 1, 90000.0f, 5);
    std::vector<float> out(ClipChannel::kBlockFloats), scratch(8 * (n + 32));
    clip_->process(context_, scratch.data(), loud.data(), loud.data(), out.data(), false, 1, false);
    double in_energy = 0, out_energy = 0, worst_up = 0, worst_down = 0;
    for (int i = 0; i < n; ++i) {
      const double limit = 32768.0 * masks_.block_window[i];
      worst_up = std::max(worst_up, out[i] / (c.positive * limit));
      worst_down = std::max(worst_down, -out[i] / (c.negative * limit));
      in_energy += double(loud[i]) * loud[i];
      out_energy += double(out[i]) * out[i];
    }
    // A programme almost three times over full scale leaves with every sample
    // at or below its half-wave's windowed ceiling (up to the rounding of the
    // ceiling's product in single precision), and held there, not below it.
    EXPECT_LE(worst_up, 1.0 + 1e-6);
    EXPECT_LE(worst_down, 1.0 + 1e-6);
    EXPECT_GT(std::max(worst_up, worst_down), 0.99);
    // Held, not silenced: most of the full-scale energy stays.
    EXPECT_GT(out_energy, 0.2 * in_energy * (32768.0 / 90000.0) * (32768.0 / 90000.0));
    EXPECT_GT(clip_->channel_energy_ratio[0], 0.0f);
    EXPECT_LT(clip_->channel_energy_ratio[0], 1.0f);
  }
}

// The gap passes (one, or two in the high-quality form) reshape the block
// before the iterations: the band below 3.8 kHz, clipped apart from the highs
// that would take it down with them, is blended in. The block still leaves
// held at the windowed ceiling, with more of its bass (and less of its highs)
// than the iterations alone leave, the more so with two passes.
TEST_F(ClipTest, GapPassesKeepMoreOfTheBassUnderLoudHighs) {
  geometry(12);
  const int n = 4096;
  settings_.LdBsEnab = 0;
  settings_.LdGapPre = 0;
  std::vector<float> outputs[3];
  for (int gaps : {0, 1, 2}) {
    SCOPED_TRACE(testing::Message() << gaps << " gap passes");
    settings_.LdGapAlw = gaps > 0 ? 1 : 0;
    settings_.LdGapAHq = gaps == 2 ? 1 : 0;
    ASSERT_EQ(clip_->gap_mode(), gaps);
    // Loud highs over a loud bass: clipped together, the highs take the bass
    // down with them, which the low band clipped apart keeps.
    std::vector<float> loud(ClipChannel::kBlockFloats, 0.0f);
    for (int i = 0; i < n; ++i) {
      const double t = i / 44100.0;
      loud[i] = static_cast<float>(30000.0 * std::sin(2.0 * 3.14159265358979 * 200.0 * t) +
                                   30000.0 * std::sin(2.0 * 3.14159265358979 * 6000.0 * t)) *
                masks_.block_window[i];
    }
    std::vector<float> out(ClipChannel::kBlockFloats), scratch(8 * (n + 32));
    clip_->reset();
    clip_->process(context_, scratch.data(), loud.data(), loud.data(), out.data(), false, 1, false);
    double worst = 0.0;
    for (int i = 0; i < n; ++i) worst = std::max(worst, std::fabs(out[i]) / (32768.0 * masks_.block_window[i]));
    EXPECT_LE(worst, 1.0 + 1e-6);
    EXPECT_GT(worst, 0.99);
    outputs[gaps].assign(out.begin(), out.begin() + n);
  }
  // The level of the output at a frequency (a single bin of the block).
  auto level_at = [&](const std::vector<float>& x, double hz) {
    double re = 0.0, im = 0.0;
    for (int i = 0; i < n; ++i) {
      re += x[i] * std::cos(2.0 * 3.14159265358979 * hz * i / 44100.0);
      im += x[i] * std::sin(2.0 * 3.14159265358979 * hz * i / 44100.0);
    }
    return std::hypot(re, im);
  };
  for (int gaps : {1, 2}) {
    SCOPED_TRACE(testing::Message() << gaps << " gap passes");
    EXPECT_GT(level_at(outputs[gaps], 200.0), 1.1 * level_at(outputs[gaps - 1], 200.0));
    EXPECT_LT(level_at(outputs[gaps], 6000.0), level_at(outputs[gaps - 1], 6000.0));
  }
}

// Below twice 3.8 kHz the gap passes' low band reaches past the Nyquist bin,
// and below twice 200 Hz so does their bass: the passes weigh bass against mids
// over the bins the block has, and read nothing of the spectrum buffer past
// them. Whatever that buffer holds there (nothing, or values that are no
// numbers), a loud bass under loud mids comes out finite, held at the windowed
// ceiling, and with the same bytes; from rates down to the lowest the program
// accepts (200 Hz), with one and with two passes, plain and oversampled.
TEST_F(ClipTest, GapPassesAtLowRatesReadOnlyTheBinsOfTheBlock) {
  settings_.LdGapAlw = 1;
  settings_.LdGapPre = 0;
  constexpr double kTwoPi = 2.0 * 3.14159265358979;
  constexpr float kNotANumber = std::numeric_limits<float>::quiet_NaN();
  for (const int order : {10, 12}) {
    for (const float rate : {200.0f, 300.0f, 1000.0f, 4000.0f, 7500.0f, 7999.0f}) {
      geometry(order, rate);
      const int n = 1 << order;
      std::vector<float> loud(ClipChannel::kBlockFloats, 0.0f);
      for (int i = 0; i < n; ++i) {
        const double t = i / static_cast<double>(rate);
        loud[i] = static_cast<float>(40000.0 * std::sin(kTwoPi * 0.004 * rate * t) +
                                     25000.0 * std::sin(kTwoPi * 0.31 * rate * t)) *
                  masks_.block_window[i];
      }
      for (const bool high_quality : {false, true}) {
        settings_.LdGapAHq = high_quality ? 1 : 0;
        for (const bool oversampled : {false, true}) {
          SCOPED_TRACE(testing::Message() << "order " << order << ", " << rate << " Hz, "
                                          << (high_quality ? 2 : 1) << " passes"
                                          << (oversampled ? ", oversampled" : ""));
          std::vector<float> outputs[2];
          for (const float guard : {0.0f, kNotANumber}) {
            clip_->reset();
            float* spectrum = clip_->channel(0).pass_spectrum.get();
            std::fill(spectrum + n + 2, spectrum + ClipChannel::kBlockFloats, guard);
            std::vector<float> out(ClipChannel::kBlockFloats), scratch(8 * (n + 32));
            clip_->process(context_, scratch.data(), loud.data(), loud.data(), out.data(), oversampled, 1, false);
            outputs[guard == 0.0f ? 0 : 1].assign(out.begin(), out.begin() + n);
          }
          for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(std::isfinite(outputs[1][i])) << i;
            ASSERT_LE(std::fabs(outputs[1][i]), 32768.0f * masks_.block_window[i] * (1.0f + 1e-6f)) << i;
          }
          EXPECT_EQ(outputs[0], outputs[1]);
        }
      }
    }
  }
}

// The gap passes keep a share of the full-band pass at DC where the pass's
// bass below 200 Hz outweighs its mids from 350 Hz to 3.8 kHz. Below twice
// 3.8 kHz the mids' top lies past the block's Nyquist bin (below twice 200 Hz
// the bass's does): the share follows the block's bins, 1 for a bass-heavy
// block and 0 for a mids-heavy one (0 too where the block has no mids, below
// 700 Hz), whatever lies past them (nothing, no number, or huge values).
TEST_F(ClipTest, GapBassShareFollowsOnlyTheBinsOfTheBlock) {
  constexpr float kNotANumber = std::numeric_limits<float>::quiet_NaN();
  for (const int order : {10, 12}) {
    const int n = 1 << order;
    for (const float rate : {200.0f, 300.0f, 1000.0f, 4000.0f, 7500.0f, 7999.0f, 44100.0f}) {
      geometry(order, rate);
      ASSERT_TRUE(clip_->update_geometry(context_));
      const ClipChannel& channel = clip_->channel(0);
      for (const bool bass_heavy : {true, false}) {
        std::vector<float> spectrum = test::bass_or_mids_spectrum(n, rate, bass_heavy);
        const float expected = bass_heavy && rate > 700.0f ? 1.0f : 0.0f;
        for (const float guard : {0.0f, kNotANumber, 1e30f}) {
          SCOPED_TRACE(testing::Message() << "order " << order << ", " << rate << " Hz, "
                                          << (bass_heavy ? "bass" : "mids") << " heavy, " << guard
                                          << " past the block");
          std::fill(spectrum.begin() + n + 2, spectrum.end(), guard);
          EXPECT_EQ(channel.gap_bass_share(spectrum.data()), expected);
        }
      }
    }
  }
}

// How much of the full-band pass the gap passes keep at DC rises with the
// block's bass below 200 Hz against its mids from 350 Hz to 3.8 kHz: with m
// their ratio, nothing up to m^3 = 1/2 (m about 0.794), then 2 m^3 - 1 up to
// all of it at m = 1 and beyond. A square for the cube lifts the shares below
// 1 (0.125 for 0.75, 0.62 for 0.9). The spectrum carries loud treble at
// 10 kHz and a loud bin between the bands, which neither sum counts.
TEST_F(ClipTest, GapBassShareFollowsTheCubeOfTheBassToMidsRatio) {
  struct Row {
    float ratio;
    float share;
  };
  const Row rows[] = {
      {0.5f, 0.0f},      {0.75f, 0.0f}, {0.79f, 0.0f}, {0.8f, 0.024f}, {0.9f, 0.458f},
      {0.95f, 0.71475f}, {1.0f, 1.0f},  {1.2f, 1.0f},  {3.0f, 1.0f},
  };
  struct Geometry {
    int order;
    float rate;
  };
  for (const Geometry g : {Geometry{11, 44100.0f}, Geometry{12, 48000.0f}, Geometry{13, 32000.0f}}) {
    geometry(g.order, g.rate);
    ASSERT_TRUE(clip_->update_geometry(context_));
    const ClipChannel& channel = clip_->channel(0);
    const int n = 1 << g.order;
    const auto bin = [&](float hz) { return static_cast<int>(hz * static_cast<float>(n) / g.rate); };
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << "order " << g.order << ", " << g.rate << " Hz, bass to mids " << row.ratio);
      std::vector<float> spectrum(n + 2, 0.0f);
      // Mids: 500 at 1 kHz (as 300 + 400i) and 500 at 3 kHz, 1000 in all.
      spectrum[2 * bin(1000.0f)] = 300.0f;
      spectrum[2 * bin(1000.0f) + 1] = 400.0f;
      spectrum[2 * bin(3000.0f)] = 500.0f;
      // Bass: the ratio's share of that at 60 Hz and 150 Hz.
      spectrum[2 * bin(60.0f)] = 400.0f * row.ratio;
      spectrum[2 * bin(150.0f) + 1] = -600.0f * row.ratio;
      spectrum[2 * bin(275.0f)] = 30000.0f;
      spectrum[2 * bin(10000.0f)] = 100000.0f;
      // The sums of these magnitudes are exact but for the ratio's rounding.
      EXPECT_NEAR(channel.gap_bass_share(spectrum.data()), row.share, 1e-5f);
    }
  }
}

// The worst side-to-allowed ratio of a stereo block raised to four times the
// rate, with the multiplex weights of the mask (a ratio above 1 leaves the mask).
double worst_mask_ratio(const std::vector<float>& block, const WindowMasks& masks, int order, float level) {
  const int n = 1 << order;
  std::vector<float> a(4 * n + 8, 0.0f), b(4 * n + 8, 0.0f);
  std::copy_n(block.begin(), n, a.begin());
  std::copy_n(block.begin() + ClipChannel::kBlockFloats, n, b.begin());
  for (std::vector<float>* x : {&a, &b}) {
    fft_forward_in_place(x->data(), plan_for_order(order), nullptr);
    std::fill(x->begin() + n + 2, x->end(), 0.0f);
    fft_inverse_in_place(x->data(), plan_for_order(order + 2), nullptr);
  }
  double worst = 0.0;
  for (int k = 0; k < 4 * n; ++k) {
    const double w = masks.soft_inverse[k / 4] * 4.0 / 32768.0;
    const double s = std::min(std::fabs(a[k] + b[k]) * w, 2.0) * level / 1.01;
    const double f = s >= 0.35 ? std::sqrt(s) : s * std::sqrt(0.5) + 0.34412062;
    const double allowed = (2.0 - 1.277 * f) * 0.85;
    worst = std::max(worst, std::fabs((a[k] - b[k]) * w * level / 1.02) / allowed);
  }
  return worst;
}

TEST_F(ClipTest, MaskPassKeepsTheMultiplexInsideTheMask) {
  geometry(12);
  const int n = 4096;
  // A loud side signal over a quieter mid: far outside the mask.
  std::vector<float> block(2 * ClipChannel::kBlockFloats), scratch(8 * (n + 32));
  for (int i = 0; i < n; ++i) {
    const double t = i / 44100.0;
    const float mid = static_cast<float>(6000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * t));
    const float side = static_cast<float>(22000.0 * std::sin(2.0 * 3.14159265358979 * 1250.0 * t));
    block[i] = (mid + side) * masks_.block_window[i];
    block[ClipChannel::kBlockFloats + i] = (mid - side) * masks_.block_window[i];
  }
  ASSERT_GT(worst_mask_ratio(block, masks_, 12, 1.0f), 1.2);
  std::vector<float> plain(block.size()), masked(block.size());
  clip_->process(context_, scratch.data(), block.data(), block.data(), plain.data(), false, 2, false);
  EXPECT_GT(worst_mask_ratio(plain, masks_, 12, 1.0f), 1.1);  // the cores alone do not keep it
  clip_->configure({.mask_enabled = true, .mask_level = 1.0f});
  clip_->process(context_, scratch.data(), block.data(), block.data(), masked.data(), false, 2, false);
  // Within the pass's final margin (1/0.985) of the mask.
  EXPECT_LE(worst_mask_ratio(masked, masks_, 12, 1.0f), 1.0 / 0.985 + 0.01);
  // The mid survives: the pass works on the side.
  double mid_plain = 0, mid_masked = 0;
  for (int i = 1000; i < 3000; ++i) {
    mid_plain += std::fabs(plain[i] + plain[ClipChannel::kBlockFloats + i]);
    mid_masked += std::fabs(masked[i] + masked[ClipChannel::kBlockFloats + i]);
  }
  EXPECT_NEAR(mid_masked / mid_plain, 1.0, 0.15);
}

class ClipJobs final : public WorkerJobRunner {
 public:
  Clip* clip = nullptr;
  void run_job(std::int32_t code, std::int32_t slot) override {
    if (code == Clip::kJobCode) clip->run_channel_job(slot);
    if (code == CompositeClipper::kJobCode) clip->composite_clipper().run_job(slot);
    if (code == Clip::kShortWindowJobCode) clip->run_short_window_share();
  }
};

TEST_F(ClipTest, WorkersGiveTheSameBitsAsOneThread) {
  geometry(11);
  const int n = 2048, channels = 4;
  std::vector<float> input = windowed_block(masks_, n, channels, 60000.0f, 9);
  std::vector<float> single(channels * ClipChannel::kBlockFloats), many(single.size());
  std::vector<float> scratch(8 * (n + 32));
  clip_->process(context_, scratch.data(), input.data(), input.data(), single.data(), false, channels, false);

  ClipJobs runner;
  WorkerPool workers;
  AlignedObject<Clip> fanned = make_aligned_object<Clip>(area_ptrs_, fft_ptrs_, &settings_, &workers);
  runner.clip = fanned.get();
  workers.start(&runner);
  fanned->configure({.multicore = true});
  fanned->process(context_, scratch.data(), input.data(), input.data(), many.data(), false, channels, false);
  workers.stop();
  for (int c = 0; c < channels; ++c) {
    for (int i = 0; i < n; ++i) {
      const std::size_t k = c * ClipChannel::kBlockFloats + i;
      ASSERT_EQ(single[k], many[k]) << "channel " << c << ", sample " << i;
    }
  }
}

// Consecutive blocks of a programme that moves like music: a bass line that
// changes note, chords, and noise bursts whose levels change from block to
// block, loud enough for every pass of the cores to clip; blocks overlap by
// half as the chain's are.
std::vector<float> moving_programme_block(const WindowMasks& masks, int n, int channels, int block) {
  std::vector<float> x(static_cast<std::size_t>(channels) * ClipChannel::kBlockFloats, 0.0f);
  test::TestNoise noise(1000u + static_cast<std::uint32_t>(block));
  constexpr double kTwoPi = 2.0 * 3.14159265358979;
  const double bass_hz = (block % 3 == 0) ? 55.0 : (block % 3 == 1 ? 82.4 : 73.4);
  const double burst = (block % 2) ? 0.5 : 0.05;
  for (int c = 0; c < channels; ++c) {
    for (int i = 0; i < n; ++i) {
      const double t = (static_cast<double>(block) * n / 2 + i) / 44100.0;
      const double chord = std::sin(kTwoPi * 440.0 * t) + 0.7 * std::sin(kTwoPi * (554.4 + 3 * c) * t) +
                           0.5 * std::sin(kTwoPi * 659.3 * t) + 0.3 * std::sin(kTwoPi * 5200.0 * t);
      const double v = 0.9 * std::sin(kTwoPi * (bass_hz + c) * t) + 0.35 * (1.0 + 0.5 * block) * chord / 2.5 +
                       burst * noise.next();
      x[c * ClipChannel::kBlockFloats + i] = static_cast<float>(52000.0 * v) * masks.block_window[i];
    }
  }
  return x;
}

// The workers take the channels, the shares of the channels' frame limits and
// band jobs, and the gap passes' low-band runs (on the spare cores); block
// after block, every setting gives the bytes of one thread.
TEST_F(ClipTest, WorkerSharesGiveTheBytesOfOneThreadOverAProgramme) {
  struct Case {
    const char* name;
    int order;
    int channels;
    std::uint8_t bass_protection;
    bool oversampled;
    std::uint8_t gap_always;
    std::uint8_t composite;
    float strictness = 6.0f;  // below 6 the time clip folds back in some iterations only
  };
  const Case cases[] = {
      {"stereo, bass protection", 12, 2, 1, false, 0, 0},
      {"stereo, plain, gap passes", 12, 2, 0, false, 1, 0},
      {"stereo, bass protection, gap passes, oversampled", 12, 2, 1, true, 1, 0},
      {"stereo, bass protection, gap passes, strictness 4", 12, 2, 1, false, 1, 0, 4.0f},
      {"stereo, oversampled", 12, 2, 1, true, 0, 0},
      {"mono (all workers to one channel)", 12, 1, 1, false, 1, 0},
      {"shorter blocks, three channels", 11, 3, 1, true, 0, 0},
      {"composite clipper after the cores", 12, 2, 1, false, 0, 1},
  };
  constexpr int kBlocks = 4;
  AlignedObject<MpxEncoder> encoder = make_aligned_object<MpxEncoder>(fft_ptrs_[2]);
  ClipJobs runner;
  WorkerPool workers;
  workers.start(&runner);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    geometry(c.order);
    const int n = 1 << c.order;
    settings_.LdBsEnab = c.bass_protection;
    settings_.LdGapAlw = c.gap_always;
    settings_.LdQual = c.strictness;
    std::vector<float> scratch(8 * (n + 32));
    auto run = [&](WorkerPool* pool) {
      AlignedObject<Clip> clip = make_aligned_object<Clip>(area_ptrs_, fft_ptrs_, &settings_, pool);
      runner.clip = clip.get();
      clip->configure({.multicore = pool != nullptr,
                       .composite = c.composite != 0,
                       .injection_share = 0.1f,
                       .mpx_encoder = encoder.get()});
      std::vector<float> out;
      for (int b = 0; b < kBlocks; ++b) {
        const std::vector<float> input = moving_programme_block(masks_, n, c.channels, b);
        std::vector<float> block(input.size());
        clip->process(context_, scratch.data(), input.data(), input.data(), block.data(), c.oversampled, c.channels,
                      false);
        for (int ch = 0; ch < c.channels; ++ch) {
          out.insert(out.end(), block.begin() + ch * ClipChannel::kBlockFloats,
                     block.begin() + ch * ClipChannel::kBlockFloats + n);
        }
      }
      return out;
    };
    const std::vector<float> single = run(nullptr);
    const std::vector<float> many = run(&workers);
    ASSERT_EQ(single.size(), many.size());
    for (std::size_t k = 0; k < single.size(); ++k) {
      ASSERT_EQ(single[k], many[k]) << "block " << k / (c.channels * n) << ", channel " << (k / n) % c.channels
                                    << ", sample " << k % n;
    }
    // The programme was loud enough for the clipping to take a good part of its peaks.
    float in_peak = 0.0f, out_peak = 0.0f;
    for (float v : moving_programme_block(masks_, n, c.channels, kBlocks - 1)) in_peak = std::max(in_peak, std::fabs(v));
    for (float v : single) out_peak = std::max(out_peak, std::fabs(v));
    EXPECT_LT(out_peak, 0.75f * in_peak);
  }
  workers.stop();
}

// The short-window pre-pass with core 1 taking the second channel on a worker,
// followed by the clip itself (whose core 1 the pass has used), block after
// block: the bytes of core 0 doing both channels on one thread.
TEST_F(ClipTest, ShortWindowPrePassOnTwoCoresGivesTheBytesOfOne) {
  for (int order : {11, 12}) {
    SCOPED_TRACE(order);
    geometry(order);
    const int n = 1 << order;
    ClipJobs runner;
    WorkerPool workers;
    AlignedObject<Clip> fanned = make_aligned_object<Clip>(area_ptrs_, fft_ptrs_, &settings_, &workers);
    runner.clip = fanned.get();
    workers.start(&runner);
    AlignedObject<Clip> single = make_aligned_object<Clip>(area_ptrs_, fft_ptrs_, &settings_, nullptr);
    fanned->configure({.multicore = true});
    std::vector<float> scratch(8 * (n + 32));
    for (int b = 0; b < 3; ++b) {
      SCOPED_TRACE(b);
      std::vector<float> out[2];
      for (int k = 0; k < 2; ++k) {
        Clip& clip = k == 0 ? *single : *fanned;
        std::vector<float> block = moving_programme_block(masks_, n, 2, b);
        // The reference: the programme at a third of its level and a little apart.
        std::vector<float> reference(block.size());
        for (std::size_t i = 0; i < block.size(); ++i) {
          reference[i] = 0.33f * block[i] + 0.01f * block[(i + 7) % block.size()];
        }
        clip.run_short_window_clip(context_, scratch.data(), block.data(), reference.data(), k == 1);
        out[k].assign(block.size(), 0.0f);
        clip.process(context_, scratch.data(), block.data(), block.data(), out[k].data(), false, 2, false);
        out[k].insert(out[k].end(), block.begin(), block.end());
      }
      ASSERT_EQ(out[0], out[1]);
    }
    workers.stop();
  }
}

}  // namespace
}  // namespace orvalis
