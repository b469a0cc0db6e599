#include "fm/mpx_encoder.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "core/fft_plan_table.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"
#include "dsp/fft_filter.h"
#include "fm/rds_encoder.h"
#include "fm/sca_subcarriers.h"
#include "records/fft_filter_settings.h"
#include "support/test_support.h"
#include "fm/sca_test_support.h"
#include "support/tone_fit.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

using test::fit_tone;

double rms(const std::vector<float>& x, std::size_t begin, std::size_t end) {
  double sum = 0.0;
  for (std::size_t i = begin; i < end; ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(end - begin));
}

// An encoder with its composite block geometry and the RDS clock it runs on.
class MpxEncoderTest : public test::WithFftPlans {
 protected:
  MpxEncoderTest()
      : fft_work_(fft_work_alloc(static_cast<std::size_t>(FftPlanTable::largest_work_size()))),
        encoder_(make_aligned_object<MpxEncoder>(fft_work_)),
        masks_(make_aligned_object<WindowMasks>()),
        pool_(make_aligned_object<ScratchPool>()),
        context_(masks_.get(), pool_.get()),
        sca_(MpxEncoder::kArrayLength, 0.0f) {}
  ~MpxEncoderTest() override {
    encoder_.reset();
    fft_work_free(fft_work_);
  }

  void set_rate(float rate, int order = 14, int overlap = 4096) {
    test::set_block_geometry(context_, *masks_, order, overlap, rate);
    rds_.set_sample_rate(rate);
  }

  // Runs `blocks` blocks; returns the new samples of each block, in stream order,
  // of subcarrier_sum, stereo_carrier and quadrature_carrier.
  struct Streams {
    std::vector<float> sum, stereo, quadrature;
  };
  Streams run(int blocks) {
    Streams s;
    const int n = context_.block_length;
    const int v = context_.overlap;
    for (int b = 0; b < blocks; ++b) {
      encoder_->encode_block(context_, rds_, sca_.data());
      for (int k = v; k < n; ++k) {
        s.sum.push_back(encoder_->subcarrier_sum[k]);
        s.stereo.push_back(encoder_->stereo_carrier[k]);
        s.quadrature.push_back(encoder_->quadrature_carrier[k]);
      }
    }
    return s;
  }

  void* fft_work_;
  AlignedObject<MpxEncoder> encoder_;
  AlignedObject<WindowMasks> masks_;
  AlignedObject<ScratchPool> pool_;
  BlockContext context_;
  RdsEncoder rds_;
  std::vector<float> sca_;
};

// What each composite rate may carry: the pilot needs more than 38 kHz, the
// stereo subcarrier more than 114 kHz and RDS more than 120 kHz (strictly).
struct GatingCase {
  float rate;
  bool pilot, stereo, rds;
};

TEST_F(MpxEncoderTest, RateGatesPilotStereoSubcarrierAndRds) {
  const GatingCase cases[] = {
      {44100.0f, true, false, false},  {88200.0f, true, false, false}, {120000.0f, true, true, false},
      {176400.0f, true, true, true},   {192000.0f, true, true, true},
  };
  for (const GatingCase& c : cases) {
    SCOPED_TRACE(c.rate);
    encoder_->clear_state(true);
    rds_.reset();
    set_rate(c.rate, 13, 2048);
    rds_.rds_active = true;
    encoder_->stereo_on = 1;
    encoder_->rds_on = c.rate >= 120000.0f ? 1 : 0;  // as the engine derives it
    const Streams s = run(12);
    const std::size_t begin = s.sum.size() / 2;
    const test::ToneFit pilot = fit_tone(s.sum, 19000.0, c.rate, begin, s.sum.size());
    EXPECT_NEAR(pilot.amplitude, 9.0 * 327.66998, 0.01 * 9.0 * 327.66998);
    const double stereo = rms(s.stereo, begin, s.stereo.size());
    const double quadrature = rms(s.quadrature, begin, s.quadrature.size());
    if (c.stereo) {
      EXPECT_NEAR(stereo, std::sqrt(0.5), 0.01);
      EXPECT_NEAR(quadrature, std::sqrt(0.5), 0.01);
    } else {
      EXPECT_EQ(stereo, 0.0);
      EXPECT_EQ(quadrature, 0.0);
    }
    // What is left after the pilot is RDS.
    std::vector<float> rest(s.sum.size());
    for (std::size_t i = begin; i < s.sum.size(); ++i) {
      rest[i] = static_cast<float>(s.sum[i] - pilot.amplitude * std::sin(kTwoPi * 19000.0 * i / c.rate + pilot.phase));
    }
    const double rds = rms(rest, begin, rest.size());
    if (c.rds) {
      EXPECT_GT(rds, 300.0);
    } else {
      EXPECT_LT(rds, 1.0);
    }
  }
}

