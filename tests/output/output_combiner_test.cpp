#include "output/output_combiner.h"

#include <gtest/gtest.h>

#include <algorithm>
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
#include "output/output_path.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr float kRate = 48000.0f;
using Signal = std::vector<std::vector<float>>;

// The engine's output side in small: framed blocks, the combiner's gains, and an
// output path that rides them.
class CombinerBench : public ::testing::Test {
 protected:
  void SetUp() override {
    FftPlanTable::create();
    path->fft_work = fft_work;
  }
  void TearDown() override { fft_work_free(fft_work); }

  void geometry(int order, int overlap, float quality = 1.0f) {
    test::set_block_geometry(context, masks, order, overlap, kRate, quality);
  }

  void frame_block(const Signal& signal, int index) {
    const std::size_t start = static_cast<std::size_t>(index) * context.hop;
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < context.block_length; ++i) {
        block[c * kPlanarStride + i] = signal[c][start + i] * masks.block_window[i];
      }
    }
  }

  // The joined output of as many blocks as the signal holds.
  Signal run(const Signal& signal, OutputCombiner::BlockInputs inputs) {
    combiner->configure(inputs);
    Signal out(2);
    std::uint8_t order = 0;
    for (int b = 0; (b * context.hop + context.block_length) <= static_cast<int>(signal[0].size()); ++b) {
      frame_block(signal, b);
      EXPECT_TRUE(combiner->process(context, block.get(), 2, spectrum.get(), fft_work, &order));
      path->gain_riding = 1;
      path->process(context, block.get(), combiner->gains(), spectrum.get(), false, false, nullptr, 1.0f, 0);
      for (int c = 0; c < 2; ++c) {
        const float* result = path->result_channel(c);
        out[c].insert(out[c].end(), result, result + context.hop);
      }
    }
    return out;
  }

  WindowMasks masks;
  ScratchPool pool;
  BlockContext context{&masks, &pool};
  AlignedArray<float> block = make_aligned_array<float>(kMaxPlanarChannels * kPlanarStride);
  AlignedArray<float> spectrum = make_aligned_array<float>(70000);
  void* fft_work = fft_work_alloc(FftPlanTable::largest_work_size());
  AlignedObject<OutputCombiner> combiner = make_aligned_object<OutputCombiner>();
  AlignedObject<OutputPath> path = make_aligned_object<OutputPath>(nullptr);
};

Signal sine(std::size_t length, double frequency, double amplitude, double phase) {
  Signal s(2, std::vector<float>(length));
  for (std::size_t i = 0; i < length; ++i) {
    const double x = amplitude * std::sin(2.0 * std::numbers::pi * frequency / kRate * static_cast<double>(i) + phase);
    s[0][i] = static_cast<float>(x);
    s[1][i] = static_cast<float>(-0.5 * x);
  }
  return s;
}

// Amplitude of the sine of `frequency` in x[from, to): the continuous peak,
// whatever the sample positions.
double sine_amplitude(const std::vector<float>& x, std::size_t from, std::size_t to, double frequency) {
  double a = 0.0;
  double b = 0.0;
  for (std::size_t i = from; i < to; ++i) {
    const double w = 2.0 * std::numbers::pi * frequency / kRate * static_cast<double>(i);
    a += x[i] * std::cos(w);
    b += x[i] * std::sin(w);
  }
  const double count = static_cast<double>(to - from);
  return 2.0 * std::hypot(a, b) / count;
}

float sample_peak(const std::vector<float>& x, std::size_t from, std::size_t to) {
  float p = 0.0f;
  for (std::size_t i = from; i < to; ++i) p = std::max(p, std::fabs(x[i]));
  return p;
}

// Quiet input: every gain stays 1 and the signal passes unchanged.
TEST_F(CombinerBench, QuietInputPassesWithUnityGains) {
  geometry(12, 2048);
  for (bool oversample : {false, true}) {
    SCOPED_TRACE(oversample);
    OutputCombiner::BlockInputs in;
    in.oversample = oversample;
    const Signal input = sine(12 * 4096, 997.0, 20000.0, 0.3);
    const Signal out = run(input, in);
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < 4096; ++i) ASSERT_NEAR(combiner->channel_gains(c)[i], 1.0f, 1.0f / 4096.0f);
    }
    EXPECT_NEAR(sample_peak(out[0], 8192, out[0].size()), 20000.0f, 2.0f);
    EXPECT_LT(combiner->peak_maximum, 32767.0f);
    EXPECT_GT(combiner->peak_maximum, 19900.0f);
  }
}

