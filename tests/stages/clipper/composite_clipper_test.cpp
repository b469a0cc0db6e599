#include "stages/clipper/composite_clipper.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "core/aligned_memory.h"
#include "core/fft_plan_table.h"
#include "fm/mpx_encoder.h"
#include "records/clip_settings.h"
#include "stages/clipper/clip_channel.h"
#include "stages/clipper/spectral_pass.h"
#include "support/test_support.h"
#include "support/stage_test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

class CompositeClipperTest : public test::WithFftPlans {
 protected:
  CompositeClipperTest()
      : stage_(make_aligned_object<CompositeClipper>()),
        fft_work_(fft_work_alloc(static_cast<std::size_t>(FftPlanTable::largest_work_size()))),
        worker_work_(fft_work_alloc(static_cast<std::size_t>(FftPlanTable::largest_work_size()))) {
    stage_->fft_work = fft_work_;
    stage_->worker_fft_work = worker_work_;
  }
  ~CompositeClipperTest() override {
    fft_work_free(fft_work_);
    fft_work_free(worker_work_);
  }

  void set_block(int order, float rate) {
    stage_->set_order(order);
    stage_->rate = rate;
  }

  // Amplitude of bin `bin` of `length` samples of x.
  static double bin_amplitude(const float* x, int length, int bin) {
    double re = 0.0;
    double im = 0.0;
    for (int k = 0; k < length; ++k) {
      const double p = kTwoPi * bin * k / length;
      re += x[k] * std::cos(p);
      im += x[k] * std::sin(p);
    }
    return 2.0 * std::hypot(re, im) / length;
  }

  AlignedObject<CompositeClipper> stage_;
  void* fft_work_;
  void* worker_work_;
};

TEST_F(CompositeClipperTest, FirstPeakLimitingClipsHardWithinTheShareAndRemembersOvershoots) {
  set_block(3, 48000.0f);  // N = 8
  struct Case {
    int factor;
    int half;
    int first;  // first sample of the share at the given rate
    int end;
  };
  const Case cases[] = {{4, 3, 0, 32}, {4, 1, 0, 16}, {4, 2, 16, 32}, {8, 1, 0, 32},
                        {8, 2, 32, 64}, {16, 3, 0, 128}, {16, 2, 64, 128}};
  std::vector<float> limits(8);
  for (int i = 0; i < 8; ++i) limits[i] = 0.5f + 0.25f * static_cast<float>(i);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "factor " << c.factor << " half " << c.half);
    const int total = 16 * 8;
    std::vector<float> signal(total);
    for (int i = 0; i < total; ++i) signal[i] = (i % 2 == 0 ? 3.0f : -3.0f) * (i % 3 == 0 ? 0.1f : 1.0f);
    std::fill(stage_->peak_residual, stage_->peak_residual + total, -7.0f);
    const std::vector<float> before = signal;
    stage_->limit_composite_peaks(c.factor, c.half, signal.data(), limits.data(), 2.0f, 1, 0.3f);
    const int per_sample = c.factor;
    for (int i = 0; i < total; ++i) {
      if (i < c.first || i >= c.end) {
        EXPECT_EQ(signal[i], before[i]) << i;
        EXPECT_EQ(stage_->peak_residual[i], -7.0f) << i;
        continue;
      }
      const float limit = 2.0f * limits[i / per_sample];
      const float expected = std::fmax(-limit, std::fmin(before[i], limit));
      EXPECT_FLOAT_EQ(signal[i], expected) << i;
      EXPECT_FLOAT_EQ(stage_->peak_residual[i], std::fabs(before[i] - expected)) << i;
    }
  }
}

TEST_F(CompositeClipperTest, RepeatedOvershootIsPulledFurtherInsideAsProgressGrows) {
  set_block(2, 48000.0f);  // N = 4, factor 4: 16 samples, limit 1 everywhere
  const std::vector<float> limits(4, 1.0f);
  struct Case {
    float residual;
    float progress;
    float input;
    float output;
    float new_residual;
  };
  const Case cases[] = {
      {0.2f, 0.0f, 1.2f, 0.8f, 0.4f},     // g = 0.5: overshoot mirrored inside
      {0.2f, 0.5f, 1.2f, 0.0f, 1.2f},     // g capped at 0.875: seven times, bounded by the limit
      {0.2f, 0.9f, -1.2f, 0.0f, 1.2f},    // same cap for larger progress, negative side
      {0.0f, 0.0f, 1.2f, 0.8f, 0.4f},     // no earlier overshoot: a = g
      {0.8f, 0.0f, 1.2f, 1.0f - 0.2f / 0.75f * 0.25f, 0.2f + 0.2f / 0.75f * 0.25f},  // a = 0.25
      {0.5f, 0.2f, 0.7f, 0.7f, 0.0f},     // inside the limit: unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "input " << c.input << " residual " << c.residual);
    std::vector<float> signal(16, c.input);
    std::fill(stage_->peak_residual, stage_->peak_residual + 16, c.residual);
    stage_->limit_composite_peaks(4, 3, signal.data(), limits.data(), 1.0f, 2, c.progress);
    for (int i = 0; i < 16; ++i) {
      EXPECT_NEAR(signal[i], c.output, 1e-6f);
      EXPECT_NEAR(stage_->peak_residual[i], c.new_residual, 1e-6f);
    }
  }
}

