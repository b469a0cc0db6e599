#include "stages/phase_rotator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>
#include <numbers>

#include "core/aligned_memory.h"
#include "core/block_stage.h"
#include "core/fft_plan_table.h"
#include "support/settings_hold_record.h"
#include "support/test_support.h"
#include "support/stage_test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// What a rotator is constructed with, and a planar block of 8 channels.
class RotatorBench {
 public:
  explicit RotatorBench(const PhaseRotatorSettings& initial = {})
      : settings(initial),
        work_area_(make_aligned_array<float>(kWorkAreaFloats)),
        fft_work_(fft_work_alloc(FftPlanTable::largest_work_size())),
        block_(make_aligned_array<float>(static_cast<std::size_t>(kMaxPlanarChannels) * kPlanarStride)),
        rotator_(make_aligned_object<PhaseRotator>(work_area_.get(), fft_work_, &settings)) {}
  ~RotatorBench() { fft_work_free(fft_work_); }
  RotatorBench(const RotatorBench&) = delete;
  RotatorBench& operator=(const RotatorBench&) = delete;

  // The chain's calling order: the rotator takes the block geometry and builds
  // its tables; run() hands it the same geometry.
  void prepare(int order, float rate_hz) {
    context_.block_order = order;
    context_.block_length = 1 << order;
    context_.rate = rate_hz;
    rotator_->prepare(context_);
    rotator_->build_rotation_tables();
  }
  // The first `channels` channels of the block through the rotator, as the chain
  // runs it (which follows the geometry and builds the tables first).
  void run(int channels, std::uint8_t* order_byte) {
    test::process_planar(*rotator_, context_, block_.get(), channels, order_byte);
  }
  PhaseRotator& rotator() { return *rotator_; }
  float* channel(int c) { return block_.get() + static_cast<std::ptrdiff_t>(c) * kPlanarStride; }
  float* block() { return block_.get(); }

  PhaseRotatorSettings settings;

 private:
  AlignedArray<float> work_area_;
  void* fft_work_;
  AlignedArray<float> block_;
  AlignedObject<PhaseRotator> rotator_;
  BlockContext context_{nullptr, nullptr};
};

// The rotation angle of every bin in half-turns, straight from the design
// formula in double precision.
std::vector<double> reference_phase(const PhaseRotatorSettings& s, int order, double rate_hz) {
  const int n = 1 << order;
  const int bins = n / 2;
  const double rate = rate_hz == 0.0 ? 44100.0 : rate_hz;
  const double h = std::max<double>(s.PrFrq, 1.0);
  const double l = std::max<double>(s.PrSpd, 1.0);
  const double smoothing = s.PrSmoot;
  const double k = s.PrRot;
  double r = h;
  double sum = 0.0;
  std::vector<double> phase(bins);
  for (int i = 0; i < bins; ++i) {
    const double f = i * rate * 0.5 / bins;
    r = r * smoothing + std::max(h, f) * (1.0 - smoothing);
    double phi = 2.0 * (k - k * l / (l - h + r));
    if (order >= 11) {
      const double t = std::max(f - 200.0, 0.0);
      sum += (4096.0 / n) * 0.01 / (0.0005 * t + 0.2);
      phi += std::min(1.75 * 0.00005 * t, 1.0) * std::sin(2.0 * std::numbers::pi * sum);
    }
    phase[i] = phi;
  }
  return phase;
}

// The DFT of n samples at every bin 0 .. n/2, in double precision.
std::vector<std::complex<double>> slow_spectrum(const float* x, int n) {
  std::vector<double> cosine(n), sine(n);
  for (int i = 0; i < n; ++i) {
    cosine[i] = std::cos(2.0 * std::numbers::pi * i / n);
    sine[i] = std::sin(2.0 * std::numbers::pi * i / n);
  }
  std::vector<std::complex<double>> bins(n / 2 + 1);
  for (int k = 0; k <= n / 2; ++k) {
    double re = 0.0, im = 0.0;
    for (int j = 0; j < n; ++j) {
      const int p = static_cast<int>((static_cast<long long>(k) * j) % n);
      re += x[j] * cosine[p];
      im -= x[j] * sine[p];
    }
    bins[k] = {re, im};
  }
  return bins;
}

double wrapped_half_turns(double value) { return value - 2.0 * std::round(value / 2.0); }

struct RotationCase {
  std::string name;
  int order;
  float rate_hz;
  PhaseRotatorSettings settings;
  // Largest allowed angle error in half-turns. Without the oscillating term the
  // angle is a short single-precision expression (error ~1e-6 per bin). With it
  // (order 11 and up) the oscillation's phase is a single-precision running sum of
  // up to 2,048 steps reaching about 8 turns: its error grows to ~2048 * 6e-8 * 8
  // = 1e-3 turn, i.e. 2 pi * 1e-3 = 0.006 half-turns of angle at full depth.
  double angle_tolerance;
};

class PhaseRotatorResponse : public test::WithFftPlans, public ::testing::WithParamInterface<RotationCase> {};

