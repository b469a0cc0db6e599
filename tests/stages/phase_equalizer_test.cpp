#include "stages/phase_equalizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>
#include <numbers>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "core/block_stage.h"
#include "records/curve_block.h"
#include "core/fft_plan_table.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"
#include "dsp/fir_convolver.h"
#include "support/stage_test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// The engine's overlapping blocks around the stage: block b holds samples
// b * hop .. b * hop + N - 1 taken through the block window, and the stage's
// output is weighted by the cross-fade table and overlap-added.
class PhaseEqualizerBench : public test::WithFftPlans {
 protected:
  PhaseEqualizerBench()
      : context_(&masks_, &pool_),
        work_area_(make_aligned_array<float>(kWorkAreaFloats)),
        fft_work_(fft_work_alloc(FftPlanTable::largest_work_size())),
        block_(make_aligned_array<float>(static_cast<std::size_t>(kMaxPlanarChannels) * kPlanarStride)) {
    curve_ = make_curve_block(10, 0, 1, 1);
    stage_ = make_aligned_object<PhaseEqualizer>(work_area_.get(), fft_work_, &curve_);
    geometry(10, 256, 44100.0f);
  }
  ~PhaseEqualizerBench() override { fft_work_free(fft_work_); }

  void geometry(int order, int overlap, float rate_hz) {
    test::set_block_geometry(context_, masks_, order, overlap, rate_hz);
  }

  // One channel through `blocks` blocks; output sample t is complete for t
  // below blocks * hop.
  std::vector<double> run(const std::vector<double>& input, int blocks) {
    const int n = context_.block_length;
    const int hop = context_.hop;
    std::vector<double> output(static_cast<std::size_t>(blocks) * hop + n, 0.0);
    for (int b = 0; b < blocks; ++b) {
      for (int j = 0; j < n; ++j) {
        block_[j] = masks_.block_window[j] * static_cast<float>(input[static_cast<std::size_t>(b) * hop + j]);
      }
      pool_.reset();
      std::uint8_t order_byte = 0;
      test::process_planar(*stage_, context_, block_.get(), 1, &order_byte);
      EXPECT_EQ(order_byte, 1);
      EXPECT_EQ(pool_.in_use_count(), 0) << "\"phase_eq\" is given back within the call";
      for (int j = 0; j < n; ++j) {
        output[static_cast<std::size_t>(b) * hop + j] += static_cast<double>(masks_.crossfade[j]) * block_[j];
      }
    }
    output.resize(static_cast<std::size_t>(blocks) * hop);
    return output;
  }

  WindowMasks masks_;
  ScratchPool pool_;
  BlockContext context_;
  AlignedArray<float> work_area_;
  void* fft_work_;
  AlignedArray<float> block_;
  CurveBlock curve_;
  AlignedObject<PhaseEqualizer> stage_;
};

// A flat curve is a pure delay of 17 samples: 33 taps with a single 1, and the
// block stream comes out as the input 17 samples late.
TEST_F(PhaseEqualizerBench, FlatCurveIsAPureDelayOfSeventeenSamples) {
  const int blocks = 12;
  const std::size_t length = static_cast<std::size_t>(blocks) * context_.hop + context_.block_length;
  test::TestNoise noise(3);
  std::vector<double> input(length, 0.0);
  for (std::size_t t = static_cast<std::size_t>(context_.overlap); t < length; ++t) input[t] = noise.next();

  const std::vector<double> output = run(input, blocks);
  EXPECT_EQ(stage_->delay_samples(), 17);
  const FirConvolver& fir = *stage_->convolver;
  EXPECT_EQ(fir.look_ahead_samples, 0);
  EXPECT_EQ(fir.last_tap, 32);
  for (int i = 0; i <= 32; ++i) EXPECT_NEAR(fir.taps[i], i == 15 ? 1.0f : 0.0f, 1e-6f) << "tap " << i;

  double worst = 0.0;
  for (std::size_t t = 17; t < output.size(); ++t) worst = std::max(worst, std::fabs(output[t] - input[t - 17]));
  // Rounding of the FFT pair that builds the taps and of the window division.
  EXPECT_LT(worst, 1e-5);
}

