#include "dsp/spectral_overshoot_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>
#include <numbers>

#include "core/aligned_memory.h"
#include "core/block_stage.h"
#include "core/fft_plan_table.h"
#include "core/scratch_pool.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {
constexpr int kStride = kPlanarStride;

using Planar = std::vector<std::vector<double>>;  // [channel][sample]

// Two planar channels, kPlanarStride apart, 64-byte aligned as the pool's are.
class PlanarBlock {
 public:
  PlanarBlock() : data_(make_aligned_array<float>(2 * static_cast<std::size_t>(kStride))) {}
  float* data() { return data_.get(); }
  const float* data() const { return data_.get(); }
  float* channel(int c) { return data_.get() + c * kStride; }
  const float* channel(int c) const { return data_.get() + c * kStride; }
  float& at(int c, int i) { return data_[c * kStride + i]; }
  float at(int c, int i) const { return data_[c * kStride + i]; }

 private:
  AlignedArray<float> data_;
};

struct Tone {
  double cycles_per_sample;
  double amplitude;
  double phase;
};

void fill_tones(PlanarBlock& block, int c, int length, const std::vector<Tone>& tones) {
  for (int i = 0; i < length; ++i) {
    double v = 0.0;
    for (const Tone& t : tones) v += t.amplitude * std::sin(2.0 * std::numbers::pi * t.cycles_per_sample * i + t.phase);
    block.at(c, i) = static_cast<float>(v);
  }
}

void fill_noise(PlanarBlock& block, int length, std::uint32_t seed, float amplitude) {
  test::TestNoise noise(seed);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < length; ++i) block.at(c, i) = amplitude * noise.next();
  }
}

void copy_block(PlanarBlock& to, const PlanarBlock& from) {
  std::memcpy(to.data(), from.data(), 2 * static_cast<std::size_t>(kStride) * sizeof(float));
}

// Channel-pair magnitudes |L_k| + |R_k| of two CCS spectra kPlanarStride apart.
double pair_magnitude(const float* spectra, int k) {
  const std::complex<double> left(spectra[2 * k], spectra[2 * k + 1]);
  const std::complex<double> right(spectra[kStride + 2 * k], spectra[kStride + 2 * k + 1]);
  return std::abs(left) + std::abs(right);
}

// ---------------------------------------------------------------------------
// A slow, obviously correct model of the whole limiter in double precision:
// direct DFTs of each windowed frame, the Nyquist bin removed, the gain law with
// an exact division, the inverse DFT, the overlap-add and the two crossfades.

struct FramePlan {
  int first = 0;        // first frame start
  int frame_count = 0;  // frames at first, first + h, ...
};

class DirectModel {
 public:
  explicit DirectModel(int frame_order) : n_(1 << frame_order), h_(n_ / 2), cosines_(n_), sines_(n_), window_(n_) {
    for (int j = 0; j < n_; ++j) {
      cosines_[j] = std::cos(2.0 * std::numbers::pi * j / n_);
      sines_[j] = std::sin(2.0 * std::numbers::pi * j / n_);
      window_[j] = std::sin(std::numbers::pi * j / n_);
    }
  }

