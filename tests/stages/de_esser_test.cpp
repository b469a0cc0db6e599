#include "stages/de_esser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include <numbers>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "core/fft_plan_table.h"
#include "records/filter_stage_settings.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"
#include "support/stage_test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using test::bin_amplitude;
constexpr float kRateHz = 44100.0f;
// A core's level of a signal: 1.4142135 * 2.3333333 * RMS (a sine of amplitude A
// shows 2.333 A).
constexpr double kLevelScale = 1.4142135 * 2.3333333;
// Splitting and re-adding costs a few rounding steps of the largest value:
// 8 ulps of full scale (32768).
constexpr double kRoundingTolerance = 8.0 * 32768.0 / (1 << 23);

// One stereo tone on an FFT bin of the block, so that it lies wholly in one band
// of the splitter.
struct Tone {
  int bin = 0;
  float amplitude = 0.0f;
};

// Bins at N = 2048 and 44.1 kHz, scaled with N for other orders.
constexpr int kLowBin2048 = 46;    // 990 Hz: in the low band
constexpr int kHighBin2048 = 557;  // 11.99 kHz: above the split

int scaled_bin(int bin_2048, int order) { return bin_2048 * (1 << order) / 2048; }

class DeEsserTest : public test::WithFftPlans {
 protected:
  DeEsserTest()
      : work_area_(make_aligned_array<float>(kWorkAreaFloats)),
        fft_work_(fft_work_alloc(FftPlanTable::largest_work_size())),
        shared_a_(make_aligned_array<float>(4096)),
        scratch_(make_aligned_array<float>(2 * 4096 + 8)),
        stage_(make_aligned_object<DeEsser>(work_area_.get(), fft_work_, shared_a_.get(), &limit_)) {}
  ~DeEsserTest() override { fft_work_free(fft_work_); }

  void configure(int order, int overlap) {
    test::set_block_geometry(context_, masks_, order, overlap, kRateHz);
    block_index_ = 0;
  }

  // The next block of a stream of tones, taken through the block window as the
  // engine frames it: left starts in cosine phase, right in sine phase.
  std::vector<float> next_block(const std::vector<Tone>& tones) {
    const int n = context_.block_length;
    std::vector<float> pairs(2 * static_cast<std::size_t>(n), 0.0f);
    const long start = static_cast<long>(block_index_++) * context_.hop;
    for (int i = 0; i < n; ++i) {
      for (const Tone& tone : tones) {
        const double phase = 2.0 * std::numbers::pi * tone.bin * static_cast<double>(start + i) / n;
        pairs[2 * i] += static_cast<float>(tone.amplitude * std::cos(phase)) * masks_.block_window[i];
        pairs[2 * i + 1] += static_cast<float>(tone.amplitude * std::sin(phase)) * masks_.block_window[i];
      }
    }
    return pairs;
  }

  // Runs one block through the stage as the chain does, from a pool buffer, and
  // returns the result; the pool is left as it was.
  std::vector<float> run(const std::vector<float>& input) {
    ScratchPool& pool = pool_;
    float* current = pool.claim_ss("incoming");
    std::memcpy(current, input.data(), input.size() * sizeof(float));
    test::process_pairs(*stage_, context_, &current, scratch_.get());
    std::vector<float> output(current, current + input.size());
    pool.release_ss(current);
    return output;
  }

  test::ScopedTempFolder temp_;
  ScratchPool pool_;
  WindowMasks masks_;
  BlockContext context_{&masks_, &pool_};
  DeesserLimitSettings limit_;
  AlignedArray<float> work_area_;
  void* fft_work_;
  AlignedArray<float> shared_a_;
  AlignedArray<float> scratch_;
  AlignedObject<DeEsser> stage_;
  int block_index_ = 0;
};

double level(const std::vector<double>& values) {
  double power = 0.0;
  for (double v : values) power += v * v;
  return kLevelScale * std::sqrt(power / static_cast<double>(values.size()));
}

