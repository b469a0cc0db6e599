#include "stages/phase_rotator_convolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "core/block_stage.h"
#include "core/fft_plan_table.h"
#include "core/scratch_pool.h"
#include "support/test_support.h"
#include "core/window_masks.h"
#include "dsp/fir_convolver.h"
#include "stages/phase_rotator.h"
#include "support/stage_test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using Signal = std::vector<std::vector<double>>;  // per channel

// The engine's block geometry and its overlap-add around a stage: block b holds
// samples b * hop .. b * hop + N - 1 taken through the block window F; the
// stage's output is weighted by the cross-fade table (W / F) and overlap-added.
// Output sample t is complete once every block that holds it has run, that is
// for t below blocks * hop.
class BlockStream {
 public:
  BlockStream(int order, int overlap, float rate_hz) : context_(&masks_, &pool_) {
    test::set_block_geometry(context_, masks_, order, overlap, rate_hz);
    block_ = make_aligned_array<float>(static_cast<std::size_t>(kMaxPlanarChannels) * kPlanarStride);
  }

  Signal run(const Signal& input, int blocks, const std::function<void(float*, int, std::uint8_t*)>& stage) {
    const int n = context_.block_length;
    const int hop = context_.hop;
    const int channels = static_cast<int>(input.size());
    Signal output(channels, std::vector<double>(static_cast<std::size_t>(blocks) * hop + n, 0.0));
    for (int b = 0; b < blocks; ++b) {
      for (int c = 0; c < channels; ++c) {
        for (int j = 0; j < n; ++j) {
          block_[static_cast<std::size_t>(c) * kPlanarStride + j] =
              masks_.block_window[j] * static_cast<float>(input[c][static_cast<std::size_t>(b) * hop + j]);
        }
      }
      pool_.reset();
      std::uint8_t order_byte = 0;  // the chain clears it at the start of every block
      stage(block_.get(), channels, &order_byte);
      for (int c = 0; c < channels; ++c) {
        for (int j = 0; j < n; ++j) {
          output[c][static_cast<std::size_t>(b) * hop + j] +=
              static_cast<double>(masks_.crossfade[j]) * block_[static_cast<std::size_t>(c) * kPlanarStride + j];
        }
      }
    }
    for (auto& channel : output) channel.resize(static_cast<std::size_t>(blocks) * hop);
    return output;
  }

  BlockContext& context() { return context_; }
  float* block() { return block_.get(); }

 private:
  WindowMasks masks_;
  ScratchPool pool_;
  BlockContext context_;
  AlignedArray<float> block_;
};

Signal noise_signal(int channels, std::size_t length, std::uint32_t seed) {
  test::TestNoise noise(seed);
  Signal s(channels, std::vector<double>(length));
  for (auto& channel : s) {
    for (double& v : channel) v = noise.next();
  }
  return s;
}

struct Geometry {
  int order;
  int overlap;
};

class FirConvolverStream : public test::WithFftPlans, public ::testing::WithParamInterface<Geometry> {};

// Block by block, with the overlap repeated in every block, the convolver gives
// exactly the FIR of the whole signal: the overlap is filtered twice from the
// same saved state and the head is rebuilt from the previous block's tail.
TEST_P(FirConvolverStream, BlockwiseOutputEqualsTheFirOfTheWholeSignal) {
  const Geometry g = GetParam();
  BlockStream stream(g.order, g.overlap, 44100.0f);
  auto fir = make_aligned_object<FirConvolver>();
  fir->look_ahead_samples = 7;
  fir->look_back_samples = 40;
  const int m = 47;
  test::TestNoise tap_noise(11);
  for (int i = 0; i <= m; ++i) fir->taps[i] = 0.3f * tap_noise.next();

  const int blocks = 9;
  const std::size_t length = static_cast<std::size_t>(blocks) * stream.context().hop + stream.context().block_length;
  Signal input = noise_signal(2, length, 5);
  // The very first head has no previous block to complete it; start in silence.
  for (auto& channel : input) std::fill(channel.begin(), channel.begin() + g.overlap, 0.0);

  const Signal output = stream.run(input, blocks, [&](float* block, int channels, std::uint8_t* order_byte) {
    fir->process(stream.context(), block, channels, order_byte);
    EXPECT_EQ(*order_byte, 1);
  });

  for (int c = 0; c < 2; ++c) {
    double worst = 0.0;
    for (std::size_t t = 0; t < output[c].size(); ++t) {
      double expected = 0.0;
      for (int i = 0; i <= m; ++i) {
        const long long source = static_cast<long long>(t) - m + i;
        if (source >= 0) expected += fir->taps[i] * input[c][static_cast<std::size_t>(source)];
      }
      worst = std::max(worst, std::fabs(output[c][t] - expected));
    }
    // Single-precision sums of 48 products of unit-sized values, plus the window
    // division and re-weighting of the overlap (a few ulp): well below 2e-5.
    EXPECT_LT(worst, 2e-5) << "channel " << c;
  }
}