  Planar run(const PlanarBlock& signal, const PlanarBlock& reference, int block_order, bool limiting,
             FramePlan plan, int overlap_in, int overlap_out) const {
    const int length = 1 << block_order;
    Planar result(2, std::vector<double>(length));
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < length; ++i) result[c][i] = signal.at(c, i);  // left-out samples
    }

    for (int f = 0; f < plan.frame_count; ++f) {
      const int start = plan.first + f * h_;
      std::vector<std::vector<double>> p(2, std::vector<double>(n_)), o(2, std::vector<double>(n_));
      for (int c = 0; c < 2; ++c) {
        for (int j = 0; j < n_; ++j) {
          const bool plain = (j < h_ && f == 0) || (j >= h_ && f == plan.frame_count - 1);
          const double w = plain ? 1.0 : window_[j];
          p[c][j] = signal.at(c, start + j) * w;
          o[c][j] = reference.at(c, start + j) * w;
        }
      }
      std::vector<std::vector<std::complex<double>>> ps = {dft(p[0]), dft(p[1])};
      const std::vector<std::vector<std::complex<double>>> os = {dft(o[0]), dft(o[1])};
      if (limiting) {
        for (int k = 0; k < h_; ++k) {
          const double ref_sum = std::abs(os[0][k]) + 1e-9 + std::abs(os[1][k]);
          const double proc_sum = std::abs(ps[0][k]) + 1e-9 + std::abs(ps[1][k]);
          double g = 1.0;
          if (proc_sum > ref_sum) g = std::min(1.0, std::max(1.0 - 0.05 * k, ref_sum / proc_sum));
          ps[0][k] *= g;
          ps[1][k] *= g;
        }
      }
      for (int c = 0; c < 2; ++c) {
        const std::vector<double> out = inverse_without_nyquist(ps[c]);
        for (int j = 0; j < n_; ++j) {
          double& r = result[c][start + j];
          if (j < h_) {
            r = (f == 0) ? out[j] : r + out[j] * window_[j];
          } else {
            r = (f == plan.frame_count - 1) ? out[j] : out[j] * window_[j];
          }
        }
      }
    }

    const int m_in = fade_length(overlap_in, length);
    const int m_out = fade_length(overlap_out, length);
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < m_in; ++i) {
        const double a = static_cast<double>(i) / m_in;
        result[c][i] = signal.at(c, i) * (1.0 - a) + result[c][i] * a;
      }
      for (int i = 0; i < m_out; ++i) {
        const int p = length - 1 - i;
        const double a = static_cast<double>(i) / m_out;
        result[c][p] = signal.at(c, p) * (1.0 - a) + result[c][p] * a;
      }
    }
    return result;
  }

  static int fade_length(int overlap, int length) { return std::min(std::clamp(overlap / 10, 1, 128), length); }

 private:
  // Bins 0 .. h.
  std::vector<std::complex<double>> dft(const std::vector<double>& x) const {
    std::vector<std::complex<double>> bins(h_ + 1);
    for (int k = 0; k <= h_; ++k) {
      double re = 0.0, im = 0.0;
      for (int j = 0; j < n_; ++j) {
        const int phase = static_cast<int>((static_cast<long long>(j) * k) % n_);
        re += x[j] * cosines_[phase];
        im -= x[j] * sines_[phase];
      }
      bins[k] = {re, im};
    }
    return bins;
  }

  // Real inverse of bins 0 .. h - 1, scaled by 1/n; bin h counts as zero.
  std::vector<double> inverse_without_nyquist(const std::vector<std::complex<double>>& bins) const {
    std::vector<double> x(n_);
    for (int j = 0; j < n_; ++j) {
      double v = bins[0].real();
      for (int k = 1; k < h_; ++k) {
        const int phase = static_cast<int>((static_cast<long long>(j) * k) % n_);
        v += 2.0 * (bins[k].real() * cosines_[phase] - bins[k].imag() * sines_[phase]);
      }
      x[j] = v / n_;
    }
    return x;
  }

  int n_;
  int h_;
  std::vector<double> cosines_, sines_, window_;
};

double max_difference(const PlanarBlock& actual, const Planar& expected, int length) {
  double worst = 0.0;
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < length; ++i) worst = std::max(worst, std::abs(actual.at(c, i) - expected[c][i]));
  }
  return worst;
}

// ---------------------------------------------------------------------------

class SpectralOvershootLimiterTest : public test::WithFftPlans {
 protected:
  SpectralOvershootLimiterTest()
      : work_area_(make_aligned_array<float>(kWorkAreaFloats)),
        fft_work_(fft_work_alloc(FftPlanTable::largest_work_size())),
        limiter_(make_aligned_object<SpectralOvershootLimiter>(work_area_.get(), fft_work_,
                                                               SpectralOvershootLimiter::kFrameOrder)) {
    limiter_->limiting_on = 1;
  }
  ~SpectralOvershootLimiterTest() override { fft_work_free(fft_work_); }

  SpectralOvershootLimiter& limiter() { return *limiter_; }

  // As the owners call it: one zero int for lead and tail, flags 1 and 1.
  void run(int block_order, int overlap_in, int overlap_out) {
    int zero = 0;
    limiter_->process(&pool_, nullptr, signal_.data(), reference_.data(), block_order, result_.data(), &zero, &zero,
                      1, 1, overlap_in, overlap_out);
    EXPECT_EQ(zero, 0) << "lead and tail of 0 must stay 0";
  }

  // Frames tile the whole block when lead and tail are 0.
  FramePlan whole_block(int block_order) const {
    return {0, (1 << (block_order - limiter_->order + 1)) - 1};
  }

  test::ScopedTempFolder log_folder_;
  ScratchPool pool_;
  AlignedArray<float> work_area_;
  void* fft_work_;
  AlignedObject<SpectralOvershootLimiter> limiter_;
  PlanarBlock signal_, reference_, result_;
};

// ---------------------------------------------------------------------------
// The whole block against the direct model: frame positions, windows on the
// way in and out, the Nyquist removal, the gain law, the overlap-add and both
// crossfades. Signal and reference are independent noise, the reference
// quieter, so that about half the bins are limited and half pass; small frame
// orders run the scalar remainders of every loop.

struct ModelCase {
  const char* name;
  int frame_order;
  int block_order;
  bool limiting;
  int overlap_in;
  int overlap_out;
};

