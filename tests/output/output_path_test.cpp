#include "output/output_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>
#include <numbers>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "core/fft_plan_table.h"
#include "core/scratch_pool.h"
#include "support/test_support.h"
#include "support/tone_fit.h"
#include "core/window_masks.h"
#include "records/tone_settings.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// An engine-like set-up: window tables of one block geometry, a path, and the
// engine's framing (each block is the next N samples of the stream, taken through
// block_window; consecutive blocks start hop = N - V samples apart).
class OutputPathTest : public ::testing::Test {
 protected:
  void SetUp() override { FftPlanTable::create(); }

  void configure(int order, int overlap, float rate) {
    test::set_block_geometry(context, masks, order, overlap, rate);
  }

  // Frames block `index` of the planar stream `signal` (one vector per channel)
  // into `block` as the input framer does.
  void frame_block(const std::vector<std::vector<float>>& signal, int index) {
    const int n = context.block_length;
    const std::size_t start = static_cast<std::size_t>(index) * context.hop;
    for (std::size_t c = 0; c < signal.size(); ++c) {
      for (int i = 0; i < n; ++i) block[c * kPlanarStride + i] = signal[c][start + i] * masks.block_window[i];
    }
  }

  // Runs `blocks` blocks through the path and appends, per channel, what the
  // engine copies to its output: hop * composite_factor samples from position 0.
  // `before_block(b)` runs before block b (changing settings between blocks).
  template <class BeforeBlock>
  std::vector<std::vector<float>> run_stream(OutputPath& path, const std::vector<std::vector<float>>& signal,
                                             int blocks, const float* envelope, std::uint8_t extra_mode,
                                             BeforeBlock&& before_block) {
    std::vector<std::vector<float>> out(signal.size());
    const int copied = context.hop * path.composite_factor;
    for (int b = 0; b < blocks; ++b) {
      before_block(b);
      frame_block(signal, b);
      path.process(context, block.get(), envelope, spectrum.get(), false, false, nullptr, 1.0f, extra_mode);
      for (std::size_t c = 0; c < signal.size(); ++c) {
        const float* result = path.result_channel(static_cast<int>(c));
        out[c].insert(out[c].end(), result, result + copied);
      }
    }
    return out;
  }
  std::vector<std::vector<float>> run_stream(OutputPath& path, const std::vector<std::vector<float>>& signal,
                                             int blocks, const float* envelope = nullptr,
                                             std::uint8_t extra_mode = 0) {
    return run_stream(path, signal, blocks, envelope, extra_mode, [](int) {});
  }

  ScratchPool pool;
  WindowMasks masks;
  BlockContext context{&masks, &pool};
  AlignedArray<float> block = make_aligned_array<float>(kMaxPlanarChannels * kPlanarStride);
  AlignedArray<float> envelope = make_aligned_array<float>(kMaxPlanarChannels * kPlanarStride);
  AlignedArray<float> spectrum = make_aligned_array<float>(4 * 4096 + 64);
};

std::vector<float> noise_and_tone(std::size_t length, unsigned seed, double cycles_per_sample) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> noise(-12000.0f, 12000.0f);
  std::vector<float> x(length);
  for (std::size_t t = 0; t < length; ++t) {
    x[t] = noise(generator) + static_cast<float>(15000.0 * std::sin(2.0 * std::numbers::pi * cycles_per_sample * t));
  }
  return x;
}

struct Geometry {
  int order;
  int overlap;
};

// Overlap-adding the consecutive windowed blocks gives back the stream itself:
// every sample after the first block's overlap (which has no predecessor) comes out
// unchanged, to float rounding, for full, partial and no overlap.
TEST_F(OutputPathTest, ConsecutiveWindowedBlocksReconstructTheStream) {
  const Geometry geometries[] = {{12, 2048}, {12, 1024}, {12, 0}, {11, 1024}, {9, 48}};
  for (const Geometry& g : geometries) {
    SCOPED_TRACE(::testing::Message() << "order " << g.order << ", overlap " << g.overlap);
    configure(g.order, g.overlap, 44100.0f);
    OutputPath path(nullptr);
    path.channel_count = 2;
    const int blocks = 8;
    const std::size_t length = static_cast<std::size_t>(blocks) * context.hop + context.block_length;
    const std::vector<std::vector<float>> signal = {noise_and_tone(length, 1, 0.013),
                                                    noise_and_tone(length, 2, 0.0021)};
    const auto out = run_stream(path, signal, blocks);

    for (std::size_t c = 0; c < signal.size(); ++c) {
      ASSERT_EQ(out[c].size(), static_cast<std::size_t>(blocks) * context.hop);
      double worst = 0.0;
      for (std::size_t t = static_cast<std::size_t>(g.overlap); t < out[c].size(); ++t) {
        worst = std::max(worst, std::fabs(static_cast<double>(out[c][t]) - signal[c][t]));
      }
      // Each output sample is a few single-precision products of values below
      // 27,000 (a float's spacing there is 0.002): a few spacings at most.
      EXPECT_LT(worst, 0.01) << "channel " << c;
    }
    EXPECT_EQ(path.last_overlap, g.overlap);
    EXPECT_EQ(path.primed, 1);
  }
}

