#include "dsp/fft_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>
#include <numbers>

#include "core/aligned_memory.h"
#include "core/block_stage.h"
#include "core/fft_plan_table.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {
constexpr double kEpsilon = std::numeric_limits<float>::epsilon();

// Owns what a filter is constructed with: a work area, an FFT work buffer and a
// shared output buffer sized exactly for N pairs, so that the sanitizer build
// catches any write past them.
class FilterBench {
 public:
  FilterBench(int order, float rate_hz, FftFilterSettings* settings, int history_order = 0,
              bool spectrum_store = false)
      : work_area_(make_aligned_array<float>(kWorkAreaFloats)),
        fft_work_(fft_work_alloc(FftPlanTable::largest_work_size())),
        shared_(make_aligned_array<float>(2 * (std::size_t{1} << order))),
        filter_(make_aligned_object<FftFilter>(work_area_.get(), fft_work_, history_order, shared_.get(), settings,
                                               spectrum_store)) {
    filter_->rate = rate_hz;
    filter_->set_order(order);
  }
  ~FilterBench() { fft_work_free(fft_work_); }
  FilterBench(const FilterBench&) = delete;
  FilterBench& operator=(const FilterBench&) = delete;

  FftFilter& filter() { return *filter_; }
  float* shared() { return shared_.get(); }

 private:
  AlignedArray<float> work_area_;
  void* fft_work_;
  AlignedArray<float> shared_;
  AlignedObject<FftFilter> filter_;
};

// The gain filter_spectrum applies to each bin 0 .. N/2 of a packed spectrum of
// ones; all four floats of a bin must get the same gain.
std::vector<double> measured_gains(FftFilter& filter) {
  const int n = filter.size;
  std::vector<float> packed(2 * n + 8, 1.0f);
  filter.filter_spectrum(packed.data());
  std::vector<double> gains(n / 2 + 1);
  for (int k = 0; k <= n / 2; ++k) {
    for (int j = 1; j < 4; ++j) EXPECT_EQ(packed[4 * k + j], packed[4 * k]) << "bin " << k << " float " << j;
    gains[k] = packed[4 * k];
  }
  return gains;
}

// ---------------------------------------------------------------------------
// The gain curve, against its definition: 1 below the ramp start s, falling by
// 1 / (c - s + 0.00001) per bin from s, 0 from the cut-off bin c up to N/2 - 1;
// the Nyquist bin keeps its value. c and s are worked out by hand per case.

struct CurveCase {
  const char* name;
  int order;
  float rate_hz;
  float lowpass_hz;
  float ramp_start_hz;
  bool brickwall;
  int ramp_start;  // s
  int cut;         // c
};

class FftFilterCurveTest : public test::WithFftPlans, public ::testing::WithParamInterface<CurveCase> {};

TEST_P(FftFilterCurveTest, GainFollowsTheRampAndCutOff) {
  const CurveCase c = GetParam();
  FftFilterSettings settings;
  settings.lowpass_hz = c.lowpass_hz;
  settings.derived.ramp_start_hz = c.ramp_start_hz;
  settings.derived.brickwall = c.brickwall ? 1 : 0;
  FilterBench bench(c.order, c.rate_hz, &settings);
  FftFilter& filter = bench.filter();
  filter.mean_left = 2.0f;
  filter.mean_right = -4.0f;

  const std::vector<double> gains = measured_gains(filter);
  const int half = filter.half;
  const double slope = 1.0 / (c.cut - c.ramp_start + 0.00001);
  for (int k = 0; k < half; ++k) {
    double expected = 1.0;
    if (k >= std::min(c.cut, half)) {
      expected = 0.0;
    } else if (k >= c.ramp_start) {
      expected = 1.0 - (k - c.ramp_start) * slope;
    }
    // The slope is a float; the gain at most 1 plus a few roundings.
    ASSERT_NEAR(gains[k], expected, 8 * kEpsilon) << "bin " << k;
  }
  EXPECT_EQ(gains[half], 1.0) << "Nyquist bin";

  // A ramp that starts at or below bin 0 scales the frame's stored means like bin 0.
  const double mean_gain = c.ramp_start <= 0 ? 1.0 + c.ramp_start * slope : 1.0;
  EXPECT_NEAR(filter.mean_left, 2.0 * mean_gain, 1e-6);
  EXPECT_NEAR(filter.mean_right, -4.0 * mean_gain, 1e-6);
  if (c.ramp_start < 0) {
    EXPECT_LT(gains[0], 1.0);
    EXPECT_NEAR(filter.mean_left / 2.0, gains[0], 1e-6);
  }
}