class LimiterModelTest : public SpectralOvershootLimiterTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(LimiterModelTest, MatchesDirectModel) {
  const ModelCase& tc = GetParam();
  if (tc.frame_order != SpectralOvershootLimiter::kFrameOrder) limiter().set_order(tc.frame_order);
  limiter().limiting_on = tc.limiting ? 1 : 0;
  const int length = 1 << tc.block_order;
  fill_noise(signal_, length, 11, 1.0f);
  fill_noise(reference_, length, 12, 0.7f);
  const int held_before = pool_.in_use_count();

  run(tc.block_order, tc.overlap_in, tc.overlap_out);

  const Planar expected = DirectModel(tc.frame_order)
                              .run(signal_, reference_, tc.block_order, tc.limiting, whole_block(tc.block_order),
                                   tc.overlap_in, tc.overlap_out);
  // Single-precision transforms of frames of unit noise: errors of a few 1e-7
  // per sample, growing slowly with the frame size.
  EXPECT_LT(max_difference(result_, expected, length), 2e-5);
  EXPECT_EQ(pool_.in_use_count(), held_before) << "both frame buffers go back to the pool";
  EXPECT_FALSE(test::assertion_log_exists());
  EXPECT_FALSE(stage_tables_stale) << "the first call after a construction rebuilds the windows";
}

INSTANTIATE_TEST_SUITE_P(
    Geometries, LimiterModelTest,
    ::testing::Values(ModelCase{"order8_block11_limiting_off", 8, 11, false, 0, 0},
                      ModelCase{"order8_block11", 8, 11, true, 1024, 1024},
                      ModelCase{"order8_block12", 8, 12, true, 2048, 1000},
                      ModelCase{"order8_single_frame", 8, 8, true, 80, 80},
                      ModelCase{"order8_block9_short_fades", 8, 9, true, 15, 3},
                      ModelCase{"order5_block7", 5, 7, true, 300, 300},
                      ModelCase{"order3_block5", 3, 5, true, 40, 20},
                      ModelCase{"order2_block4_fades_longer_than_block", 2, 4, true, 1280, 1280},
                      ModelCase{"order1_block3", 1, 3, true, 0, 0},
                      ModelCase{"order11_block12", 11, 12, true, 1280, 1280}),
    [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A processed block equal to its reference: every gain is exactly 1, so the
// result equals the one with limiting off bit for bit, and apart from each
// frame's Nyquist component it is the block itself.

TEST_F(SpectralOvershootLimiterTest, BlockEqualToReferencePassesUnchanged) {
  for (const int block_order : {8, 11, 12}) {
    SCOPED_TRACE("block order " + std::to_string(block_order));
    const int length = 1 << block_order;
    // Tones up to 0.2 cycles per sample, faded in and out over the first and
    // last frame half, so no frame holds more than the sine window's far
    // sidelobe leakage at Nyquist.
    fill_tones(signal_, 0, length, {{0.011, 0.5, 0.1}, {0.093, 0.3, 1.0}, {0.2, 0.15, 2.0}});
    fill_tones(signal_, 1, length, {{0.017, 0.4, 0.7}, {0.13, 0.4, 0.3}});
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < 128; ++i) {
        const float fade = static_cast<float>(std::pow(std::sin(0.5 * std::numbers::pi * i / 128.0), 2));
        signal_.at(c, i) *= fade;
        signal_.at(c, length - 1 - i) *= fade;
      }
    }
    copy_block(reference_, signal_);

    limiter().limiting_on = 1;
    run(block_order, 1024, 1024);
    PlanarBlock limited;
    copy_block(limited, result_);
    limiter().limiting_on = 0;
    run(block_order, 1024, 1024);

    double worst = 0.0;
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < length; ++i) {
        ASSERT_EQ(limited.at(c, i), result_.at(c, i)) << "channel " << c << " sample " << i;
        worst = std::max(worst, static_cast<double>(std::abs(limited.at(c, i) - signal_.at(c, i))));
      }
    }
    // The leakage of a tone 0.3 cycles per sample below Nyquist through a
    // 256-point sine window is below 1e-4 of its amplitude; float rounding is
    // far smaller.
    EXPECT_LT(worst, 1e-4);
  }
}

// ---------------------------------------------------------------------------
// The Nyquist bin of every frame is removed, and nothing else: a frame of a
// Nyquist-rate square plus an in-between tone comes back as the tone alone.