// With a curve the stage is an all-pass: tones keep their level, and their
// phase lags by pi * sum(D[0..k]) * 1000 / rate (D the curve per bin of the
// 4,096-point build) on top of the stage's delay.
TEST_F(PhaseEqualizerBench, CurveTurnsThePhaseAndKeepsTheLevel) {
  struct Case {
    const char* name;
    float rate_hz;
    float height;  // of a bump over the curve's points 80 .. 200 (about 110 Hz .. 4.4 kHz)
    bool constant;  // the height everywhere instead: a plain delay of the whole signal
  };
  // The constant curves guard the kept span: away from 45 kHz it must follow
  // the group delay the phase gives, or its fades cut the delayed peak.
  const Case cases[] = {{"bump +2 at 44.1 kHz", 44100.0f, 2.0f, false},
                        {"bump +6 at 48 kHz", 48000.0f, 6.0f, false},
                        {"bump -3 at 32 kHz", 32000.0f, -3.0f, false},
                        {"constant +2 at 48 kHz", 48000.0f, 2.0f, true},
                        {"constant -1 at 32 kHz", 32000.0f, -1.0f, true}};
  const int bins[] = {37, 60, 160, 300, 555, 1200, 1900};  // 290 Hz and up at 32 kHz
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < CurveBlock::kMaxPoints; ++i) {
      const double up = std::clamp((i - 80) / 40.0, 0.0, 1.0);
      const double down = std::clamp((200 - i) / 40.0, 0.0, 1.0);
      curve_.points[i] = static_cast<float>(c.height * (c.constant ? 1.0 : std::min(up, down)));
    }
    ++curve_.revision;
    geometry(10, 256, c.rate_hz);
    // A signal of period 4,096 made of tones on bins of the 4,096-point grid:
    // the steady output holds each tone exactly once per period.
    std::vector<double> period(4096, 0.0);
    for (int k : bins) {
      for (int t = 0; t < 4096; ++t) period[t] += 0.1 * std::cos(2.0 * std::numbers::pi * k * t / 4096.0 + 0.3 * k);
    }
    const int blocks = 20;
    std::vector<double> input(static_cast<std::size_t>(blocks) * context_.hop + context_.block_length);
    for (std::size_t t = 0; t < input.size(); ++t) input[t] = period[t % 4096];
    const std::vector<double> output = run(input, blocks);

    // The last full period of the output.
    const std::size_t start = (output.size() / 4096 - 1) * 4096;
    ASSERT_GE(start, 4096u + 256u) << "the FIR must have filled";
    std::vector<float> in_pairs(2 * 4096), out_pairs(2 * 4096);
    for (int t = 0; t < 4096; ++t) {
      in_pairs[2 * t] = static_cast<float>(period[t]);
      out_pairs[2 * t] = static_cast<float>(output[start + t]);
    }
    const int delay = stage_->delay_samples();
    double largest_turn = 0.0;
    for (int k : bins) {
      SCOPED_TRACE(k);
      double sum = 0.0;
      for (int j = 0; j <= k; ++j) sum += stage_->delay_curve[j];
      const std::complex<double> a = test::bin_amplitude(in_pairs, 0, k);
      const std::complex<double> b = test::bin_amplitude(out_pairs, 0, k);
      // The FIR keeps only the span of the curve's delays plus a quarter of it
      // and 16 samples on each side, faded linearly over that margin: the kept
      // part holds all but a fraction of a percent of the response's energy,
      // but the slow parts of the all-pass (low frequencies, the edges of the
      // bump) lose up to about 0.9 dB to the cut and the fades.
      EXPECT_NEAR(20.0 * std::log10(std::abs(b) / std::abs(a)), 0.0, 1.0);
      const double curve_lag = std::numbers::pi * sum * 1000.0 / c.rate_hz;
      const double lag = curve_lag + 2.0 * std::numbers::pi * k * delay / 4096.0;
      // The same cut costs up to about 0.09 rad of phase (the constant phase
      // turn of a constant curve has the slowest tails).
      EXPECT_NEAR(std::arg(b / a * std::polar(1.0, lag)), 0.0, 0.12) << "phase error in radians";
      largest_turn = std::max(largest_turn, std::fabs(std::remainder(curve_lag, 2.0 * std::numbers::pi)));
    }
    EXPECT_GT(largest_turn, 1.0) << "the curve must have turned the phase beyond a pure delay";
    EXPECT_FLOAT_EQ(stage_->delay_curve[0], c.constant ? c.height : 0.0f);
    EXPECT_NEAR(stage_->delay_curve[1000 * 4096 / static_cast<int>(c.rate_hz)], c.height, 1e-4) << "1 kHz";
  }
}