// A sample gives the same bits whether the other samples of its group of four
// (and of the neighbouring group) lie within the limit too or not: group 0
// holds the sample among overshoots, groups 2 and 3 hold it four times each.
// Edge values: signed zeros, samples on the limit, a limit of 0, residuals
// that are 0 or NaN, both kinds of step, four and eight lanes.
TEST_F(CompositeClipperTest, SampleGivesTheSameBitsWhateverItsGroupHolds) {
  set_block(2, 48000.0f);  // N = 4, factor 4: four groups of four
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.999999f, -0.25f, 1.5f, 3e-30f};
  const float limits_of_group[] = {1.0f, 0.0f};
  const float residuals[] = {0.0f, 0.3f, nan};
  const std::uint8_t wide = stage_->wide_vectors;
  for (const int step_count : {1, 2, -2}) {
    stage_->wide_vectors = step_count < 0 ? wide : 0;
    for (const float limit : limits_of_group) {
      for (const float r : residuals) {
        for (const float v : values) {
          SCOPED_TRACE(testing::Message() << "step " << step_count << " limit " << limit << " residual " << r
                                          << " sample " << v << " wide " << int{stage_->wide_vectors});
          std::vector<float> limits(4, limit);
          std::vector<float> signal(16, 5.0f);
          signal[0] = v;
          for (int i = 8; i < 16; ++i) signal[i] = v;
          std::fill(stage_->peak_residual, stage_->peak_residual + 16, r);
          stage_->limit_composite_peaks(4, 3, signal.data(), limits.data(), 1.0f, std::abs(step_count), 0.2f);
          for (int i = 8; i < 16; ++i) {
            EXPECT_EQ(std::signbit(signal[i]), std::signbit(signal[0])) << i;
            if (std::isnan(signal[0])) {
              EXPECT_TRUE(std::isnan(signal[i])) << i;
            } else {
              EXPECT_EQ(signal[i], signal[0]) << i;
            }
            const float r0 = stage_->peak_residual[0];
            const float ri = stage_->peak_residual[i];
            EXPECT_EQ(std::signbit(ri), std::signbit(r0)) << i;
            if (std::isnan(r0)) {
              EXPECT_TRUE(std::isnan(ri)) << i;
            } else {
              EXPECT_EQ(ri, r0) << i;
            }
          }
        }
      }
    }
  }
  stage_->wide_vectors = wide;
}

// Where the processor has eight-lane vectors, the later limiting passes give
// the bits of the four-lane ones: every factor and share, odd and even group
// counts, limits that change between neighbouring groups.
TEST_F(CompositeClipperTest, EightLanePeakLimitingGivesTheBitsOfFourLanes) {
  if (stage_->wide_vectors == 0) GTEST_SKIP() << "the processor has no eight-lane vectors";
  test::TestNoise noise(99);
  for (const int order : {1, 6}) {
    set_block(order, 48000.0f);
    const int n = 1 << order;
    std::vector<float> limits(n);
    for (int i = 0; i < n; ++i) limits[i] = 0.5f + 0.8f * std::fabs(noise.next());
    for (const int factor : {4, 8, 16}) {
      for (const int half : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << "N " << n << " factor " << factor << " half " << half);
        const int total = factor * n;
        std::vector<float> start(total);
        for (float& x : start) x = 1.6f * noise.next();
        std::vector<float> results[2];
        std::vector<float> residuals[2];
        for (const std::uint8_t wide : {std::uint8_t{0}, std::uint8_t{1}}) {
          stage_->wide_vectors = wide;
          std::vector<float> signal = start;
          std::fill(stage_->peak_residual, stage_->peak_residual + total, 0.0f);
          stage_->limit_composite_peaks(factor, half, signal.data(), limits.data(), 1.0f, 1, 0.0f);
          // A few residuals that are not numbers take the full pull.
          for (int i = 5; i < total; i += 37) stage_->peak_residual[i] = std::numeric_limits<float>::quiet_NaN();
          for (int pass = 2; pass <= 4; ++pass) {
            // New overshoots between the passes, as the filters between them make.
            for (int i = 0; i < total; i += 3) signal[i] *= 1.3f;
            stage_->limit_composite_peaks(factor, half, signal.data(), limits.data(), 1.0f, pass, 0.3f * pass);
          }
          results[wide] = signal;
          residuals[wide].assign(stage_->peak_residual, stage_->peak_residual + total);
        }
        EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), total * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(residuals[0].data(), residuals[1].data(), total * sizeof(float)), 0);
        int changed = 0;
        for (int i = 0; i < total; ++i) changed += results[0][i] != start[i] ? 1 : 0;
        EXPECT_GT(changed, 0);
      }
    }
  }
  stage_->wide_vectors = 1;
}

