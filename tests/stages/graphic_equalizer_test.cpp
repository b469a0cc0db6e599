#include "stages/graphic_equalizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>
#include <numbers>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "records/curve_block.h"
#include "core/fft_plan_table.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"
#include "support/stage_test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {
constexpr float kRateHz = 44100.0f;
constexpr int kPlanarFloats = kMaxPlanarChannels * kPlanarStride;

// Curve point p sits at 10 Hz * 2400^(p / 256) on the curve's log axis.
double point_hz(int p) { return 10.0 * std::pow(2400.0, p / static_cast<double>(CurveBlock::kMaxPoints)); }

CurveBlock curve_from(const std::function<double(double)>& db_at_hz, std::int32_t mode = 1) {
  CurveBlock curve = make_curve_block(10, mode);
  for (int p = 0; p < CurveBlock::kMaxPoints; ++p) curve.points[p] = static_cast<float>(db_at_hz(point_hz(p)));
  return curve;
}

// Complex amplitude of `bin` in a planar channel of N samples: a cosine of
// amplitude A on the bin gives A.
std::complex<double> planar_bin(const float* channel, int n, int bin) {
  std::complex<double> sum = 0.0;
  for (int i = 0; i < n; ++i) sum += static_cast<double>(channel[i]) * std::polar(1.0, -2.0 * std::numbers::pi * bin * i / n);
  return sum * (2.0 / n);
}

double to_db(double ratio) { return 20.0 * std::log10(ratio); }

class GraphicEqualizerTest : public test::WithFftPlans {
 protected:
  GraphicEqualizerTest()
      : work_area_(make_aligned_array<float>(kWorkAreaFloats)),
        fft_work_(fft_work_alloc(FftPlanTable::largest_work_size())),
        block_(make_aligned_array<float>(kPlanarFloats)),
        context_(&masks_, &pool_),
        stage_(make_aligned_object<GraphicEqualizer>(work_area_.get(), fft_work_, &curve_)) {}
  ~GraphicEqualizerTest() override { fft_work_free(fft_work_); }

  void configure(int order, float rate_hz = kRateHz) {
    test::set_block_geometry(context_, masks_, order, (1 << order) / 2, rate_hz);
  }

  // Fills both channels with noise (different per channel) and keeps a copy.
  std::vector<float> fill_noise(std::uint32_t seed, float amplitude) {
    test::TestNoise noise(seed);
    std::vector<float> copy(kPlanarFloats, 0.0f);
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < context_.block_length; ++i) {
        copy[c * kPlanarStride + i] = amplitude * noise.next();
      }
    }
    std::copy(copy.begin(), copy.end(), block_.get());
    return copy;
  }

  void run(int channels = 2) {
    std::uint8_t order_byte = 0;
    test::process_planar(*stage_, context_, block_.get(), channels, &order_byte);
  }

  CurveBlock curve_ = make_curve_block(10, 1);
  WindowMasks masks_;
  ScratchPool pool_;
  AlignedArray<float> work_area_;
  void* fft_work_;
  AlignedArray<float> block_;
  BlockContext context_;
  AlignedObject<GraphicEqualizer> stage_;
};

// A curve at 0 dB is unity gain in every bin and the block comes back as it went
// in, to transform rounding; a curve at +6 dB everywhere scales every sample
// (so every bin, the Nyquist bin included) by 10^(6/20).
TEST_F(GraphicEqualizerTest, ConstantCurveScalesEveryBinAlike) {
  for (double level_db : {0.0, 6.0}) {
    curve_ = curve_from([&](double) { return level_db; });
    curve_.revision = static_cast<std::int32_t>(level_db) + 1;
    const double expected_gain = std::pow(10.0, level_db / 20.0);
    for (int order : {12, 9}) {
      SCOPED_TRACE("level " + std::to_string(level_db) + " dB, order " + std::to_string(order));
      configure(order);
      const int n = 1 << order;
      const std::vector<float> input = fill_noise(7u + static_cast<std::uint32_t>(order), 10000.0f);
      // A full-scale Nyquist tone on top, in channel 1: only bin N/2 carries it.
      for (int i = 0; i < n; ++i) block_[kPlanarStride + i] += (i % 2 == 0) ? 5000.0f : -5000.0f;
      std::vector<float> expected_in(input);
      for (int i = 0; i < n; ++i) expected_in[kPlanarStride + i] += (i % 2 == 0) ? 5000.0f : -5000.0f;
      run();

      for (int i = 0; i <= n / 2; ++i) {
        ASSERT_NEAR(stage_->gain[i], expected_gain, 1e-5) << "bin " << i;
      }
      EXPECT_NEAR(stage_->largest_gain, expected_gain, 1e-5);
      for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < n; ++i) {
          const double want = expected_gain * expected_in[c * kPlanarStride + i];
          ASSERT_NEAR(block_[c * kPlanarStride + i], want, 0.02) << "channel " << c << " sample " << i;
        }
      }
    }
  }
}