INSTANTIATE_TEST_SUITE_P(Geometries, FirConvolverStream,
                         ::testing::Values(Geometry{9, 128}, Geometry{10, 256}, Geometry{10, 512}, Geometry{10, 0},
                                           Geometry{12, 1024}),
                         [](const ::testing::TestParamInfo<Geometry>& info) {
                           return "order" + std::to_string(info.param.order) + "_overlap" +
                                  std::to_string(info.param.overlap);
                         });

// Everything the chain hands the convolver, plus an independent rotator for the
// reference.
class ConvolverBench : public test::WithFftPlans {
 protected:
  ConvolverBench()
      : work_area_(make_aligned_array<float>(kWorkAreaFloats)),
        fft_work_(fft_work_alloc(FftPlanTable::largest_work_size())) {
    rotator_ = make_aligned_object<PhaseRotator>(work_area_.get(), fft_work_, &settings_);
    convolver_ = make_aligned_object<PhaseRotatorConvolver>(work_area_.get(), fft_work_, &look_, rotator_.get());
  }
  ~ConvolverBench() override { fft_work_free(fft_work_); }

  // The rotator's exact output for a signal of period 4,096: one period rotated
  // as one circular block.
  std::vector<double> rotated_period(const std::vector<double>& period, float rate_hz) {
    auto buffer = make_aligned_array<float>(kPlanarStride);
    for (int j = 0; j < 4096; ++j) buffer[j] = static_cast<float>(period[j]);
    auto reference = make_aligned_object<PhaseRotator>(work_area_.get(), fft_work_, &settings_);
    BlockContext whole_period(nullptr, nullptr);
    whole_period.block_order = 12;
    whole_period.block_length = 4096;
    whole_period.rate = rate_hz;
    test::process_planar(*reference, whole_period, buffer.get(), 1);
    return std::vector<double>(buffer.get(), buffer.get() + 4096);
  }

  PhaseRotatorSettings settings_;
  LowLatencySettings look_;
  AlignedArray<float> work_area_;
  void* fft_work_;
  AlignedObject<PhaseRotator> rotator_;
  AlignedObject<PhaseRotatorConvolver> convolver_;
};

struct Match {
  double relative_error;
  int best_lag;
};

// Compares the convolver's stream output with the rotated period delayed by each
// lag in 0 .. 2a, in the steady part of the stream.
Match compare_with_rotation(const std::vector<double>& output, const std::vector<double>& rotated, int start,
                            int look_ahead) {
  Match match{1e9, -1};
  for (int lag = 0; lag <= 2 * look_ahead; ++lag) {
    double error = 0.0, energy = 0.0;
    for (std::size_t t = static_cast<std::size_t>(start); t < output.size(); ++t) {
      const double expected = rotated[(t - static_cast<std::size_t>(lag)) % 4096];
      error += (output[t] - expected) * (output[t] - expected);
      energy += expected * expected;
    }
    const double relative = std::sqrt(error / energy);
    if (relative < match.relative_error) match = {relative, lag};
  }
  return match;
}