// The raise by 4, clip and way back in four phases against the same done with
// the transforms at sixteen times the rate: every share, both clips (the
// clamp and the peak limiting's hard first pass and later pulls, whose
// residuals carry over), a limit table that changes from sample to sample, so
// that a phase sample clipped to the limit of another sample shows. The
// processor's eight-lane turns give the bits of the plain ones.
TEST_F(CompositeClipperTest, RaiseByFourInPhasesGivesTheDirectTransformsResult) {
  const std::uint8_t processor_vectors = stage_->wide_vectors;
  test::TestNoise noise(7);
  const int order = 7;
  set_block(order, 48000.0f);
  const int n = 1 << order;
  std::vector<float> limits(n);
  for (int i = 0; i < n; ++i) limits[i] = 0.4f + 0.5f * std::fabs(noise.next());
  // The raised signal is a quarter of the four-times signal's level: about a
  // third of its samples pass their limit.
  const float level = 0.3f;
  struct PhaseCase {
    std::int32_t kind;
    int steps;  // 1: the clamp; 3: the hard first pass and two pulls after it
  };
  for (const PhaseCase c : {PhaseCase{CompositeClipper::kStep20, 1}, PhaseCase{CompositeClipper::kStep36, 3}}) {
    for (const int half : {1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << "step " << c.kind << " half " << half);
      const int q = half == 3 ? order : order - 1;
      const int a = half == 2 ? n / 2 : 0;
      const int m_len = half == 3 ? n : n / 2;
      const int l_len = 4 * m_len;
      const int wide = 16 * m_len;
      AlignedArray<float> four = make_aligned_array<float>(l_len + 2);
      for (int i = 0; i < l_len; ++i) {
        four[i] = 0.9f * static_cast<float>(std::sin(kTwoPi * 3.0 * i / l_len)) + 0.35f * noise.next();
      }
      AlignedArray<float> x = make_aligned_array<float>(l_len + 2);
      fft_forward(four.get(), x.get(), plan_for_order(q + 2), nullptr);
      // The direct way keeps its residuals in sample order, the phases theirs
      // phase after phase (one state for each kind of vectors).
      AlignedArray<float> direct_signal = make_aligned_array<float>(16 * n);
      std::vector<float> direct_residual(16 * n, 0.0f);
      std::vector<float> phase_residual[2] = {std::vector<float>(16 * n, 0.0f), std::vector<float>(16 * n, 0.0f)};
      AlignedArray<float> spectrum = make_aligned_array<float>(wide + 2);
      for (int step = 1; step <= c.steps; ++step) {
        SCOPED_TRACE(step);
        const float progress = 0.3f * static_cast<float>(step - 1);
        std::copy_n(x.get(), l_len + 2, spectrum.get());
        float* raised = direct_signal.get() + 16 * a;
        raise_spectrum(spectrum.get(), l_len + 2, raised, plan_for_order(q + 4));
        if (c.kind == CompositeClipper::kStep20) {
          for (int j = 0; j < wide; ++j) {
            const float bound = std::fabs(level * limits[a + j / 16]);
            raised[j] = std::max(-bound, std::min(raised[j], bound));
          }
        } else {
          stage_->limit_groups(direct_signal.get(), direct_residual.data(), limits.data(), 2, level, 4 * a,
                               4 * (a + m_len), step, progress);
        }
        fft_forward(raised, spectrum.get(), plan_for_order(q + 4), nullptr);
        std::vector<float> bins[2];
        for (const std::uint8_t vectors : {std::uint8_t{0}, std::uint8_t{1}}) {
          if (vectors == 1 && processor_vectors == 0) continue;
          stage_->wide_vectors = vectors;
          std::copy(phase_residual[vectors].begin(), phase_residual[vectors].end(), stage_->peak_residual);
          bins[vectors].assign(x.get(), x.get() + l_len + 2);
          stage_->raise_clip_lower_in_phases(half, c.kind, bins[vectors].data(), limits.data(), level, step,
                                             progress);
          phase_residual[vectors].assign(stage_->peak_residual, stage_->peak_residual + 16 * n);
          double peak = 0.0;
          double error = 0.0;
          double moved = 0.0;
          for (int i = 0; i < l_len + 2; ++i) {
            peak = std::max(peak, std::fabs(static_cast<double>(spectrum[i])));
            error = std::max(error, std::fabs(static_cast<double>(bins[vectors][i]) - spectrum[i]));
            moved = std::max(moved, std::fabs(static_cast<double>(bins[vectors][i]) - x[i]));
          }
          EXPECT_LT(error, 2e-6 * peak) << "peak " << peak;
          // The clip took a good part of the signal.
          EXPECT_GT(moved, 0.05 * peak);
        }
        if (processor_vectors != 0) {
          EXPECT_EQ(std::memcmp(bins[0].data(), bins[1].data(), bins[0].size() * sizeof(float)), 0);
          EXPECT_EQ(std::memcmp(phase_residual[0].data(), phase_residual[1].data(), 16 * n * sizeof(float)), 0);
        }
      }
    }
  }
  stage_->wide_vectors = processor_vectors;
}

// Tones at exact bins of every share: the pass tone comes back at the block rate
// with the amplitude it had before raising; tones above 18.7 kHz are removed.
TEST_F(CompositeClipperTest, ReturnToBlockRateKeepsThePassBandAndRemovesTheTop) {
  const int order = 8;
  const int n = 256;
  const float rate = 48000.0f;
  set_block(order, rate);
  const double pass_hz = 1500.0;   // bin 4 of a half, 8 of the block
  const double stop_hz = 20250.0;  // bin 54 of a half
  for (int k = 0; k < 4 * n; ++k) {
    const double t = k / (4.0 * rate);
    stage_->oversampled[0][k] = static_cast<float>(0.25 * (std::sin(kTwoPi * pass_hz * t) + std::sin(kTwoPi * stop_hz * t)));
    stage_->oversampled[1][k] = static_cast<float>(0.25 * 0.5 * std::cos(kTwoPi * pass_hz * t));
  }
  for (int mode = 0; mode < 2; ++mode) {
    SCOPED_TRACE(mode == 0 ? "whole block" : "halves");
    AlignedArray<float> left = make_aligned_array<float>(n + 2);
    AlignedArray<float> right = make_aligned_array<float>(n + 2);
    float* pair[2] = {left.get(), right.get()};
    if (mode == 0) {
      stage_->return_to_block_rate(3, stage_->oversampled, pair, false);
    } else {
      stage_->return_to_block_rate(1, stage_->oversampled, pair, false);
      stage_->return_to_block_rate(2, stage_->oversampled, pair, false);
    }
    for (int k = 0; k < n; ++k) {
      const double t = k / static_cast<double>(rate);
      ASSERT_NEAR(left[k], std::sin(kTwoPi * pass_hz * t), 1e-4) << k;
      ASSERT_NEAR(right[k], 0.5 * std::cos(kTwoPi * pass_hz * t), 1e-4) << k;
    }
  }
}

TEST_F(CompositeClipperTest, ReturnToBlockRateCanLeaveTheBlockSpectrum) {
  const int n = 256;
  set_block(8, 48000.0f);
  for (int k = 0; k < 4 * n; ++k) {
    stage_->oversampled[0][k] = static_cast<float>(0.25 * std::sin(kTwoPi * 8 * k / (4.0 * n)));
    stage_->oversampled[1][k] = static_cast<float>(0.25 * std::cos(kTwoPi * 3 * k / (4.0 * n)));
  }
  AlignedArray<float> left = make_aligned_array<float>(n + 2);
  AlignedArray<float> right = make_aligned_array<float>(n + 2);
  float* pair[2] = {left.get(), right.get()};
  stage_->return_to_block_rate(3, stage_->oversampled, pair, true);
  // Unscaled forward transform of a unit sine at bin 8: -N/2 in the imaginary part.
  for (int p = 0; p < n + 2; ++p) {
    const float expected_left = p == 17 ? -128.0f : 0.0f;
    const float expected_right = p == 6 ? 128.0f : 0.0f;
    EXPECT_NEAR(left[p], expected_left, 1e-3f) << p;
    EXPECT_NEAR(right[p], expected_right, 1e-3f) << p;
  }
}