// With a composite factor of 2 or 4 the stream comes out at that many times the
// rate, an in-band tone at its level and phase, and the raised block holds nothing
// from bin N/2 - 1 of the internal rate upward.
TEST_F(OutputPathTest, RaisedRateKeepsAnInBandToneAndNothingAboveTheBand) {
  const float rate = 44100.0f;
  for (int factor : {2, 4}) {
    SCOPED_TRACE(::testing::Message() << "factor " << factor);
    configure(12, 2048, rate);
    OutputPath path(nullptr);
    path.channel_count = 1;
    path.composite_factor = factor;
    const int blocks = 6;
    const std::size_t length = static_cast<std::size_t>(blocks) * context.hop + context.block_length;
    const double tone_hz = 1000.0;
    const double amplitude = 20000.0;
    std::vector<std::vector<float>> signal(1, std::vector<float>(length));
    for (std::size_t t = 0; t < length; ++t) {
      signal[0][t] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * tone_hz * t / rate));
    }
    const auto out = run_stream(path, signal, blocks);
    ASSERT_EQ(out[0].size(), static_cast<std::size_t>(blocks) * context.hop * factor);

    double worst = 0.0;
    double energy = 0.0;
    const std::size_t first = static_cast<std::size_t>(context.hop) * factor;  // skip the first block
    for (std::size_t t = first; t < out[0].size(); ++t) {
      const double expected = amplitude * std::sin(2.0 * std::numbers::pi * tone_hz * t / (rate * factor));
      worst = std::max(worst, std::fabs(out[0][t] - expected));
      energy += static_cast<double>(out[0][t]) * out[0][t];
    }
    const double rms = std::sqrt(energy / static_cast<double>(out[0].size() - first));
    EXPECT_NEAR(rms, amplitude / std::sqrt(2.0), amplitude * 1e-3);
    // The block is only nearly periodic (its tail joins at a tapered junction far
    // from the output positions); what that leaves stays in the order of float
    // rounding of the transforms (about 1e-6 of the amplitude).
    EXPECT_LT(worst, amplitude * 2e-5);
  }

  // Spectrum of the last raised block, broadband input, factor 4.
  configure(12, 2048, rate);
  OutputPath path(nullptr);
  path.channel_count = 1;
  path.composite_factor = 4;
  const std::size_t length = 3 * static_cast<std::size_t>(context.hop) + context.block_length;
  std::vector<std::vector<float>> signal = {noise_and_tone(length, 7, 0.3)};
  run_stream(path, signal, 3);
  const int n = context.block_length;
  std::vector<float> raised(path.oversampled_block, path.oversampled_block + 4 * n);
  AlignedArray<float> bins = make_aligned_array<float>(4 * n + 2);
  fft_forward(raised.data(), bins.get(), plan_for_order(14), nullptr);
  auto magnitude = [&](int k) { return std::hypot(bins[2 * k], bins[2 * k + 1]); };
  float in_band = 0.0f;
  for (int k = 1; k < n / 2 - 1; ++k) in_band = std::max(in_band, magnitude(k));
  float above = 0.0f;
  for (int k = n / 2 - 1; k <= 2 * n; ++k) above = std::max(above, magnitude(k));
  EXPECT_GT(magnitude(n / 2 - 2), in_band * 1e-3f);  // noise fills the band up to its edge
  EXPECT_LT(above, in_band * 1e-5f);
}

