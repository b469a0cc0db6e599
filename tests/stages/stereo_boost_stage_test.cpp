#include "stages/stereo_boost_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include <numbers>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "core/block_stage.h"
#include "core/fft_plan_table.h"
#include "records/filter_stage_settings.h"
#include "records/multiband_compressor_settings.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"
#include "support/stage_test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

struct Stereo {
  std::vector<double> left;
  std::vector<double> right;
};

// The stage inside the engine's overlapping blocks: block b holds samples
// b * hop .. b * hop + N - 1 taken through the block window; its output is
// weighted by the cross-fade table and overlap-added. The settings record is
// filled from a compressor record before every block, as the chain does.
class StereoBoostBench : public test::WithFftPlans {
 protected:
  StereoBoostBench()
      : context_(&masks_, &pool_),
        work_area_(make_aligned_array<float>(kWorkAreaFloats)),
        fft_work_(fft_work_alloc(FftPlanTable::largest_work_size())),
        shared_a_(make_aligned_array<float>(1024)),
        spectrum_scratch_(make_aligned_array<float>(4 * kPlanarStride)),
        block_(make_aligned_array<float>(2 * static_cast<std::size_t>(kPlanarStride))) {
    stage_ = make_aligned_object<StereoBoostStage>(work_area_.get(), fft_work_, shared_a_.get(), &reverb_);
    geometry(10, 256, 44100.0f);
  }
  ~StereoBoostBench() override { fft_work_free(fft_work_); }

  void geometry(int order, int overlap, float rate_hz) {
    test::set_block_geometry(context_, masks_, order, overlap, rate_hz);
  }

  std::size_t length_for(int blocks) const {
    return static_cast<std::size_t>(blocks) * context_.hop + context_.block_length;
  }

  // Output sample t is complete for t below blocks * hop.
  Stereo run(const Stereo& input, int blocks) {
    const int n = context_.block_length;
    const int hop = context_.hop;
    Stereo output{std::vector<double>(length_for(blocks), 0.0), std::vector<double>(length_for(blocks), 0.0)};
    std::vector<double>* out[2] = {&output.left, &output.right};
    const std::vector<double>* in[2] = {&input.left, &input.right};
    for (int b = 0; b < blocks; ++b) {
      for (int c = 0; c < 2; ++c) {
        for (int j = 0; j < n; ++j) {
          block_[static_cast<std::size_t>(c) * kPlanarStride + j] =
              masks_.block_window[j] * static_cast<float>((*in[c])[static_cast<std::size_t>(b) * hop + j]);
        }
      }
      pool_.reset();
      fill_stereo_boost_settings(compressor_, stage_->settings);
      test::process_planar(*stage_, context_, block_.get(), 2, nullptr, spectrum_scratch_.get());
      EXPECT_EQ(pool_.in_use_count(), 0);
      for (int c = 0; c < 2; ++c) {
        for (int j = 0; j < n; ++j) {
          (*out[c])[static_cast<std::size_t>(b) * hop + j] +=
              static_cast<double>(masks_.crossfade[j]) * block_[static_cast<std::size_t>(c) * kPlanarStride + j];
        }
      }
    }
    output.left.resize(static_cast<std::size_t>(blocks) * hop);
    output.right.resize(static_cast<std::size_t>(blocks) * hop);
    return output;
  }

  // A tone of `hz` with mid amplitude `mid` and side amplitude `side`.
  Stereo tone(double hz, double mid, double side, std::size_t length) const {
    Stereo s{std::vector<double>(length), std::vector<double>(length)};
    for (std::size_t t = 0; t < length; ++t) {
      const double v = std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(t) / context_.rate);
      s.left[t] = (mid + side) * v;
      s.right[t] = (mid - side) * v;
    }
    return s;
  }

  WindowMasks masks_;
  ScratchPool pool_;
  BlockContext context_;
  AlignedArray<float> work_area_;
  void* fft_work_;
  AlignedArray<float> shared_a_;
  AlignedArray<float> spectrum_scratch_;
  AlignedArray<float> block_;
  MultibandCompressorSettings compressor_;
  StereoBoostReverbSettings reverb_;
  AlignedObject<StereoBoostStage> stage_;
};