// An impulse has a flat spectrum, so the rotated impulse's spectrum is the
// rotation itself: magnitude 1 in every bin (all-pass) and the design's phase lag.
TEST_P(PhaseRotatorResponse, TurnsEveryBinByTheDesignAngleWithoutChangingItsMagnitude) {
  const RotationCase& c = GetParam();
  RotatorBench bench(c.settings);
  bench.prepare(c.order, c.rate_hz);
  const int n = 1 << c.order;
  std::fill(bench.channel(0), bench.channel(0) + kPlanarStride, 0.0f);
  std::fill(bench.channel(1), bench.channel(1) + kPlanarStride, 0.0f);
  bench.channel(0)[0] = 1.0f;
  bench.channel(1)[5] = 1.0f;  // an impulse later in the block: the same lag on top of its own phase
  std::uint8_t order_byte = 0;
  bench.run(2, &order_byte);

  const std::vector<double> expected = reference_phase(c.settings, c.order, c.rate_hz);
  for (int ch = 0; ch < 2; ++ch) {
    SCOPED_TRACE("channel " + std::to_string(ch));
    const auto bins = slow_spectrum(bench.channel(ch), n);
    const double offset = ch == 0 ? 0.0 : 5.0;
    double worst_magnitude = 0.0, worst_angle = 0.0;
    for (int k = 0; k < n / 2; ++k) {
      const std::complex<double> response = bins[k] * std::polar(1.0, 2.0 * std::numbers::pi * offset * k / n);
      worst_magnitude = std::max(worst_magnitude, std::fabs(std::abs(response) - 1.0));
      const double lag_half_turns = -std::arg(response) / std::numbers::pi;
      worst_angle = std::max(worst_angle, std::fabs(wrapped_half_turns(lag_half_turns - expected[k])));
    }
    // Single-precision FFT pair on a unit impulse: rounding of a few 1e-7.
    EXPECT_LT(worst_magnitude, 1e-5);
    EXPECT_LT(worst_angle, c.angle_tolerance);
    // The Nyquist bin passes unchanged.
    const std::complex<double> nyquist = bins[n / 2] * std::polar(1.0, 2.0 * std::numbers::pi * offset * (n / 2) / n);
    EXPECT_NEAR(nyquist.real(), 1.0, 1e-5);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, PhaseRotatorResponse,
    ::testing::Values(RotationCase{"defaults_order12_44k", 12, 44100.0f, {}, 0.01},
                      RotationCase{"defaults_order11_48k", 11, 48000.0f, {}, 0.01},
                      RotationCase{"defaults_order10_no_oscillation", 10, 44100.0f, {}, 2e-4},
                      RotationCase{"rate_zero_counts_as_44k", 12, 0.0f, {300.0f, 500.0f, 2.0f, 0.9f}, 0.01},
                      RotationCase{"fast_rise_order9", 9, 32000.0f, {150.0f, 200.0f, 6.0f, 0.5f}, 2e-4},
                      RotationCase{"start_below_one_hz", 10, 44100.0f, {0.0f, 0.5f, 1.0f, 0.98f}, 2e-4}),
    [](const ::testing::TestParamInfo<RotationCase>& info) { return info.param.name; });

// A signal keeps its energy and its DC; channels beyond the count stay untouched;
// with the byte set, the channels run backwards and the byte ends clear.
TEST_F(PhaseRotatorResponse, KeepsSignalLevelAndTouchesOnlyTheGivenChannels) {
  RotatorBench bench;
  bench.prepare(12, 44100.0f);
  const int n = 4096;
  test::TestNoise noise(7);
  for (int c = 0; c < 4; ++c) {
    for (int j = 0; j < n; ++j) {
      bench.channel(c)[j] = c == 1 ? 0.25f + 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * j / 44100.0))
                                   : noise.next();
    }
  }
  const std::vector<float> before(bench.block(), bench.block() + 4 * kPlanarStride);
  std::uint8_t order_byte = 1;
  bench.run(3, &order_byte);
  EXPECT_EQ(order_byte, 0);

  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE("channel " + std::to_string(c));
    double energy_in = 0.0, energy_out = 0.0, sum_in = 0.0, sum_out = 0.0, moved = 0.0;
    for (int j = 0; j < n; ++j) {
      const double x = before[static_cast<std::size_t>(c) * kPlanarStride + j];
      const double y = bench.channel(c)[j];
      energy_in += x * x;
      energy_out += y * y;
      sum_in += x;
      sum_out += y;
      moved = std::max(moved, std::fabs(x - y));
    }
    // Parseval: every bin keeps its magnitude, so the block keeps its energy.
    EXPECT_NEAR(energy_out / energy_in, 1.0, 1e-5);
    EXPECT_NEAR(sum_out / n, sum_in / n, 1e-5);  // bin 0 is never turned
    EXPECT_GT(moved, 0.1);                       // and the waveform did change
  }
  for (int j = 0; j < n; ++j) ASSERT_EQ(bench.channel(3)[j], before[3 * kPlanarStride + j]) << j;

  // No channel at all still inverts the byte.
  bench.run(0, &order_byte);
  EXPECT_EQ(order_byte, 1);
}

