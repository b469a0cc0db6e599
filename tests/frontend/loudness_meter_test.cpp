// The loudness meter against an independent BS.1770 meter, its block timing, its
// channel handling, and its resampler.

#include "frontend/loudness_meter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <numbers>

#include "frontend/loudness_resampler.h"
#include "frontend/r128_gain_search.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {
constexpr double kFullScale = 32768.0;

// The meter's offset between block rms and LUFS is 87.99615 dB, where the exact
// BS.1770 figure for two channels in 16-bit scale is 20 log10(32768) - 10 log10(2)
// + 0.691 = 87.98970 dB: the meter reads 0.00645 LU below an exact meter.
constexpr double kExpectedOffsetLu = -0.00645;

// One segment of a test signal: a stereo sine at `dbfs` (peak, relative to full
// scale) for `seconds`.
struct Segment {
  double dbfs;
  double seconds;
};

struct SignalCase {
  const char* name;
  std::vector<Segment> segments;
};

// The stereo 1 kHz sine sequences of EBU Tech 3341 cases 1 to 5, every segment
// shortened tenfold (at least 4 s in all) so that the whole table runs in
// seconds; both meters see the same samples, so the comparison keeps its meaning.
std::vector<SignalCase> tech3341_cases() {
  return {
      {"case1", {{-23.0, 4.0}}},
      {"case2", {{-33.0, 4.0}}},
      {"case3", {{-36.0, 1.0}, {-23.0, 6.0}, {-36.0, 1.0}}},
      {"case4", {{-72.0, 1.0}, {-36.0, 1.0}, {-23.0, 6.0}, {-36.0, 1.0}, {-72.0, 1.0}}},
      {"case5", {{-26.0, 2.0}, {-20.0, 2.01}, {-26.0, 2.0}}},
  };
}

// Interleaved stereo samples in 16-bit scale (not rounded), the phase running on
// across segments.
std::vector<float> synthesise(const std::vector<Segment>& segments, int rate_hz, double frequency_hz = 1000.0) {
  std::vector<float> samples;
  std::int64_t n = 0;
  for (const Segment& segment : segments) {
    const double amplitude = kFullScale * std::pow(10.0, segment.dbfs / 20.0);
    const std::int64_t frames = static_cast<std::int64_t>(std::llround(segment.seconds * rate_hz));
    for (std::int64_t i = 0; i < frames; ++i, ++n) {
      const float x = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency_hz * n / rate_hz));
      samples.push_back(x);
      samples.push_back(x);
    }
  }
  return samples;
}

// The independent meter's integrated loudness of `interleaved` from `skip_frames` on.
double reference_loudness(const std::vector<float>& interleaved, int rate_hz, std::size_t skip_frames = 0) {
  ebur128_state* state = ebur128_init(2, static_cast<unsigned long>(rate_hz), EBUR128_MODE_I);
  std::vector<float> scaled(interleaved.begin() + static_cast<std::ptrdiff_t>(2 * skip_frames), interleaved.end());
  for (float& x : scaled) x = static_cast<float>(x / kFullScale);
  ebur128_add_frames_float(state, scaled.data(), scaled.size() / 2);
  double loudness = 0.0;
  ebur128_loudness_global(state, &loudness);
  ebur128_destroy(&state);
  return loudness;
}

void feed(LoudnessMeter& meter, const std::vector<float>& interleaved, int rate_hz) {
  for (std::size_t i = 0; i < interleaved.size(); ++i) meter.add_sample(rate_hz, interleaved[i], static_cast<int>(i & 1));
}

class LoudnessMeterTest : public ::testing::Test {
 protected:
  void SetUp() override { meter_->set_up_for_programme(); }
  double loudness() const { return integrated_loudness_lufs(meter_->histogram(), meter_->used_bins()); }
  std::unique_ptr<LoudnessMeter> meter_ = std::make_unique<LoudnessMeter>();
};

