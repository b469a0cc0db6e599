// The composite clipper's main loop: its band bookkeeping, its composite steps
// at four and sixteen times the rate, and one core against two.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "core/fft_plan_table.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"
#include "core/worker_pool.h"
#include "fm/mpx_encoder.h"
#include "records/clip_settings.h"
#include "stages/clipper/clip.h"
#include "stages/clipper/clip_channel.h"
#include "stages/clipper/composite_clipper.h"
#include "support/composite_clipper_rig.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr float kRate = 44100.0f;
constexpr int kOrder = 11;
constexpr int kN = 1 << kOrder;

class MainLoopJobs final : public WorkerJobRunner {
 public:
  void run_job(std::int32_t job_code, std::int32_t slot_index) override {
    if (job_code == Clip::kJobCode) clip->run_channel_job(slot_index);
    if (job_code == CompositeClipper::kJobCode) clip->composite_clipper().run_job(slot_index);
  }
  Clip* clip = nullptr;
};

// A Clip in composite mode with a stereo-carrier-only multiplex.
class CompositeClipperMainLoopTest : public test::CompositeClipperRig {
 protected:
  CompositeClipperMainLoopTest() : CompositeClipperRig(kRate) {
    test::set_block_geometry(context_, masks_, kOrder, kN / 8, kRate);
    settings_.LdBsEnab = 1;
  }

  // Bass, mids and highs, louder on the left, under the block window;
  // `amplitude` is the bass's peak.
  std::vector<float> programme(float amplitude, int block) const {
    std::vector<float> x(2 * ClipChannel::kBlockFloats, 0.0f);
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < kN; ++i) {
        const double t = (block * kN * 7 / 8 + i) / static_cast<double>(kRate);
        const double v = std::sin(kTwoPi * (70.0 + 13.0 * c) * t) + 0.5 * std::sin(kTwoPi * 1210.0 * t) +
                         0.3 * std::sin(kTwoPi * 6300.0 * t + c);
        x[c * ClipChannel::kBlockFloats + i] =
            static_cast<float>(amplitude * (c == 0 ? 1.0 : 0.7) * v) * masks_.block_window[i];
      }
    }
    return x;
  }

  // Runs `blocks` blocks through the clip; returns every output block.
  std::vector<float> run(Clip& clip, int blocks, float amplitude) {
    std::vector<float> out;
    std::vector<float> scratch(8 * (kN + 32));
    for (int b = 0; b < blocks; ++b) {
      const std::vector<float> in = programme(amplitude, b);
      std::vector<float> y(in.size(), 0.0f);
      clip.process(context_, scratch.data(), in.data(), in.data(), y.data(), final_flag_, 2, false);
      out.insert(out.end(), y.begin(), y.end());
    }
    return out;
  }

};

// Far inside every limit nothing is clipped: the bands the loop splits the
// block into, moves between and rebuilds it from add up to the block again.
TEST_F(CompositeClipperMainLoopTest, QuietBlockComesBackWhole) {
  struct Case {
    int loop_mode;
    bool final_flag;
    int loop_count;
  };
  const Case cases[] = {{0, false, 4}, {1, false, 4}, {0, true, 4}, {1, true, 0}, {0, false, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "loop_mode " << k.loop_mode << " final " << k.final_flag << " count "
                                    << k.loop_count);
    settings_.COMPOST = 1;
    AlignedObject<Clip> clip = make_clip(nullptr);
    const std::vector<float> in = programme(400.0f, 0);
    run(*clip, 1, 400.0f);  // analyses and configures the cores for this block
    CompositeClipper& stage = clip->composite_clipper();
    stage.loop_mode = static_cast<std::uint8_t>(k.loop_mode);
    stage.loop_count = k.loop_count;
    stage.run_analyses = 1;
    float* pair[2] = {clip->channel(0).work_0.get(), clip->channel(1).work_0.get()};
    for (int c = 0; c < 2; ++c) std::copy_n(in.data() + c * ClipChannel::kBlockFloats, kN, pair[c]);
    stage.run_main_loop(pair, k.final_flag);
    // The composite steps clip the two halves of the block apart and join
    // them again; the seam in the middle leaves a small error that the band
    // filters spread (a missing or doubled band would be hundreds).
    for (int c = 0; c < 2; ++c) {
      const float* x = in.data() + c * ClipChannel::kBlockFloats;
      float worst = 0.0f;
      float worst_outside = 0.0f;
      for (int i = 0; i < kN; ++i) {
        ASSERT_TRUE(std::isfinite(pair[c][i])) << i;
        const float error = std::fabs(pair[c][i] - x[i]);
        worst = std::max(worst, error);
        if (std::abs(i - kN / 2) > kN / 4) worst_outside = std::max(worst_outside, error);
      }
      std::printf("quiet block, channel %d: worst error %.2f, away from the seam %.2f\n", c, worst, worst_outside);
      EXPECT_LT(worst, 60.0f) << "channel " << c;  // of a 700 or 490 peak
      EXPECT_LT(worst_outside, 20.0f) << "channel " << c;
    }
  }
}