TEST_F(SpectralOvershootLimiterTest, FrameLosesItsNyquistComponentOnly) {
  const int n = limiter().size;
  PlanarBlock frame, reference, output;
  for (int j = 0; j < n; ++j) {
    const double nyquist = (j % 2 == 0) ? 0.75 : -0.75;
    frame.at(0, j) = static_cast<float>(nyquist + 0.5 * std::cos(2.0 * std::numbers::pi * 3.0 * j / n));
    frame.at(1, j) = static_cast<float>(-nyquist + 0.25 * std::sin(2.0 * std::numbers::pi * 100.0 * j / n));
  }
  copy_block(reference, frame);
  limiter().process_frame(&pool_, nullptr, frame.data(), output.data(), reference.data());
  for (int j = 0; j < n; ++j) {
    EXPECT_NEAR(output.at(0, j), 0.5 * std::cos(2.0 * std::numbers::pi * 3.0 * j / n), 1e-6) << j;
    EXPECT_NEAR(output.at(1, j), 0.25 * std::sin(2.0 * std::numbers::pi * 100.0 * j / n), 1e-6) << j;
  }
  // The driver passes the frame as its own output.
  PlanarBlock in_place;
  copy_block(in_place, frame);
  limiter().process_frame(&pool_, nullptr, in_place.data(), in_place.data(), reference.data());
  for (int c = 0; c < 2; ++c) {
    for (int j = 0; j < n; ++j) EXPECT_EQ(in_place.at(c, j), output.at(c, j)) << c << " " << j;
  }
}

// ---------------------------------------------------------------------------
// The gain law on one frame's spectra, bin by bin, against an exact division.

double expected_gain(const float* reference, const float* processed, int k) {
  const double ref_sum = std::abs(std::complex<double>(reference[2 * k], reference[2 * k + 1])) + 1e-9 +
                         std::abs(std::complex<double>(reference[kStride + 2 * k], reference[kStride + 2 * k + 1]));
  const double proc_sum = std::abs(std::complex<double>(processed[2 * k], processed[2 * k + 1])) + 1e-9 +
                          std::abs(std::complex<double>(processed[kStride + 2 * k], processed[kStride + 2 * k + 1]));
  if (proc_sum <= ref_sum) return 1.0;
  return std::min(1.0, std::max(1.0 - 0.05 * k, ref_sum / proc_sum));
}

struct GainCase {
  const char* name;
  int frame_order;
  enum Kind {
    random_pairs,
    twice_the_reference,
    silent_reference,
    at_or_below_reference,
    equal_to_reference,
    slightly_louder,  // ratios above the floors of the lowest bins
  } kind;
};

class LimiterGainTest : public SpectralOvershootLimiterTest, public ::testing::WithParamInterface<GainCase> {};