double largest_difference(const std::vector<float>& a, const std::vector<float>& b) {
  double worst = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    worst = std::max(worst, std::fabs(static_cast<double>(a[i]) - b[i]));
  }
  return worst;
}

struct PassCase {
  const char* name;
  float low_amplitude;   // far above the limit: the limiter must never see it
  float high_amplitude;  // below the limit
};

// Whatever lies below the split, however loud, and treble below the limit come
// out as they went in: the two bands add back to the input and the limiter
// leaves the treble alone. Run over several blocks of a stream, for each block
// order and with and without overlap.
TEST_F(DeEsserTest, SignalBelowTheLimitAndBassPassUnchanged) {
  limit_.LdHiDees = 20000.0f;
  const PassCase cases[] = {
      {"loud low tone", 30000.0f, 0.0f},
      {"quiet high tone", 0.0f, 6000.0f},  // level 14000
      {"loud low tone and quiet high tone", 20000.0f, 6000.0f},
  };
  for (const int order : {9, 11, 12}) {
    for (const int overlap_share : {0, 4}) {
      const int n = 1 << order;
      const int overlap = overlap_share == 0 ? 0 : n / overlap_share;
      for (const PassCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << ", order " << order << ", overlap " << overlap);
        configure(order, overlap);
        const std::vector<Tone> tones = {{scaled_bin(kLowBin2048, order), c.low_amplitude},
                                         {scaled_bin(kHighBin2048, order), c.high_amplitude}};
        for (int b = 0; b < 4; ++b) {
          const std::vector<float> input = next_block(tones);
          const std::vector<float> output = run(input);
          ASSERT_LE(largest_difference(output, input), kRoundingTolerance) << "block " << b;
        }
      }
    }
  }
}

// A loud high tone is brought down to about the limit while a low tone beside it
// keeps its amplitude and phase. The core's level includes a factor of up to
// 8^(1/16) (1.14) for short blocks, so the treble may settle up to about 12 %
// below the limit, but never above it.
TEST_F(DeEsserTest, LoudTrebleIsLimitedAndTheBandBelowIsUntouched) {
  limit_.LdHiDees = 20000.0f;
  for (const int order : {9, 10, 11, 12}) {
    SCOPED_TRACE(::testing::Message() << "order " << order);
    configure(order, 0);
    const int low_bin = scaled_bin(kLowBin2048, order);
    const int high_bin = scaled_bin(kHighBin2048, order);
    const std::vector<Tone> low_tone = {{low_bin, 12000.0f}};
    const std::vector<Tone> tones = {{low_bin, 12000.0f}, {high_bin, 15000.0f}};  // treble level 35000
    std::vector<float> input;
    std::vector<float> output;
    for (int b = 0; b < 6; ++b) {
      input = next_block(tones);
      output = run(input);
    }
    block_index_ -= 1;  // the same stretch of the stream, low tone only
    const std::vector<float> low_input = next_block(low_tone);

    for (int channel = 0; channel < 2; ++channel) {
      SCOPED_TRACE(::testing::Message() << "channel " << channel);
      const std::complex<double> low_in = bin_amplitude(input, channel, low_bin);
      const std::complex<double> low_out = bin_amplitude(output, channel, low_bin);
      EXPECT_LE(std::abs(low_out - low_in), 1e-4 * std::abs(low_in));

      std::vector<double> treble(output.size() / 2);
      for (std::size_t i = 0; i < treble.size(); ++i) {
        treble[i] = static_cast<double>(output[2 * i + channel]) - low_input[2 * i + channel];
      }
      const double treble_level = level(treble);
      EXPECT_LE(treble_level, 1.01 * limit_.LdHiDees);
      EXPECT_GE(treble_level, 0.85 * limit_.LdHiDees);
      // What is left beside the two tones is rounding, not distortion.
      const double high_out = std::abs(bin_amplitude(output, channel, high_bin));
      EXPECT_NEAR(kLevelScale / std::sqrt(2.0) * high_out, treble_level, 1e-3 * treble_level);
    }
  }
}