// The riding gain follows the combiner's gain down at once and recovers by
// 11.025 / rate per sample; the state carried to the next block is the gain at
// position N - V - 1, because the overlap is computed again by the next block.
TEST_F(OutputPathTest, RidingGainDropsAtOnceAndRecoversAtTheRateStep) {
  for (float rate : {44100.0f, 96000.0f, 4000.0f}) {
    SCOPED_TRACE(::testing::Message() << "rate " << rate);
    configure(12, 1024, rate);
    const int n = context.block_length;
    const int v = context.overlap;
    OutputPath path(nullptr);
    path.channel_count = 2;
    path.gain_riding = 1;
    path.gain_state[0] = 1.0f;
    path.gain_state[1] = 1.0f;
    const float step = 11.025f / std::max(rate, 8000.0f);
    const int drop_start = 1500;
    const int drop_end = 1600;
    for (int c = 0; c < 2; ++c) {
      for (int k = 0; k < n; ++k) {
        block[c * kPlanarStride + k] = 1.0f;
        envelope[c * kPlanarStride + k] = 1.0f;
      }
    }
    for (int k = drop_start; k < drop_end; ++k) envelope[k] = 0.5f;  // channel 0 only
    path.process(context, block.get(), envelope.get(), spectrum.get(), false, false, nullptr, 1.0f, 0);

    // Middle positions hold 1.0 * G(k).
    const float* out0 = path.out_block;
    const float* out1 = path.out_block + OutputPath::kOutputStride;
    EXPECT_FLOAT_EQ(out0[drop_start - 1], 1.0f);
    EXPECT_FLOAT_EQ(out0[drop_start], 0.5f);
    EXPECT_FLOAT_EQ(out0[drop_end - 1], 0.5f);
    for (int m = 0; m < n - v - drop_end; m += 97) {
      const float expected = std::min(1.0f, 0.5f + (m + 1) * step);
      ASSERT_NEAR(out0[drop_end + m], expected, 2e-4f) << "position " << drop_end + m;
    }
    EXPECT_FLOAT_EQ(out1[drop_start], 1.0f);  // channels ride independently
    EXPECT_FLOAT_EQ(path.gain_state[0], out0[n - v - 1]);
    EXPECT_FLOAT_EQ(path.gain_state[1], 1.0f);
    if (0.5f + (n - v - drop_end) * step < 1.0f) {
      // Still recovering: the tail went on rising, but the carried state did not.
      const int k = n - v + 100;
      EXPECT_GT(out0[k] / masks.soft_inverse_pairs[2 * k], path.gain_state[0]);
    }
  }
}

TEST_F(OutputPathTest, RidingGainStartsFromItsFloorAndIgnoresTheEnvelopeWhenOff) {
  configure(12, 1024, 44100.0f);
  const int n = context.block_length;
  for (int k = 0; k < n; ++k) {
    block[k] = 1.0f;
    envelope[k] = 0.25f;
  }

  OutputPath off(nullptr);
  off.channel_count = 1;
  off.gain_riding = 0;
  off.gain_state[0] = 0.3f;
  off.process(context, block.get(), envelope.get(), spectrum.get(), false, false, nullptr, 1.0f, 0);
  EXPECT_FLOAT_EQ(off.out_block[2000], 1.0f);
  EXPECT_FLOAT_EQ(off.gain_state[0], 0.3f);

  // No combiner this block: riding is asked for but there is no envelope.
  OutputPath missing(nullptr);
  missing.channel_count = 1;
  missing.gain_riding = 1;
  missing.process(context, block.get(), nullptr, spectrum.get(), false, false, nullptr, 1.0f, 0);
  EXPECT_FLOAT_EQ(missing.out_block[2000], 1.0f);

  // After a reset the state is 0 and rises from the 0.0001 floor.
  OutputPath fresh(nullptr);
  fresh.channel_count = 1;
  fresh.gain_riding = 1;
  for (int k = 0; k < n; ++k) envelope[k] = 1.0f;
  fresh.process(context, block.get(), envelope.get(), spectrum.get(), false, false, nullptr, 1.0f, 0);
  const float step = 11.025f / 44100.0f;
  EXPECT_NEAR(fresh.out_block[context.overlap] / block[context.overlap],
              0.0001f + (context.overlap + 1) * step, 1e-4f);

  // With the composite clipper shaping the multiplex the gain keeps a margin below
  // the combiner's; composite alone does not.
  for (bool clipper : {false, true}) {
    OutputPath path(nullptr);
    path.channel_count = 1;
    path.gain_riding = 1;
    path.gain_state[0] = 1.0f;
    path.process(context, block.get(), envelope.get(), spectrum.get(), true, clipper, nullptr, 1.0f, 0);
    EXPECT_FLOAT_EQ(path.out_block[2000], clipper ? 0.9999f : 1.0f) << "clipper " << clipper;
  }
}