TEST_P(LimiterGainTest, EveryBinFollowsTheGainLaw) {
  const GainCase& tc = GetParam();
  if (tc.frame_order != SpectralOvershootLimiter::kFrameOrder) limiter().set_order(tc.frame_order);
  const int n = 1 << tc.frame_order;
  const int h = n / 2;
  PlanarBlock reference, processed;
  test::TestNoise noise(5);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < n + 2; ++i) {
      const float o = noise.next();
      const float p = noise.next();
      reference.at(c, i) = o;
      switch (tc.kind) {
        case GainCase::random_pairs: processed.at(c, i) = p; break;
        case GainCase::twice_the_reference: processed.at(c, i) = 2.0f * o; break;
        case GainCase::silent_reference:
          reference.at(c, i) = 0.0f;
          processed.at(c, i) = p;
          break;
        case GainCase::at_or_below_reference: processed.at(c, i) = o * (0.5f + 0.5f * std::abs(p)); break;
        case GainCase::equal_to_reference: processed.at(c, i) = o; break;
        case GainCase::slightly_louder: processed.at(c, i) = o * (1.01f + 0.02f * std::abs(p)); break;
      }
    }
  }
  PlanarBlock original;
  copy_block(original, processed);

  limiter().limit_bins_to_reference(reference.data(), processed.data());

  int limited_bins = 0;
  for (int k = 0; k < h; ++k) {
    SCOPED_TRACE("bin " + std::to_string(k));
    const double want = expected_gain(reference.data(), original.data(), k);
    const float* bins[4] = {&processed.at(0, 2 * k), &processed.at(0, 2 * k + 1), &processed.at(1, 2 * k),
                            &processed.at(1, 2 * k + 1)};
    const float* before[4] = {&original.at(0, 2 * k), &original.at(0, 2 * k + 1), &original.at(1, 2 * k),
                              &original.at(1, 2 * k + 1)};
    if (want == 1.0) {
      // Untouched, not merely close: an approximate ratio must not nibble at it.
      for (int f = 0; f < 4; ++f) EXPECT_EQ(*bins[f], *before[f]);
      continue;
    }
    ++limited_bins;
    // Both channels, real and imaginary, by one gain; the refined reciprocal
    // keeps the gain within a few parts in 1e7 of the exact ratio.
    for (int f = 0; f < 4; ++f) {
      EXPECT_NEAR(*bins[f], *before[f] * want, 1e-6 * std::abs(*before[f]) + 1e-30);
    }
    if (tc.kind == GainCase::twice_the_reference) {
      // The 1e-9 guard in both sums lifts the ratio a little above one half.
      EXPECT_NEAR(want, std::max(0.5, 1.0 - 0.05 * k), 1e-8);
    }
  }
  if (tc.kind == GainCase::at_or_below_reference || tc.kind == GainCase::equal_to_reference || h == 1) {
    EXPECT_EQ(limited_bins, 0) << "bin 0 is never reduced";
  } else {
    EXPECT_GT(limited_bins, 0);
  }
  // The Nyquist bin is not the limit's business.
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(processed.at(c, n), original.at(c, n));
    EXPECT_EQ(processed.at(c, n + 1), original.at(c, n + 1));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Spectra, LimiterGainTest,
    ::testing::Values(GainCase{"order8_random", 8, GainCase::random_pairs},
                      GainCase{"order8_twice_the_reference", 8, GainCase::twice_the_reference},
                      GainCase{"order8_silent_reference", 8, GainCase::silent_reference},
                      GainCase{"order8_at_or_below_reference", 8, GainCase::at_or_below_reference},
                      GainCase{"order8_equal_to_reference", 8, GainCase::equal_to_reference},
                      GainCase{"order8_slightly_louder", 8, GainCase::slightly_louder},
                      GainCase{"order2_slightly_louder_scalar_bins", 2, GainCase::slightly_louder},
                      GainCase{"order11_random", 11, GainCase::random_pairs},
                      GainCase{"order3_random_one_vector_step", 3, GainCase::random_pairs},
                      GainCase{"order2_random_scalar_bins", 2, GainCase::random_pairs},
                      GainCase{"order1_silent_reference", 1, GainCase::silent_reference}),
    [](const ::testing::TestParamInfo<GainCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// process_frame: after the frame hook, from bin 20 on, the output's channel-pair
// magnitudes never exceed the reference frame's; below bin 20 no bin loses more
// than 0.05 k of its level. Neither input frame is written.

TEST_F(SpectralOvershootLimiterTest, FrameNeverExceedsItsReferenceFromBinTwenty) {
  const int n = limiter().size;
  const int h = limiter().half;
  const FftPlan* plan = plan_for_order(limiter().order);
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    PlanarBlock frame, reference, output;
    fill_noise(frame, n, seed, 1.0f);
    fill_noise(reference, n, seed + 100, 0.6f);
    PlanarBlock frame_copy, reference_copy;
    copy_block(frame_copy, frame);
    copy_block(reference_copy, reference);

    limiter().process_frame(&pool_, nullptr, frame.data(), output.data(), reference.data());

    ASSERT_EQ(std::memcmp(frame.data(), frame_copy.data(), 2 * kStride * sizeof(float)), 0);
    ASSERT_EQ(std::memcmp(reference.data(), reference_copy.data(), 2 * kStride * sizeof(float)), 0);

    PlanarBlock in_spectra, ref_spectra, out_spectra;
    for (int c = 0; c < 2; ++c) {
      fft_forward(frame.channel(c), in_spectra.channel(c), plan, fft_work_);
      fft_forward(reference.channel(c), ref_spectra.channel(c), plan, fft_work_);
      fft_forward(output.channel(c), out_spectra.channel(c), plan, fft_work_);
    }
    int limited_bins = 0;
    for (int k = 0; k < h; ++k) {
      const double out = pair_magnitude(out_spectra.data(), k);
      const double in = pair_magnitude(in_spectra.data(), k);
      const double ref = pair_magnitude(ref_spectra.data(), k);
      // Two float transforms lie between the limit and this measurement.
      const double slack = 1e-5 * std::sqrt(static_cast<double>(n));
      EXPECT_LE(out, in + slack) << "bin " << k;
      if (k >= 20) {
        EXPECT_LE(out, ref * (1.0 + 1e-6) + slack) << "bin " << k;
      } else {
        EXPECT_GE(out, in * (1.0 - 0.05 * k) - slack) << "bin " << k;
      }
      if (out < in - 1e-3) ++limited_bins;
    }
    EXPECT_GT(limited_bins, h / 4) << "the louder noise must be limited in many bins";
    EXPECT_NEAR(pair_magnitude(out_spectra.data(), h), 0.0, 1e-5) << "Nyquist bin";
  }
}

// ---------------------------------------------------------------------------
// A block twice as loud as its reference comes out at the reference: with all
// content from frame bin 25 upward every gain is one half.