TEST_F(MpxEncoderTest, StereoSubcarrierAndRdsCarrierStayLockedToThePilotAcrossBlocks) {
  for (float rate : {176400.0f, 192000.0f}) {
    SCOPED_TRACE(rate);
    encoder_->clear_state(true);
    rds_.reset();
    set_rate(rate, 13, 2048);
    encoder_->stereo_on = 1;
    encoder_->rds_on = 0;
    const Streams s = run(10);
    const test::ToneFit pilot = fit_tone(s.sum, 19000.0, rate, 0, s.sum.size());
    double worst = 0.0;
    for (std::size_t i = 1; i < s.sum.size(); ++i) {
      const double phi = kTwoPi * 19000.0 * i / rate + pilot.phase;
      worst = std::max(worst, std::abs(s.stereo[i] - std::sin(2.0 * phi)));
      worst = std::max(worst, std::abs(s.quadrature[i] - std::cos(2.0 * phi)));
    }
    EXPECT_LT(worst, 2e-3);

    // RDS alone on top of the pilot: coherent against sin 3 phi, nothing in
    // quadrature.
    encoder_->rds_on = 1;
    rds_.rds_active = true;
    const Streams r = run(12);
    const std::size_t offset = s.sum.size();
    // The baseband changes sign with the data: compare the two projections over
    // runs shorter than a bit.
    double ip = 0.0, qp = 0.0;
    const std::size_t run_length = 64;
    for (std::size_t start = r.sum.size() / 2; start + run_length <= r.sum.size(); start += run_length) {
      double a = 0.0, b = 0.0;
      for (std::size_t i = start; i < start + run_length; ++i) {
        const double phi = kTwoPi * 19000.0 * static_cast<double>(offset + i) / rate + pilot.phase;
        const double x = r.sum[i] - pilot.amplitude * std::sin(phi);
        a += x * std::sin(3.0 * phi);
        b += x * std::cos(3.0 * phi);
      }
      ip += a * a;
      qp += b * b;
    }
    EXPECT_GT(ip, 1000.0 * qp);
  }
}

TEST_F(MpxEncoderTest, OverlapRepeatsThePreviousTailAndPreviousArraysKeepTheLastBlock) {
  set_rate(192000.0f, 12, 1024);
  encoder_->stereo_on = 1;
  encoder_->rds_on = 1;
  rds_.rds_active = true;
  run(3);
  const int n = 4096, v = 1024;
  const std::vector<float> sum(encoder_->subcarrier_sum, encoder_->subcarrier_sum + n);
  const std::vector<float> stereo(encoder_->stereo_carrier, encoder_->stereo_carrier + n);
  run(1);
  for (int k = 0; k < v; ++k) {
    ASSERT_EQ(encoder_->subcarrier_sum[k], sum[n - v + k]) << k;
    ASSERT_EQ(encoder_->stereo_carrier[k], stereo[n - v + k]) << k;
  }
  for (int k = 0; k < n; ++k) {
    ASSERT_EQ(encoder_->subcarrier_sum_previous[k], sum[k]) << k;
    ASSERT_EQ(encoder_->stereo_carrier_previous[k], stereo[k]) << k;
  }
}

TEST_F(MpxEncoderTest, WithoutStereoAndRdsTheSumIsTheScaSignalAndTheClockStandsStill) {
  set_rate(192000.0f, 12, 1024);
  encoder_->stereo_on = 1;
  run(2);
  encoder_->stereo_on = 0;
  encoder_->rds_on = 0;
  for (std::size_t i = 0; i < sca_.size(); ++i) sca_[i] = static_cast<float>(i % 97) - 48.0f;
  const long long bits = rds_.bits_clocked();
  run(2);
  EXPECT_EQ(rds_.bits_clocked(), bits);
  for (int k = 1024; k < 4096; ++k) {
    ASSERT_EQ(encoder_->subcarrier_sum[k], sca_[k - 1024]) << k;
    ASSERT_EQ(encoder_->stereo_carrier[k], 0.0f) << k;
    ASSERT_EQ(encoder_->quadrature_carrier[k], 0.0f) << k;
  }
}