// The limit is LdHiDees / drive, truncated to a whole level, with no
// lower bound but the control's end (1); the limited treble level follows it
// in proportion.
TEST_F(DeEsserTest, DriveLowersTheLimitInProportion) {
  struct DriveCase {
    float limit;
    float drive;
    std::int32_t target;
  };
  const DriveCase cases[] = {
      {20000.0f, 1.0f, 20000}, {20000.0f, 2.0f, 10000}, {20000.0f, 4.0f, 5000},
      {10001.0f, 2.0f, 5000},  {500.0f, 1.0f, 500},     {999.0f, 1.5f, 666},
  };
  const int order = 11;
  const std::vector<Tone> treble = {{kHighBin2048, 15000.0f}};  // level 35000, above every limit here
  double level_at_no_drive = 0.0;
  for (const DriveCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "limit " << c.limit << ", drive " << c.drive);
    // A fresh stage each time: the limiter's gain state must not carry over.
    stage_ = make_aligned_object<DeEsser>(work_area_.get(), fft_work_, shared_a_.get(), &limit_);
    limit_.LdHiDees = c.limit;
    stage_->drive = c.drive;
    configure(order, 0);
    std::vector<float> output;
    for (int b = 0; b < 6; ++b) output = run(next_block(treble));

    EXPECT_EQ(stage_->limiter->target_level[0], c.target);
    EXPECT_EQ(stage_->limiter->target_level[1], c.target);
    std::vector<double> left(output.size() / 2);
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = output[2 * i];
    const double measured = level(left);
    if (c.limit == 20000.0f && c.drive == 1.0f) level_at_no_drive = measured;
    if (c.limit == 20000.0f) {
      ASSERT_GT(level_at_no_drive, 0.0);
      EXPECT_NEAR(measured / level_at_no_drive, 1.0 / c.drive, 0.01 / c.drive);
    }
  }
}

// The caller's buffer goes back to the pool and a new one comes back in its
// place; nothing else stays claimed. Without a buffer to lend, the block passes
// unchanged in the caller's buffer and the pool's report is logged.
TEST_F(DeEsserTest, HandsBackOneBufferAndPassesThroughWhenThePoolIsEmpty) {
  limit_.LdHiDees = 1000.0f;  // low enough to limit the test signal
  configure(11, 0);
  const std::vector<float> input = next_block({{kHighBin2048, 15000.0f}});

  float* original = pool_.claim_ss("incoming");
  std::memcpy(original, input.data(), input.size() * sizeof(float));
  float* current = original;
  test::process_pairs(*stage_, context_, &current, scratch_.get());
  EXPECT_NE(current, original);
  EXPECT_EQ(pool_.in_use_count(), 1);
  EXPECT_GT(largest_difference(std::vector<float>(current, current + input.size()), input), 1000.0);
  pool_.release_ss(current);
  EXPECT_EQ(pool_.in_use_count(), 0);
  EXPECT_FALSE(test::assertion_log_exists());

  current = pool_.claim_ss("incoming");
  std::memcpy(current, input.data(), input.size() * sizeof(float));
  std::vector<float*> hoard;
  while (pool_.in_use_count() < ScratchPool::max_ss) hoard.push_back(pool_.claim_ss("hoard"));
  float* held = current;
  test::process_pairs(*stage_, context_, &current, scratch_.get());
  EXPECT_EQ(current, held);
  EXPECT_EQ(pool_.in_use_count(), ScratchPool::max_ss);
  EXPECT_EQ(largest_difference(std::vector<float>(current, current + input.size()), input), 0.0);
  EXPECT_EQ(test::read_assertion_log(), test::assertion_line("claim_ss: result != NULL"));
  for (float* buffer : hoard) pool_.release_ss(buffer);
  pool_.release_ss(current);
}

}  // namespace
}  // namespace orvalis