TEST_F(SpectralOvershootLimiterTest, TwiceTheReferenceComesOutAtTheReference) {
  for (const int block_order : {11, 12}) {
    SCOPED_TRACE("block order " + std::to_string(block_order));
    const int length = 1 << block_order;
    fill_tones(reference_, 0, length, {{0.1, 0.3, 0.2}, {0.23, 0.2, 1.1}, {0.37, 0.25, 2.2}});
    fill_tones(reference_, 1, length, {{0.13, 0.35, 0.9}, {0.29, 0.3, 0.4}});
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < length; ++i) signal_.at(c, i) = 2.0f * reference_.at(c, i);
    }
    run(block_order, 1280, 1280);

    // Away from the first and last frame (whose unwindowed outer half leaks
    // into the Nyquist bin the frame loses) the result is the reference: the
    // tones sit at least 25 bins above the partly protected low bins and 24
    // below Nyquist, so sine-window leakage across those distances stays below
    // 1e-3 of the signal.
    double worst = 0.0;
    for (int c = 0; c < 2; ++c) {
      EXPECT_EQ(result_.at(c, 0), signal_.at(c, 0));
      EXPECT_EQ(result_.at(c, length - 1), signal_.at(c, length - 1));
      for (int i = 256; i < length - 256; ++i) {
        worst = std::max(worst, static_cast<double>(std::abs(result_.at(c, i) - reference_.at(c, i))));
      }
    }
    EXPECT_LT(worst, 2e-3);
  }
}

// ---------------------------------------------------------------------------
// The whole result against the reference, by a spectral measure: the amplitude
// of the result at a frequency, estimated with a long Hann window over the
// block's interior (away from the end fades), summed over the two channels as
// the limiter sums them. For steady tones every frame sees the same magnitudes,
// so the overlap-added result carries at each tone the per-frame limited
// amplitude, and the long window (4 bins of the block wide) separates tones
// that are tens of bins apart. Tones that the processing made louder come back
// to the reference, quieter ones stay as they are, and one the reference lacks
// disappears.

double amplitude_at(const float* x, int from, int to, double cycles_per_sample) {
  std::complex<double> sum = 0.0;
  double weight = 0.0;
  const int count = to - from;
  for (int i = 0; i < count; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / count);
    sum += w * x[from + i] * std::polar(1.0, -2.0 * std::numbers::pi * cycles_per_sample * (from + i));
    weight += w;
  }
  return 2.0 * std::abs(sum) / weight;
}

TEST_F(SpectralOvershootLimiterTest, WholeResultKeepsWithinTheReferenceSpectrum) {
  const int block_order = 12;
  const int length = 1 << block_order;
  const double louder = 0.12, quieter = 0.2, shifted = 0.27, missing = 0.34;
  fill_tones(reference_, 0, length, {{louder, 0.2, 0.0}, {quieter, 0.3, 1.0}, {shifted, 0.25, 2.0}});
  fill_tones(reference_, 1, length, {{louder, 0.25, 0.5}, {quieter, 0.2, 1.5}, {shifted, 0.3, 2.5}});
  fill_tones(signal_, 0, length,
             {{louder, 0.6, 0.3}, {quieter, 0.15, 1.0}, {shifted, 0.4, 0.0}, {missing, 0.3, 0.0}});
  fill_tones(signal_, 1, length,
             {{louder, 0.75, 0.8}, {quieter, 0.1, 1.5}, {shifted, 0.45, 1.0}, {missing, 0.2, 1.0}});
  run(block_order, 1280, 1280);

  const int from = 256, to = length - 256;
  auto pair_amplitude = [&](const float* block, double f) {
    return amplitude_at(block, from, to, f) + amplitude_at(block + kStride, from, to, f);
  };
  EXPECT_NEAR(pair_amplitude(result_.data(), louder), pair_amplitude(reference_.data(), louder), 0.005);
  EXPECT_NEAR(pair_amplitude(result_.data(), shifted), pair_amplitude(reference_.data(), shifted), 0.005);
  EXPECT_NEAR(pair_amplitude(result_.data(), quieter), pair_amplitude(signal_.data(), quieter), 0.005);
  EXPECT_LT(pair_amplitude(result_.data(), missing), 0.01 * pair_amplitude(signal_.data(), missing));

  // And nowhere on a fine grid from frame bin 20 up to just below Nyquist.
  const double reference_peak = pair_amplitude(reference_.data(), louder);
  for (double f = 20.0 / 256; f < 0.49; f += 0.25 / length * 8) {
    EXPECT_LE(pair_amplitude(result_.data(), f), pair_amplitude(reference_.data(), f) * 1.01 + 2e-3 * reference_peak)
        << f << " cycles per sample";
  }
}