// The low-latency form reproduces the FFT rotator's all-pass response, late by
// exactly the look-ahead (the delay the engine publishes for it). With a wide
// window the cut-off response carries almost no energy and the match is close;
// with the short default window the cut is audible in the error but the delay is
// still the look-ahead. A change of the look-ahead alone moves the delay.
TEST_F(ConvolverBench, ReproducesTheRotationLateByTheLookAhead) {
  struct Case {
    const char* name;
    float rate_hz;
    int look_ahead;
    int look_back;
  };
  const Case cases[] = {
      {"wide window", 44100.0f, 400, 1600},
      {"defaults", 44100.0f, 32, 128},
      {"look-ahead changed alone", 44100.0f, 48, 128},
      {"wide window at 48 kHz", 48000.0f, 400, 1600},
  };
  test::TestNoise noise(21);
  std::vector<double> period(4096);
  for (double& v : period) v = noise.next();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    look_.MbIAhead = c.look_ahead;
    look_.MbIBack = c.look_back;
    BlockStream stream(10, 256, c.rate_hz);
    const int blocks = 24;
    const std::size_t length = static_cast<std::size_t>(blocks) * stream.context().hop + 1024;
    Signal input(1, std::vector<double>(length));
    for (std::size_t t = 0; t < length; ++t) input[0][t] = period[t % 4096];
    const Signal output = stream.run(input, blocks, [&](float* block, int channels, std::uint8_t* order_byte) {
      test::process_planar(*convolver_, stream.context(), block, channels, order_byte);
    });
    const std::vector<double> rotated = rotated_period(period, c.rate_hz);

    // The response energy outside the kept window bounds what a cut response
    // can get right.
    std::vector<double> impulse(4096, 0.0);
    impulse[2048] = 1.0;
    const std::vector<double> response = rotated_period(impulse, c.rate_hz);
    double outside = 0.0;
    for (int i = 0; i < 4096; ++i) {
      if (i < 2048 - c.look_ahead || i > 2048 + c.look_back) outside += response[i] * response[i];
    }
    const Match match = compare_with_rotation(output[0], rotated, 4096 + 256 + c.look_ahead + c.look_back,
                                              c.look_ahead);
    EXPECT_EQ(match.best_lag, c.look_ahead);
    // For a white input the left-out part of the response costs a relative RMS
    // error of sqrt(outside); the magnitude correction only pulls the kept part
    // towards all-pass. The allowance covers the per-block correction at the
    // seams and single-precision rounding.
    EXPECT_LT(match.relative_error, std::sqrt(outside) + 2e-3);
    if (c.look_back >= 1600 && c.rate_hz == 44100.0f) {
      EXPECT_LT(match.relative_error, 1e-3);
    }
  }
}

// A rebuild turns the rotator's 4,096-point impulse response into the taps, leaves
// the rotator with tables for the block order, and inverts the channel-order byte
// once more than a plain block does. Out-of-range look-around is kept inside the
// response.
TEST_F(ConvolverBench, RebuildsTapsFromTheRotatorsResponseAndLeavesItAtTheBlockOrder) {
  BlockStream stream(10, 256, 44100.0f);
  settings_.PrRot = 0.0f;  // the oscillating term alone still turns the phase
  look_.MbIAhead = 32;
  look_.MbIBack = 128;
  float* block = stream.block();
  std::fill(block, block + 3 * kPlanarStride, 0.0f);

  std::uint8_t order_byte = 0;
  test::process_planar(*convolver_, stream.context(), block, 3, &order_byte);
  EXPECT_EQ(order_byte, 1) << "impulse rotation, FIR and correction each invert it";
  order_byte = 0;
  test::process_planar(*convolver_, stream.context(), block, 3, &order_byte);
  EXPECT_EQ(order_byte, 0) << "no rebuild: FIR and correction only";

  // The rotator's tables match a fresh rotator's at the block order and rate.
  EXPECT_EQ(rotator_->size, 1024);
  auto fresh = make_aligned_object<PhaseRotator>(work_area_.get(), fft_work_, &settings_);
  fresh->rate = 44100.0f;
  fresh->set_order(10);
  fresh->build_rotation_tables();
  for (int k = 0; k < 512; ++k) ASSERT_EQ(rotator_->cosine_table[k], fresh->cosine_table[k]) << k;

  std::vector<double> impulse(4096, 0.0);
  impulse[2048] = 1.0;
  const std::vector<double> response = rotated_period(impulse, 44100.0f);
  const FirConvolver& fir = *convolver_->convolver;
  EXPECT_EQ(fir.last_tap, 160);
  double off_centre = 0.0;
  for (int i = 0; i <= 160; ++i) {
    ASSERT_NEAR(fir.taps[i], response[2048 + 128 - i], 1e-7) << i;
    if (i != 128) off_centre = std::max(off_centre, std::fabs(static_cast<double>(fir.taps[i])));
  }
  EXPECT_GT(off_centre, 1e-3) << "with no rotations the response is still not a pure delay";
  EXPECT_EQ(convolver_->gain[0], 1.0f);
  for (int k = 0; k <= 512; ++k) {
    ASSERT_GE(convolver_->gain[k], 0.5f);
    ASSERT_LE(convolver_->gain[k], 2.0f);
  }

  // A look-around beyond the 4,096-sample response is held inside it.
  look_.MbIAhead = 5000;
  look_.MbIBack = -3;
  test::process_planar(*convolver_, stream.context(), block, 3, &order_byte);
  EXPECT_EQ(fir.look_ahead_samples, 2048);
  EXPECT_EQ(fir.look_back_samples, 0);
  EXPECT_EQ(fir.taps[0], static_cast<float>(response[2048]));
}

}  // namespace
}  // namespace orvalis
