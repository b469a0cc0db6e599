#include "dsp/spectral_curve_filter.h"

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
#include "records/curve_block.h"
#include "records/curve_filter_settings.h"
#include "core/fft_plan_table.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {
constexpr double kEpsilon = std::numeric_limits<float>::epsilon();

// Owns what a filter is built with: a work area, an FFT work buffer and its
// settings record, and buffers sized exactly for N pairs and 2N + 8 floats of
// spectrum scratch, so that the sanitizer build catches any write past them.
class CurveRig {
 public:
  CurveRig(int order, float rate_hz, SpectralCurveFilter::Emphasis direction, int emphasis_choice = 0)
      : work_area_(make_aligned_array<float>(kWorkAreaFloats)),
        fft_work_(fft_work_alloc(FftPlanTable::largest_work_size())) {
    settings.emphasis_choice = emphasis_choice;
    filter_ = make_aligned_object<SpectralCurveFilter>(work_area_.get(), fft_work_, direction, nullptr, &settings);
    configure(order, rate_hz);
  }
  ~CurveRig() {
    filter_.reset();
    fft_work_free(fft_work_);
  }
  CurveRig(const CurveRig&) = delete;
  CurveRig& operator=(const CurveRig&) = delete;

  void configure(int order, float rate_hz) {
    filter_->rate = rate_hz;
    filter_->set_fft_order(order);
    const std::size_t n = std::size_t{1} << order;
    scratch.assign(2 * n + 8, 0.0f);
  }

  SpectralCurveFilter& filter() { return *filter_; }
  int n() const { return filter_->size; }

  // The curve of bins 0 .. N/2 - 1 after an update.
  std::vector<double> curve() {
    filter_->update_curve();
    return std::vector<double>(filter_->curve(), filter_->curve() + filter_->half);
  }

  std::vector<float> run(const std::vector<float>& pairs) {
    std::vector<float> out(pairs.size());
    filter_->process(scratch.data(), pairs.data(), out.data());
    return out;
  }

  CurveFilterSettings settings;
  std::vector<float> scratch;

 private:
  AlignedArray<float> work_area_;
  void* fft_work_;
  AlignedObject<SpectralCurveFilter> filter_;
};

// N interleaved pairs: a cosine of `left_bin` cycles per block on the left and of
// `right_bin` on the right, each at a whole number of cycles per block.
std::vector<float> tone_pairs(int n, int left_bin, float left_amplitude, int right_bin, float right_amplitude) {
  std::vector<float> pairs(2 * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    pairs[2 * i] = static_cast<float>(left_amplitude * std::cos(2.0 * std::numbers::pi * left_bin * i / n));
    pairs[2 * i + 1] = static_cast<float>(right_amplitude * std::cos(2.0 * std::numbers::pi * right_bin * i / n + 0.3));
  }
  return pairs;
}

double to_db(double gain) { return 20.0 * std::log10(gain); }

// ---------------------------------------------------------------------------
// The FM emphasis response at 32 kHz and 4,096 points (7.8125 Hz per bin, so 1,
// 10 and 15 kHz sit on bins 128, 1280 and 1920), read from the curve and
// measured through process() with bin-centred tones.

struct EmphasisCase {
  const char* name;
  int choice;
  SpectralCurveFilter::Emphasis direction;
  double frequency_hz;
  double gain;     // linear, as stated for the design (boost)
  double gain_db;  // the same in dB, rounded to 0.01 dB
};

class EmphasisResponseTest : public test::WithFftPlans, public ::testing::WithParamInterface<EmphasisCase> {};