// The taps are rebuilt on the first block, when the curve's revision changes
// and when the rate changes, but not for an unchanged curve or a new block
// order alone; the slope limit spreads a step of the curve over bins.
TEST_F(PhaseEqualizerBench, RebuildsOnlyWhenTheCurveOrTheRateChanges) {
  std::vector<double> input(16384, 0.0);
  run(input, 2);
  EXPECT_EQ(stage_->build_count(), 1);
  run(input, 2);
  EXPECT_EQ(stage_->build_count(), 1) << "unchanged curve and rate";

  geometry(11, 512, 44100.0f);
  run(input, 2);
  EXPECT_EQ(stage_->build_count(), 1) << "block order alone";
  EXPECT_EQ(stage_->order, 11) << "the base's order follows the block";

  // A step of 10 between two points; the mode keeps the bin-centre value.
  for (int i = 128; i < 256; ++i) curve_.points[i] = 10.0f;
  curve_.mode = 1;
  run(input, 2);
  EXPECT_EQ(stage_->build_count(), 1) << "points changed without a new revision";
  ++curve_.revision;
  run(input, 2);
  EXPECT_EQ(stage_->build_count(), 2);
  for (int k = 1; k < PhaseEqualizer::kCurveBins; ++k) {
    ASSERT_LE(std::fabs(stage_->delay_curve[k] - stage_->delay_curve[k - 1]), 2.0f + 1e-5f) << k;
  }
  EXPECT_EQ(stage_->delay_curve[2048], stage_->delay_curve[2047]);
  EXPECT_FLOAT_EQ(stage_->delay_curve[2047], 10.0f);
  EXPECT_FLOAT_EQ(stage_->delay_curve[0], 0.0f);
  // The positive part delays: the kept response reaches further back.
  EXPECT_GT(stage_->convolver->last_tap, 32);

  geometry(11, 512, 48000.0f);
  run(input, 2);
  EXPECT_EQ(stage_->build_count(), 3) << "rate changed";
}

// A curve point is a setting a file may hold at any float. Far beyond the
// response, the kept span must still lie within the 4,096-point build: the
// delay the engine compensates is never negative and never beyond the build,
// and the signal stays finite.
TEST_F(PhaseEqualizerBench, CurvePointsAtTheFloatLimitsKeepTheSpanWithinTheBuild) {
  struct Case {
    const char* name;
    int first_point;  // the points from here to the top take `value`
    float value;
  };
  const Case cases[] = {{"top point at -1e10", 255, -1e10f},
                        {"top point at +1e38", 255, 1e38f},
                        {"top two points at -3.4e38", 254, -3.4028235e38f},
                        {"top point at +1e10", 255, 1e10f},
                        {"whole curve at -1e20", 0, -1e20f},
                        {"whole curve at +3.4e38", 0, 3.4028235e38f}};
  test::TestNoise noise(5);
  std::vector<double> input(16384, 0.0);
  for (double& x : input) x = 0.5 * noise.next();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < CurveBlock::kMaxPoints; ++i) curve_.points[i] = i >= c.first_point ? c.value : 0.0f;
    ++curve_.revision;
    const std::vector<double> output = run(input, 8);
    EXPECT_GE(stage_->delay_samples(), 0);
    EXPECT_LE(stage_->delay_samples(), PhaseEqualizer::kBuildSize);
    EXPECT_GE(stage_->convolver->look_back_samples, 0);
    EXPECT_LT(stage_->convolver->look_back_samples, PhaseEqualizer::kBuildSize);
    EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](double y) { return std::isfinite(y); }));
  }
}