// Loud programme: with the loop and without the channel cores (the loop
// shapes the bands itself) and after them; one core and two give the same
// bytes, and the multiplex of the result stays near its limit.
TEST_F(CompositeClipperMainLoopTest, LoudProgrammeIsHeldAndOneCoreEqualsTwo) {
  for (const int all_frequencies : {0, 1}) {
    for (const bool final_flag : {false, true}) {
      SCOPED_TRACE(testing::Message() << "all frequencies " << all_frequencies << " final " << final_flag);
      settings_.COMPOST = static_cast<std::uint8_t>(all_frequencies);
      final_flag_ = final_flag;
      AlignedObject<Clip> single = make_clip(nullptr);
      const std::vector<float> one = run(*single, 3, 40000.0f);

      MainLoopJobs jobs;
      WorkerPool workers;
      AlignedObject<Clip> fanned = make_clip(&workers);
      jobs.clip = fanned.get();
      workers.start(&jobs);
      fanned->configure(composite_inputs(true));
      const std::vector<float> two = run(*fanned, 3, 40000.0f);
      workers.stop();
      ASSERT_EQ(one.size(), two.size());
      for (std::size_t i = 0; i < one.size(); ++i) ASSERT_EQ(one[i], two[i]) << i;

      // The last block's multiplex, sample by sample (L + R and (L - R) on
      // the carrier; the raised multiplex may peak a little higher between).
      const float* l = one.data() + 2 * 2 * ClipChannel::kBlockFloats;
      const float* r = l + ClipChannel::kBlockFloats;
      float peak = 0.0f;
      for (int i = kN / 8; i < kN - kN / 8; ++i) {
        ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << i;
        for (int k = 0; k < 4; ++k) {
          const float mpx = 0.5f * (l[i] + r[i]) + 0.5f * (l[i] - r[i]) * encoder_->stereo_carrier[4 * i + k];
          peak = std::max(peak, std::fabs(mpx) / masks_.block_window[i]);
        }
      }
      EXPECT_LT(peak, 1.1f * 32768.0f);
      EXPECT_GT(peak, 0.7f * 32768.0f);
    }
  }
}

// The band-split outer passes (normal and high quality) blend the clipped low
// band into the full band's result: the clipped block comes a little closer
// to the programme than without them (and never far from it), on one core and
// on all.
TEST_F(CompositeClipperMainLoopTest, OuterPassesKeepTheClippedBlockNearTheProgramme) {
  double error_without = 0.0;
  for (const int gap : {0, 1, 2}) {
    for (const bool fan_out : {false, true}) {
      SCOPED_TRACE(testing::Message() << "gap " << gap << (fan_out ? " on all cores" : " on one core"));
      settings_.LdGapAlw = gap > 0 ? 1 : 0;
      settings_.LdGapAHq = gap > 1 ? 1 : 0;
      MainLoopJobs jobs;
      WorkerPool workers;
      AlignedObject<Clip> clip = make_clip(fan_out ? &workers : nullptr);
      jobs.clip = clip.get();
      if (fan_out) workers.start(&jobs);
      clip->configure(composite_inputs(fan_out));
      ASSERT_EQ(clip->gap_mode(), gap);
      const std::vector<float> out = run(*clip, 3, 30000.0f);
      workers.stop();
      const std::vector<float> in = programme(30000.0f, 2);
      double error = 0.0;
      double energy = 0.0;
      for (int c = 0; c < 2; ++c) {
        const float* x = in.data() + c * ClipChannel::kBlockFloats;
        const float* y = out.data() + (2 * 2 + c) * ClipChannel::kBlockFloats;
        for (int i = kN / 8; i < kN - kN / 8; ++i) {
          ASSERT_TRUE(std::isfinite(y[i])) << i;
          error += (static_cast<double>(y[i]) - x[i]) * (static_cast<double>(y[i]) - x[i]);
          energy += static_cast<double>(x[i]) * x[i];
        }
      }
      const double ratio = std::sqrt(error / energy);
      std::printf("outer passes %d%s: error %.4f of the programme\n", gap, fan_out ? " (all cores)" : "", ratio);
      if (gap == 0) {
        error_without = ratio;
      } else {
        EXPECT_LT(ratio, error_without);
      }
      EXPECT_LT(ratio, 0.5);
    }
  }
}

// The band above f_start moves from one pair to the other and their sum stays.
TEST_F(CompositeClipperMainLoopTest, BandAboveMovesAndTheSumStays) {
  AlignedObject<Clip> clip = make_clip(nullptr);
  run(*clip, 1, 400.0f);
  CompositeClipper& stage = clip->composite_clipper();
  struct Case {
    float f_start;
    float f_full;
    float moved_low;   // share of the 100 Hz tone that moves
    float moved_high;  // and of the 2 kHz tone
  };
  // The bin of 20 Hz is below 2 at N = 2048: everything moves.
  const Case cases[] = {{400.0f, 500.0f, 0.0f, 1.0f}, {3000.0f, 4000.0f, 0.0f, 0.0f}, {0.0f, 20.0f, 1.0f, 1.0f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.f_full);
    std::vector<float> from_l(kN + 2), from_r(kN + 2), to_l(kN + 2, 5.0f), to_r(kN + 2, -5.0f);
    std::vector<float> low(kN), high(kN);
    for (int i = 0; i < kN; ++i) {
      // Whole periods in the block: each tone sits in one bin.
      low[i] = static_cast<float>(1000.0 * std::sin(kTwoPi * 5.0 * i / kN));    // 108 Hz
      high[i] = static_cast<float>(800.0 * std::cos(kTwoPi * 93.0 * i / kN));  // 2 kHz
      from_l[i] = from_r[i] = low[i] + high[i];
    }
    float* from[2] = {from_l.data(), from_r.data()};
    float* to[2] = {to_l.data(), to_r.data()};
    stage.move_band_above(from, to, k.f_start, k.f_full);
    for (int i = 0; i < kN; ++i) {
      const float moved = k.moved_low * low[i] + k.moved_high * high[i];
      ASSERT_NEAR(to_l[i], 5.0f + moved, 0.05f) << i;
      ASSERT_NEAR(to_r[i], -5.0f + moved, 0.05f) << i;
      ASSERT_NEAR(from_l[i] + to_l[i], low[i] + high[i] + 5.0f, 0.01f) << i;
    }
  }
}

}  // namespace
}  // namespace orvalis