TEST_F(LoudnessMeterTest, AgreesWithAnIndependentMeterOnTech3341Sequences) {
  for (SignalCase c : tech3341_cases()) {
    // 20 ms of silence at the end let the resampler deliver every block boundary
    // of the sequence before the input stops.
    c.segments.push_back({-200.0, 0.02});
    // This meter's first block covers 100 to 500 ms; the reference, fed the signal
    // from 100 ms on, counts the same blocks.
    const auto skip = [](int rate_hz) { return static_cast<std::size_t>(rate_hz / 10); };
    // The reference at 48 kHz filters with the very K-weighting this meter uses.
    const double reference_48k = reference_loudness(synthesise(c.segments, 48000), 48000, skip(48000));
    for (const int rate_hz : {44100, 48000, 192000}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(rate_hz) + " Hz");
      const std::vector<float> signal = synthesise(c.segments, rate_hz);
      meter_->reset();
      feed(*meter_, signal, rate_hz);
      const double reference = reference_loudness(signal, rate_hz, skip(rate_hz));
      const double measured = loudness();
      std::printf("%s %6d Hz: meter %.4f reference %.4f (48 kHz %.4f) difference %+.4f\n", c.name, rate_hz,
                  measured, reference, reference_48k, measured - reference);
      // Beyond the constant offset only rounding, the bin dither and the resampler
      // remain.
      EXPECT_NEAR(measured - reference_48k, kExpectedOffsetLu, 0.003);
      // At other rates the reference designs its K-weighting for that rate, and
      // the bilinear warping differs: its 1 kHz gain is 0.0028 dB above the 48 kHz
      // filter's at 44.1 kHz and 0.0270 dB below it at 192 kHz. This meter
      // resamples to 48 kHz and keeps the 48 kHz filter, so the difference moves by
      // exactly that much.
      const double reference_filter_shift = rate_hz == 44100 ? 0.0028 : rate_hz == 192000 ? -0.0270 : 0.0;
      EXPECT_NEAR(measured - reference, kExpectedOffsetLu - reference_filter_shift, 0.003);
    }
  }
}

TEST_F(LoudnessMeterTest, FullLengthCaseFiveReadsItsNominalLoudness) {
  // Tech 3341 case 5 at its full length: -23.0 LUFS within its +-0.1 LU.
  const std::vector<float> signal = synthesise({{-26.0, 20.0}, {-20.0, 20.1}, {-26.0, 20.0}}, 48000);
  feed(*meter_, signal, 48000);
  EXPECT_NEAR(loudness(), -23.0, 0.1);
}

TEST_F(LoudnessMeterTest, BlocksAreCountedFromHalfASecondThenEveryTenthOfASecond) {
  const std::vector<float> signal = synthesise({{-20.0, 0.7}}, 48000);
  std::vector<std::uint64_t> blocks_after_frame;
  for (std::size_t i = 0; i < signal.size(); ++i) {
    meter_->add_sample(48000, signal[i], static_cast<int>(i & 1));
    if (i & 1) blocks_after_frame.push_back(meter_->blocks_counted());
  }
  EXPECT_EQ(blocks_after_frame[23998], 0u);
  EXPECT_EQ(blocks_after_frame[23999], 1u);  // the 24,000th sample of channel 1
  EXPECT_EQ(blocks_after_frame[28798], 1u);
  EXPECT_EQ(blocks_after_frame[28799], 2u);
  EXPECT_EQ(blocks_after_frame[33599], 3u);

  // A reset starts the timing anew and empties the histogram.
  meter_->reset();
  EXPECT_EQ(meter_->blocks_counted(), 0u);
  EXPECT_EQ(meter_->used_bins(), 0);
  feed(*meter_, std::vector<float>(signal.begin(), signal.begin() + 2 * 23999), 48000);
  EXPECT_EQ(meter_->blocks_counted(), 0u);
}