TEST_F(CompositeClipperTest, BandLimitPassesBelowFadesBetweenAndRemovesAbove) {
  const int n = 4096;
  set_block(12, 44100.0f);
  const int length = 4 * n;  // oversampled bins are 44100 * 4 / 16384 Hz apart
  struct Tone {
    int bin;
    double gain;
  };
  // 17.5 kHz is position 3248 (bin 1624), 18.7 kHz position 3472 (bin 1736).
  const Tone tones[] = {{929, 1.0}, {1600, 1.0}, {1680, 1.0 - 112.0 / 225.0}, {1740, 0.0}, {1900, 0.0}};
  for (int k = 0; k < length; ++k) {
    double v = 0.0;
    for (const Tone& t : tones) v += std::cos(kTwoPi * t.bin * k / length);
    stage_->oversampled[0][k] = static_cast<float>(v);
    stage_->oversampled[1][k] = static_cast<float>(-v);
  }
  for (int ch = 0; ch < 2; ++ch) stage_->bandlimit_channel(3, ch, stage_->oversampled[ch]);
  for (const Tone& t : tones) {
    SCOPED_TRACE(testing::Message() << "bin " << t.bin);
    EXPECT_NEAR(bin_amplitude(stage_->oversampled[0], length, t.bin), t.gain, 1e-3);
    EXPECT_NEAR(bin_amplitude(stage_->oversampled[1], length, t.bin), t.gain, 1e-3);
  }
}

TEST_F(CompositeClipperTest, BandLimitOfTheHalvesActsOnEachHalfAlone) {
  const int n = 256;
  set_block(8, 48000.0f);
  // Bins of a 512-point half at 192 kHz: 375 Hz apart; 10.5 kHz passes, 19.5 kHz goes.
  for (int k = 0; k < 4 * n; ++k) {
    const int j = k % (2 * n);
    const double pass = std::cos(kTwoPi * 28 * j / (2.0 * n));
    const double stop = std::cos(kTwoPi * 52 * j / (2.0 * n));
    stage_->oversampled[0][k] = static_cast<float>(k < 2 * n ? pass + stop : 2.0 * pass + stop);
    stage_->oversampled[1][k] = static_cast<float>(stop);
  }
  for (const int half : {1, 2}) {
    for (int ch = 0; ch < 2; ++ch) stage_->bandlimit_channel(half, ch, stage_->oversampled[ch]);
  }
  for (int k = 0; k < 4 * n; ++k) {
    const int j = k % (2 * n);
    const double pass = std::cos(kTwoPi * 28 * j / (2.0 * n));
    ASSERT_NEAR(stage_->oversampled[0][k], k < 2 * n ? pass : 2.0 * pass, 1e-4) << k;
    ASSERT_NEAR(stage_->oversampled[1][k], 0.0, 1e-4) << k;
  }
}

// The band-split passes weigh each channel's bass below 200 Hz against its
// mids from 350 Hz to 3.8 kHz. At block rates below twice 3.8 kHz the mids'
// top lies past the block's Nyquist bin (below twice 200 Hz the bass's
// does): the weight follows the block's bins, 1 for a bass-heavy block or one
// without mids (below 700 Hz) and 0 for a mids-heavy one, whatever lies past
// them (nothing, no number, or huge values).
TEST_F(CompositeClipperTest, BandSplitBassWeightFollowsOnlyTheBinsOfTheBlock) {
  constexpr float kNotANumber = std::numeric_limits<float>::quiet_NaN();
  for (const int order : {11, 12}) {
    const int n = 1 << order;
    for (const float rate : {200.0f, 300.0f, 1000.0f, 4000.0f, 7500.0f, 44100.0f}) {
      for (const bool bass_heavy : {true, false}) {
        std::vector<float> spectrum = test::bass_or_mids_spectrum(n, rate, bass_heavy);
        const float expected = bass_heavy || rate < 700.0f ? 1.0f : 0.0f;
        for (const float guard : {0.0f, kNotANumber, 1e30f}) {
          SCOPED_TRACE(testing::Message() << "order " << order << ", " << rate << " Hz, "
                                          << (bass_heavy ? "bass" : "mids") << " heavy, " << guard
                                          << " past the block");
          std::fill(spectrum.begin() + n + 2, spectrum.end(), guard);
          EXPECT_EQ(CompositeClipper::band_split_bass_weight(spectrum.data(), n, rate), expected);
        }
      }
    }
  }
}

// The band-split passes' bass weight rises with the block's bass below 200 Hz
// against its mids from 350 Hz to 3.8 kHz, the mids counted with 1 more (a
// block without mids weighs its bass against that 1): with r = 2.5 times
// their ratio, nothing up to r^3 = 1/2 (a ratio of about 0.317), then
// 2 r^3 - 1 up to the whole weight at a ratio of 0.4 and beyond. The spectrum
// carries loud treble at 10 kHz and a loud bin between the bands, which
// neither sum counts.
TEST_F(CompositeClipperTest, BandSplitBassWeightFollowsTheCubeOfTheBassToMidsRatio) {
  struct Row {
    float ratio;
    bool mids;  // without them the mids count 1
    float weight;
  };
  const Row rows[] = {
      {0.2f, true, 0.0f},      {0.30f, true, 0.0f},    {0.32f, true, 0.024f}, {0.36f, true, 0.458f},
      {0.38f, true, 0.71475f}, {0.40f, true, 1.0f},    {0.5f, true, 1.0f},    {2.0f, true, 1.0f},
      {0.30f, false, 0.0f},    {0.36f, false, 0.458f}, {0.40f, false, 1.0f},
  };
  struct Geometry {
    int n;
    float rate;
  };
  for (const Geometry g : {Geometry{2048, 44100.0f}, Geometry{8192, 192000.0f}, Geometry{16384, 176400.0f}}) {
    const auto bin = [&](float hz) { return static_cast<int>(hz * static_cast<float>(g.n) / g.rate); };
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << g.n << " points at " << g.rate << " Hz, bass to mids " << row.ratio
                                      << (row.mids ? "" : ", no mids"));
      std::vector<float> spectrum(g.n + 2, 0.0f);
      // Mids: 500 at 1 kHz (as 300 + 400i) and 499 at 3 kHz: with the 1, 1000.
      const float mids = row.mids ? 1000.0f : 1.0f;
      if (row.mids) {
        spectrum[2 * bin(1000.0f)] = 300.0f;
        spectrum[2 * bin(1000.0f) + 1] = 400.0f;
        spectrum[2 * bin(3000.0f)] = 499.0f;
      }
      // Bass: the ratio's share of that, at 100 Hz.
      spectrum[2 * bin(100.0f) + 1] = row.ratio * mids;
      spectrum[2 * bin(275.0f)] = 30000.0f;
      spectrum[2 * bin(10000.0f)] = 100000.0f;
      // The sums of these magnitudes are exact but for the ratio's rounding.
      EXPECT_NEAR(CompositeClipper::band_split_bass_weight(spectrum.data(), g.n, g.rate), row.weight, 1e-5f);
    }
  }
}