// Amplitude of a sinusoid of `hz` in x[start .. end) by least squares on sine
// and cosine (the span holds many periods).
double tone_amplitude(const std::vector<double>& x, double hz, double rate_hz, std::size_t start, std::size_t end) {
  double ss = 0.0, cc = 0.0, sc = 0.0, xs = 0.0, xc = 0.0;
  for (std::size_t t = start; t < end; ++t) {
    const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(t) / rate_hz;
    const double s = std::sin(phase), c = std::cos(phase);
    ss += s * s;
    cc += c * c;
    sc += s * c;
    xs += x[t] * s;
    xc += x[t] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (xs * cc - xc * sc) / det;
  const double b = (xc * ss - xs * sc) / det;
  return std::hypot(a, b);
}

// The chain's pairing of the compressor's ten bands into five.
TEST(StereoBoostSettingsFill, PairsTheCompressorsBandsAndCopiesTheSwitches) {
  MultibandCompressorSettings compressor;
  for (int i = 0; i < MultibandCompressorSettings::kSlots; ++i) {
    compressor.MbMaxB[i] = 100.0f * static_cast<float>(i);
    compressor.MbUp_B[i] = 0.001f * static_cast<float>(i);
    compressor.MbDowB[i] = 0.01f * static_cast<float>(i);
  }
  compressor.StBoStr = 2.5f;
  compressor.StBoMxIn229 = -1.0f;
  compressor.StBoMxIn230 = 0.75f;
  compressor.StBoAbov = 0;
  StereoBoostSettings boost;
  fill_stereo_boost_settings(compressor, boost);
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const float pair = static_cast<float>((2 * k + 1) + (2 * k + 2));  // band numbers 2k + 1 and 2k + 2
    EXPECT_FLOAT_EQ(boost.band_reference[k], 100.0f * pair);
    EXPECT_FLOAT_EQ(boost.band_attack[k], 0.001f * pair * 0.5f);
    EXPECT_FLOAT_EQ(boost.band_decay[k], 0.01f * pair * 0.5f);
  }
  EXPECT_EQ(boost.strength, 2.5f);
  EXPECT_EQ(boost.max_amplification, -1.0f);
  EXPECT_EQ(boost.multiplier, 0.75f);
  EXPECT_FALSE(boost.never_below_original);
}

// The band edges at 44.1 kHz and N = 4,096, and weight curves that add up to 1
// at every bin, at several rates and orders.
TEST_F(StereoBoostBench, BandCurvesSplitTheSpectrumCompletely) {
  geometry(12, 1024, 44100.0f);
  Stereo silence{std::vector<double>(length_for(1)), std::vector<double>(length_for(1))};
  run(silence, 1);
  const StereoBoost& boost = *stage_->boost;
  const int expected[5][4] = {{0, 0, 6, 20}, {6, 20, 24, 80}, {24, 80, 96, 320}, {96, 320, 384, 1280},
                              {384, 1280, 2049, 2049}};
  for (int band = 0; band < 5; ++band) {
    for (int e = 0; e < 4; ++e) EXPECT_EQ(boost.band_edges[band][e], expected[band][e]) << band << " " << e;
  }

  struct Case {
    int order;
    float rate_hz;
  };
  for (const Case c : {Case{12, 44100.0f}, Case{10, 48000.0f}, Case{8, 32000.0f}, Case{11, 22050.0f}}) {
    SCOPED_TRACE(std::to_string(c.order) + " at " + std::to_string(c.rate_hz));
    geometry(c.order, (1 << c.order) / 4, c.rate_hz);
    run(Stereo{std::vector<double>(length_for(1)), std::vector<double>(length_for(1))}, 1);
    EXPECT_EQ(boost.table_rate, c.rate_hz);
    EXPECT_EQ(boost.size, 1 << c.order);
    for (int k = 0; k <= boost.half; ++k) {
      float sum = 0.0f;
      for (int band = 0; band < 5; ++band) sum += boost.band_weight(band, k);
      ASSERT_NEAR(sum, 1.0f, 1e-6f) << "bin " << k;
    }
  }
}