// c = trunc(lowpass * N / rate); automatic s = trunc(c - max(trunc(10 N / 2048), 2) * 44100 / rate).
INSTANTIATE_TEST_SUITE_P(
    Cases, FftFilterCurveTest,
    ::testing::Values(
        // 5000 * 2048 / 44100 = 232.2
        CurveCase{"brickwall", 11, 44100.0f, 5000.0f, -1.0f, true, 232, 232},
        // 10000 * 2048 / 44100 = 464.4; 10 bins of transition
        CurveCase{"automatic_44k1_2048", 11, 44100.0f, 10000.0f, -1.0f, false, 454, 464},
        // 10000 * 64 / 44100 = 14.5; trunc(640 / 2048) = 0, so at least 2 bins
        CurveCase{"automatic_small_n", 6, 44100.0f, 10000.0f, -1.0f, false, 12, 14},
        // 5000 * 2048 / 22050 = 464.4; 10 * 44100 / 22050 = 20 bins
        CurveCase{"automatic_22k05", 11, 22050.0f, 5000.0f, -1.0f, false, 444, 464},
        // 4000 * 4096 / 48000 = 341.3; trunc(341 - 20 * 44100 / 48000) = trunc(322.6)
        CurveCase{"automatic_48k_4096", 12, 48000.0f, 4000.0f, -1.0f, false, 322, 341},
        // 2000 and 4000 Hz at 44.1 kHz and 2048 points: 92.9 and 185.8
        CurveCase{"explicit_ramp", 11, 44100.0f, 4000.0f, 2000.0f, false, 92, 185},
        // cut-off above N/2 (1393 and 696 bins): nothing is zeroed
        CurveCase{"cut_off_above_nyquist", 11, 44100.0f, 30000.0f, 15000.0f, false, 696, 1393},
        // 200 * 2048 / 44100 = 9.3; the ramp starts at bin -1
        CurveCase{"ramp_below_bin_0", 11, 44100.0f, 200.0f, -1.0f, false, -1, 9},
        // an explicit start of 0 Hz: the ramp begins at bin 0 with gain 1
        CurveCase{"ramp_at_bin_0", 11, 44100.0f, 1000.0f, 0.0f, false, 0, 46}),
    [](const ::testing::TestParamInfo<CurveCase>& info) { return std::string(info.param.name); });

// The taper multiplies bins t, t - 1, ..., 0 by a, a q, a q^2, ... with
// q = min(2048 / step * 0.05, 0.5), the step being N/2. Its gain a and top bin t
// come from x = highpass * N / rate (worked out by hand per case).
struct TaperCase {
  const char* name;
  int order;
  float highpass_hz;
  bool exact;
  bool lower_bin;
  int top;      // t
  double gain;  // a
  double ratio;  // q
};

class FftFilterTaperTest : public test::WithFftPlans, public ::testing::WithParamInterface<TaperCase> {};