TEST_F(OutputPathTest, ResetAndConstructionState) {
  ToneSettings tones;
  OutputPath path(&tones);
  EXPECT_EQ(path.tone_settings, &tones);
  EXPECT_EQ(path.size, 4096);
  EXPECT_EQ(path.last_overlap, 1024);
  EXPECT_EQ(path.channel_count, 2);
  EXPECT_EQ(path.composite_factor, 1);
  EXPECT_FLOAT_EQ(path.tone_attenuation, -1.0f);

  configure(12, 1024, 44100.0f);
  path.composite_factor = 2;
  path.gain_riding = 1;
  path.gain_state[1] = 0.7f;
  path.tone_attenuation = 0.2f;
  path.process(context, block.get(), nullptr, spectrum.get(), false, false, nullptr, 1.0f, 0);
  EXPECT_EQ(path.block_counter, 1);
  path.reset();
  EXPECT_EQ(path.composite_factor, 1);
  EXPECT_EQ(path.primed, 0);
  EXPECT_EQ(path.block_counter, 0);
  EXPECT_FLOAT_EQ(path.gain_state[1], 0.0f);
  EXPECT_FLOAT_EQ(path.tone_attenuation, -1.0f);
  EXPECT_EQ(path.result_channel(1), path.out_block + OutputPath::kOutputStride);
}

// ---- Test tones ---------------------------------------------------------------

// Amplitude of the sine at `frequency_hz` that best fits `x`, and the RMS of
// what is left: a pure tone of that frequency leaves only the rounding of its
// float samples.
struct SineFit {
  double amplitude = 0.0;
  double residual_rms = 0.0;
};

SineFit fit_sine(const std::vector<float>& x, double frequency_hz, double rate_hz) {
  const test::ToneFit fit = test::fit_tone(x, frequency_hz, rate_hz, 0, x.size());
  double residual = 0.0;
  for (std::size_t t = 0; t < x.size(); ++t) {
    const double e =
        x[t] - fit.amplitude * std::sin(2.0 * std::numbers::pi * frequency_hz * static_cast<double>(t) / rate_hz + fit.phase);
    residual += e * e;
  }
  return {fit.amplitude, std::sqrt(residual / static_cast<double>(x.size()))};
}

enum class Carries { tone, inverted, silence, programme };

struct ToneCase {
  std::int32_t select;
  std::int32_t mode;
  int factor;         // composite factor: the tone is made at the raised rate
  float attenuation;  // the tone's level is 32767 * (1 - attenuation)
  double tone_hz;     // the tone heard; below 0: at or above half the rate, a held value
  std::vector<Carries> channels;
};