// The build holds delays of up to about 2,048 samples on either side of its
// centre. A curve whose delay reaches beyond (a whole curve at +32 at 32 kHz
// puts the response's peak on the build's edge; below 32 kHz only values past
// the curve's range of +-32 do) must still give the music, delayed by what the
// build holds: an all-pass keeps the level, and the response must not fall
// outside the taps.
TEST_F(PhaseEqualizerBench, DelaysBeyondTheBuildKeepTheMusic) {
  struct Case {
    const char* name;
    float rate_hz;
    float height;
    bool constant;  // the height everywhere instead of a bump over points 80 .. 200
    bool beyond;    // asks for more delay than the build holds
  };
  const Case cases[] = {{"whole curve at +32 at 32 kHz", 32000.0f, 32.0f, true, true},
                        {"whole curve at -32 at 32 kHz", 32000.0f, -32.0f, true, true},
                        {"whole curve at +12 at 6 kHz", 6000.0f, 12.0f, true, false},
                        {"whole curve at -12 at 6 kHz", 6000.0f, -12.0f, true, false},
                        {"whole curve at +300 at 6 kHz", 6000.0f, 300.0f, true, true},
                        {"whole curve at -300 at 6 kHz", 6000.0f, -300.0f, true, true},
                        {"bump +32 at 6 kHz", 6000.0f, 32.0f, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < CurveBlock::kMaxPoints; ++i) {
      const double up = std::clamp((i - 80) / 40.0, 0.0, 1.0);
      const double down = std::clamp((200 - i) / 40.0, 0.0, 1.0);
      curve_.points[i] = static_cast<float>(c.height * (c.constant ? 1.0 : std::min(up, down)));
    }
    ++curve_.revision;
    geometry(10, 256, c.rate_hz);
    const int blocks = 30;
    test::TestNoise noise(11);
    std::vector<double> input(static_cast<std::size_t>(blocks) * context_.hop + context_.block_length);
    for (double& x : input) x = 0.25 * noise.next();
    const std::vector<double> output = run(input, blocks);

    // After the longest response the build can hold (4,096 samples) has filled.
    const std::size_t from = 4096 + static_cast<std::size_t>(context_.block_length);
    ASSERT_LT(from + 8192, output.size());
    double in_energy = 0.0;
    double out_energy = 0.0;
    for (std::size_t t = from; t < output.size(); ++t) {
      in_energy += input[t] * input[t];
      out_energy += output[t] * output[t];
    }
    EXPECT_NEAR(10.0 * std::log10(out_energy / in_energy), 0.0, 1.0) << "level against the input's, in dB";
    if (c.constant) {
      // A constant curve delays the whole signal alike (with one constant turn
      // of the phase, here nearly a half turn): the output is the input at one
      // delay within the build, not merely as loud.
      double best = 0.0;
      std::size_t best_lag = 0;
      for (std::size_t lag = 0; lag < 4096; ++lag) {
        double sum = 0.0;
        for (std::size_t t = from; t < output.size(); ++t) sum += output[t] * input[t - lag];
        if (std::fabs(sum) / in_energy > best) {
          best = std::fabs(sum) / in_energy;
          best_lag = lag;
        }
      }
      EXPECT_GT(best, 0.9) << "the largest share of the input at one delay";
      // The curve delays on its own side of the stage's delay. Asked for more
      // than the build holds, by the largest delay it holds: within its last
      // few dozen samples, not beyond them (where the response wraps round
      // and the music comes out undelayed); otherwise well inside the build.
      const int curve_delay = static_cast<int>(best_lag) - stage_->delay_samples();
      EXPECT_NE(curve_delay, 0) << "lag " << best_lag;
      EXPECT_EQ(curve_delay > 0, c.height > 0.0f) << "lag " << best_lag;
      if (c.beyond) {
        EXPECT_GE(std::abs(curve_delay), PhaseEqualizer::kBuildCentre - 64) << "lag " << best_lag;
        EXPECT_LT(std::abs(curve_delay), PhaseEqualizer::kBuildCentre) << "lag " << best_lag;
      } else {
        EXPECT_LT(std::abs(curve_delay), PhaseEqualizer::kBuildCentre - 64) << "lag " << best_lag;
      }
    }
    EXPECT_GE(stage_->convolver->look_back_samples, 0);
    EXPECT_LT(stage_->convolver->look_back_samples, PhaseEqualizer::kBuildSize);
  }
}