TEST_P(EmphasisResponseTest, CurveAndFilteredToneMatchTheFirstOrderResponse) {
  const EmphasisCase c = GetParam();
  CurveRig rig(12, 32000.0f, c.direction, c.choice);
  const bool boost = c.direction == SpectralCurveFilter::Emphasis::boost;
  const double expected = boost ? c.gain : 1.0 / c.gain;
  const int bin = static_cast<int>(c.frequency_hz / 7.8125);

  const std::vector<double> curve = rig.curve();
  EXPECT_NEAR(curve[bin], expected, 5e-5 * expected + 1e-6);
  EXPECT_NEAR(to_db(curve[bin]), boost ? c.gain_db : -c.gain_db, 0.005);

  // The left tone at the case's bin, the right at bin 64 (500 Hz) as a control.
  const float amplitude = 1000.0f;
  const std::vector<float> in = tone_pairs(rig.n(), bin, amplitude, 64, amplitude);
  const std::vector<float> out = rig.run(in);
  const double right_gain = curve[64];
  for (int i = 0; i < rig.n(); ++i) {
    ASSERT_NEAR(out[2 * i], expected * in[2 * i], 2e-4 * amplitude * std::max(expected, 1.0)) << "sample " << i;
    ASSERT_NEAR(out[2 * i + 1], right_gain * in[2 * i + 1], 2e-4 * amplitude) << "sample " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EmphasisResponseTest,
    ::testing::Values(
        EmphasisCase{"dc_50us", 0, SpectralCurveFilter::Emphasis::boost, 0.0, 1.0, 0.0},
        EmphasisCase{"boost_50us_1k", 0, SpectralCurveFilter::Emphasis::boost, 1000.0, 1.0482, 0.41},
        EmphasisCase{"boost_50us_10k", 0, SpectralCurveFilter::Emphasis::boost, 10000.0, 3.2969, 10.36},
        EmphasisCase{"boost_50us_15k", 0, SpectralCurveFilter::Emphasis::boost, 15000.0, 4.8173, 13.66},
        EmphasisCase{"boost_75us_10k", 1, SpectralCurveFilter::Emphasis::boost, 10000.0, 4.8173, 13.66},
        EmphasisCase{"boost_75us_15k", 1, SpectralCurveFilter::Emphasis::boost, 15000.0, 7.1390, 17.07},
        EmphasisCase{"cut_50us_1k", 0, SpectralCurveFilter::Emphasis::cut, 1000.0, 1.0482, 0.41},
        EmphasisCase{"cut_50us_15k", 0, SpectralCurveFilter::Emphasis::cut, 15000.0, 4.8173, 13.66},
        EmphasisCase{"cut_75us_15k", 1, SpectralCurveFilter::Emphasis::cut, 15000.0, 7.1390, 17.07}),
    [](const ::testing::TestParamInfo<EmphasisCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

class SpectralCurveFilterTest : public test::WithFftPlans {};

// Every bin of every block order at the engine's usual rates follows
// sqrt(1 + b f^2), f = k * rate / N, and the cut curve is its reciprocal.
TEST_F(SpectralCurveFilterTest, DeemphasisTimesPreemphasisIsOneAtEveryBin) {
  struct Choice {
    int emphasis_choice;
    bool lossy;
    double tau_us;
  };
  for (const Choice choice : {Choice{0, false, 50.0}, Choice{1, false, 75.0}, Choice{0, true, 25.0},
                              Choice{1, true, 40.0}}) {
    for (int order = 9; order <= 12; ++order) {
      for (float rate_hz : {32000.0f, 44100.0f, 48000.0f}) {
        SCOPED_TRACE("choice " + std::to_string(choice.emphasis_choice) + (choice.lossy ? " lossy" : "") +
                     " order " + std::to_string(order) + " rate " + std::to_string(rate_hz));
        CurveRig pre(order, rate_hz, SpectralCurveFilter::Emphasis::boost, choice.emphasis_choice);
        CurveRig de(order, rate_hz, SpectralCurveFilter::Emphasis::cut, choice.emphasis_choice);
        for (CurveRig* rig : {&pre, &de}) {
          rig->filter().lossy_on = choice.lossy ? 1 : 0;
          rig->filter().lossy_time = static_cast<float>(choice.tau_us);
        }
        const std::vector<double> boost = pre.curve();
        const std::vector<double> cut = de.curve();
        const double b = std::pow(2.0 * std::numbers::pi * choice.tau_us * 1e-6, 2.0);
        for (int k = 0; k < pre.n() / 2; ++k) {
          const double f_hz = k * static_cast<double>(rate_hz) / pre.n();
          const double e = std::sqrt(1.0 + b * f_hz * f_hz);
          ASSERT_NEAR(boost[k], e, 4 * kEpsilon * e) << "bin " << k;
          ASSERT_NEAR(boost[k] * cut[k], 1.0, 4 * kEpsilon) << "bin " << k;
        }
      }
    }
  }
}

// Pre-emphasis followed by de-emphasis gives the input back, through the whole
// FFT path, in place and into a separate buffer alike.
TEST_F(SpectralCurveFilterTest, PreemphasisThenDeemphasisRestoresTheSignal) {
  for (int order : {9, 11, 12}) {
    SCOPED_TRACE("order " + std::to_string(order));
    CurveRig pre(order, 44100.0f, SpectralCurveFilter::Emphasis::boost, 1);
    CurveRig de(order, 44100.0f, SpectralCurveFilter::Emphasis::cut, 1);
    test::TestNoise noise(17u + order);
    std::vector<float> in(2 * static_cast<std::size_t>(pre.n()));
    for (float& v : in) v = 10000.0f * noise.next();

    const std::vector<float> emphasised = pre.run(in);
    std::vector<float> restored = emphasised;
    de.filter().process(de.scratch.data(), restored.data(), restored.data());  // in place
    double peak_change = 0.0;
    for (std::size_t i = 0; i < in.size(); ++i) {
      peak_change = std::max(peak_change, std::abs(static_cast<double>(emphasised[i]) - in[i]));
      ASSERT_NEAR(restored[i], in[i], 0.05) << "float " << i;
    }
    EXPECT_GT(peak_change, 1000.0) << "the boost must have changed the noise";
  }
}

// Choice 2 (no emphasis) is flat: b = 1e-17 makes every gain 1 within rounding.
TEST_F(SpectralCurveFilterTest, NoEmphasisChoiceIsFlat) {
  for (int choice : {2, -1, 7}) {
    SCOPED_TRACE("choice " + std::to_string(choice));
    CurveRig rig(12, 48000.0f, SpectralCurveFilter::Emphasis::boost, choice);
    for (double gain : rig.curve()) ASSERT_NEAR(gain, 1.0, kEpsilon);
  }
}

// The lossy time replaces the emphasis choice, and reset() switches it off again.
TEST_F(SpectralCurveFilterTest, LossyTimeGivesItsOwnResponseUntilReset) {
  CurveRig rig(12, 32000.0f, SpectralCurveFilter::Emphasis::boost, 1);
  SpectralCurveFilter& filter = rig.filter();
  filter.lossy_on = 1;
  EXPECT_FLOAT_EQ(filter.lossy_time, 25.0f) << "default lossy time";
  EXPECT_NEAR(filter.emphasis_coefficient(), 2.4674e-8, 1e-12);

  std::vector<double> curve = rig.curve();
  // 25 us: sqrt(1 + (2 pi 25e-6 f)^2) is 2.5596 at 15 kHz and +3 dB at
  // 1 / (2 pi 25 us) = 6366 Hz.
  EXPECT_NEAR(curve[1920], 2.5596, 1e-4);
  EXPECT_NEAR(to_db(curve[815]), 3.01, 0.02);  // 815 * 7.8125 = 6367 Hz
  for (int k = 1; k < rig.n() / 2; ++k) ASSERT_GT(curve[k], curve[k - 1]) << "rises monotonically, bin " << k;

  filter.lossy_time = 50.0f;
  curve = rig.curve();
  EXPECT_NEAR(curve[1920], 4.8173, 1e-4) << "50 us through the lossy time";

  filter.reset();
  EXPECT_EQ(filter.lossy_on, 0);
  EXPECT_FLOAT_EQ(filter.lossy_time, 25.0f);
  curve = rig.curve();
  EXPECT_NEAR(curve[1920], 7.1390, 1e-4) << "back to the 75 us choice";
}

// Loudness weighting at 40,960 Hz and 4,096 points: bin k is at 10 k Hz.
TEST_F(SpectralCurveFilterTest, LoudnessWeightingFollowsItsBreakpoints) {
  struct Point {
    double frequency_hz;
    double weight;
  };
  struct WeightingCase {
    const char* name;
    bool bass;
    bool presence;
    std::vector<Point> points;
  };
  const std::vector<WeightingCase> cases = {
      {"bass", true, false, {{0, 0.02}, {10, 0.063}, {50, 0.631}, {100, 0.861}, {250, 0.983}, {300, 1.0}, {5000, 1.0}}},
      {"presence",
       false,
       true,
       {{0, 1.0}, {390, 1.0}, {450, 1.015}, {1000, 1.23}, {2000, 1.43}, {4000, 1.57}, {15000, 1.57}}},
      {"both", true, true, {{50, 0.631}, {290, 0.9966}, {300, 1.0}, {1000, 1.23}, {4000, 1.57}}},
      {"none", false, false, {{0, 1.0}, {50, 1.0}, {10000, 1.0}}},
  };
  for (const WeightingCase& c : cases) {
    SCOPED_TRACE(c.name);
    CurveRig rig(12, 40960.0f, SpectralCurveFilter::Emphasis::boost, 0);
    SpectralCurveFilter& filter = rig.filter();
    filter.weighting_on = 1;
    filter.bass_weighting = c.bass ? 1 : 0;
    filter.presence_weighting = c.presence ? 1 : 0;
    const std::vector<double> curve = rig.curve();
    for (const Point& p : c.points) {
      EXPECT_NEAR(curve[static_cast<int>(p.frequency_hz / 10.0)], p.weight, 2e-6) << p.frequency_hz << " Hz";
    }
    // Both weightings are continuous: no step between neighbouring bins.
    for (int k = 1; k < rig.n() / 2; ++k) ASSERT_LT(std::abs(curve[k] - curve[k - 1]), 0.2) << "bin " << k;

    // Divided by the emphasis response on request, the weighting unchanged.
    filter.weighting_deemphasis = 1;
    const std::vector<double> divided = rig.curve();
    const double b = 9.86960416e-8;
    for (int k = 0; k < rig.n() / 2; ++k) {
      const double f_hz = 10.0 * k;
      ASSERT_NEAR(divided[k], curve[k] / std::sqrt(1.0 + b * f_hz * f_hz), 4 * kEpsilon * curve[k]) << "bin " << k;
    }
  }
}

// ---------------------------------------------------------------------------
// The custom dB curve: 256 points over a log axis from 10 Hz to 24 kHz.

double custom_point_frequency_hz(double index) { return 10.0 * std::pow(2400.0, index / 256.0); }

TEST_F(SpectralCurveFilterTest, ConstantCustomCurveScalesEveryBin) {
  for (int order : {11, 12}) {
    SCOPED_TRACE("order " + std::to_string(order));
    CurveRig rig(order, 44100.0f, SpectralCurveFilter::Emphasis::boost, 0);
    const std::vector<double> plain = rig.curve();
    rig.settings.custom_curve_on = 1;
    std::fill(std::begin(rig.settings.custom_curve.points), std::end(rig.settings.custom_curve.points), 6.0f);
    ++rig.settings.custom_curve.revision;
    const std::vector<double> boosted = rig.curve();
    for (int k = 0; k < rig.n() / 2; ++k) ASSERT_NEAR(boosted[k] / plain[k], 1.9953, 1e-4) << "bin " << k;
  }
}

// A single raised point lands on the bin of its frequency; a ramp in dB along the
// log axis is read back at every bin from 100 Hz up.
TEST_F(SpectralCurveFilterTest, CustomPointsReachTheirBins) {
  CurveRig rig(12, 40960.0f, SpectralCurveFilter::Emphasis::boost, 2);  // flat apart from the custom curve
  rig.settings.custom_curve_on = 1;
  CurveBlock& block = rig.settings.custom_curve;
  block.mode = 0;

  const int raised = 200;  // 4,374 Hz; points 133 Hz apart there, bins 10 Hz
  block.points[raised] = 10.0f;
  ++block.revision;
  std::vector<double> curve = rig.curve();
  const auto peak = std::max_element(curve.begin(), curve.end());
  const double peak_hz = 10.0 * static_cast<double>(peak - curve.begin());
  EXPECT_NEAR(peak_hz, custom_point_frequency_hz(raised), 10.0);
  EXPECT_NEAR(to_db(*peak), 10.0, 0.3);
  EXPECT_NEAR(to_db(curve[static_cast<int>(custom_point_frequency_hz(raised - 3) / 10.0)]), 0.0, 1e-5);
  EXPECT_NEAR(to_db(curve[static_cast<int>(custom_point_frequency_hz(raised + 3) / 10.0)]), 0.0, 1e-5);

  // 0.04 dB per point: 10.2 dB at the top, gentle enough for the slope limit.
  for (int k = 0; k < CurveBlock::kMaxPoints; ++k) block.points[k] = 0.04f * k;
  ++block.revision;
  curve = rig.curve();
  for (int k = 10; k < rig.n() / 2; ++k) {
    const double f_hz = std::min(10.0 * k, 24000.0);
    const double expected_db = 0.04 * std::min(std::log(f_hz / 10.0) / std::log(2400.0) * 256.0, 254.99);
    ASSERT_NEAR(to_db(curve[k]), expected_db, 0.01) << "bin " << k;
  }
}

// A 12 dB step: the average, the held value and their minimum or maximum by the
// block's mode, then at most s dB between neighbouring bins (2 dB at 4,096
// points, 2.25 dB at 2,048).
TEST_F(SpectralCurveFilterTest, CustomStepFollowsTheModeAndTheSlopeLimit) {
  for (int order : {11, 12}) {
    const double slope_db = order == 12 ? 2.0 : 2.25;
    std::vector<std::vector<double>> by_mode;
    for (int mode : {-1, 0, 1}) {
      SCOPED_TRACE("order " + std::to_string(order) + " mode " + std::to_string(mode));
      CurveRig rig(order, 40960.0f, SpectralCurveFilter::Emphasis::boost, 2);
      rig.settings.custom_curve_on = 1;
      CurveBlock& block = rig.settings.custom_curve;
      block.mode = mode;
      for (int k = 0; k < CurveBlock::kMaxPoints; ++k) block.points[k] = k < 128 ? 0.0f : -12.0f;
      ++block.revision;
      std::vector<double> db;
      for (double gain : rig.curve()) db.push_back(to_db(gain));
      for (std::size_t k = 1; k < db.size(); ++k) {
        ASSERT_LE(std::abs(db[k] - db[k - 1]), slope_db + 1e-4) << "bin " << k;
      }
      EXPECT_NEAR(db.front(), 0.0, 1e-5);
      EXPECT_NEAR(db.back(), -12.0, 1e-5);
      by_mode.push_back(db);
    }
    // Minimum <= average <= maximum everywhere, and they differ around the step.
    bool differ = false;
    for (std::size_t k = 0; k < by_mode[0].size(); ++k) {
      ASSERT_LE(by_mode[0][k], by_mode[1][k] + 1e-5) << "bin " << k;
      ASSERT_LE(by_mode[1][k], by_mode[2][k] + 1e-5) << "bin " << k;
      differ = differ || by_mode[2][k] - by_mode[0][k] > 0.1;
    }
    EXPECT_TRUE(differ) << "order " << order;
  }
}

// ---------------------------------------------------------------------------

// The curve is rebuilt only when one of its inputs changed.
TEST_F(SpectralCurveFilterTest, RebuildsOnlyWhenAnInputChanged) {
  CurveRig rig(11, 44100.0f, SpectralCurveFilter::Emphasis::boost, 0);
  SpectralCurveFilter& filter = rig.filter();
  CurveFilterSettings& settings = rig.settings;

  struct Step {
    const char* what;
    void (*change)(SpectralCurveFilter&, CurveFilterSettings&);
    bool rebuilds;
  };
  const Step steps[] = {
      {"first update", [](SpectralCurveFilter&, CurveFilterSettings&) {}, true},
      {"nothing changed", [](SpectralCurveFilter&, CurveFilterSettings&) {}, false},
      {"same order again", [](SpectralCurveFilter& f, CurveFilterSettings&) { f.set_fft_order(11); }, false},
      {"rate", [](SpectralCurveFilter& f, CurveFilterSettings&) { f.rate = 48000.0f; }, true},
      {"order", [](SpectralCurveFilter& f, CurveFilterSettings&) { f.set_fft_order(12); }, true},
      {"emphasis choice", [](SpectralCurveFilter&, CurveFilterSettings& s) { s.emphasis_choice = 1; }, true},
      {"revision while custom off",
       [](SpectralCurveFilter&, CurveFilterSettings& s) { ++s.custom_curve.revision; }, false},
      {"custom on", [](SpectralCurveFilter&, CurveFilterSettings& s) { s.custom_curve_on = 1; }, true},
      {"points without revision",
       [](SpectralCurveFilter&, CurveFilterSettings& s) { s.custom_curve.points[100] = 3.0f; }, false},
      {"revision", [](SpectralCurveFilter&, CurveFilterSettings& s) { ++s.custom_curve.revision; }, true},
      {"peak reduction", [](SpectralCurveFilter& f, CurveFilterSettings&) { f.peak_reduction = 0.2f; }, false},
      {"lossy on", [](SpectralCurveFilter& f, CurveFilterSettings&) { f.lossy_on = 1; }, true},
      {"lossy time", [](SpectralCurveFilter& f, CurveFilterSettings&) { f.lossy_time = 30.0f; }, true},
      {"reset", [](SpectralCurveFilter& f, CurveFilterSettings&) { f.reset(); }, true},
      {"weighting on", [](SpectralCurveFilter& f, CurveFilterSettings&) { f.weighting_on = 1; }, true},
      {"presence", [](SpectralCurveFilter& f, CurveFilterSettings&) { f.presence_weighting = 1; }, true},
      {"bass", [](SpectralCurveFilter& f, CurveFilterSettings&) { f.bass_weighting = 1; }, true},
      {"weighting de-emphasis",
       [](SpectralCurveFilter& f, CurveFilterSettings&) { f.weighting_deemphasis = 1; }, true},
      {"custom off", [](SpectralCurveFilter&, CurveFilterSettings& s) { s.custom_curve_on = 0; }, true},
      {"nothing changed at the end", [](SpectralCurveFilter&, CurveFilterSettings&) {}, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::int64_t before = filter.build_count();
    step.change(filter, settings);
    filter.update_curve();
    EXPECT_EQ(filter.build_count() - before, step.rebuilds ? 1 : 0);
  }

  // A stale custom curve (points changed, revision not) stays as built, and the
  // raised revision brings the new points in.
  settings.custom_curve_on = 1;
  std::fill(std::begin(settings.custom_curve.points), std::end(settings.custom_curve.points), 0.0f);
  ++settings.custom_curve.revision;
  filter.update_curve();
  const float before = filter.curve()[500];
  std::fill(std::begin(settings.custom_curve.points), std::end(settings.custom_curve.points), 6.0f);
  filter.update_curve();
  EXPECT_EQ(filter.curve()[500], before);
  ++settings.custom_curve.revision;
  filter.update_curve();
  EXPECT_NEAR(filter.curve()[500] / before, 1.9953, 1e-4);
}

// ---------------------------------------------------------------------------
// Peak reduction, against a slow double-precision reference of the same rule on
// spectra with several peaks in the 300 .. 1500 Hz band.

// Gain of one channel (0 left, 1 right) of a packed spectrum.
double reference_peak_gain(const std::vector<float>& packed, int channel, int n, double rate_hz,
                           double peak_reduction) {
  const int bins = n / 2;
  std::vector<double> magnitude(bins);
  for (int k = 0; k < bins; ++k) {
    magnitude[k] = std::hypot(static_cast<double>(packed[4 * k + 2 * channel]),
                              static_cast<double>(packed[4 * k + 2 * channel + 1]));
  }
  const int first = std::max(static_cast<int>(300.0 * n / rate_hz), 1);
  const int last = std::min(static_cast<int>(1500.0 * n / rate_hz), bins - 1);
  if (first >= last) return 1.0;
  std::vector<double> search(magnitude);
  double peaks[4];
  for (double& peak : peaks) {
    peak = 1.0;
    int at = -1;
    for (int k = first; k < last; ++k) {
      if (search[k] > peak) {
        peak = search[k];
        at = k;
      }
    }
    if (at >= 0) search[at - 1] = search[at] = search[at + 1] = 0.0;
  }
  const double cap = std::max(0.25 * peaks[0], 3.0 * peaks[3]);
  double total = 1.0;
  for (double m : magnitude) total += m;
  double band = 0.0;
  double capped = 0.0;
  for (int k = first; k < last; ++k) {
    band += magnitude[k];
    capped += std::min(magnitude[k], cap);
  }
  const double kept = std::min((total - band + capped) / total, 1.0);
  return std::max(kept * kept, 1.0 - peak_reduction);
}

struct Peak {
  int channel;  // 0 left, 1 right
  int offset;   // bins above the band's first bin (300 Hz)
  float value;  // real part; the imaginary part is 0
};

struct PeakCase {
  const char* name;
  int order;
  std::vector<Peak> peaks;
  int reduced_channels;    // bit c: channel c must come out reduced
  int untouched_channels;  // bit c: channel c must keep its level
};

TEST_F(SpectralCurveFilterTest, PeakReductionMatchesTheSlowReference) {
  // At 48 kHz the band is bins trunc(300 N / 48000) (at least 1) up to
  // trunc(1500 N / 48000) (excluded): 25 .. 127 at 4,096 points, 12 .. 63 at
  // 2,048, 3 .. 15 at 512, 1 .. 3 at 128.
  const std::vector<PeakCase> cases = {
      {"noise_only", 12, {}, 0, 3},
      {"one_peak", 12, {{0, 20, 40000.0f}}, 1, 2},
      {"three_peaks", 11, {{0, 2, 40000.0f}, {0, 25, 40000.0f}, {0, 45, 58000.0f}}, 1, 2},
      {"six_comparable_peaks",
       9,
       {{0, 1, 40000.0f}, {0, 3, 49000.0f}, {0, 5, 58000.0f}, {0, 7, 67000.0f}, {0, 9, 76000.0f}, {0, 11, 85000.0f}},
       0,
       3},
      // Each peak takes its two neighbours out of the search.
      {"peaks_with_strong_neighbours",
       12,
       {{0, 40, 40000.0f}, {0, 39, 32000.0f}, {0, 41, 32000.0f}, {0, 80, 9000.0f}, {0, 79, 8000.0f},
        {0, 81, 8000.0f}},
       1,
       2},
      // Of two equal maxima the lower bin is taken, so the neighbour above the
      // pair (4,000) survives as the fourth peak, not the one below (5,000).
      {"equal_adjacent_maxima",
       12,
       {{0, 50, 40000.0f}, {0, 51, 40000.0f}, {0, 49, 5000.0f}, {0, 52, 4000.0f}, {0, 100, 30000.0f},
        {0, 90, 20000.0f}},
       1,
       2},
      // Three bins only: one peak empties the search, so even noise is capped.
      {"band_edges_short_block", 7, {{0, 0, 40000.0f}, {0, 2, 30000.0f}}, 1, 0},
      // The top bin is outside the search and the sums: it neither counts nor
      // raises the cap of the peak below it.
      {"peak_on_the_excluded_top_bin", 12, {{0, 103, 40000.0f}, {0, 50, 20000.0f}}, 1, 2},
      {"right_channel_only", 11, {{1, 10, 50000.0f}}, 2, 1},
  };
  for (const PeakCase& c : cases) {
    SCOPED_TRACE(c.name);
    CurveRig rig(c.order, 48000.0f, SpectralCurveFilter::Emphasis::boost, 2);  // flat curve
    SpectralCurveFilter& filter = rig.filter();
    filter.peak_reduction = 0.9f;
    const int n = rig.n();
    test::TestNoise noise(static_cast<std::uint32_t>(c.order * 31 + c.peaks.size()));
    std::vector<float> packed(2 * static_cast<std::size_t>(n) + 8);
    for (int k = 0; k <= n / 2; ++k) {
      for (int j = 0; j < 4; ++j) packed[4 * k + j] = 20.0f * noise.next();
      if (k == 0 || k == n / 2) packed[4 * k + 1] = packed[4 * k + 3] = 0.0f;
    }
    const int first = std::max(static_cast<int>(300.0 * n / 48000.0), 1);
    for (const Peak& peak : c.peaks) {
      const int k = first + peak.offset;
      packed[4 * k + 2 * peak.channel] = peak.value;
      packed[4 * k + 2 * peak.channel + 1] = 0.0f;
    }

    const double expected_gain[2] = {reference_peak_gain(packed, 0, n, 48000.0, 0.9),
                                     reference_peak_gain(packed, 1, n, 48000.0, 0.9)};
    std::vector<float> filtered = packed;
    filter.apply_curve(filtered.data());
    for (int k = 0; k < n / 2; ++k) {
      for (int j = 0; j < 4; ++j) {
        const double expected = packed[4 * k + j] * expected_gain[j / 2];
        ASSERT_NEAR(filtered[4 * k + j], expected, 1e-5 * std::abs(packed[4 * k + j]) + 1e-6)
            << "bin " << k << " float " << j;
      }
    }
    for (int j = 0; j < 8; ++j) {
      EXPECT_EQ(filtered[2 * n + j], packed[2 * n + j]) << "bins N/2 and N/2 + 1 untouched, float " << j;
    }
    for (int channel = 0; channel < 2; ++channel) {
      if (c.reduced_channels & (1 << channel)) {
        EXPECT_LT(expected_gain[channel], 0.99) << "channel " << channel;
      }
      if (c.untouched_channels & (1 << channel)) {
        EXPECT_EQ(expected_gain[channel], 1.0) << "channel " << channel;
      }
    }
  }
}

// A bin-centred tone far above everything else: in the band the whole channel
// drops by the allowed amount (or to about 1/16), outside it nothing happens;
// the other channel keeps its level and silence stays silence.
TEST_F(SpectralCurveFilterTest, PeakReductionLowersAToneChannelOnlyInItsBand) {
  struct ToneCase {
    double frequency_hz;
    float peak_reduction;
    double left_gain;
  };
  // 32 kHz, 4,096 points: 7.8125 Hz per bin, band bins 38 .. 191.
  const ToneCase cases[] = {{1000.0, 0.15f, 0.85}, {1000.0, 0.99f, 0.0625}, {500.0, 0.5f, 0.5},
                            {100.0, 0.99f, 1.0},   {3000.0, 0.99f, 1.0},    {1000.0, 0.0f, 1.0}};
  for (const ToneCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.frequency_hz) + " Hz, reduction " + std::to_string(c.peak_reduction));
    CurveRig rig(12, 32000.0f, SpectralCurveFilter::Emphasis::boost, 2);
    rig.filter().peak_reduction = c.peak_reduction;
    const int bin = static_cast<int>(c.frequency_hz / 7.8125);
    const std::vector<float> in = tone_pairs(rig.n(), bin, 10000.0f, 256, 3000.0f);  // right: 2 kHz
    const std::vector<float> out = rig.run(in);
    for (int i = 0; i < rig.n(); ++i) {
      ASSERT_NEAR(out[2 * i], c.left_gain * in[2 * i], 0.03 + 1e-3 * 10000.0 * c.left_gain) << "sample " << i;
      ASSERT_NEAR(out[2 * i + 1], in[2 * i + 1], 0.03) << "sample " << i;
    }
  }

  CurveRig rig(11, 44100.0f, SpectralCurveFilter::Emphasis::boost, 0);
  rig.filter().peak_reduction = 0.99f;
  const std::vector<float> silence(2 * static_cast<std::size_t>(rig.n()), 0.0f);
  for (float v : rig.run(silence)) ASSERT_EQ(v, 0.0f);
}

// apply_curve() multiplies bins 0 .. N/2 - 1 of a packed spectrum by the curve
// (all four floats alike) and leaves the Nyquist bin alone.
TEST_F(SpectralCurveFilterTest, ApplyCurveScalesEveryBinButNyquist) {
  for (int order : {1, 2, 3, 9, 12}) {
    SCOPED_TRACE("order " + std::to_string(order));
    CurveRig rig(order, 44100.0f, SpectralCurveFilter::Emphasis::boost, 0);
    const int n = rig.n();
    std::vector<float> packed(2 * static_cast<std::size_t>(n) + 8);
    test::TestNoise noise(5u);
    for (float& v : packed) v = noise.next();
    std::vector<float> filtered = packed;
    rig.filter().apply_curve(filtered.data());
    const float* curve = rig.filter().curve();
    for (int k = 0; k < n / 2; ++k) {
      for (int j = 0; j < 4; ++j) ASSERT_EQ(filtered[4 * k + j], packed[4 * k + j] * curve[k]) << "bin " << k;
    }
    for (int j = 2 * n; j < 2 * n + 8; ++j) EXPECT_EQ(filtered[j], packed[j]);
  }
}

// The chain's planar form gives what process() gives on the same channels, in
// place or into a separate target, and walks the channels in the byte's order.
TEST_F(SpectralCurveFilterTest, PlanarFormMatchesThePairForm) {
  CurveRig rig(11, 48000.0f, SpectralCurveFilter::Emphasis::boost, 0);
  const int n = rig.n();
  test::TestNoise noise(23u);
  std::vector<float> pairs(2 * static_cast<std::size_t>(n));
  for (float& v : pairs) v = 5000.0f * noise.next();
  const std::vector<float> expected = rig.run(pairs);

  std::vector<float> planar(static_cast<std::size_t>(kPlanarStride) * 2, 0.0f);
  for (int i = 0; i < n; ++i) {
    planar[i] = pairs[2 * i];
    planar[kPlanarStride + i] = pairs[2 * i + 1];
  }
  const std::vector<float> source = planar;
  std::vector<float> target(planar.size(), 0.0f);

  std::uint8_t order_byte = 1;
  rig.filter().filter_planar(planar.data(), planar.data(), 2, &order_byte);
  EXPECT_EQ(order_byte, 0);
  rig.filter().filter_planar(source.data(), target.data(), 2, &order_byte);
  EXPECT_EQ(order_byte, 1);
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < 2; ++c) {
      ASSERT_NEAR(planar[c * kPlanarStride + i], expected[2 * i + c], 0.02) << "in place, channel " << c;
      ASSERT_NEAR(target[c * kPlanarStride + i], expected[2 * i + c], 0.02) << "to target, channel " << c;
    }
  }
  EXPECT_EQ(source[5], pairs[10]) << "the source of the separate form is not changed";
}