// At block rates below 9,350 Hz the fall from 17.5 to 18.7 kHz lies past the
// raised spectrum's last bin (wholly at the lower rates here, in part at
// 9,000 Hz): the band limit and the return to the block rate keep within each
// channel's spectrum, leaving every step spectrum float past it as it was, and
// a tone (below 17.5 kHz, as everything is at these rates) passes both.
TEST_F(CompositeClipperTest, BandLimitAndReturnAtLowBlockRatesKeepWithinTheirSpectra) {
  const int n = 4096;
  const int length = 4 * n;
  constexpr float kGuard = 1234.5f;
  float* step = stage_->step_spectrum(0, 0);
  const int slots = 4;
  // Every float of the step spectra but the first `used` ones of slot `slot` still holds the guard.
  const auto untouched_but = [&](int slot, int used) {
    for (int s = 0; s < slots; ++s) {
      for (int p = s == slot ? used : 0; p < CompositeClipper::kStepSpectrumFloats; ++p) {
        if (step[s * CompositeClipper::kStepSpectrumFloats + p] != kGuard) return false;
      }
    }
    return true;
  };
  const auto guard_all = [&] { std::fill_n(step, slots * CompositeClipper::kStepSpectrumFloats, kGuard); };
  for (const float rate : {2000.0f, 4000.0f, 7500.0f, 9000.0f}) {
    SCOPED_TRACE(testing::Message() << rate << " Hz");
    set_block(12, rate);
    std::vector<float> tone(length);
    for (int k = 0; k < length; ++k) tone[k] = static_cast<float>(0.25 * std::cos(kTwoPi * 100 * k / length));
    for (int ch = 0; ch < 2; ++ch) {
      std::copy(tone.begin(), tone.end(), stage_->oversampled[ch]);
      guard_all();
      stage_->bandlimit_channel(3, ch, stage_->oversampled[ch]);
      EXPECT_TRUE(untouched_but(ch, length + 2)) << "band limit, channel " << ch;
      for (int k = 0; k < length; ++k) ASSERT_NEAR(stage_->oversampled[ch][k], tone[k], 1e-5) << ch << ", " << k;
    }
    AlignedArray<float> left = make_aligned_array<float>(n + 2);
    AlignedArray<float> right = make_aligned_array<float>(n + 2);
    float* pair[2] = {left.get(), right.get()};
    guard_all();
    stage_->return_to_block_rate(3, stage_->oversampled, pair, false);
    // The left spectrum is made in slot 0, the right one in slot 1; past
    // either nothing changed.
    for (int s = 0; s < slots; ++s) {
      for (int p = s < 2 ? length + 2 : 0; p < CompositeClipper::kStepSpectrumFloats; ++p) {
        ASSERT_EQ(step[s * CompositeClipper::kStepSpectrumFloats + p], kGuard) << "slot " << s << ", float " << p;
      }
    }
    for (int k = 0; k < n; ++k) {
      const double expected = std::cos(kTwoPi * 100 * k / n);
      ASSERT_NEAR(left[k], expected, 1e-4) << k;
      ASSERT_NEAR(right[k], expected, 1e-4) << k;
    }
  }
}

class CompositeClipperSlewTest : public CompositeClipperTest {
 protected:
  CompositeClipperSlewTest() {
    stage_->settings = &settings_;
    set_block(2, 48000.0f);  // N = 4: 64 samples at sixteen times the rate
  }
  void expect_uniform_table(float down, float up) {
    for (int j = 0; j < CompositeClipper::kStepTableEntries; ++j) {
      ASSERT_FLOAT_EQ(stage_->minmax_pairs[2 * j], down) << j;
      ASSERT_FLOAT_EQ(stage_->minmax_pairs[2 * j + 1], up) << j;
    }
  }
  ClipSettings settings_;
};

TEST_F(CompositeClipperSlewTest, StepTableReachesItsBoundsAndIsRebuiltOnlyWhenAKeyChanges) {
  const float edge = std::ldexp(1.0f, -17);
  settings_.step_scale = 1e9f;  // no step is too large
  stage_->prepare_step_table(4, false, 3, false);
  expect_uniform_table(-(1.0f - edge), 1.0f - edge);

  stage_->minmax_pairs[10] = 123.0f;  // marks the table: same keys must keep it
  stage_->prepare_step_table(4, false, 3, false);
  EXPECT_EQ(stage_->minmax_pairs[10], 123.0f);

  settings_.step_scale = 0.0f;  // every step is too large
  stage_->prepare_step_table(4, false, 3, false);
  expect_uniform_table(-edge, edge);

  // The boost raises the offset, which is a key.
  stage_->minmax_pairs[10] = 123.0f;
  stage_->prepare_step_table(4, true, 3, false);
  EXPECT_NE(stage_->minmax_pairs[10], 123.0f);
}

TEST_F(CompositeClipperSlewTest, DefaultTableAllowsLargerStepsNearZeroThanNearTheLimit) {
  stage_->prepare_step_table(4, false, 3, false);
  const float* up = stage_->minmax_pairs + 1;
  EXPECT_GT(up[2 * 512], up[2 * 1000]);
  EXPECT_GT(up[2 * 512], 0.0f);
  EXPECT_LT(stage_->minmax_pairs[2 * 512], 0.0f);
}