// A mono signal comes out as it went in, whatever the settings: its side is 0
// in every band, and the five bands add up to the input.
TEST_F(StereoBoostBench, MonoPassesUnchanged) {
  struct Case {
    const char* name;
    int order;
    int overlap;
    float multiplier;
    bool never_below;
  };
  const Case cases[] = {{"defaults, order 10", 10, 256, 1.0f, true},
                        {"order 12, never below off", 12, 1024, 2.0f, false},
                        {"no overlap", 11, 0, 3.0f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    geometry(c.order, c.overlap, 44100.0f);
    compressor_.StBoMxIn230 = c.multiplier;
    compressor_.StBoAbov = c.never_below ? 1 : 0;
    const int blocks = 8;
    test::TestNoise noise(7);
    Stereo input{std::vector<double>(length_for(blocks)), {}};
    for (double& v : input.left) v = noise.next();
    input.right = input.left;
    const Stereo output = run(input, blocks);
    double worst = 0.0;
    for (std::size_t t = static_cast<std::size_t>(c.overlap); t < output.left.size(); ++t) {
      worst = std::max({worst, std::fabs(output.left[t] - input.left[t]), std::fabs(output.right[t] - input.right[t])});
    }
    // Single-precision FFT pairs of unit-sized noise, five bands summed.
    EXPECT_LT(worst, 2e-5);
  }
}

// In steady state a quiet side next to a loud mid is lifted: by the gain
// computers' ratio, capped by the maximum amplification and then scaled by the
// multiplier; with the cap at 0 the side goes, unless it may not fall below
// its original level. The mid is never touched. Strength 0 acts as 0.001.
TEST_F(StereoBoostBench, SideGainFollowsTheCapTheMultiplierAndTheFloor) {
  struct Case {
    const char* name;
    float strength;
    float max_amplification;
    float multiplier;
    bool never_below;
    double least_gain;
    double most_gain;
  };
  const Case cases[] = {
      {"defaults", 1.0f, 3.0f, 1.0f, true, 1.5, 3.001},
      {"no cap", 1.0f, -1.0f, 1.0f, true, 1.5, 100.0},
      {"cap 1.25", 1.0f, 1.25f, 1.0f, true, 1.245, 1.255},
      {"cap 1.25 times 2", 1.0f, 1.25f, 2.0f, true, 2.49, 2.51},
      {"cap 0, may fall", 1.0f, 0.0f, 1.0f, false, 0.0, 0.01},
      {"cap 0, never below", 1.0f, 0.0f, 1.0f, true, 0.995, 1.005},
      {"strength 0", 0.0f, 3.0f, 1.0f, false, 0.99, 1.01},
  };
  geometry(11, 512, 44100.0f);
  const double hz = 3800.0;  // inside band 3's flat part (3.4 .. 4.1 kHz)
  const int blocks = 60;
  const Stereo input = tone(hz, 0.5, 0.05, length_for(blocks));
  std::vector<double> no_cap_gains;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stage_ = make_aligned_object<StereoBoostStage>(work_area_.get(), fft_work_, shared_a_.get(), &reverb_);
    compressor_.StBoStr = c.strength;
    compressor_.StBoMxIn229 = c.max_amplification;
    compressor_.StBoMxIn230 = c.multiplier;
    compressor_.StBoAbov = c.never_below ? 1 : 0;
    const Stereo output = run(input, blocks);
    // The last quarter of the stream, long after the gains settled.
    const std::size_t end = output.left.size();
    const std::size_t start = end - end / 4;
    std::vector<double> mid(end), side(end);
    for (std::size_t t = 0; t < end; ++t) {
      mid[t] = 0.5 * (output.left[t] + output.right[t]);
      side[t] = 0.5 * (output.left[t] - output.right[t]);
    }
    EXPECT_NEAR(tone_amplitude(mid, hz, 44100.0, start, end), 0.5, 1e-4);
    const double gain = tone_amplitude(side, hz, 44100.0, start, end) / 0.05;
    EXPECT_GE(gain, c.least_gain);
    EXPECT_LE(gain, c.most_gain);
  }
}