// An order beyond the curve table is refused: reported and clamped, so that no
// buffer is overrun.
TEST_F(SpectralCurveFilterTest, OrderAboveTwelveIsReportedAndClamped) {
  test::ScopedTempFolder folder;
  CurveRig rig(12, 48000.0f, SpectralCurveFilter::Emphasis::boost, 0);
  EXPECT_FALSE(test::assertion_log_exists());
  rig.filter().set_fft_order(13);
  EXPECT_EQ(rig.filter().order, 12);
  EXPECT_EQ(rig.filter().half, 2048);
  EXPECT_EQ(test::read_assertion_log(), test::assertion_line("SpectralCurveFilter::set_fft_order: order <= 12"));
}

// Construction: order 11, the reset values, every switch off.
TEST_F(SpectralCurveFilterTest, ConstructionSetsOrderElevenAndResetValues) {
  CurveFilterSettings settings;
  AlignedArray<float> work = make_aligned_array<float>(kWorkAreaFloats);
  float shared[4] = {};
  SpectralCurveFilter filter(work.get(), nullptr, SpectralCurveFilter::Emphasis::cut, shared, &settings);
  EXPECT_EQ(filter.order, 11);
  EXPECT_EQ(filter.size, 2048);
  EXPECT_EQ(filter.half_mask, 1023);
  EXPECT_EQ(filter.frame_overlap, 1024);
  EXPECT_EQ(filter.emphasis_boost, 0);
  EXPECT_EQ(filter.shared_output, shared);
  EXPECT_EQ(filter.spectrum_left, work.get() + kWorkAreaSpectrumLeft);
  EXPECT_EQ(filter.lossy_on, 0);
  EXPECT_FLOAT_EQ(filter.lossy_time, 25.0f);
  EXPECT_EQ(filter.peak_reduction, 0.0f);
  EXPECT_EQ(filter.weighting_on + filter.presence_weighting + filter.bass_weighting + filter.weighting_deemphasis, 0);
  EXPECT_EQ(filter.build_count(), 0);
  for (int k = 0; k < SpectralCurveFilter::kMaxCurveBins; ++k) ASSERT_EQ(filter.curve()[k], 0.0f);
}

}  // namespace
}  // namespace orvalis