// Tones come out scaled by the curve's gain at their frequency and keep their
// phase: +6 dB in the bass, -12 dB in the treble, and a ramp in between that
// is linear on the log axis.
TEST_F(GraphicEqualizerTest, TonesTakeTheCurveGainAtTheirFrequency) {
  auto curve_db = [](double hz) {
    if (hz <= 300.0) return 6.0;
    if (hz >= 3000.0) return -12.0;
    return 6.0 - 18.0 * std::log10(hz / 300.0);
  };
  curve_ = curve_from(curve_db, 0);

  for (int order : {12, 10}) {
    SCOPED_TRACE("order " + std::to_string(order));
    configure(order);
    const int n = 1 << order;
    const double bin_hz = kRateHz / n;
    const int bins[] = {static_cast<int>(std::lround(100.0 / bin_hz)), static_cast<int>(std::lround(1000.0 / bin_hz)),
                        static_cast<int>(std::lround(8000.0 / bin_hz))};
    const double amplitude[] = {3000.0, 2000.0, 1000.0};
    for (int c = 0; c < 2; ++c) {
      float* channel = block_.get() + c * kPlanarStride;
      for (int i = 0; i < n; ++i) {
        double v = 0.0;
        for (int t = 0; t < 3; ++t) v += amplitude[t] * std::cos(2.0 * std::numbers::pi * bins[t] * i / n + 0.3 * (c + t));
        channel[i] = static_cast<float>(v);
      }
    }
    std::vector<std::complex<double>> before;
    for (int c = 0; c < 2; ++c) {
      for (int t = 0; t < 3; ++t) before.push_back(planar_bin(block_.get() + c * kPlanarStride, n, bins[t]));
    }
    run();
    for (int c = 0; c < 2; ++c) {
      for (int t = 0; t < 3; ++t) {
        const std::complex<double> ratio = planar_bin(block_.get() + c * kPlanarStride, n, bins[t]) / before[3 * c + t];
        SCOPED_TRACE("channel " + std::to_string(c) + ", bin " + std::to_string(bins[t]));
        EXPECT_NEAR(to_db(std::abs(ratio)), curve_db(bins[t] * bin_hz), 0.05);
        EXPECT_NEAR(std::arg(ratio), 0.0, 1e-4);
      }
    }
  }
}

// A 20 dB step between two curve points becomes a ramp whose steps never exceed
// the slope limit of the block size (and reach it), from 0 dB to 20 dB; the
// largest gain is that of the top, 10.
TEST_F(GraphicEqualizerTest, StepBecomesARampWithinTheSlopeLimit) {
  curve_ = curve_from([](double) { return 0.0; });
  for (int p = 150; p < CurveBlock::kMaxPoints; ++p) curve_.points[p] = 20.0f;  // step near 1.1 kHz

  const struct {
    int order;
    double slope_db;
  } cases[] = {{12, 2.0}, {11, 2.25}, {10, 2.75}, {9, 3.75}};
  for (const auto& c : cases) {
    SCOPED_TRACE("order " + std::to_string(c.order));
    configure(c.order);
    const int n = 1 << c.order;
    fill_noise(3u, 100.0f);
    run();
    double largest_step = 0.0;
    for (int i = 1; i <= n / 2; ++i) {
      largest_step = std::max(largest_step, std::abs(static_cast<double>(stage_->gain_db[i] - stage_->gain_db[i - 1])));
    }
    EXPECT_LE(largest_step, c.slope_db + 1e-4);
    EXPECT_GE(largest_step, c.slope_db - 1e-3);
    EXPECT_NEAR(stage_->gain_db[1], 0.0, 1e-5);
    EXPECT_NEAR(stage_->gain_db[n / 2], 20.0, 1e-5);
    EXPECT_NEAR(stage_->largest_gain, 10.0, 1e-4);
    EXPECT_EQ(stage_->largest_gain, *std::max_element(stage_->gain, stage_->gain + n / 2 + 1));
  }
}