TEST_F(MpxEncoderTest, ClearStateEmptiesTheArraysAndWithSettingsRestoresTheOptions) {
  for (bool with_settings : {false, true}) {
    SCOPED_TRACE(with_settings);
    set_rate(192000.0f, 12, 1024);
    encoder_->stereo_on = 1;
    run(2);
    encoder_->ssb_on = true;
    encoder_->ssb_type = 4;
    encoder_->multipath_on = true;
    encoder_->multipath_level = 3.0f;
    encoder_->composite_clipper_on = 1;
    encoder_->vorudorad_on = 1;
    encoder_->clear_state(with_settings);
    EXPECT_EQ(encoder_->composite_clipper_on, 0);
    EXPECT_EQ(encoder_->vorudorad_on, 0);
    EXPECT_EQ(encoder_->pilot_sin, 0.0f);
    EXPECT_EQ(encoder_->stereo_sin, 0.0f);
    EXPECT_EQ(encoder_->ssb_on, !with_settings);
    EXPECT_EQ(encoder_->ssb_type, with_settings ? 3 : 4);
    EXPECT_EQ(encoder_->multipath_on, !with_settings);
    EXPECT_EQ(encoder_->multipath_level, with_settings ? 2.0f : 3.0f);
    for (float* a : {encoder_->subcarrier_sum, encoder_->stereo_carrier, encoder_->quadrature_carrier_previous,
                     encoder_->subcarrier_sum_faded}) {
      for (int k = 0; k < MpxEncoder::kArrayLength; ++k) ASSERT_EQ(a[k], 0.0f) << k;
    }
  }
}

// Composite assembly at 192 kHz, four composite samples per audio sample: the
// composite lines of a tone in the chosen mode (at the baseband frequency and at
// 38 kHz minus and plus it). The optimal sideband filter slopes gently over
// about 12 kHz on either side, so it is judged with a tone beyond its slope.
struct ComposeCase {
  const char* name;
  bool stereo_composite, ssb;
  int ssb_type;
  double hz;
  double left, right;                // tone amplitude per channel
  double base, lower, upper;         // expected 1 kHz, 37 kHz and 39 kHz amplitudes
};

TEST_F(MpxEncoderTest, ComposedLinesFollowTheMode) {
  const double a = 1000.0;
  const ComposeCase cases[] = {
      {"mono content, stereo", true, false, 3, 1000.0, a, a, 2 * a, 0.0, 0.0},
      {"left only, stereo", true, false, 3, 1000.0, a, 0.0, a, a / 2, a / 2},
      {"left only, SSB standard", true, true, 1, 1000.0, a, 0.0, a, a, 0.0},
      {"left only, SSB optimal", true, true, 2, 12500.0, a, 0.0, a, a, 0.0},
      {"left only, SSB Hilbert", true, true, 4, 1000.0, a, 0.0, a, a, 0.0},
      {"mono composite", false, false, 3, 1000.0, a, 0.0, 4 * a, 0.0, 0.0},
  };
  const float rate = 192000.0f;
  const int n = 16384, v = 4096;
  for (const ComposeCase& c : cases) {
    SCOPED_TRACE(c.name);
    encoder_->clear_state(true);
    rds_.reset();
    set_rate(rate, 14, v);
    encoder_->stereo_on = 1;
    encoder_->stereo_composite_on = c.stereo_composite ? 1 : 0;
    encoder_->composite_clipper_on = c.ssb ? 1 : 0;
    encoder_->ssb_on = c.ssb;
    encoder_->ssb_type = c.ssb_type;
    encoder_->pilot_level = 0.0f;  // lines of the programme only
    run(3);
    std::vector<float> left(n), right(n);
    for (int k = 0; k < n; ++k) {
      const double s = std::sin(kTwoPi * c.hz * k / rate);
      left[k] = static_cast<float>(c.left * s);
      right[k] = static_cast<float>(c.right * s);
    }
    encoder_->compose_output(left.data(), right.data(), 4096, 1024, 4, false, false);
    const std::size_t begin = 3072, end = 9216;
    EXPECT_NEAR(fit_tone(left, c.hz, rate, begin, end).amplitude, c.base, 0.01 * a);
    EXPECT_NEAR(fit_tone(left, 38000.0 - c.hz, rate, begin, end).amplitude, c.lower, 0.02 * a);
    EXPECT_NEAR(fit_tone(left, 38000.0 + c.hz, rate, begin, end).amplitude, c.upper, 0.02 * a);
  }
}