// A jump of the multiplex from 0 to 1000 against a table of tiny steps (limit
// 4096 per sample, so 2^-17 of it is 1/32).
TEST_F(CompositeClipperSlewTest, JumpsAreSlowedAccordingToTheSmoothingMode) {
  settings_.step_scale = 0.0f;
  stage_->prepare_step_table(4, false, 3, false);
  const std::vector<float> limits(4, 1.0f);
  const float step = 1.0f / 32.0f;
  struct Case {
    std::uint8_t skip;
    std::uint8_t faster;
    bool apply;
    float ratio;
  };
  const Case cases[] = {{1, 0, true, 2.0f}, {0, 0, false, 1.0f}, {0, 1, true, 1.0f}, {0, 0, true, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "skip " << int(c.skip) << " faster " << int(c.faster) << " apply " << c.apply);
    settings_.LdVarnSm = c.skip;
    settings_.LdVarnSF = c.faster;
    std::vector<float> m(64, 1000.0f);
    m[0] = 0.0f;
    std::vector<float> ratios(64, c.ratio);
    stage_->limit_peaks_step_36(3, m.data(), limits.data(), 4, false, 3, 1, ratios.data(), c.apply, false);
    if (c.skip) {
      // Each step is the wanted one divided by the ratio.
      for (int i = 0; i < 12; ++i) {
        EXPECT_NEAR(m[i], i == 0 ? 0.0f : 1000.0f * (1.0f - std::ldexp(1.0f, -i)), 1e-2f) << i;
      }
    } else if (!c.apply) {
      // The final walk alone: the allowed step times the ratio.
      for (int i = 0; i < 64; ++i) EXPECT_NEAR(m[i], step * static_cast<float>(i), 1e-4f) << i;
    } else if (c.faster) {
      // Sample 0 wants no step, which pulls the running factor down to 1; from
      // there it grows by 2.5 % a sample.
      float g = 1.0f;
      float o = 0.0f;
      for (int i = 1; i < 64; ++i) {
        g *= 1.025f;
        o += step * g;
        EXPECT_NEAR(m[i], o, 1e-3f) << i;
      }
    } else {
      // Smoothed factors are kept as ratios; the final walk then moves by at
      // most the allowed step times each ratio, towards the jump.
      for (int i = 1; i < 64; ++i) {
        EXPECT_GE(ratios[i], 1.0f);
        EXPECT_LE(std::fabs(m[i] - m[i - 1]), step * ratios[i] * 1.0001f) << i;
      }
      EXPECT_GT(m[63], m[1]);
      EXPECT_LT(m[63], 1000.0f);
    }
  }
}

// Large ratios let the walk leave the per-sample limit within a sample's
// sixteen values; the table lookup must stay on the table and the result
// between the walk's start and the multiplex.
TEST_F(CompositeClipperSlewTest, WalkFarOutsideTheLimitStaysBetweenItsEnds) {
  settings_.step_scale = 1e9f;
  settings_.LdVarnSm = 0;
  settings_.LdVarnSF = 0;
  stage_->prepare_step_table(4, false, 3, false);
  const std::vector<float> limits(4, 1e-4f);  // 0.41 per sample after scaling
  std::vector<float> m(64);
  for (int i = 0; i < 64; ++i) m[i] = (i % 3 == 0 ? -1.0f : 1.0f) * 50.0f * static_cast<float>(1 + i % 5);
  std::vector<float> ratios(64, 400.0f);
  const float bound = 250.0f;
  stage_->limit_peaks_step_36(3, m.data(), limits.data(), 4, false, 3, 1, ratios.data(), false, false);
  for (int i = 0; i < 64; ++i) {
    EXPECT_TRUE(std::isfinite(m[i])) << i;
    EXPECT_LE(std::fabs(m[i]), bound) << i;
  }
}

TEST_F(CompositeClipperSlewTest, SecondHalfStartsFromTheEndOfItsShareAndKeepsTheFirstHalf) {
  settings_.step_scale = 0.0f;
  settings_.LdVarnSm = 0;
  settings_.LdVarnSF = 0;
  stage_->prepare_step_table(4, false, 3, false);
  const std::vector<float> limits(4, 1.0f);
  std::vector<float> m(64, 5.0f);
  for (int i = 32; i < 64; ++i) m[i] = 100.0f;
  std::vector<float> ratios(64, 1.0f);
  stage_->limit_peaks_step_36(2, m.data(), limits.data(), 4, false, 3, 1, ratios.data(), false, false);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(m[i], 5.0f);
  for (int i = 32; i < 64; ++i) EXPECT_FLOAT_EQ(m[i], 100.0f) << i;
}

// A rate at which the 38 kHz carrier falls on an exact bin of every share
// (N = 256: bins of 380 Hz in the halves at four times the rate).
class CompositeClipperStepTest : public CompositeClipperTest {
 protected:
  static constexpr int kN = 256;
  static constexpr float kRate = 48640.0f;
  CompositeClipperStepTest() : encoder_(make_aligned_object<MpxEncoder>(fft_work_)) {
    set_block(8, kRate);
    stage_->mpx_encoder = encoder_.get();
    for (int k = 0; k < 4 * kN; ++k) {
      const auto carrier = static_cast<float>(std::sin(kTwoPi * 38000.0 * k / (4.0 * kRate)));
      encoder_->stereo_carrier[k] = carrier;
      encoder_->stereo_carrier_faded[k] = carrier;
      encoder_->subcarrier_sum_windowed[k] = 0.0f;
      encoder_->subcarrier_sum_faded[k] = 0.0f;
    }
  }
  // Runs step 34 on left/right as the whole block (mode 0) or as two halves.
  void run(int mode, float* left, float* right, const float* limits) {
    float* pair[2] = {left, right};
    if (mode == 0) {
      stage_->half_step_34(3, false, pair, limits, 2.0f, 1, 0.0f);
    } else {
      stage_->half_step_34(1, false, pair, limits, 2.0f, 1, 0.0f);
      stage_->half_step_34(2, false, pair, limits, 2.0f, 1, 0.0f);
    }
  }
  AlignedObject<MpxEncoder> encoder_;
};

TEST_F(CompositeClipperStepTest, MultiplexWithinItsLimitsComesBackAsTheStereoPair) {
  const std::vector<float> limits(kN, 1e6f);
  for (int mode = 0; mode < 2; ++mode) {
    SCOPED_TRACE(mode == 0 ? "whole block" : "halves");
    AlignedArray<float> left = make_aligned_array<float>(kN + 2);
    AlignedArray<float> right = make_aligned_array<float>(kN + 2);
    std::vector<float> l0(kN);
    std::vector<float> r0(kN);
    for (int k = 0; k < kN; ++k) {
      l0[k] = left[k] = static_cast<float>(std::sin(kTwoPi * 1520.0 * k / kRate));
      r0[k] = right[k] = static_cast<float>(0.5 * std::cos(kTwoPi * 3040.0 * k / kRate));
    }
    run(mode, left.get(), right.get(), limits.data());
    for (int k = 0; k < kN; ++k) {
      ASSERT_NEAR(left[k], l0[k], 1e-3f) << k;
      ASSERT_NEAR(right[k], r0[k], 1e-3f) << k;
    }
  }
}