TEST_F(PhaseRotatorResponse, NoRotationsBelowOrder11LeavesTheBlockAsItIs) {
  RotatorBench bench({700.0f, 1400.0f, 0.0f, 0.98f});
  bench.prepare(10, 44100.0f);
  test::TestNoise noise(3);
  for (int j = 0; j < 1024; ++j) bench.channel(0)[j] = noise.next();
  const std::vector<float> before(bench.channel(0), bench.channel(0) + 1024);
  std::uint8_t order_byte = 0;
  bench.run(1, &order_byte);
  for (int j = 0; j < 1024; ++j) ASSERT_NEAR(bench.channel(0)[j], before[j], 1e-6) << j;
}

// The number of rotations is a setting a file may hold at any float. Beyond
// the control's range (0 .. 8) the rotator turns each block as that end does,
// bit for bit (NaN as 0): thousands of turns ran the phase from bin to bin so
// fast that the overlapped blocks lost 6 dB of the programme. With and without
// the oscillating term (orders 12 and 10).
TEST_F(PhaseRotatorResponse, RotationsBeyondTheirRangeTurnTheBlockAsTheEndDoes) {
  const struct {
    const char* name;
    float rotations;
    float end;
  } cases[] = {{"1e9", 1e9f, 8.0f},
               {"+infinity", std::numeric_limits<float>::infinity(), 8.0f},
               {"-1e9", -1e9f, 0.0f},
               {"-3.4e38", -3.4028235e38f, 0.0f},
               {"NaN", std::numeric_limits<float>::quiet_NaN(), 0.0f}};
  for (const auto& c : cases) {
    for (const int order : {12, 10}) {
      SCOPED_TRACE(std::string(c.name) + ", order " + std::to_string(order));
      const int n = 1 << order;
      const auto turned_with = [&](float rotations) {
        RotatorBench bench(
            test::held_by_settings_hold(PhaseRotatorSettings{1.0f, 1.0f, rotations, 0.9f}, &EngineSettings::phase_rotator));
        bench.prepare(order, 44100.0f);
        test::TestNoise noise(11);
        for (int j = 0; j < n; ++j) bench.channel(0)[j] = noise.next();
        std::uint8_t order_byte = 0;
        bench.run(1, &order_byte);
        return std::vector<float>(bench.channel(0), bench.channel(0) + n);
      };
      const std::vector<float> at_end = turned_with(c.end);
      EXPECT_EQ(turned_with(c.rotations), at_end);
    }
  }
}

// The tables are rebuilt exactly when one of their inputs changed. A planted value
// survives a build with unchanged inputs and is replaced by any change.
TEST_F(PhaseRotatorResponse, RebuildsTablesOnlyWhenAnInputChanges) {
  RotatorBench bench;
  PhaseRotator& rotator = bench.rotator();
  bench.prepare(12, 44100.0f);
  constexpr int kBin = 300;

  struct Change {
    const char* name;
    void (*apply)(RotatorBench&);
    bool rebuilds;
  };
  const Change changes[] = {
      {"nothing", [](RotatorBench&) {}, false},
      {"start frequency 700 to 700 (same)", [](RotatorBench& b) { b.settings.PrFrq = 700.0f; }, false},
      {"smoothing", [](RotatorBench& b) { b.settings.PrSmoot = 0.9f; }, true},
      {"speed", [](RotatorBench& b) { b.settings.PrSpd = 1000.0f; }, true},
      {"rotations", [](RotatorBench& b) { b.settings.PrRot = 3.0f; }, true},
      {"start frequency", [](RotatorBench& b) { b.settings.PrFrq = 500.0f; }, true},
      {"rate", [](RotatorBench& b) { b.rotator().rate = 48000.0f; }, true},
      {"order", [](RotatorBench& b) { b.rotator().set_order(11); }, true},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    rotator.cosine_table[kBin] = 42.0f;
    change.apply(bench);
    rotator.build_rotation_tables();
    if (change.rebuilds) {
      RotatorBench fresh(bench.settings);
      fresh.prepare(rotator.order, rotator.rate);
      EXPECT_EQ(rotator.cosine_table[kBin], fresh.rotator().cosine_table[kBin]);
    } else {
      EXPECT_EQ(rotator.cosine_table[kBin], 42.0f);
    }
  }

  // A start frequency of 0 is built as 1 Hz, and counts as unchanged against it.
  RotatorBench zero({0.0f, 1400.0f, 4.0f, 0.98f});
  RotatorBench one({1.0f, 1400.0f, 4.0f, 0.98f});
  zero.prepare(12, 44100.0f);
  one.prepare(12, 44100.0f);
  for (int k = 0; k < 2048; ++k) {
    ASSERT_EQ(zero.rotator().cosine_table[k], one.rotator().cosine_table[k]) << k;
    ASSERT_EQ(zero.rotator().sine_table[k], one.rotator().sine_table[k]) << k;
  }
  EXPECT_EQ(zero.rotator().cosine_table[0], 1.0f);
  EXPECT_EQ(zero.rotator().sine_table[0], 0.0f);
}

}  // namespace
}  // namespace orvalis