// A table of tone selections and modes through the main path in its extra mode:
// the frequency and level measured on the stream the engine takes from the path
// (five blocks of a geometry whose hop is not the block length, so the phase
// must run on at the right sample from block to block), the channels each mode
// routes the tone to, the difference-signal frequencies |38 kHz - f| that the
// selections 12..18 stand for unless the mode puts the same tone on every
// channel, and the held value above half the rate.
TEST_F(OutputPathTest, TestTonesFollowTheirSelectionAndMode) {
  using enum Carries;
  const double held = -1.0;
  const ToneCase cases[] = {
      {1, 1, 1, 0.0f, 20.0, {tone, tone}},
      {7, 3, 1, 0.0f, 1280.0, {tone, inverted, inverted, inverted}},
      {10, 2, 1, 0.5f, 10240.0, {tone, silence, silence}},
      {11, 4, 1, 0.0f, 19000.0, {tone, silence}},
      {12, 5, 1, 0.25f, 15000.0, {tone, silence}},    // 23 kHz as a difference signal
      {13, 3, 4, 0.0f, 10000.0, {tone, inverted}},    // 28 kHz as a difference signal
      {16, 3, 4, 0.0f, 5000.0, {tone, inverted}},     // 43 kHz as a difference signal
      {16, 1, 4, 0.0f, 43000.0, {tone, tone}},        // 43 kHz itself
      {18, 1, 4, 0.0f, 53000.0, {tone, tone}},
      {19, 1, 4, 0.0f, 57000.0, {tone, tone}},
      {4, 2, 2, 0.0f, 160.0, {tone, silence}},
      {15, 3, 1, 0.0f, 0.0, {tone, inverted}},        // 38 kHz as a difference signal: 0 Hz
      {0, 1, 1, 0.0f, 0.0, {tone, tone}},
      {19, 1, 1, 0.0f, held, {tone, tone}},           // 57 kHz at 44.1 kHz
      {11, 1, 2, 0.0f, 19000.0, {tone, tone}},        // 19 kHz below half of 88.2 kHz
      {23, 2, 4, 0.0f, held, {tone, silence}},        // any other selection: 192 kHz
      {5, -1, 1, 0.0f, 320.0, {programme, silence, programme}},
      {6, 7, 1, 0.0f, 640.0, {tone, silence}},        // a mode of its own: channel 0 only
  };
  const int blocks = 5;
  for (const ToneCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "tone_select " << c.select << ", tone_mode " << c.mode << ", factor "
                                      << c.factor);
    const float rate = c.factor == 4 ? 48000.0f : 44100.0f;
    configure(12, 1024, rate);
    const std::size_t length = static_cast<std::size_t>(blocks) * context.hop + context.block_length;
    std::vector<std::vector<float>> signal;
    for (std::size_t ch = 0; ch < c.channels.size(); ++ch) {
      signal.push_back(noise_and_tone(length, 11u + static_cast<unsigned>(ch), 0.01 * (ch + 1)));
    }
    ToneSettings tones;
    tones.tone_select = c.select;
    tones.tone_mode = c.mode;
    OutputPath path(&tones);
    OutputPath plain(nullptr);
    for (OutputPath* p : {&path, &plain}) {
      p->channel_count = static_cast<std::int32_t>(c.channels.size());
      p->composite_factor = c.factor;
    }
    path.tone_attenuation = c.attenuation;
    const auto out = run_stream(path, signal, blocks, nullptr, 1);
    const auto programme_out = run_stream(plain, signal, blocks);

    const double rate_out = static_cast<double>(rate) * c.factor;
    const double level = 32767.0 * (1.0 - c.attenuation);
    std::vector<float> tone_stream;  // what a tone channel carries
    if (c.channels[0] == tone) {
      tone_stream = out[0];
      if (c.tone_hz > 0.0) {
        const SineFit fit = fit_sine(tone_stream, c.tone_hz, rate_out);
        // Float samples of a double sine: rounding of at most 0.002 each.
        EXPECT_NEAR(fit.amplitude, level, 0.01);
        EXPECT_LT(fit.residual_rms, 0.01);
      } else {
        const float value = c.tone_hz < 0.0 ? static_cast<float>(std::sin(0.707) * level) : 0.0f;
        for (float x : tone_stream) ASSERT_EQ(x, value);
      }
    }
    for (std::size_t ch = 0; ch < c.channels.size(); ++ch) {
      SCOPED_TRACE(::testing::Message() << "channel " << ch);
      const std::vector<float>& x = out[ch];
      switch (c.channels[ch]) {
        case tone:
          EXPECT_EQ(x, tone_stream);
          break;
        case inverted:
          for (std::size_t t = 0; t < x.size(); ++t) ASSERT_EQ(x[t], -tone_stream[t]) << "sample " << t;
          break;
        case silence:
          EXPECT_EQ(*std::max_element(x.begin(), x.end()), 0.0f);
          EXPECT_EQ(*std::min_element(x.begin(), x.end()), 0.0f);
          break;
        case programme:
          EXPECT_EQ(x, programme_out[ch]);
          break;
      }
    }
  }
}