// ---------------------------------------------------------------------------
// Block ends: against a silent reference the interior is limited to silence,
// while the first m and last m samples fade from the processed signal into the
// limited one, m = overlap / 10 within 1 .. 128, each end by its own overlap.

struct FadeCase {
  int overlap_in;
  int overlap_out;
  int m_in;  // worked out by hand
  int m_out;
};

TEST_F(SpectralOvershootLimiterTest, BlockEndsFadeBackToTheProcessedSignal) {
  const int block_order = 11;
  const int length = 1 << block_order;
  for (int c = 0; c < 2; ++c) {
    fill_tones(signal_, c, length, {{0.15 + 0.05 * c, 0.5, 0.3 + c}, {0.41, 0.3, 1.0}});
    std::fill_n(reference_.channel(c), length, 0.0f);
  }
  // Fades of one sample leave every sample but the first and the last limited.
  // Inside the first and last frame the abrupt block edge leaks into the low
  // bins, which keep part of their level; from there on the tones (all above
  // frame bin 20) are gone.
  run(block_order, 0, 0);
  PlanarBlock limited;
  copy_block(limited, result_);
  for (int c = 0; c < 2; ++c) {
    for (int i = 256; i < length - 256; ++i) {
      ASSERT_LT(std::abs(limited.at(c, i)), 2e-3) << "silent reference, " << i;
    }
  }

  const FadeCase cases[] = {{0, 0, 1, 1},       {9, -30, 1, 1},       {10, 19, 1, 1},       {20, 35, 2, 3},
                            {200, 1000, 20, 100}, {1279, 1280, 127, 128}, {5000, 100000, 128, 128}};
  for (const FadeCase& tc : cases) {
    SCOPED_TRACE("overlaps " + std::to_string(tc.overlap_in) + " / " + std::to_string(tc.overlap_out));
    run(block_order, tc.overlap_in, tc.overlap_out);
    for (int c = 0; c < 2; ++c) {
      EXPECT_EQ(result_.at(c, 0), signal_.at(c, 0));
      EXPECT_EQ(result_.at(c, length - 1), signal_.at(c, length - 1));
      for (int i = 0; i < length; ++i) {
        double want = limited.at(c, i);
        if (i < tc.m_in) {
          const double a = static_cast<double>(i) / tc.m_in;
          want = signal_.at(c, i) * (1.0 - a) + want * a;
        }
        const int from_end = length - 1 - i;
        if (from_end < tc.m_out) {
          const double a = static_cast<double>(from_end) / tc.m_out;
          want = signal_.at(c, i) * (1.0 - a) + want * a;
        }
        ASSERT_NEAR(result_.at(c, i), want, 1e-6) << "channel " << c << " sample " << i;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Channels: nothing of one channel's content reaches the other. The gain of a
// bin is shared, so the bound is on the pair: a channel may grow when the other
// shrinks by as much.

TEST_F(SpectralOvershootLimiterTest, ChannelsCarryNoContentOfEachOther) {
  const int block_order = 11;
  const int length = 1 << block_order;

  // Limiting off: each channel's result depends on its own channel only.
  limiter().limiting_on = 0;
  fill_noise(signal_, length, 21, 1.0f);
  fill_noise(reference_, length, 22, 0.5f);
  run(block_order, 400, 400);
  PlanarBlock first;
  copy_block(first, result_);
  fill_tones(signal_, 1, length, {{0.05, 0.9, 0.0}});
  fill_tones(reference_, 1, length, {{0.3, 0.1, 0.0}});
  run(block_order, 400, 400);
  for (int i = 0; i < length; ++i) ASSERT_EQ(result_.at(0, i), first.at(0, i)) << i;

  // Limiting on: a silent processed channel stays exactly silent...
  limiter().limiting_on = 1;
  fill_noise(signal_, length, 23, 1.0f);
  fill_noise(reference_, length, 24, 0.3f);
  std::fill_n(signal_.channel(1), length, 0.0f);
  run(block_order, 400, 400);
  for (int i = 0; i < length; ++i) ASSERT_EQ(result_.at(1, i), 0.0f) << i;

  // ...swapping the channels of both blocks swaps the results exactly...
  fill_noise(signal_, length, 25, 1.0f);
  fill_noise(reference_, length, 26, 0.5f);
  run(block_order, 400, 400);
  PlanarBlock straight;
  copy_block(straight, result_);
  for (PlanarBlock* block : {&signal_, &reference_}) {
    std::swap_ranges(block->channel(0), block->channel(0) + length, block->channel(1));
  }
  run(block_order, 400, 400);
  for (int i = 0; i < length; ++i) {
    ASSERT_EQ(result_.at(0, i), straight.at(1, i)) << i;
    ASSERT_EQ(result_.at(1, i), straight.at(0, i)) << i;
  }

  // ...and a tone moved from one channel into the other at twice its level
  // keeps the pair's sum, so it passes.
  fill_tones(reference_, 0, length, {{0.2, 0.25, 0.0}});
  fill_tones(reference_, 1, length, {{0.2, 0.25, 0.0}});
  fill_tones(signal_, 0, length, {{0.2, 0.5, 0.0}});
  std::fill_n(signal_.channel(1), length, 0.0f);
  run(block_order, 1280, 1280);
  for (int i = 256; i < length - 256; ++i) ASSERT_NEAR(result_.at(0, i), signal_.at(0, i), 1e-4) << i;
}

// ---------------------------------------------------------------------------
// Lead and tail: the frames leave out the given ends, widened or narrowed to
// whole hops and kept inside the block; what they leave out is the processed
// signal, and the counts actually used are written back.

struct LeadTailCase {
  int block_order;
  int lead_in, tail_in;
  int lead_out, tail_out;  // worked out by hand from the frame arithmetic
  int frame_count;
};

TEST_F(SpectralOvershootLimiterTest, LeadAndTailLeaveTheBlockEndsToTheSignal) {
  const LeadTailCase cases[] = {
      {11, 0, 0, 0, 0, 15},       {11, 300, 0, 256, 0, 13}, {11, 100, 200, 78, 178, 13},
      {11, 0, 1000, 0, 896, 8},   {11, -40, -7, 0, 0, 15},   {8, 1, 0, 1, 0, 0},
  };
  for (const LeadTailCase& tc : cases) {
    SCOPED_TRACE("lead " + std::to_string(tc.lead_in) + " tail " + std::to_string(tc.tail_in));
    const int length = 1 << tc.block_order;
    fill_noise(signal_, length, 31, 1.0f);
    fill_noise(reference_, length, 32, 0.5f);
    int lead = tc.lead_in, tail = tc.tail_in;
    limiter_->process(&pool_, nullptr, signal_.data(), reference_.data(), tc.block_order, result_.data(), &lead,
                      &tail, 1, 1, 0, 0);
    EXPECT_EQ(lead, tc.lead_out);
    EXPECT_EQ(tail, tc.tail_out);
    const Planar expected = DirectModel(8).run(signal_, reference_, tc.block_order, true,
                                               {tc.lead_out, tc.frame_count}, 0, 0);
    EXPECT_LT(max_difference(result_, expected, length), 2e-5);
    if (tc.frame_count > 0) {
      const int covered_end = tc.lead_out + (tc.frame_count + 1) * 128;
      for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < tc.lead_out; ++i) ASSERT_EQ(result_.at(c, i), signal_.at(c, i)) << i;
        for (int i = covered_end; i < length; ++i) ASSERT_EQ(result_.at(c, i), signal_.at(c, i)) << i;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// When the limiter cannot run, the block keeps its processed samples and the
// pool is left as it was found: a block shorter than a frame (the owners skip
// the limiter then), or a pool with one or no buffer left to lend.

TEST_F(SpectralOvershootLimiterTest, WithoutRoomToWorkTheBlockStaysProcessed) {
  struct Case {
    const char* name;
    int block_order;
    int buffers_left;
    const char* log;  // expected assertion log
  };
  const std::string claim_line = test::assertion_line("claim_ss: result != NULL");
  const Case cases[] = {{"block shorter than a frame", 7, ScratchPool::max_ss, ""},
                        {"one free buffer", 11, 1, nullptr},
                        {"no free buffer", 11, 0, nullptr}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    test::ScopedTempFolder folder;
    ScratchPool pool;
    std::vector<float*> held;
    for (int i = 0; i < ScratchPool::max_ss - tc.buffers_left; ++i) held.push_back(pool.claim_ss("held"));
    const int length = 1 << tc.block_order;
    fill_noise(signal_, length, 41, 1.0f);
    fill_noise(reference_, length, 42, 0.2f);
    int zero = 0;
    limiter_->process(&pool, nullptr, signal_.data(), reference_.data(), tc.block_order, result_.data(), &zero,
                      &zero, 1, 1, 0, 0);
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < length; ++i) ASSERT_EQ(result_.at(c, i), signal_.at(c, i)) << i;
    }
    EXPECT_EQ(pool.in_use_count(), ScratchPool::max_ss - tc.buffers_left);
    const std::string log = test::read_assertion_log();
    if (tc.log) {
      EXPECT_EQ(log, tc.log);
    } else {
      // Each failed claim is the pool's report; the limiter adds none.
      EXPECT_EQ(log, tc.buffers_left == 1 ? claim_line : claim_line + claim_line);
    }
  }
}

}  // namespace
}  // namespace orvalis