TEST_F(CompositeClipperStepTest, MultiplexPeaksAboveTheLimitAreCut) {
  // L = R = a unit sine: the multiplex is twice the sine; the limit is half its peak.
  const std::vector<float> limits(kN, 0.125f);
  AlignedArray<float> left = make_aligned_array<float>(kN + 2);
  AlignedArray<float> right = make_aligned_array<float>(kN + 2);
  for (int k = 0; k < kN; ++k) left[k] = right[k] = static_cast<float>(std::sin(kTwoPi * 1520.0 * k / kRate));
  run(0, left.get(), right.get(), limits.data());
  // Clipping products near the carrier come back as a small difference signal,
  // so the channels agree only roughly.
  for (const float* channel : {left.get(), right.get()}) {
    const double fundamental = bin_amplitude(channel, kN, 8);
    EXPECT_GT(fundamental, 0.45);
    EXPECT_LT(fundamental, 0.75);
    float peak = 0.0f;
    for (int k = 0; k < kN; ++k) peak = std::max(peak, std::fabs(channel[k]));
    EXPECT_LT(peak, 0.7f);
  }
  for (int k = 0; k < kN; ++k) EXPECT_NEAR(left[k], right[k], 0.05f) << k;
}


// Steps 33 and 36 on the whole block and as two halves joined by the merge.
class CompositeClipperCompositeStepTest : public CompositeClipperStepTest {
 protected:
  CompositeClipperCompositeStepTest() {
    stage_->settings = &settings_;
    stage_->left = &left_core_;
    stage_->right = &right_core_;
    for (ClipChannel* core : {&left_core_, &right_core_}) {
      core->set_order(8);
      core->rate = kRate;
    }
  }
  // kind 17, 20, 33 or 36; halves: prepare_split, half 1, half 2, merge (as the poster does).
  void run_step(int kind, bool halves, float* left, float* right, const float* limits, float scale) {
    float* pair[2] = {left, right};
    auto step = [&](int half) {
      if (kind == 17) {
        stage_->half_step_17(half, pair, limits, scale);
      } else if (kind == 20) {
        stage_->half_step_20(half, pair, limits, scale);
      } else if (kind == 33) {
        stage_->half_step_33(half, pair, limits, scale, 1, 0.0f);
      } else {
        stage_->half_step_36(half, false, pair, limits, scale, 1, 0.0f, 6, false, false);
      }
    };
    if (!halves) {
      step(3);
      return;
    }
    stage_->prepare_split(pair);
    step(1);
    step(2);
    stage_->merge_halves(pair, limits, 32768.0f);
  }
  ClipSettings settings_;
  ClipChannel left_core_;
  ClipChannel right_core_;
};

TEST_F(CompositeClipperCompositeStepTest, MultiplexWithinItsLimitsComesBackAsTheStereoPair) {
  // Tones periodic in half a block, so that the split halves see no seam.
  const std::vector<float> limits(kN, 1e6f);
  for (const int kind : {17, 20, 33, 36}) {
    for (const bool halves : {false, true}) {
      SCOPED_TRACE(testing::Message() << "step " << kind << (halves ? " halves" : " whole block"));
      AlignedArray<float> left = make_aligned_array<float>(kN + 2);
      AlignedArray<float> right = make_aligned_array<float>(kN + 2);
      std::vector<float> l0(kN);
      std::vector<float> r0(kN);
      for (int k = 0; k < kN; ++k) {
        l0[k] = left[k] = static_cast<float>(std::sin(kTwoPi * 2.0 * 1520.0 * k / kRate));
        r0[k] = right[k] = static_cast<float>(0.5 * std::cos(kTwoPi * 4.0 * 1520.0 * k / kRate));
      }
      run_step(kind, halves, left.get(), right.get(), limits.data(), kind == 17 || kind == 33 ? 32768.0f : 8192.0f);
      for (int k = 0; k < kN; ++k) {
        ASSERT_NEAR(left[k], l0[k], 2e-3f) << k;
        ASSERT_NEAR(right[k], r0[k], 2e-3f) << k;
      }
    }
  }
}

TEST_F(CompositeClipperCompositeStepTest, MultiplexPeaksAboveTheLimitAreCutAtEachRate) {
  // L = R = a sine of amplitude 2: the multiplex (L + R) peaks at 4 against a
  // limit of 2 at block level. Raising to four times the rate leaves a quarter
  // of the amplitude and steps 17 and 33 limit at scale / 2 = 16384 times the
  // limit table; at sixteen times (20, 36) a sixteenth, against 8192 / 2.
  for (const int kind : {17, 20, 33, 36}) {
    SCOPED_TRACE(kind);
    const float scale = kind == 17 || kind == 33 ? 32768.0f : 8192.0f;
    const std::vector<float> limits(kN, 0.5f / 16384.0f);
    AlignedArray<float> left = make_aligned_array<float>(kN + 2);
    AlignedArray<float> right = make_aligned_array<float>(kN + 2);
    for (int k = 0; k < kN; ++k) {
      left[k] = right[k] = static_cast<float>(2.0 * std::sin(kTwoPi * 8.0 * kRate / kN * k / kRate));
    }
    run_step(kind, false, left.get(), right.get(), limits.data(), scale);
    float peak = 0.0f;
    for (int k = 0; k < kN; ++k) peak = std::max(peak, std::fabs(left[k]));
    // Cut to about half; the clipping products that fall outside the audio band go.
    EXPECT_LT(peak, 1.4f);
    EXPECT_GT(bin_amplitude(left.get(), kN, 8), 0.9);
  }
}

