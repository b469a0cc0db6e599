#include "output/bs412_limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "core/fft_plan_table.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"
#include "support/test_support.h"

namespace orvalis {
namespace {

constexpr float kRate = 44100.0f;
constexpr float kTarget = 5869.854f;

class Bs412LimiterTest : public test::WithFftPlans {
 protected:
  Bs412LimiterTest() {
    settings.derived.measuring_rate_hz = kRate;
    test::set_block_geometry(context, masks, 12, 2048, kRate);
    limiter->reference_level = kTarget;
  }

  // One block of a stereo tone at `amplitude` through measure(); returns the gain.
  float measure_tone(float amplitude) {
    std::vector<float> pairs(2 * 4096);
    for (int i = 0; i < 4096; ++i) {
      const float x = amplitude * static_cast<float>(std::sin(0.05 * i)) * masks.block_window[i];
      pairs[2 * i] = x;
      pairs[2 * i + 1] = x;
    }
    const std::vector<float> before = pairs;
    limiter->measure(context, pairs.data(), 4096);
    return pairs[2 * 2048] / before[2 * 2048];
  }

  // One hop of output at a steady RMS `level` (L = R).
  void send_output(float level, int samples = 2048) {
    for (int i = 0; i < samples; ++i) limiter->accumulate_output_power(level, level);
  }

  Bs412Settings settings;
  WindowMasks masks;
  ScratchPool pool;
  BlockContext context{&masks, &pool};
  AlignedObject<Bs412Limiter> limiter = make_aligned_object<Bs412Limiter>(&settings);
};

// The output power goes in chunks of 256 samples into a one-minute ring: mid
// power plus half the side power, clamped to 16 bits; the mono form squares.
// (Each chunk is summed in single precision, the ring in 64-bit integers.)
TEST_F(Bs412LimiterTest, OutputPowerIsSummedPerChunkOverAMinute) {
  for (int i = 0; i < 256; ++i) limiter->accumulate_output_power(1000.0f, 1000.0f);
  EXPECT_EQ(limiter->output_chunks, 10336);  // (60 x 44100 + 128) / 256
  EXPECT_EQ(limiter->output_total, 256LL * 1000000);
  for (int i = 0; i < 256; ++i) limiter->accumulate_output_power(1000.0f, -1000.0f);
  EXPECT_NEAR(static_cast<double>(limiter->output_total), 256.0 * 1500000, 256.0 * 1500000 * 1e-6);
  for (int i = 0; i < 256; ++i) limiter->accumulate_output_power_mono(90000.0f);  // clamped
  const double expected = 256.0 * 1500000 + 256.0 * 32767 * 32767;
  EXPECT_NEAR(static_cast<double>(limiter->output_total), expected, expected * 1e-6);
}

// Below the target the gain stays within half a percent of 1 (the search keeps a
// little room for the blocks still to come); once a minute of output at twice the target
// has gone out, a loud block is turned down; a new measuring rate forgets it all.
TEST_F(Bs412LimiterTest, GainFollowsTheMinuteAndRestartsWithANewRate) {
  for (int b = 0; b < 20; ++b) {
    send_output(0.5f * kTarget);
    EXPECT_NEAR(measure_tone(0.5f * kTarget * 1.41421356f), 1.0f, 0.005f) << b;
  }
  EXPECT_EQ(limiter->blocks, 1291);  // 44100 x 60 / 2048

  float gain = 1.0f;
  for (int b = 0; b < 1400; ++b) {
    send_output(2.0f * kTarget);
    gain = measure_tone(2.0f * kTarget * 1.41421356f);
  }
  EXPECT_LT(gain, 0.7f);
  EXPECT_GT(limiter->level_60s, 1.9f);

  settings.derived.measuring_rate_hz = 48000.0f;
  send_output(0.5f * kTarget);
  EXPECT_NEAR(measure_tone(0.5f * kTarget * 1.41421356f), 1.0f, 0.005f);
  EXPECT_EQ(limiter->slow_factor_display, limiter->slow_factor);
  EXPECT_LT(limiter->level_60s, 0.01f);
}

}  // namespace
}  // namespace orvalis
