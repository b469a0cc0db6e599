// The composite clipper on one core against all of them: the halves of its
// steps, the channels within each half, the channels' iterations and the
// channel cores' framed clips ahead of it on the workers give the same bytes
// as everything on one thread.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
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
constexpr float kRate = 48000.0f;

// Hands the clip's jobs to it as the chain does, and counts the shares each
// slot was given (by the worker or by the poster that took it back).
class CountingJobs final : public WorkerJobRunner {
 public:
  void run_job(std::int32_t job_code, std::int32_t slot_index) override {
    if (slot_index >= 0 && slot_index < WorkerPool::kSlotCount) calls[slot_index].fetch_add(1);
    if (job_code == Clip::kJobCode) clip->run_channel_job(slot_index);
    if (job_code == CompositeClipper::kJobCode) clip->composite_clipper().run_job(slot_index);
  }
  Clip* clip = nullptr;
  std::array<std::atomic<int>, WorkerPool::kSlotCount> calls{};
};

// What the composite clipper is asked to do in one case.
struct CoresCase {
  const char* name;
  int order;
  bool all_frequencies;  // no channel cores: the clipper analyses and shapes the bands itself
  bool final_flag;       // the last iterations at eight and sixteen times the rate
  int gap;               // band-split outer passes: 0 none, 1 normal, 2 high quality
  bool clip_demodulated;  // band limit and clip of the demodulated channels in the sixteen-times steps
  int option;            // 0 none, 1 the mask check, 2 the multipath clipper
  bool second_pass;
};

class CompositeClipperCoresTest : public test::CompositeClipperRig {
 protected:
  CompositeClipperCoresTest() : CompositeClipperRig(kRate) {}

  void configure(const CoresCase& k) {
    test::set_block_geometry(context_, masks_, k.order, (1 << k.order) / 8, kRate);
    settings_ = ClipSettings{};
    settings_.LdBsEnab = 1;
    settings_.COMPOST = k.all_frequencies ? 1 : 0;
    settings_.LdGapAlw = k.gap > 0 ? 1 : 0;
    settings_.LdGapAHq = k.gap > 1 ? 1 : 0;
    settings_.COMPLimP = k.clip_demodulated ? 1 : 0;
    settings_.COMPMpPO = k.second_pass ? 1.0f : 0.0f;
    encoder_->vorudorad_on = k.option == 1 ? 1 : 0;
    encoder_->multipath_on = k.option == 2;
    final_flag_ = k.final_flag;
  }

  // Loud bass, mids and highs with some noise, the channels apart, under the
  // block window: every clip of the clipper has work.
  std::vector<float> programme(int block) const {
    const int n = 1 << context_.block_order;
    std::vector<float> x(2 * ClipChannel::kBlockFloats, 0.0f);
    test::TestNoise noise(static_cast<std::uint32_t>(17 + block));
    for (int i = 0; i < n; ++i) {
      const double t = (block * n * 7 / 8 + i) / static_cast<double>(kRate);
      const double hiss = 3000.0 * noise.next();
      for (int c = 0; c < 2; ++c) {
        const double v = 24000.0 * std::sin(kTwoPi * (62.0 + 25.0 * c) * t) +
                         15000.0 * std::sin(kTwoPi * (740.0 + 300.0 * c) * t) +
                         9000.0 * std::sin(kTwoPi * (5300.0 + 2100.0 * c) * t + c) + (c == 0 ? hiss : -hiss);
        x[c * ClipChannel::kBlockFloats + i] = static_cast<float>(v) * masks_.block_window[i];
      }
    }
    return x;
  }

  std::vector<float> run(Clip& clip, int blocks) {
    const int n = 1 << context_.block_order;
    std::vector<float> out;
    std::vector<float> scratch(8 * static_cast<std::size_t>(n + 32));
    for (int b = 0; b < blocks; ++b) {
      const std::vector<float> in = programme(b);
      std::vector<float> y(in.size(), 0.0f);
      clip.process(context_, scratch.data(), in.data(), in.data(), y.data(), final_flag_, 2, false);
      for (int c = 0; c < 2; ++c) {
        out.insert(out.end(), y.begin() + c * ClipChannel::kBlockFloats, y.begin() + c * ClipChannel::kBlockFloats + n);
      }
    }
    return out;
  }

};

// Every kind of composite step (four, eight and sixteen times the rate, in the
// main loop and the iterations), with and without the channel cores, the
// outer passes, the clip of the demodulated channels and the mask and
// multipath options; at 2048 and 4096 points (the longer block also runs the
// 1024-point framed clips). The worker with the take-back off gives every
// share to its own thread; with it on, the poster runs some of them.
TEST_F(CompositeClipperCoresTest, AllCoresGiveTheBytesOfOneInEveryStepKind) {
  const CoresCase cases[] = {
      {"plain iterations", 11, false, false, 0, false, 0, false},
      {"final steps with the demodulated clip", 11, false, true, 0, true, 0, true},
      {"all frequencies, outer passes", 11, true, false, 1, false, 0, false},
      {"all frequencies, final, high-quality passes", 11, true, true, 2, true, 0, false},
      {"mask option", 11, false, true, 0, true, 1, false},
      {"multipath", 11, true, true, 1, false, 2, false},
      {"long block, final", 12, false, true, 1, true, 0, true},
      {"long block, all frequencies", 12, true, false, 0, false, 0, false},
  };
  std::array<int, WorkerPool::kSlotCount> used{};
  for (const bool take_back : {false, true}) {
    for (const CoresCase& k : cases) {
      SCOPED_TRACE(testing::Message() << k.name << (take_back ? ", take-back on" : ", take-back off"));
      configure(k);
      AlignedObject<Clip> single = make_clip(nullptr);
      const std::vector<float> one = run(*single, 2);

      WorkerPool::HandOff hand_off;
      hand_off.take_back_unstarted = take_back;
      WorkerPool workers(hand_off);
      CountingJobs jobs;
      AlignedObject<Clip> fanned = make_clip(&workers);
      jobs.clip = fanned.get();
      workers.start(&jobs);
      const std::vector<float> all = run(*fanned, 2);
      workers.stop();
      for (int s = 0; s < WorkerPool::kSlotCount; ++s) used[s] += jobs.calls[s].load();

      ASSERT_EQ(one.size(), all.size());
      int differences = 0;
      std::size_t first = 0;
      for (std::size_t i = 0; i < one.size(); ++i) {
        if (one[i] != all[i] && differences++ == 0) first = i;
        ASSERT_TRUE(std::isfinite(one[i])) << i;
      }
      EXPECT_EQ(differences, 0) << "first at " << first << " of " << one.size();
    }
  }
  // Every worker had shares: the halves, the channels within them and the
  // framed clips of both channel cores.
  for (int s = 1; s < WorkerPool::kSlotCount; ++s) EXPECT_GT(used[s], 0) << "slot " << s;
}

}  // namespace
}  // namespace orvalis