// A sine at a quarter of the rate, sampled 45 degrees off its peaks: its samples
// show only 1/sqrt(2) of its amplitude. The plain detector holds the samples at
// full scale (the peaks in between reach sqrt(2) times that); the oversampled
// detector holds the true peak.
TEST_F(CombinerBench, OversampledDetectorHoldsThePeaksBetweenSamples) {
  geometry(12, 2048);
  const double frequency = kRate / 4.0;
  const Signal input = sine(14 * 4096, frequency, 60000.0, std::numbers::pi / 4.0);
  const std::size_t from = 4 * 4096;

  OutputCombiner::BlockInputs plain;
  const Signal held = run(input, plain);
  const std::size_t to = held[0].size();
  EXPECT_LE(sample_peak(held[0], from, to), 32767.0f);
  EXPECT_GT(sine_amplitude(held[0], from, to, frequency), 1.3 * 32768.0);

  auto fresh = make_aligned_object<OutputCombiner>();
  combiner = std::move(fresh);
  path = make_aligned_object<OutputPath>(nullptr);
  path->fft_work = fft_work;
  OutputCombiner::BlockInputs oversampled;
  oversampled.oversample = true;
  oversampled.crossfade_scale = OutputCombiner::kOversampledCrossfadeScale;
  const Signal limited = run(input, oversampled);
  const double amplitude = sine_amplitude(limited[0], from, to, frequency);
  EXPECT_LE(amplitude, 32768.0);
  EXPECT_GT(amplitude, 0.98 * 32768.0);
}

// Loud noise reaches up to the sampling rate's Nyquist frequency: the
// oversampled detector must still see every sample as it is, so that no sample
// leaves above full scale over the crossfade margin.
TEST_F(CombinerBench, OversampledDetectorSeesFullBandNoiseAtEverySample) {
  geometry(12, 2048);
  Signal input(2, std::vector<float>(40 * 2048));
  test::TestNoise noise(99);
  for (std::size_t i = 0; i < input[0].size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double burst = 64000.0 * noise.next() * std::exp(-std::fmod(t, 0.25) * 20.0);
    const double bass = 60000.0 * std::sin(2.0 * std::numbers::pi * 61.0 * t);
    input[0][i] = static_cast<float>(burst + bass);
    input[1][i] = static_cast<float>(bass - burst);
  }
  OutputCombiner::BlockInputs in;
  in.oversample = true;
  const Signal out = run(input, in);
  const float bound = 32767.0f / OutputCombiner::kPlainCrossfadeScale * 1.00001f;
  for (int c = 0; c < 2; ++c) EXPECT_LE(sample_peak(out[c], 4096, out[c].size()), bound) << c;
}

// A loud 1 kHz sine is held steadily just below full scale: no sample above it,
// no flat tops (no two equal samples at the peak), and the amplitude is full
// scale over the crossfade scale.
TEST_F(CombinerBench, LoudSineIsHeldSmoothlyAtFullScale) {
  geometry(12, 2048);
  const Signal input = sine(16 * 4096, 1000.0, 4.0 * 32767.0, 0.1);
  const Signal out = run(input, {});
  const std::size_t from = 6 * 4096;
  const std::size_t to = out[0].size();
  EXPECT_LE(sample_peak(out[0], 0, to), 32767.0f);
  for (std::size_t i = from + 1; i < to; ++i) {
    if (std::fabs(out[0][i]) > 32700.0f) {
      ASSERT_NE(out[0][i], out[0][i - 1]) << i;
    }
  }
  const double expected = 32767.0 / OutputCombiner::kPlainCrossfadeScale;
  EXPECT_NEAR(sine_amplitude(out[0], from, to, 1000.0), expected, 0.001 * expected);
  EXPECT_LT(combiner->gain_minimum, 0.26f);
}