TEST_F(CompositeClipperCompositeStepTest, SplitAndMergeKeepAPeriodicBlockAndHoldTheEnds) {
  AlignedArray<float> left = make_aligned_array<float>(kN + 2);
  AlignedArray<float> right = make_aligned_array<float>(kN + 2);
  std::vector<float> l0(kN);
  for (int k = 0; k < kN; ++k) {
    l0[k] = left[k] = static_cast<float>(1000.0 * std::sin(kTwoPi * 3.0 * k / (kN / 2)));
    right[k] = 0.0f;
  }
  float* pair[2] = {left.get(), right.get()};
  const std::vector<float> wide(kN, 1.0f);
  stage_->prepare_split(pair);
  stage_->merge_halves(pair, wide.data(), 32768.0f);
  for (int k = 0; k < kN; ++k) ASSERT_NEAR(left[k], l0[k], 0.05f) << k;
  // A limit far below the block: the rebuilt ends are held to it, the middle is not.
  const std::vector<float> narrow(kN, 100.0f / 32768.0f);
  stage_->prepare_split(pair);
  stage_->merge_halves(pair, narrow.data(), 32768.0f);
  for (int k : {0, 5, 15, kN - 1, kN - 16}) EXPECT_LE(std::fabs(left[k]), 100.0f + 1e-3f) << k;
  float middle = 0.0f;
  for (int k = kN / 4; k < kN / 2 - 32; ++k) middle = std::max(middle, std::fabs(left[k]));
  EXPECT_GT(middle, 900.0f);
}

// The meter reads the split halves' multiplex times table_d: a block at full
// level under the analysis window (floor 0.001 at the ends) must read as full
// level there too, where the halves' ends are crossfaded with the middle.
TEST_F(CompositeClipperCompositeStepTest, SplitWeightsUndoTheSplitLimitsAtTheBlockEnds) {
  std::vector<float> window(kN);
  std::vector<float> inverse(kN);
  for (int k = 0; k < kN; ++k) {
    const double hann = 0.5 - 0.5 * std::cos(kTwoPi * (k + 0.5) / kN);
    window[k] = static_cast<float>(0.999 * hann + 0.001);
    inverse[k] = 1.0f / window[k];
  }
  stage_->limit_table = window.data();
  stage_->table_c = inverse.data();
  stage_->build_split_tables();
  AlignedArray<float> left = make_aligned_array<float>(kN + 2);
  AlignedArray<float> right = make_aligned_array<float>(kN + 2);
  for (int k = 0; k < kN; ++k) {
    left[k] = 30000.0f * window[k];
    right[k] = -30000.0f * window[k];
  }
  float* pair[2] = {left.get(), right.get()};
  stage_->prepare_split(pair);
  for (int k = 0; k < kN; ++k) {
    ASSERT_NEAR(stage_->limit_table_half[k] * stage_->table_d[k], 1.0f, 1e-5f) << k;
    ASSERT_NEAR(left[k] * stage_->table_d[k], 30000.0f, 3.0f) << k;
    ASSERT_NEAR(right[k] * stage_->table_d[k], -30000.0f, 3.0f) << k;
  }
  // Away from the ends both tables are the block's own.
  for (int k = kN / 4; k < 3 * kN / 4; ++k) {
    ASSERT_EQ(stage_->limit_table_half[k], window[k]) << k;
    ASSERT_EQ(stage_->table_d[k], inverse[k]) << k;
  }
}

TEST_F(CompositeClipperCompositeStepTest, BlockEndWhoseMultiplexSumsToNothingKeepsItsSamples) {
  // L = 1, R = -1 against a subcarrier that sums to 0 over the four samples of
  // each end sample: the rebuilt end's weights sum to 0.
  for (int k = 0; k < 4 * kN; ++k) encoder_->stereo_carrier[k] = (k % 2 == 0) ? 1.0f : -1.0f;
  AlignedArray<float> left = make_aligned_array<float>(kN + 2);
  AlignedArray<float> right = make_aligned_array<float>(kN + 2);
  for (int k = 0; k < kN; ++k) {
    left[k] = 1.0f;
    right[k] = -1.0f;
  }
  float* pair[2] = {left.get(), right.get()};
  const std::vector<float> limits(kN, 0.5f / 32768.0f);  // the ends are held to 0.5
  stage_->prepare_split(pair);
  stage_->merge_halves(pair, limits.data(), 32768.0f);
  for (int k : {0, 1, 7, kN - 1, kN - 8}) {
    ASSERT_TRUE(std::isfinite(left[k])) << k;
    EXPECT_FLOAT_EQ(left[k], 0.5f) << k;
    EXPECT_FLOAT_EQ(right[k], -0.5f) << k;
  }
}

TEST_F(CompositeClipperCompositeStepTest, HighBandIsHeldToTheSegmentLevelsAndTheRestPasses) {
  stage_->main_loop_enabled = 1;
  const std::vector<float> window(kN, 1.0f);
  stage_->limit_table = window.data();
  AlignedArray<float> band_left = make_aligned_array<float>(kN + 2);
  AlignedArray<float> band_right = make_aligned_array<float>(kN + 2);
  stage_->buffer_pairs[2][0] = band_left.get();
  stage_->buffer_pairs[2][1] = band_right.get();
  for (ClipChannel* core : {&left_core_, &right_core_}) std::fill_n(core->clip_level.get(), 16, 0.1f);
  AlignedArray<float> left = make_aligned_array<float>(kN + 2);
  AlignedArray<float> right = make_aligned_array<float>(kN + 2);
  std::vector<float> low(kN);
  for (int k = 0; k < kN; ++k) {
    low[k] = static_cast<float>(std::sin(kTwoPi * 4.0 * k / kN));  // 760 Hz
    const auto high = static_cast<float>(std::sin(kTwoPi * 48.0 * k / kN));  // 9.1 kHz
    left[k] = low[k] + high;
    right[k] = low[k];
  }
  float* pair[2] = {left.get(), right.get()};
  stage_->limit_high_band(pair);
  // Clamped samples: the high band at most 0.1; unclamped ones keep it whole.
  auto clamped = [](int k) { return k < 12 || (k >= 37 && k < 25 * (kN / 25 - 4) + 37 + 25); };
  float kept = 0.0f;
  for (int k = 0; k < kN; ++k) {
    const float high_part = left[k] - low[k];
    if (clamped(k)) {
      ASSERT_LE(std::fabs(high_part), 0.1f + 1e-3f) << k;
    } else {
      kept = std::max(kept, std::fabs(high_part));
    }
    ASSERT_NEAR(right[k], low[k], 1e-4f) << k;
  }
  EXPECT_GT(kept, 0.5f);
}

}  // namespace
}  // namespace orvalis