TEST_F(LoudnessMeterTest, OnlyChannelsZeroAndOneEnterTheBlocks) {
  const std::vector<float> loud = synthesise({{-10.0, 1.0}}, 48000);
  for (std::size_t i = 0; i < loud.size(); i += 2) {
    meter_->add_sample(48000, 0.0f, 0);
    meter_->add_sample(48000, 0.0f, 1);
    for (int channel = 2; channel < 12; ++channel) meter_->add_sample(48000, loud[i], channel);
  }
  EXPECT_GT(meter_->blocks_counted(), 0u);
  EXPECT_FALSE(has_block_above_absolute_gate(meter_->histogram(), meter_->used_bins()));

  // The same sine on channels 0 and 1 is measured; a silenced weight on channel 1
  // halves the block power (-3 dB).
  meter_->reset();
  feed(*meter_, loud, 48000);
  const double both = loudness();
  float weights_db[LoudnessMeter::kChannels] = {};
  weights_db[1] = -99.0f;
  meter_->set_channel_weights(weights_db);
  meter_->reset();
  feed(*meter_, loud, 48000);
  EXPECT_NEAR(loudness(), both - 10.0 * std::log10(2.0), 0.01);
}

TEST_F(LoudnessMeterTest, BlocksBeyondTheHistogramLandInTheLastBin) {
  // An rms of about 1.4 million sample units, beyond the last bin's 1,048,575.5.
  const std::vector<float> huge = synthesise({{35.0, 0.8}}, 48000);
  feed(*meter_, huge, 48000);
  EXPECT_EQ(meter_->used_bins(), LoudnessMeter::kHistogramBins);
  EXPECT_EQ(meter_->histogram()[LoudnessMeter::kHistogramBins - 1], meter_->blocks_counted());
}

// The resampler alone: output count, accuracy on a tone, and rejection above 24 kHz.
struct ResamplerCase {
  int rate_hz;
  int half_width;
  double tone_hz;
};

std::vector<float> resample(int rate_hz, double tone_hz, int input_samples, int* half_width) {
  auto kernel = std::make_unique<ResamplerKernel>();
  kernel->configure(rate_hz);
  *half_width = kernel->half_width();
  LoudnessResampler resampler;
  resampler.restart();
  std::vector<float> out;
  for (int n = 0; n < input_samples; ++n) {
    const float x = static_cast<float>(10000.0 * std::sin(2.0 * std::numbers::pi * tone_hz * n / rate_hz));
    resampler.push(*kernel, x, [&](float y) { out.push_back(y); });
  }
  return out;
}

TEST(LoudnessResampler, ProducesFortyEightKilohertzFaithfully) {
  const std::vector<ResamplerCase> cases = {
      {44100, 64, 1000.0}, {44100, 64, 15000.0}, {32000, 64, 5000.0},  {96000, 128, 10000.0},
      {192000, 256, 1000.0}, {192000, 256, 18000.0}, {44101, 64, 3000.0}, {22050, 64, 7000.0},
  };
  for (const ResamplerCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate_hz) + " Hz, tone " + std::to_string(c.tone_hz));
    int half_width = 0;
    const std::vector<float> out = resample(c.rate_hz, c.tone_hz, c.rate_hz, &half_width);
    EXPECT_EQ(half_width, c.half_width);
    // One second in: 48,000 outputs, less the ones still waiting for h more inputs.
    const double missing = half_width * 48000.0 / c.rate_hz;
    EXPECT_NEAR(static_cast<double>(out.size()), 48000.0 - missing, 1.5);
    // Away from the start (where the ring was still empty) every output is the
    // tone at its 48 kHz instant.
    double worst = 0.0;
    for (std::size_t m = 2000; m < out.size(); ++m) {
      const double ideal = 10000.0 * std::sin(2.0 * std::numbers::pi * c.tone_hz * static_cast<double>(m) / 48000.0);
      worst = std::max(worst, std::fabs(out[m] - ideal));
    }
    EXPECT_LT(worst, 10000.0 * 0.004);
  }
}

TEST(LoudnessResampler, RemovesWhatLiesAboveTwentyFourKilohertz) {
  int half_width = 0;
  const std::vector<float> out = resample(192000, 40000.0, 96000, &half_width);
  double peak = 0.0;
  for (std::size_t m = 2000; m < out.size(); ++m) peak = std::max(peak, static_cast<double>(std::fabs(out[m])));
  EXPECT_LT(peak, 10000.0 * 0.01);  // at least 40 dB down
}

}  // namespace
}  // namespace orvalis