// A positive ceiling of 1.5 lets positive peaks through up to 1.5 times full
// scale while the negative ones stay at full scale.
TEST_F(CombinerBench, CeilingsAreSeparateForBothPolarities) {
  geometry(12, 2048);
  Signal input(2, std::vector<float>(14 * 2048 + 4096));
  for (std::size_t i = 0; i < input[0].size(); ++i) {
    // Rectified half-waves: positive humps in the first half, negative after.
    const double s = std::sin(2.0 * std::numbers::pi * 200.0 / kRate * static_cast<double>(i));
    const double hump = 45000.0 * std::fabs(s);
    input[0][i] = static_cast<float>(i < input[0].size() / 2 ? hump : -hump);
    input[1][i] = 0.0f;
  }
  OutputCombiner::BlockInputs in;
  in.positive_ceiling = 1.5f;
  const Signal out = run(input, in);
  const std::size_t half = input[0].size() / 2;
  float largest = 0.0f;
  float smallest = 0.0f;
  for (std::size_t i = 4096; i + 4096 < half; ++i) largest = std::max(largest, out[0][i]);
  for (std::size_t i = half + 4096; i < out[0].size(); ++i) smallest = std::min(smallest, out[0][i]);
  EXPECT_NEAR(largest, 45000.0f, 100.0f);
  EXPECT_GE(smallest, -32767.0f);
  EXPECT_LT(smallest, -32000.0f);
}

// The joined signal: the overlap crossfades the previous block's tail into this
// block's head; the last m positions hold the m samples before this block.
TEST_F(CombinerBench, CrossfadeJoinsTheOverlapAndWrapsTheHistory) {
  geometry(12, 2048);
  const int n = 4096;
  const int o = 2048;
  const int m = n / 32;
  std::vector<float> ramp(3 * n);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
  OutputCombiner::BlockInputs in;
  in.crossfade_scale = 1.0f;
  combiner->configure(in);
  std::vector<float> joined(n);
  for (int b = 0; b < 2; ++b) {
    for (int i = 0; i < n; ++i) block[i] = ramp[static_cast<std::size_t>(b) * (n - o) + i] * masks.block_window[i];
    combiner->crossfade_block(0, joined.data(), m, block.get(), n, o, masks.unity_half, masks.crossfade_2);
  }
  const float start = static_cast<float>(n - o);  // block 1 starts here in the ramp
  for (int i = 0; i < n - o; ++i) ASSERT_NEAR(joined[i], start + i, 0.02f * (start + i) + 0.5f) << i;
  for (int i = 0; i < m; ++i) {
    const float fade = static_cast<float>(std::sin((i + 1) * std::numbers::pi / (2.0 * m)));
    // The previous block took these samples through its window.
    const float window = masks.block_window[n - o - m + i];
    ASSERT_NEAR(joined[n - m + i], fade * window * (start - m + i), 0.05f) << i;
  }
}

// Sizes of the envelopes follow the block order, the quality and the modes.
TEST_F(CombinerBench, EnvelopeSizesFollowOrderQualityAndModes) {
  struct Case {
    int order;
    float quality;
    bool oversample;
    bool limiting;
    int plain_window, plain_block, over_window, over_block;
  };
  const Case cases[] = {
      {12, 1.0f, false, false, 1024, 256, 512, 128},
      {12, 1.0f, true, false, 1024, 256, 1024, 256},
      {12, 1.0f, false, true, 512, 128, 32, 8},
      {10, 0.3f, false, false, 128, 8, 32, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.order << " " << c.quality << " " << c.oversample << c.limiting);
    geometry(c.order, 8 * static_cast<int>((1 << c.order) / 16 * c.quality), c.quality);
    OutputCombiner::BlockInputs in;
    in.oversample = c.oversample;
    in.limiting_mode = c.limiting;
    combiner->configure(in);
    std::uint8_t order = 0;
    std::fill(block.get(), block.get() + 2 * kPlanarStride, 0.0f);
    ASSERT_TRUE(combiner->process(context, block.get(), 2, spectrum.get(), fft_work, &order));
    EXPECT_EQ(combiner->channel_envelope(1).window, c.plain_window);
    EXPECT_EQ(combiner->channel_envelope(1).block_length, c.plain_block);
    EXPECT_EQ(combiner->oversampled_envelope(1).window, c.over_window);
    EXPECT_EQ(combiner->oversampled_envelope(1).block_length, c.over_block);
  }
}