// The stage's delay is not compensated: the undelayed part of the music comes
// out as late as the kept response's start lies before its centre (17
// samples with the default curve). At the lowest rates the program accepts
// that delay must stay short against the music: a single in-range point of the
// curve, on the rate's own band or above it, gives the music of a run of a
// few seconds as loud as the default curve does, and so at an ordinary rate.
TEST_F(PhaseEqualizerBench, AnInRangePointKeepsTheMusicOfAShortRunAtEveryRate) {
  struct Point {
    double hz;
    float value;
  };
  const Point points[] = {{18.0, 0.5f}, {50.0, 0.5f}, {50.0, -0.5f}, {500.0, 32.0f}, {4000.0, -32.0f}};
  // The curve's point nearest `hz` (points on a logarithmic axis from 10 Hz to 24 kHz).
  const auto point_at = [](double hz) {
    return static_cast<int>(std::lround(std::log(hz / 10.0) / std::log(2400.0) * CurveBlock::kMaxPoints));
  };
  // The level of a run's output against its input's, in dB: the first 5
  // seconds, or at most 16,384 samples (0.37 s at 44.1 kHz).
  const auto level_of_a_run = [&](float rate_hz) {
    geometry(10, 256, rate_hz);
    stage_->reset();  // nothing of the previous run in the delay lines
    const auto length = std::min<std::size_t>(static_cast<std::size_t>(5.0f * rate_hz), 16384);
    const int blocks = static_cast<int>(length) / context_.hop + 1;
    test::TestNoise noise(17);
    std::vector<double> input(static_cast<std::size_t>(blocks) * context_.hop + context_.block_length);
    for (double& x : input) x = 0.25 * noise.next();
    const std::vector<double> output = run(input, blocks);
    double in_energy = 0.0;
    double out_energy = 0.0;
    for (std::size_t t = 0; t < length; ++t) {
      in_energy += input[t] * input[t];
      out_energy += output[t] * output[t];
    }
    return 10.0 * std::log10(out_energy / in_energy);
  };
  for (const float rate_hz : {200.0f, 400.0f, 999.0f, 2000.0f, 44100.0f}) {
    std::fill(std::begin(curve_.points), std::end(curve_.points), 0.0f);
    ++curve_.revision;
    const double flat = level_of_a_run(rate_hz);
    for (const Point& p : points) {
      // A curve the build holds keeps the delay it asks for at every rate, and
      // at 999 Hz a point of -0.5 at 50 Hz asks for about a second: that much
      // of a short run is late, not lost.
      if (rate_hz == 999.0f && p.value == -0.5f) continue;
      SCOPED_TRACE(testing::Message() << rate_hz << " Hz, a point of " << p.value << " at " << p.hz << " Hz");
      std::fill(std::begin(curve_.points), std::end(curve_.points), 0.0f);
      curve_.points[point_at(p.hz)] = p.value;
      ++curve_.revision;
      EXPECT_NEAR(level_of_a_run(rate_hz), flat, 1.0) << "against the default curve's " << flat << " dB";
    }
  }
}


}  // namespace
}  // namespace orvalis