TEST_F(MpxEncoderTest, OneChannelMonoCompositeIsComposedOnce) {
  const float rate = 192000.0f;
  set_rate(rate, 14, 4096);
  encoder_->stereo_on = 1;
  encoder_->stereo_composite_on = 0;
  run(3);
  const int n = 16384;
  std::vector<float> x(n);
  for (int k = 0; k < n; ++k) x[k] = static_cast<float>(1000.0 * std::sin(kTwoPi * 1000.0 * k / rate));
  encoder_->compose_output(x.data(), x.data(), 4096, 1024, 4, false, false);
  EXPECT_NEAR(fit_tone(x, 1000.0, rate, 3072, 9216).amplitude, 4000.0, 40.0);
  EXPECT_NEAR(fit_tone(x, 19000.0, rate, 3072, 9216).amplitude, 9.0 * 327.66998, 30.0);
}

TEST_F(MpxEncoderTest, SecondHalfUsesTheHalfWeightingPreparedForTheCurrentRate) {
  // The same signal in both halves must come out the same from the first-half
  // filter and from the second-half filter, also after a change of rate, when
  // the half weighting was prepared before the second half runs.
  encoder_->ssb_type = 1;
  for (float rate : {192000.0f, 176400.0f}) {
    SCOPED_TRACE(rate);
    set_rate(rate, 13, 2048);
    run(1);
    const int m = 4096;
    std::vector<float> buffer(2 * m);
    test::TestNoise noise(7);
    for (int k = 0; k < m; ++k) buffer[k] = buffer[m + k] = 1000.0f * noise.next();
    encoder_->prepare_half_weighting(m);
    encoder_->filter_single_sideband(2, buffer.data(), 2 * m);
    encoder_->filter_single_sideband(1, buffer.data(), 2 * m);
    for (int k = 0; k < m; ++k) ASSERT_EQ(buffer[k], buffer[m + k]) << k;
    // And it did filter: the upper sideband region is gone.
    const double upper = fit_tone(buffer, 45000.0, rate, 512, m - 512).amplitude;
    EXPECT_LT(upper, 5.0);
  }
}

// Below 25.3 kHz even the lower sideband's far edge lies past the last bin of
// the single-sideband filter's weights: the whole band is below the
// subcarrier, and the filter, whole block or halves, leaves the signal as it
// was (its weights held to their own length).
TEST_F(MpxEncoderTest, SingleSidebandFilterBelowTheSidebandsLeavesTheSignal) {
  for (const int type : {3, 1}) {
    for (const float rate : {4000.0f, 20000.0f}) {
      SCOPED_TRACE(testing::Message() << "type " << type << ", " << rate << " Hz");
      encoder_->ssb_type = type;
      set_rate(rate, 13, 2048);
      run(1);
      const int m = 4096;
      std::vector<float> buffer(2 * m);
      test::TestNoise noise(11);
      for (float& v : buffer) v = 1000.0f * noise.next();
      const std::vector<float> before = buffer;
      if (type == 3) {
        encoder_->filter_single_sideband(3, buffer.data(), 2 * m);
      } else {
        encoder_->prepare_half_weighting(m);
        encoder_->filter_single_sideband(1, buffer.data(), 2 * m);
        encoder_->filter_single_sideband(2, buffer.data(), 2 * m);
      }
      for (int k = 0; k < 2 * m; ++k) ASSERT_NEAR(buffer[k], before[k], 0.01f) << k;
    }
  }
}

// The sideband filter's weights, one per bin of its block (at most the
// 16,384 of the whole composite block), stay within their table at every rate
// and filter type: from far below the sidebands (at 4 kHz the lower ramp
// starts at 6.3 times the table's length, with the standard filter at 9.25
// times) to an FM station's, a guard region past the table is left as it was,
// and each weight lies between 0 (removed) and 2 (doubled).
TEST(MpxEncoderWeights, EveryWeightIsWrittenWithinItsTable) {
  constexpr float kGuard = -7.0f;
  for (const int type : {1, 2, 3}) {
    for (const int length : {MpxEncoder::kArrayLength, 1024, 2}) {
      for (const float rate : {4000.0f, 20000.0f, 25300.0f, 44100.0f, 192000.0f}) {
        SCOPED_TRACE(testing::Message() << "type " << type << ", " << length << " bins, " << rate << " Hz");
        std::vector<float> table(10 * static_cast<std::size_t>(length), kGuard);
        MpxEncoder::fill_sideband_weights(table.data(), length, rate, type);
        for (int i = 0; i < length; ++i) {
          ASSERT_GE(table[i], 0.0f) << i;
          ASSERT_LE(table[i], 2.0f) << i;
        }
        for (std::size_t i = static_cast<std::size_t>(length); i < table.size(); ++i) {
          ASSERT_EQ(table[i], kGuard) << "float " << i << " past the table";
        }
      }
    }
  }
}