// A stronger detector lifts the side more; a side louder than the mid is
// lowered unless it may not fall below its original level, in which case the
// block passes unchanged.
TEST_F(StereoBoostBench, StrengthAndTheOriginalLevelFloor) {
  geometry(11, 512, 44100.0f);
  const double hz = 2000.0;  // band 2's ramp-down into band 3: both bands at work
  const int blocks = 60;
  const auto side_gain = [&](double mid_amplitude, double side_amplitude, float strength, bool never_below,
                             double* worst_difference) {
    stage_ = make_aligned_object<StereoBoostStage>(work_area_.get(), fft_work_, shared_a_.get(), &reverb_);
    compressor_.StBoStr = strength;
    compressor_.StBoMxIn229 = -1.0f;
    compressor_.StBoAbov = never_below ? 1 : 0;
    const Stereo input = tone(hz, mid_amplitude, side_amplitude, length_for(blocks));
    const Stereo output = run(input, blocks);
    const std::size_t end = output.left.size();
    std::vector<double> side(end);
    *worst_difference = 0.0;
    for (std::size_t t = 0; t < end; ++t) {
      side[t] = 0.5 * (output.left[t] - output.right[t]);
      if (t >= 512) {
        *worst_difference = std::max({*worst_difference, std::fabs(output.left[t] - input.left[t]),
                                      std::fabs(output.right[t] - input.right[t])});
      }
    }
    return tone_amplitude(side, hz, 44100.0, end - end / 4, end) / side_amplitude;
  };
  double difference = 0.0;
  EXPECT_EQ(side_gain(0.5, 0.05, 0.0f, true, &difference), side_gain(0.5, 0.05, 0.001f, true, &difference))
      << "strength 0 acts as 0.001";
  const double weak = side_gain(0.5, 0.05, 0.25, true, &difference);
  const double normal = side_gain(0.5, 0.05, 1.0, true, &difference);
  const double strong = side_gain(0.5, 0.05, 4.0, true, &difference);
  EXPECT_GT(weak, 1.0);
  EXPECT_GT(normal, weak * 1.05);
  EXPECT_GT(strong, normal * 1.05);

  // Side 0.45 against mid 0.05: the mid level (|L| + |R|) / 2 is never below
  // the side's, so the ratio stays near 1 and a multiplier of 0.5 lowers the
  // side, unless it may not fall below its original level.
  compressor_.StBoMxIn230 = 0.5f;
  const double lowered = side_gain(0.05, 0.45, 1.0, false, &difference);
  EXPECT_LT(lowered, 0.6);
  EXPECT_GT(lowered, 0.4);
  const double kept = side_gain(0.05, 0.45, 1.0, true, &difference);
  EXPECT_NEAR(kept, 1.0, 1e-4);
  EXPECT_LT(difference, 2e-5) << "with the floor the block passes unchanged";
}