// With the scratch pool exhausted the block gets no gains (and the caller is told).
TEST_F(CombinerBench, ExhaustedScratchPoolSkipsTheBlock) {
  geometry(12, 2048);
  std::vector<float*> taken;
  for (int i = 0; i < 32; ++i) taken.push_back(pool.claim_ss("test"));
  std::uint8_t order = 0;
  EXPECT_FALSE(combiner->process(context, block.get(), 2, spectrum.get(), fft_work, &order));
  for (float* b : taken) pool.release_ss(b);
  EXPECT_TRUE(combiner->process(context, block.get(), 2, spectrum.get(), fft_work, &order));
}


// With its channels on the workers of a pool (the odd ones on buffers of their
// own), the combiner gives the gains, the meters and the answer of one thread,
// block after block, for the plain and the oversampled detector and for an odd
// number of channels.
TEST_F(CombinerBench, ChannelsOnWorkersGiveTheGainsAndMetersOfOneThread) {
  struct Jobs final : WorkerJobRunner {
    OutputCombiner* combiner = nullptr;
    std::atomic<int> shares{0};
    void run_job(std::int32_t code, std::int32_t slot) override {
      if (code != OutputCombiner::kJobCode) return;
      combiner->run_channel_job(slot);
      shares.fetch_add(1);
    }
  };
  geometry(11, 1024);
  const int n = context.block_length;
  const Signal loud = sine(20 * static_cast<std::size_t>(n), 3100.0, 52000.0, 0.3);
  auto fanned_block = make_aligned_array<float>(kMaxPlanarChannels * kPlanarStride);
  for (const bool oversample : {false, true}) {
    for (const int channels : {2, 3}) {
      SCOPED_TRACE(testing::Message() << (oversample ? "oversampled, " : "plain, ") << channels << " channels");
      OutputCombiner::BlockInputs inputs;
      inputs.oversample = oversample;
      inputs.positive_ceiling = 0.9f;
      AlignedObject<OutputCombiner> one = make_aligned_object<OutputCombiner>();
      AlignedObject<OutputCombiner> fanned = make_aligned_object<OutputCombiner>();
      one->configure(inputs);
      inputs.multicore = true;
      fanned->configure(inputs);
      WorkerPool workers;
      Jobs jobs;
      jobs.combiner = fanned.get();
      fanned->set_worker_pool(&workers);
      workers.start(&jobs);
      std::uint8_t one_order = 0;
      std::uint8_t fanned_order = 0;
      bool limited = false;
      for (int b = 0; (b * context.hop + n) <= static_cast<int>(loud[0].size()); ++b) {
        frame_block(loud, b);
        // A third channel louder in the middle of the programme.
        for (int i = 0; i < n; ++i) block[2 * kPlanarStride + i] = (b % 4 == 2 ? 1.4f : 0.5f) * block[i];
        std::copy_n(block.get(), 3 * kPlanarStride, fanned_block.get());
        pool.reset();
        const bool one_valid = one->process(context, block.get(), channels, spectrum.get(), fft_work, &one_order);
        const bool fanned_valid =
            fanned->process(context, fanned_block.get(), channels, spectrum.get(), fft_work, &fanned_order);
        ASSERT_TRUE(one_valid);
        ASSERT_EQ(one_valid, fanned_valid);
        ASSERT_EQ(one_order, fanned_order);
        for (int c = 0; c < channels; ++c) {
          const float* a = one->channel_gains(c);
          const float* g = fanned->channel_gains(c);
          for (int j = 0; j < n; ++j) ASSERT_EQ(a[j], g[j]) << "block " << b << ", channel " << c << ", " << j;
        }
        ASSERT_EQ(one->peak_maximum, fanned->peak_maximum) << "block " << b;
        ASSERT_EQ(one->gain_minimum, fanned->gain_minimum) << "block " << b;
        limited = limited || one->gain_minimum < 1.0f;
        // The output stage reads and restarts the meters now and then.
        if (b % 3 == 2) {
          for (OutputCombiner* c : {one.get(), fanned.get()}) {
            c->peak_maximum = 0.0f;
            c->gain_minimum = 1.0f;
          }
        }
      }
      workers.stop();
      EXPECT_TRUE(limited);
      EXPECT_GT(jobs.shares.load(), 0);
    }
  }
}

}  // namespace
}  // namespace orvalis