// The upper sideband of the 38 kHz subcarrier is removed: past the ramp above
// 38 kHz (ending at 39 kHz for the standard filter, at 50.67 kHz for the
// others) every weight through the last bin of the 56 kHz span is 0, where
// the table reaches that far; above the span the signal is kept (weight 1).
// Bin i of an M-bin table stands for i R / M Hz at rate R. The zeros are
// checked from the bin after the ramp's end, which a rounding may end a bin
// early but not late, and no row's span ends within rounding of a bin's edge.
TEST(MpxEncoderWeights, TheUpperSidebandIsRemovedThroughTheLastBinOfTheSpan) {
  for (const int type : {1, 2, 3}) {
    const double ramp_end_hz = 38000.0 + (type == 1 ? 1000.0 : 12666.67);
    for (const int length : {MpxEncoder::kArrayLength, 4096, 1024}) {
      for (const float rate : {48000.0f, 88200.0f, 96000.0f, 176400.0f, 192000.0f}) {
        SCOPED_TRACE(testing::Message() << "type " << type << ", " << length << " bins, " << rate << " Hz");
        const double bins_per_hz = length / static_cast<double>(rate);
        const double ramp_end = ramp_end_hz * bins_per_hz;
        const double span_end = 56000.0 * bins_per_hz;
        ASSERT_LT(ramp_end - std::floor(ramp_end), 0.99) << "the ramp ends next to a bin's edge";
        ASSERT_GT(span_end - std::floor(span_end), 0.01) << "the span ends next to a bin's edge";
        const int last = length - 1;
        const int first_removed = static_cast<int>(ramp_end) + 1;
        const int last_removed = std::min(static_cast<int>(span_end), last);
        std::vector<float> table(length, -7.0f);
        MpxEncoder::fill_sideband_weights(table.data(), length, rate, type);
        int wrong = 0;
        int first_wrong = -1;
        for (int i = first_removed; i <= last; ++i) {
          if (table[i] != (i <= last_removed ? 0.0f : 1.0f) && wrong++ == 0) first_wrong = i;
        }
        EXPECT_EQ(wrong, 0) << "bins " << first_removed << " to " << last_removed << " should be 0, the rest 1; bin "
                            << first_wrong << " is " << (first_wrong >= 0 ? table[first_wrong] : 0.0f);
      }
    }
  }
}

TEST_F(MpxEncoderTest, ScaSubcarriersAreBandLimitedCarriersAtTheirVolume) {
  test::ScaFilters filters;
  const float rate = 192000.0f;
  const int audio_n = 4096, hop = 3072;
  std::vector<float> audio(2 * 4128, 0.0f), compensation(audio_n, 1.0f);
  for (int which = 1; which <= 2; ++which) {
    SCOPED_TRACE(which);
    ScaSubcarriers sca(&filters.lowpass, &filters.band_1, &filters.band_2);
    sca.sca1_on = which == 1;
    sca.sca2_on = which == 2;
    sca.sca2_volume = 5.0f;
    std::vector<float> out;
    std::vector<float> block(4 * hop);
    for (int b = 0; b < 8; ++b) {
      sca.generate(block.data(), audio.data(), 4128, compensation.data(), audio_n, hop, rate);
      out.insert(out.end(), block.begin(), block.end());
    }
    const std::size_t begin = out.size() - 2 * 4 * hop;
    const double expected = which == 1 ? 0.01 * 10.0 * 32768.0 : 0.01 * 5.0 * 32768.0;
    const double own = fit_tone(out, which == 1 ? 67000.0 : 92000.0, rate, begin, out.size()).amplitude;
    const double other = fit_tone(out, which == 1 ? 92000.0 : 67000.0, rate, begin, out.size()).amplitude;
    EXPECT_NEAR(own, expected, 0.01 * expected);
    EXPECT_LT(other, 0.01 * expected);
  }
  // Both off: the buffer is left alone.
  ScaSubcarriers off(&filters.lowpass, &filters.band_1, &filters.band_2);
  std::vector<float> block(4 * hop, 5.0f);
  off.generate(block.data(), audio.data(), 4128, compensation.data(), audio_n, hop, rate);
  EXPECT_EQ(block[0], 5.0f);
}

}  // namespace
}  // namespace orvalis