// When the tone stops, its last 16 samples fade back to the programme in steps
// of 1/16: no step larger than a sixteenth of the tone (plus what tone and
// programme move by themselves) where a hard switch would jump by the whole
// tone. From the 17th sample on the stream is the programme, bit for bit.
TEST_F(OutputPathTest, TestToneFadesBackToTheProgrammeWithoutAClick) {
  for (int factor : {1, 4}) {
    SCOPED_TRACE(::testing::Message() << "factor " << factor);
    const float rate = factor == 4 ? 48000.0f : 44100.0f;
    configure(12, 1024, rate);
    const int blocks = 5;
    const int tone_blocks = 3;
    const std::size_t length = static_cast<std::size_t>(blocks) * context.hop + context.block_length;
    std::vector<std::vector<float>> signal(2, std::vector<float>(length));
    for (std::size_t t = 0; t < length; ++t) {
      signal[0][t] = static_cast<float>(1000.0 * std::sin(2.0 * std::numbers::pi * 500.0 * t / rate));
      signal[1][t] = -signal[0][t];
    }
    ToneSettings tones;
    tones.tone_select = 1;  // 20 Hz: nearly still over the fade
    tones.tone_mode = 3;
    OutputPath path(&tones);
    OutputPath plain(nullptr);
    for (OutputPath* p : {&path, &plain}) p->composite_factor = factor;
    path.tone_attenuation = 0.0f;
    const auto out = run_stream(path, signal, blocks, nullptr, 1, [&](int b) {
      if (b == tone_blocks) tones.tone_mode = 0;
    });
    const auto programme_out = run_stream(plain, signal, blocks);

    const std::size_t end = static_cast<std::size_t>(tone_blocks) * context.hop * factor;
    for (std::size_t ch = 0; ch < 2; ++ch) {
      SCOPED_TRACE(::testing::Message() << "channel " << ch);
      const std::vector<float>& x = out[ch];
      ASSERT_GT(std::fabs(x[end - 1]), 20000.0f) << "the tone is far from 0 where it stops";
      double largest_step = 0.0;
      for (std::size_t t = end - 4; t < end + 24; ++t) {
        largest_step = std::max(largest_step, std::fabs(static_cast<double>(x[t + 1]) - x[t]));
      }
      // A sixteenth of full scale, plus the programme's largest step (71 at
      // 44.1 kHz) and the tone's (3 at 20 Hz).
      EXPECT_LT(largest_step, 32767.0 / 16.0 + 80.0);
      for (std::size_t t = end + 16; t < x.size(); ++t) ASSERT_EQ(x[t], programme_out[ch][t]) << "sample " << t;
      for (std::size_t t = end; t < end + 16; ++t) {
        ASSERT_NE(x[t], programme_out[ch][t]) << "sample " << t << " still carries some of the tone";
      }
    }
  }
}

// Outside the extra mode, or with no tone mode, the main path gives what a path
// without tone settings gives, bit for bit; so does the test-signal stage while
// its switch is off, and spectral_block stays zero. Switched on in the extra
// mode the stage writes its copy of the output there; switched off again, the
// buffer returns to zero.
TEST_F(OutputPathTest, NoToneAndNoTestSignalLeaveTheBlockUntouched) {
  for (int factor : {1, 2}) {
    SCOPED_TRACE(::testing::Message() << "factor " << factor);
    configure(11, 512, 44100.0f);
    const int blocks = 4;
    const std::size_t length = static_cast<std::size_t>(blocks) * context.hop + context.block_length;
    const std::vector<std::vector<float>> signal = {noise_and_tone(length, 3, 0.02), noise_and_tone(length, 4, 0.1)};
    OutputPath plain(nullptr);
    plain.composite_factor = factor;
    const auto reference = run_stream(plain, signal, blocks);
    auto spectral_is_zero = [](const OutputPath& path) {
      return std::all_of(path.spectral_block, path.spectral_block + 8 * OutputPath::kOutputStride,
                         [](float x) { return x == 0.0f; });
    };

    struct Case {
      const char* name;
      std::uint8_t extra_mode;
      std::int32_t tone_mode;
      std::uint8_t signal_on;
    };
    for (const Case& c : {Case{"tone selected, no extra mode", 0, 1, 0},
                          Case{"test signal on, no extra mode", 0, 0, 1},
                          Case{"extra mode, no tone, test signal off", 1, 0, 0}}) {
      SCOPED_TRACE(c.name);
      ToneSettings tones;
      tones.tone_select = 8;
      tones.tone_mode = c.tone_mode;
      tones.signal_on = c.signal_on;
      OutputPath path(&tones);
      path.composite_factor = factor;
      path.tone_attenuation = 0.0f;
      const auto out = run_stream(path, signal, blocks, nullptr, c.extra_mode);
      EXPECT_EQ(out, reference);
      EXPECT_TRUE(spectral_is_zero(path));
    }

    // Switched on for the middle two blocks.
    ToneSettings tones;
    OutputPath path(&tones);
    path.composite_factor = factor;
    std::vector<bool> wrote;
    const auto out = run_stream(path, signal, blocks, nullptr, 1, [&](int b) {
      if (b > 0) wrote.push_back(!spectral_is_zero(path));
      tones.signal_on = b == 1 || b == 2;
    });
    EXPECT_EQ(out, reference);
    EXPECT_EQ(wrote, (std::vector<bool>{false, true, true}));
    EXPECT_TRUE(spectral_is_zero(path));
  }
}

}  // namespace
}  // namespace orvalis