// The detector runs on across the overlapping blocks as one continuous process:
// every block restarts from the state at its first sample and sees the
// unwindowed signal, so the stream's side gain follows a sample-by-sample
// model of the gain computers run over the whole signal.
TEST_F(StereoBoostBench, DetectorStateRunsOnAcrossOverlappingBlocks) {
  struct Geometry {
    int order;
    int overlap;
    double bound;  // relative RMS error
  };
  // The bounds are about 1.7 times the error measured; a state saved at the
  // block's end instead of at N - overlap gives 2 to 5 times the error.
  for (const Geometry g : {Geometry{10, 256, 0.01}, Geometry{11, 512, 0.0045}, Geometry{12, 1024, 0.0025}}) {
    SCOPED_TRACE("order " + std::to_string(g.order));
    geometry(g.order, g.overlap, 44100.0f);
    stage_ = make_aligned_object<StereoBoostStage>(work_area_.get(), fft_work_, shared_a_.get(), &reverb_);
    // Fast gain computers in the compressor's bands 7 and 8, so that band 3 of
    // the boost moves well within one block.
    compressor_.MbUp_B[7] = compressor_.MbUp_B[8] = 0.002f;
    compressor_.MbDowB[7] = compressor_.MbDowB[8] = 0.02f;
    compressor_.StBoMxIn229 = -1.0f;
    compressor_.StBoAbov = 0;
    const double hz = 3800.0;  // band 3's flat part
    const int blocks = 24000 / (1 << g.order) * 4 / 3 + 4;
    const std::size_t length = length_for(blocks);
    // Silence for the first overlap, then a side whose level swings at 10 Hz,
    // so that the gains never rest.
    Stereo input{std::vector<double>(length, 0.0), std::vector<double>(length, 0.0)};
    std::vector<double> mid(length, 0.0), side(length, 0.0);
    for (std::size_t t = static_cast<std::size_t>(g.overlap); t < length; ++t) {
      const double v = std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(t) / 44100.0);
      mid[t] = 0.5 * v;
      side[t] = (0.15 + 0.13 * std::sin(2.0 * std::numbers::pi * 10.0 * static_cast<double>(t) / 44100.0)) * v;
      input.left[t] = mid[t] + side[t];
      input.right[t] = mid[t] - side[t];
    }
    const Stereo output = run(input, blocks);

    // The model, in double precision, on the unwindowed tone (band 3 alone
    // carries it), from the processor's initial state.
    const StereoBoostSettings& s = stage_->settings;
    const double reference = s.band_reference[3], attack = s.band_attack[3], decay = s.band_decay[3];
    double envelope = 0.0, mid_gain = 1.0, side_gain = 1.0, mid_ramp = 1.0, side_ramp = 1.0;
    const auto step = [&](double level, double& gain, double& ramp) {
      const double x = (std::fabs(level) + reference) * gain;
      if (x > reference) {
        gain *= (1.0 - decay) + decay * reference / x;
        ramp = 0.0;
      }
      ramp = std::min(ramp + 4.0 * attack, 1.0);
      gain = gain * (1.0 - ramp * attack) + ramp * attack;
    };
    double error = 0.0, energy = 0.0, unboosted_error = 0.0;
    for (std::size_t t = 0; t < output.left.size(); ++t) {
      const double l = mid[t] + side[t], r = mid[t] - side[t];
      const double m = (std::fabs(l) + std::fabs(r)) / 2.0;
      envelope = std::max(envelope * (1.0 - attack), std::max(m, 1e-7));
      const double k = 32768.0 / envelope;
      step(m * k, mid_gain, mid_ramp);
      step((l - r) / 2.0 * k, side_gain, side_ramp);
      const double expected = side_gain / mid_gain * side[t];
      const double actual = 0.5 * (output.left[t] - output.right[t]);
      if (t >= 2 * static_cast<std::size_t>(g.overlap)) {
        error += (actual - expected) * (actual - expected);
        unboosted_error += (side[t] - expected) * (side[t] - expected);
        energy += expected * expected;
      }
    }
    const double relative = std::sqrt(error / energy);
    // What the model would miss if the gains did nothing: far above the bound.
    EXPECT_GT(std::sqrt(unboosted_error / energy), 0.2);
    // What remains: the window's tail (divided through soft_inverse, not
    // exactly 1 / F), the one sample each block steps twice, single precision.
    EXPECT_LT(relative, g.bound);
  }
}

// Reverb protection keeps the widened block within 1.175 times the input, bin
// by bin, borrowing two scratch buffers within the call; off, nothing is
// borrowed.
TEST_F(StereoBoostBench, ReverbProtectionBoundsTheWidenedBlock) {
  geometry(11, 512, 44100.0f);
  // A side lift the multiplier scales past 1 (the stage fed directly; the
  // settings hold keeps a stored multiplier within its slider's 0 to 1): at 1
  // the boosted side never outgrows the mid, and the pair keeps its level.
  compressor_.StBoMxIn229 = -1.0f;
  compressor_.StBoMxIn230 = 2.0f;
  compressor_.StBoStr = 10.0f;
  const double hz = 3800.0;
  const int blocks = 40;
  const Stereo input = tone(hz, 0.5, 0.1, length_for(blocks));
  const auto level_ratio = [&](bool protect) {
    reverb_.StBoRevb = protect ? 1 : 0;
    stage_ = make_aligned_object<StereoBoostStage>(work_area_.get(), fft_work_, shared_a_.get(), &reverb_);
    const Stereo output = run(input, blocks);
    const std::size_t end = output.left.size();
    const std::size_t start = end - end / 4;
    const double out = tone_amplitude(output.left, hz, 44100.0, start, end) +
                       tone_amplitude(output.right, hz, 44100.0, start, end);
    const double in = tone_amplitude(input.left, hz, 44100.0, start, end) +
                      tone_amplitude(input.right, hz, 44100.0, start, end);
    return out / in;
  };
  EXPECT_GT(level_ratio(false), 1.3) << "the side lift alone raises the pair's level";
  const double protected_ratio = level_ratio(true);
  EXPECT_LT(protected_ratio, 1.175 * 1.02);
  EXPECT_GT(protected_ratio, 1.0);
}

}  // namespace
}  // namespace orvalis