// Curve points are settings a file may hold at any float. A run of points
// beyond the curve span of +-32 dB builds the very table the span's end
// builds: the points are held before the reading interpolates between them,
// so the boost reaches no further towards the neighbours than the end's does
// (NaN reads as 0 dB). Both ends, a long and a short block.
TEST_F(GraphicEqualizerTest, PointsBeyondTheSpanBuildTheTableOfTheSpansEnd) {
  const struct {
    const char* name;
    float value;
    float end;
  } cases[] = {{"+1e9 dB", 1e9f, 32.0f},
               {"-3.4e38 dB", -3.4028235e38f, -32.0f},
               {"+infinity", std::numeric_limits<float>::infinity(), 32.0f},
               {"NaN", std::numeric_limits<float>::quiet_NaN(), 0.0f}};
  int revision = 100;
  for (const auto& c : cases) {
    for (int order : {12, 9}) {
      SCOPED_TRACE(std::string(c.name) + ", order " + std::to_string(order));
      configure(order);
      const int n = 1 << order;
      const auto table_with = [&](float value) {
        curve_ = curve_from([](double) { return 0.0; });
        for (int p = 100; p < 116; ++p) curve_.points[p] = value;  // about 200 .. 330 Hz
        curve_.revision = ++revision;
        fill_noise(5u, 100.0f);
        run();
        return std::vector<float>(stage_->gain_db, stage_->gain_db + n / 2 + 1);
      };
      const std::vector<float> at_end = table_with(c.end);
      EXPECT_EQ(table_with(c.value), at_end);
    }
  }
}

// The tables are built on the first block and then only when the curve's
// revision, the rate or the block size changes: a point changed without a new
// revision goes unseen until the revision moves.
TEST_F(GraphicEqualizerTest, RebuildsOnlyWhenItsInputsChange) {
  curve_ = curve_from([](double) { return 0.0; });
  configure(11);
  run();
  run();
  EXPECT_EQ(stage_->build_count(), 1);

  for (float& p : curve_.points) p = 6.0f;
  const std::vector<float> input = fill_noise(11u, 1000.0f);
  run();
  EXPECT_EQ(stage_->build_count(), 1);
  EXPECT_NEAR(block_[100], input[100], 0.01);
  EXPECT_FLOAT_EQ(stage_->largest_gain, 1.0f);

  ++curve_.revision;
  fill_noise(11u, 1000.0f);
  run();
  EXPECT_EQ(stage_->build_count(), 2);
  EXPECT_NEAR(block_[100], std::pow(10.0, 0.3) * input[100], 0.01);
  EXPECT_NEAR(stage_->largest_gain, std::pow(10.0, 0.3), 1e-5);

  configure(10);  // same curve, new block size
  run();
  EXPECT_EQ(stage_->build_count(), 3);
  EXPECT_EQ(stage_->size, 1024);

  configure(10, 48000.0f);  // same curve and size, new rate
  run();
  EXPECT_EQ(stage_->build_count(), 4);
  run();
  EXPECT_EQ(stage_->build_count(), 4);
}

// The channel-order byte is inverted on every call, even without channels, and
// a block order beyond the tables passes the block unchanged.
TEST_F(GraphicEqualizerTest, ChannelOrderAndOversizedBlocks) {
  curve_ = curve_from([](double) { return 6.0; });
  configure(10);
  std::uint8_t order_byte = 1;
  test::process_planar(*stage_, context_, block_.get(), 0, &order_byte);
  EXPECT_EQ(order_byte, 0);
  test::process_planar(*stage_, context_, block_.get(), 2, &order_byte);
  EXPECT_EQ(order_byte, 1);

  test::ScopedTempFolder temp;
  context_.block_order = 13;
  context_.block_length = 8192;
  const std::vector<float> input = fill_noise(5u, 1000.0f);
  test::process_planar(*stage_, context_, block_.get(), 2, &order_byte);
  EXPECT_TRUE(std::equal(input.begin(), input.end(), block_.get()));
  EXPECT_TRUE(test::assertion_log_exists());
}

}  // namespace
}  // namespace orvalis