TEST_P(FftFilterTaperTest, TaperAttenuatesTheLowestBinsGeometrically) {
  const TaperCase c = GetParam();
  FftFilterSettings settings;  // low-pass at 15 kHz: far above the taper
  settings.derived.taper_on = 1;
  settings.highpass_hz = c.highpass_hz;
  settings.derived.taper_exact = c.exact ? 1 : 0;
  settings.derived.taper_lower_bin = c.lower_bin ? 1 : 0;
  FilterBench bench(c.order, 44100.0f, &settings);
  const std::vector<double> gains = measured_gains(bench.filter());

  for (int k = 0; k <= c.top + 4; ++k) {
    const double expected = k <= c.top ? c.gain * std::pow(c.ratio, c.top - k) : 1.0;
    ASSERT_NEAR(gains[k], expected, 1e-6 + 1e-5 * expected) << "bin " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FftFilterTaperTest,
    ::testing::Values(
        // x = 20 * 2048 / 44100 = 0.9288: a = 0.0712 < 0.25, so a = 0.75 one bin up
        TaperCase{"small_gain_moves_up", 11, 20.0f, false, true, 1, 0.75, 0.1},
        // x = 100 * 2048 / 44100 = 4.6440: a = 0.3560
        TaperCase{"shaped", 11, 100.0f, false, true, 4, 1.0 - (100.0 * 2048 / 44100 - 4), 0.1},
        // x = 70 * 2048 / 44100 = 3.2508: a = 0.7492 capped at 0.7
        TaperCase{"capped", 11, 70.0f, false, true, 3, 0.7, 0.1},
        // x = 60 * 2048 / 44100 = 2.7864: a = 0.2136, 4a = 0.854, one bin up
        TaperCase{"raised", 11, 60.0f, false, true, 3, 4 * (1.0 - (60.0 * 2048 / 44100 - 2)), 0.1},
        // exact: a unshaped; with the lower bin the taper starts at t - 1
        TaperCase{"exact_lower_bin", 11, 70.0f, true, true, 2, 1.0 - (70.0 * 2048 / 44100 - 3), 0.1},
        TaperCase{"exact", 11, 70.0f, true, false, 3, 1.0 - (70.0 * 2048 / 44100 - 3), 0.1},
        // 512 points: the step is 256 samples, q = 0.4; x = 200 * 512 / 44100 = 2.3220
        TaperCase{"short_step", 9, 200.0f, false, true, 2, 1.0 - (200.0 * 512 / 44100 - 2), 0.4},
        // 256 points: 2048 / 128 * 0.05 = 0.8, capped at 0.5; x = 400 * 256 / 44100 = 2.3220
        TaperCase{"ratio_cap", 8, 400.0f, false, true, 2, 1.0 - (400.0 * 256 / 44100 - 2), 0.5}),
    [](const ::testing::TestParamInfo<TaperCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Block forms against a slow reference: a direct DFT in double per channel, the
// measured gain per bin, a direct inverse DFT.

// x (N samples) filtered by gain[k] (k = 0 .. N/2) through the DFT, in double.
std::vector<double> reference_filter(const std::vector<double>& x, const std::vector<double>& gain) {
  const int n = static_cast<int>(x.size());
  std::vector<double> cosine(n), sine(n);
  for (int j = 0; j < n; ++j) {
    cosine[j] = std::cos(2 * std::numbers::pi * j / n);
    sine[j] = std::sin(2 * std::numbers::pi * j / n);
  }
  std::vector<double> re(n / 2 + 1), im(n / 2 + 1);
  for (int k = 0; k <= n / 2; ++k) {
    double sum_re = 0.0, sum_im = 0.0;
    for (int i = 0; i < n; ++i) {
      const int j = static_cast<int>((static_cast<long long>(i) * k) % n);
      sum_re += x[i] * cosine[j];
      sum_im -= x[i] * sine[j];
    }
    re[k] = sum_re * gain[k];
    im[k] = sum_im * gain[k];
  }
  std::vector<double> y(n);
  for (int i = 0; i < n; ++i) {
    double sum = re[0] + ((i % 2) ? -re[n / 2] : re[n / 2]);
    for (int k = 1; k < n / 2; ++k) {
      const int j = static_cast<int>((static_cast<long long>(i) * k) % n);
      sum += 2.0 * (re[k] * cosine[j] - im[k] * sine[j]);
    }
    y[i] = sum / n;
  }
  return y;
}

struct SettingsCase {
  const char* name;
  float lowpass_hz;
  float ramp_start_hz;
  bool brickwall;
  bool taper;
};

struct BlockCase {
  SettingsCase settings;
  int order;
};

// What a buffer is expected to hold after process().
enum class Expect { unchanged, low_without_nyquist, low_with_nyquist, high_with_nyquist, high_without_nyquist };

struct Mode {
  const char* name;
  int source;
  int first;
  int second;
  Expect input;
  Expect first_output;
  Expect second_output;
};

class FftFilterBlockTest : public test::WithFftPlans, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(FftFilterBlockTest, EveryFormMatchesTheDirectDft) {
  const BlockCase c = GetParam();
  FftFilterSettings settings;
  settings.lowpass_hz = c.settings.lowpass_hz;
  settings.derived.ramp_start_hz = c.settings.ramp_start_hz;
  settings.derived.brickwall = c.settings.brickwall ? 1 : 0;
  settings.derived.taper_on = c.settings.taper ? 1 : 0;
  settings.highpass_hz = 300.0f;
  FilterBench bench(c.order, 44100.0f, &settings);
  FftFilter& filter = bench.filter();
  const int n = filter.size;

  // Gains of the low band; the fast low-pass zeroes the Nyquist bin, the general
  // form keeps it. The high band is the input minus the low band.
  std::vector<double> gains = measured_gains(filter);
  test::TestNoise noise(1234u + c.order);
  std::vector<float> signal(2 * n);
  for (float& v : signal) v = noise.next();

  std::vector<double> low_without[2], low_with[2];
  for (int ch = 0; ch < 2; ++ch) {
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) x[i] = signal[2 * i + ch];
    std::vector<double> without = gains;
    without[n / 2] = 0.0;
    low_without[ch] = reference_filter(x, without);
    low_with[ch] = low_without[ch];
    double nyquist = 0.0;  // the input's Nyquist component, per sample +-nyquist
    for (int i = 0; i < n; ++i) nyquist += (i % 2 ? -x[i] : x[i]);
    nyquist /= n;
    for (int i = 0; i < n; ++i) low_with[ch][i] += (i % 2 ? -nyquist : nyquist);
  }
  auto expected_value = [&](Expect e, int index) -> double {
    const int ch = index % 2;
    const int i = index / 2;
    switch (e) {
      case Expect::unchanged: return signal[index];
      case Expect::low_without_nyquist: return low_without[ch][i];
      case Expect::low_with_nyquist: return low_with[ch][i];
      case Expect::high_with_nyquist: return signal[index] - low_without[ch][i];
      case Expect::high_without_nyquist: return signal[index] - low_with[ch][i];
    }
    return 0.0;
  };

  // With the taper on, the high-pass fast forms are not taken.
  const bool taper = c.settings.taper;
  const Expect fast_high = taper ? Expect::high_without_nyquist : Expect::high_with_nyquist;
  const Mode modes[] = {
      {"fast low-pass in place", 2, 1, 1, Expect::low_without_nyquist, Expect::unchanged, Expect::unchanged},
      {"fast high-pass in place", 3, 1, 1, fast_high, Expect::unchanged, Expect::unchanged},
      {"fast split", 3, 2, 1, Expect::high_with_nyquist, Expect::low_without_nyquist, Expect::unchanged},
      {"fast low-pass to output", 0, 2, 1, Expect::unchanged, Expect::low_without_nyquist, Expect::unchanged},
      {"fast high-pass to output", 0, 3, 1, Expect::unchanged, fast_high, Expect::unchanged},
      {"general low-pass in place", 2, 1, 0, Expect::low_with_nyquist, Expect::unchanged, Expect::unchanged},
      {"general high-pass in place", 3, 1, 0, Expect::high_without_nyquist, Expect::unchanged, Expect::unchanged},
      {"general split", 3, 2, 0, Expect::high_without_nyquist, Expect::low_with_nyquist, Expect::unchanged},
      {"general two outputs", 0, 2, 3, Expect::unchanged, Expect::low_with_nyquist, Expect::high_without_nyquist},
      {"general from source kind 1", 1, 3, 1, Expect::unchanged, Expect::high_without_nyquist, Expect::unchanged},
  };

  // Single-precision FFTs over N or 2N points of values within [-1, 1]: each of
  // the (order + 1) butterfly stages of the forward and the inverse transform
  // adds a few units of rounding relative to the signal's size, so
  // 8 * epsilon * (order + 2) bounds the error of a sample with room to spare.
  const double tolerance = 8 * kEpsilon * (c.order + 2);
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    AlignedArray<float> input = make_aligned_array<float>(2 * n);
    AlignedArray<float> first = make_aligned_array<float>(2 * n);
    AlignedArray<float> second = make_aligned_array<float>(2 * n);
    AlignedArray<float> scratch = make_aligned_array<float>(2 * n + 8);
    std::copy(signal.begin(), signal.end(), input.get());
    std::copy(signal.begin(), signal.end(), first.get());
    std::copy(signal.begin(), signal.end(), second.get());
    filter.process(scratch.get(), input.get(), first.get(), second.get(), n, mode.source, mode.first, mode.second);
    double worst = 0.0;
    for (int i = 0; i < 2 * n; ++i) {
      worst = std::max(worst, std::abs(input[i] - expected_value(mode.input, i)));
      worst = std::max(worst, std::abs(first[i] - expected_value(mode.first_output, i)));
      worst = std::max(worst, std::abs(second[i] - expected_value(mode.second_output, i)));
    }
    EXPECT_LT(worst, tolerance);
  }
}

const SettingsCase kSettings[] = {
    {"ramp_3k_to_8k", 8000.0f, 3000.0f, false, false},
    {"automatic_15k", 15000.0f, -1.0f, false, false},
    {"brickwall_5k", 5000.0f, -1.0f, true, false},
    {"above_nyquist", 30000.0f, 25000.0f, false, false},
    {"ramp_below_bin_0", 150.0f, -1.0f, false, false},
    {"taper_300", 12000.0f, 6000.0f, false, true},
};

std::vector<BlockCase> block_cases() {
  std::vector<BlockCase> cases;
  for (const SettingsCase& s : kSettings) {
    for (int order : {8, 11}) cases.push_back({s, order});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, FftFilterBlockTest, ::testing::ValuesIn(block_cases()),
                         [](const ::testing::TestParamInfo<BlockCase>& info) {
                           return std::string(info.param.settings.name) + "_order_" +
                                  std::to_string(info.param.order);
                         });

class FftFilterTest : public test::WithFftPlans {
 protected:
  static std::vector<float> noise_pairs(int n, std::uint32_t seed) {
    test::TestNoise noise(seed);
    std::vector<float> pairs(2 * n);
    for (float& v : pairs) v = noise.next();
    return pairs;
  }
};

TEST_F(FftFilterTest, SplitBandsAddUpToTheInput) {
  FftFilterSettings settings;
  settings.lowpass_hz = 2500.0f;
  settings.derived.ramp_start_hz = 1500.0f;
  constexpr int kOrder = 11;
  FilterBench bench(kOrder, 48000.0f, &settings, 0, true);
  const int n = 1 << kOrder;
  const std::vector<float> original = noise_pairs(n, 77u);

  struct Split {
    const char* name;
    int second;  // 1: the fast kernel; 0: the general form
    int source;
  };
  for (const Split& split : {Split{"fast kernel", 1, 3}, Split{"general form", 0, 3}}) {
    SCOPED_TRACE(split.name);
    AlignedArray<float> input = make_aligned_array<float>(2 * n);
    AlignedArray<float> low = make_aligned_array<float>(2 * n);
    AlignedArray<float> scratch = make_aligned_array<float>(2 * n + 8);
    std::copy(original.begin(), original.end(), input.get());
    bench.filter().process(scratch.get(), input.get(), low.get(), nullptr, n, split.source, 2, split.second);
    double low_energy = 0.0;
    for (int i = 0; i < 2 * n; ++i) {
      // low + (x - low) rounds twice, each within half an ulp of its result.
      const double bound = kEpsilon * (std::abs(original[i]) + std::abs(low[i]));
      ASSERT_NEAR(low[i] + input[i], original[i], bound) << "float " << i;
      low_energy += static_cast<double>(low[i]) * low[i];
    }
    EXPECT_GT(low_energy, 0.01 * n) << "the low band is not empty";
  }
}

TEST_F(FftFilterTest, KeptSpectrumIsTheInputsSpectrumAndRestoresToSamples) {
  FftFilterSettings settings;
  settings.lowpass_hz = 4000.0f;
  constexpr int kOrder = 10;
  const int n = 1 << kOrder;
  FilterBench bench(kOrder, 44100.0f, &settings, 0, true);
  FftFilter& filter = bench.filter();
  const std::vector<float> original = noise_pairs(n, 5u);

  // The spectrum the kept form should leave: bins 0 .. N/2 - 1 of both channels.
  std::vector<float> left(n + 2), right(n + 2);
  for (int i = 0; i < n; ++i) {
    left[i] = original[2 * i];
    right[i] = original[2 * i + 1];
  }
  fft_forward_in_place(left.data(), plan_for_order(kOrder), nullptr);
  fft_forward_in_place(right.data(), plan_for_order(kOrder), nullptr);
  const double spectrum_tolerance = n * kEpsilon * (kOrder + 1);

  AlignedArray<float> input = make_aligned_array<float>(2 * n);
  AlignedArray<float> low = make_aligned_array<float>(2 * n);
  AlignedArray<float> high = make_aligned_array<float>(2 * n);
  AlignedArray<float> scratch = make_aligned_array<float>(2 * n + 8);
  std::copy(original.begin(), original.end(), input.get());
  filter.process(scratch.get(), input.get(), low.get(), high.get(), n, 7, 2, 3);
  for (int k = 0; k < n / 2; ++k) {
    ASSERT_NEAR(input[4 * k], left[2 * k], spectrum_tolerance) << "bin " << k;
    ASSERT_NEAR(input[4 * k + 1], left[2 * k + 1], spectrum_tolerance) << "bin " << k;
    ASSERT_NEAR(input[4 * k + 2], right[2 * k], spectrum_tolerance) << "bin " << k;
    ASSERT_NEAR(input[4 * k + 3], right[2 * k + 1], spectrum_tolerance) << "bin " << k;
  }
  for (int i = 0; i < 2 * n; ++i) {
    ASSERT_NEAR(low[i] + high[i], original[i], kEpsilon * (std::abs(original[i]) + std::abs(low[i])));
  }

  // Handing the kept spectrum back with source kind 5 turns it into samples: the
  // input without its Nyquist component (a kept spectrum has no room for it),
  // split into the same bands apart from that component.
  std::vector<double> nyquist(2, 0.0);
  for (int i = 0; i < n; ++i) {
    for (int ch = 0; ch < 2; ++ch) nyquist[ch] += (i % 2 ? -1.0 : 1.0) * original[2 * i + ch];
  }
  for (double& v : nyquist) v /= n;
  AlignedArray<float> low_again = make_aligned_array<float>(2 * n);
  AlignedArray<float> high_again = make_aligned_array<float>(2 * n);
  filter.process(scratch.get(), input.get(), low_again.get(), high_again.get(), n, 5, 2, 3);
  const double tolerance = 8 * kEpsilon * (kOrder + 2);
  for (int i = 0; i < 2 * n; ++i) {
    const double nyquist_part = ((i / 2) % 2 ? -1.0 : 1.0) * nyquist[i % 2];
    ASSERT_NEAR(input[i], original[i] - nyquist_part, tolerance) << "float " << i;
    ASSERT_NEAR(low_again[i], low[i] - nyquist_part, tolerance) << "float " << i;
    ASSERT_NEAR(high_again[i], high[i], tolerance) << "float " << i;
  }

  // Spectrum only: the first output receives it and nothing else changes.
  std::copy(original.begin(), original.end(), input.get());
  AlignedArray<float> spectrum = make_aligned_array<float>(2 * n);
  std::fill(bench.shared(), bench.shared() + 2 * n, -9.0f);
  filter.process(scratch.get(), input.get(), spectrum.get(), nullptr, n, 0, 7, 1);
  EXPECT_TRUE(std::equal(original.begin(), original.end(), input.get()));
  EXPECT_EQ(bench.shared()[0], -9.0f) << "filtered although only the spectrum was asked for";
  EXPECT_NEAR(spectrum[4 * 3 + 2], right[2 * 3], spectrum_tolerance);

  // A given spectrum (kind 4) stays as it is; the low band comes out of it.
  AlignedArray<float> low_from_spectrum = make_aligned_array<float>(2 * n);
  filter.process(scratch.get(), spectrum.get(), low_from_spectrum.get(), nullptr, n, 4, 2, 0);
  EXPECT_NEAR(spectrum[4 * 3 + 2], right[2 * 3], spectrum_tolerance);
  for (int i = 0; i < 2 * n; ++i) {
    const double nyquist_part = ((i / 2) % 2 ? -1.0 : 1.0) * nyquist[i % 2];
    ASSERT_NEAR(low_from_spectrum[i], low[i] - nyquist_part, tolerance) << "float " << i;
  }
}

// Exact-bin tones: periodic in the block, so the block filter sees no edges.
TEST_F(FftFilterTest, PlanarLowpassPassesLowTonesRemovesHighOnesAndAlternatesChannelOrder) {
  constexpr int kOrder = 11;
  constexpr int kN = 1 << kOrder;
  FilterBench bench(kOrder, 44100.0f, nullptr);  // its own record: 15 kHz, automatic ramp
  FftFilter& filter = bench.filter();
  EXPECT_EQ(filter.owns_settings, 1);
  EXPECT_EQ(filter.settings->lowpass_hz, 15000.0f);

  auto tone = [](int bin, int i) { return std::sin(2 * std::numbers::pi * bin * i / kN); };
  std::vector<float> block(kMaxPlanarChannels * kPlanarStride, 0.0f);
  for (int i = 0; i < kN; ++i) {
    block[i] = static_cast<float>(0.5 * tone(20, i) + 0.3 * tone(800, i));                // 431 Hz + 17.2 kHz
    block[kPlanarStride + i] = static_cast<float>(0.25 * tone(300, i) + 0.4 * tone(1000, i));  // 6.5 + 21.5 kHz
  }
  const std::vector<float> original = block;

  std::uint8_t channel_order = 0;
  filter.lowpass_block(block.data(), 2, &channel_order);
  EXPECT_EQ(channel_order, 1);
  const double tolerance = 8 * kEpsilon * (kOrder + 2);
  for (int i = 0; i < kN; ++i) {
    ASSERT_NEAR(block[i], 0.5 * tone(20, i), tolerance) << "sample " << i;
    ASSERT_NEAR(block[kPlanarStride + i], 0.25 * tone(300, i), tolerance) << "sample " << i;
  }

  // Descending order gives the same channels, and the byte flips back.
  std::vector<float> again = original;
  filter.lowpass_block(again.data(), 2, &channel_order);
  EXPECT_EQ(channel_order, 0);
  for (int i = 0; i < kN; ++i) {
    ASSERT_EQ(again[i], block[i]);
    ASSERT_EQ(again[kPlanarStride + i], block[kPlanarStride + i]);
  }
  // Channel 2 was not asked for and is left alone.
  EXPECT_EQ(again[2 * kPlanarStride], 0.0f);
}

TEST_F(FftFilterTest, TaperRemovesTheOffsetOfAPlanarBlock) {
  constexpr int kOrder = 11;
  constexpr int kN = 1 << kOrder;
  FftFilterSettings settings;
  settings.derived.taper_on = 1;
  settings.highpass_hz = 100.0f;
  FilterBench bench(kOrder, 44100.0f, &settings);
  std::vector<float> block(2 * kPlanarStride, 0.0f);
  for (int i = 0; i < kN; ++i) {
    const double passing = 0.3 * std::sin(2 * std::numbers::pi * 100 * i / kN);  // bin 100, 2.2 kHz
    block[i] = static_cast<float>(0.2 + passing);
    block[kPlanarStride + i] = static_cast<float>(-0.4 + passing);
  }
  std::uint8_t channel_order = 0;
  bench.filter().lowpass_block(block.data(), 2, &channel_order);
  double mean_left = 0.0, mean_right = 0.0;
  for (int i = 0; i < kN; ++i) {
    mean_left += block[i];
    mean_right += block[kPlanarStride + i];
    ASSERT_NEAR(block[i] - block[kPlanarStride + i], 0.0, 1e-4) << "the offsets remain at " << i;
  }
  // Bin 0 keeps a * q^4 = 0.356 * 1e-4 of the offset.
  EXPECT_NEAR(mean_left / kN, 0.0, 1e-5);
  EXPECT_NEAR(mean_right / kN, 0.0, 2e-5);
}

TEST_F(FftFilterTest, ConstructionProvidesTheBuffersOfItsHistoryOrder) {
  {
    FftFilterSettings record;
    FilterBench table(11, 44100.0f, &record, -14);
    FftFilter& filter = table.filter();
    EXPECT_EQ(filter.settings, &record);
    EXPECT_EQ(filter.owns_settings, 0);
    ASSERT_NE(filter.packed_spectrum, nullptr);
    EXPECT_EQ(filter.carried_tail, nullptr);
    EXPECT_EQ(filter.spectrum_store, nullptr);
    // 4 * 2^14 floats, usable to the last one (the sanitizer build checks).
    filter.packed_spectrum[4 * 16384 - 1] = 1.0f;
    // A reset leaves the owner's table alone, and streaming does nothing.
    filter.reset();
    EXPECT_EQ(filter.packed_spectrum[4 * 16384 - 1], 1.0f);
    filter.push_block();
  }
  {
    FilterBench plain(11, 44100.0f, nullptr, 0, true);
    EXPECT_EQ(plain.filter().packed_spectrum, nullptr);
    ASSERT_NE(plain.filter().spectrum_store, nullptr);
    plain.filter().spectrum_store[FftFilter::kSpectrumStoreFloats - 1] = 1.0f;
  }
}

// ---------------------------------------------------------------------------
// The streaming form through the frame machinery: pairs in, pairs out, N pairs
// (2N floats) late.

class FftFilterStreamTest : public test::WithFftPlans {
 protected:
  static constexpr int kOrder = 11;
  static constexpr int kN = 1 << kOrder;
  static constexpr float kRate = 44100.0f;

  FftFilterStreamTest() : bench_(kOrder, kRate, &settings_, kOrder) {}

  // Feeds the pairs through the filter; returns what comes out.
  std::vector<float> stream(const std::vector<float>& pairs) {
    std::vector<float> out(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) out[i] = bench_.filter().drive_frame_sample(pairs[i], false);
    return out;
  }

  FftFilterSettings settings_;  // 15 kHz, automatic ramp
  FilterBench bench_;
};

TEST_F(FftFilterStreamTest, ConstantComesBackUnchanged) {
  const int pairs = 12 * kN;
  std::vector<float> in(2 * pairs);
  for (int i = 0; i < pairs; ++i) {
    in[2 * i] = 0.5f;
    in[2 * i + 1] = -0.25f;
  }
  const std::vector<float> out = stream(in);
  // The first fill is cleared by the frame driver; from the third frame on the
  // output is the constant: mean removed before the transform, restored after.
  for (int i = 4 * kN; i < pairs; ++i) {
    ASSERT_NEAR(out[2 * i], 0.5f, 4 * kEpsilon) << "pair " << i;
    ASSERT_NEAR(out[2 * i + 1], -0.25f, 4 * kEpsilon) << "pair " << i;
  }
}

TEST_F(FftFilterStreamTest, InBandTonesPassAfterTheDelayAndHighTonesAreRemoved) {
  const int pairs = 16 * kN;
  std::vector<float> low(2 * pairs), high(2 * pairs);
  for (int i = 0; i < pairs; ++i) {
    // 1 kHz and 3.3 kHz, not periodic in the frame; 19 kHz and 20.5 kHz above the cut-off.
    low[2 * i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * i / kRate) + 0.1);
    low[2 * i + 1] = static_cast<float>(0.3 * std::cos(2 * std::numbers::pi * 3300.0 * i / kRate));
    high[2 * i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 19000.0 * i / kRate));
    high[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 20500.0 * i / kRate));
  }
  const std::vector<float> low_out = stream(low);
  bench_.filter().reset();
  const std::vector<float> high_out = stream(high);

  double worst = 0.0;
  double high_energy = 0.0;
  const int start = 4 * kN;
  for (int i = start; i < pairs; ++i) {
    for (int ch = 0; ch < 2; ++ch) {
      worst = std::max(worst, std::abs(static_cast<double>(low_out[2 * i + ch]) - low[2 * (i - kN) + ch]));
      high_energy += static_cast<double>(high_out[2 * i + ch]) * high_out[2 * i + ch];
    }
  }
  // Frames of 2,048 points overlap by half with raised-cosine fades; tones far
  // from the transition band come back to within a few float roundings of the
  // transforms (about 3e-7 here), and tones above the cut-off leave no more than
  // that. 1e-5 (-100 dB) keeps a wide margin and still catches a wrong delay, a
  // lost fade or an unfiltered frame.
  EXPECT_LT(worst, 1e-5);
  EXPECT_LT(std::sqrt(high_energy / (2.0 * (pairs - start))), 1e-5);
}

TEST_F(FftFilterStreamTest, ResetRepeatsTheOutputExactly) {
  const std::vector<float> in = [] {
    test::TestNoise noise(99u);
    std::vector<float> v(2 * 6 * kN);
    for (float& x : v) x = noise.next();
    return v;
  }();
  const std::vector<float> first = stream(in);
  bench_.filter().reset();
  const std::vector<float> second = stream(in);
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) ASSERT_EQ(first[i], second[i]) << "float " << i;
  EXPECT_NE(first[2 * 5 * kN], 0.0f) << "the stream produced nothing";
}

}  // namespace
}  // namespace orvalis
