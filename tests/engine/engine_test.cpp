// The engine's main road with the built-in settings, driven the way the front end
// drives it: the published delay against measured impulses, reconstruction of the
// overlapping blocks, the gains of the engine modes and the post amplifier, calls
// outside the engine's channels, block-order changes in a running stream, the
// chain's worker threads and the scratch pool's per-block discipline.

#include "engine/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>
#include <numbers>
#include <thread>

#include "core/aligned_memory.h"
#include "records/engine_settings.h"
#include "engine/processing_chain.h"
#include "core/random.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"
#include "core/worker_pool.h"
#include "support/engine_run.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {
constexpr float kCdRateHz = 44100.0f;
constexpr float kHighRateHz = 96000.0f;  // decimated by 2

// Largest difference between an output sample and the input it stands for at
// decimation factor 1. The chain adds a floor of at most 5e-10 and the overlap
// joins two windowed copies in single precision: a few rounding steps of a
// full-scale sample (one step is 0.004 just below 32,768), well below 0.02.
constexpr float kReconstructionTolerance = 0.02f;

AlignedObject<Engine> make_engine(int order, float quality) {
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  engine->settings.GlobLate = order;
  engine->settings.GlobQual = quality;
  return engine;
}

// Interleaved stereo programme: two tones per channel, a slow swell, noise and a
// few runs at full scale (both limits), different on the two channels.
std::vector<float> programme(int frames, float rate_hz, std::uint32_t seed) {
  test::TestNoise noise(seed);
  std::vector<float> x(2 * static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const double t = i / static_cast<double>(rate_hz);
    const double swell = 0.6 + 0.4 * std::sin(2.0 * std::numbers::pi * 0.7 * t);
    double left = swell * (9000.0 * std::sin(2.0 * std::numbers::pi * 220.0 * t) + 5000.0 * std::sin(2.0 * std::numbers::pi * 3517.0 * t)) +
                  6000.0 * noise.next();
    double right = swell * (8000.0 * std::sin(2.0 * std::numbers::pi * 330.0 * t + 1.0) +
                            4000.0 * std::sin(2.0 * std::numbers::pi * 9871.0 * t)) +
                   6000.0 * noise.next();
    if (i % 9000 < 24) {
      left = (i / 9000) % 2 ? 32767.0 : -32768.0;
      right = -left;
    }
    x[2 * static_cast<std::size_t>(i)] = static_cast<float>(std::clamp(left, -32768.0, 32767.0));
    x[2 * static_cast<std::size_t>(i) + 1] = static_cast<float>(std::clamp(right, -32768.0, 32767.0));
  }
  return x;
}

// Interleaved stereo tones well inside the band that the decimated chain keeps
// (1 kHz and 10 kHz left, 440 Hz and 7 kHz right), faded in over 50 ms so that the
// decimation low-pass has no abrupt onset to ring on.
std::vector<float> band_limited_programme(int frames, float rate_hz) {
  std::vector<float> x(2 * static_cast<std::size_t>(frames));
  const int fade = static_cast<int>(0.05f * rate_hz);
  for (int i = 0; i < frames; ++i) {
    const double t = i / static_cast<double>(rate_hz);
    const double g = i < fade ? 0.5 - 0.5 * std::cos(std::numbers::pi * i / fade) : 1.0;
    x[2 * static_cast<std::size_t>(i)] =
        static_cast<float>(g * (12000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * t) + 8000.0 * std::sin(2.0 * std::numbers::pi * 10000.0 * t)));
    x[2 * static_cast<std::size_t>(i) + 1] =
        static_cast<float>(g * (15000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * t) - 6000.0 * std::sin(2.0 * std::numbers::pi * 7001.0 * t)));
  }
  return x;
}

// Largest |output[c] - gain * input[c - delay]| from `from` on, and where.
struct Deviation {
  double largest = 0.0;
  std::size_t index = 0;
};

Deviation deviation_from_delayed(const std::vector<float>& output, const std::vector<float>& input,
                                 std::size_t delay, float gain, std::size_t from = 0) {
  Deviation d;
  for (std::size_t c = std::max(from, delay); c < output.size(); ++c) {
    const double e = std::fabs(static_cast<double>(output[c]) - static_cast<double>(gain) * input[c - delay]);
    if (e > d.largest || !std::isfinite(e)) {
      d.largest = std::isfinite(e) ? e : std::numeric_limits<double>::infinity();
      d.index = c;
    }
  }
  return d;
}

class EngineTest : public test::WithFftPlans {};

// ---- Delay ---------------------------------------------------------------------

struct ImpulseCase {
  float rate_hz;
  int order;
  float quality;
};

void PrintTo(const ImpulseCase& c, std::ostream* os) {
  *os << c.rate_hz << " Hz, order " << c.order << ", quality " << c.quality;
}

class EngineImpulseTest : public test::WithFftPlans, public ::testing::WithParamInterface<ImpulseCase> {};

// An impulse at input sample k comes back at output sample k + output_delay(),
// wherever it falls in the block grid. At decimation factor 1 every other output
// sample is the input it stands for; at 96 kHz the decimation low-pass spreads the
// impulse, symmetrically about the same position.
TEST_P(EngineImpulseTest, ImpulseReturnsExactlyOutputDelayLater) {
  const ImpulseCase p = GetParam();
  const int decimation = p.rate_hz >= 63000.0f ? 2 : 1;
  const int block_frames = decimation << p.order;
  AlignedObject<Engine> engine = make_engine(p.order, p.quality);

  struct Impulse {
    int channel;
    int frame;
    float amplitude;
  };
  std::vector<Impulse> impulses;
  // Spacings that are no multiple of the hop put the impulses at different block
  // phases; each left impulse has a right one of the other sign half a block later.
  for (int k = 0; k < 4; ++k) {
    const int frame = 3 * block_frames + k * (2 * block_frames + 101 + 37 * k);
    impulses.push_back({0, frame, 20000.0f});
    impulses.push_back({1, frame + block_frames / 2 + 13, -12000.0f});
  }
  const int frames = impulses.back().frame + 4 * block_frames;
  std::vector<float> input(2 * static_cast<std::size_t>(frames), 0.0f);
  for (const Impulse& i : impulses) input[2 * static_cast<std::size_t>(i.frame) + i.channel] = i.amplitude;

  const std::vector<float> output = test::run_engine(*engine, input, p.rate_hz);
  const std::int32_t delay = engine->output_delay();
  EXPECT_EQ(delay, 2 * block_frames);

  if (decimation == 1) {
    const Deviation d = deviation_from_delayed(output, input, static_cast<std::size_t>(delay), 1.0f);
    EXPECT_LE(d.largest, kReconstructionTolerance) << "at output sample " << d.index;
    return;
  }

  for (const Impulse& i : impulses) {
    SCOPED_TRACE(::testing::Message() << "impulse on channel " << i.channel << " at frame " << i.frame);
    const std::size_t expected = 2 * static_cast<std::size_t>(i.frame) + i.channel + delay;
    std::size_t peak = expected;
    for (std::size_t c = expected - 128; c <= expected + 128; c += 2) {
      if (std::fabs(output[c]) > std::fabs(output[peak])) peak = c;
    }
    EXPECT_EQ(peak, expected);
    // A unit impulse low-passed just below the internal Nyquist frequency peaks at
    // about cut-off / input Nyquist = 0.98 / 2 of its height.
    const float height = output[expected] / i.amplitude;
    EXPECT_GT(height, 0.48f);
    EXPECT_LT(height, 0.505f);
    // Symmetric about the expected position: a response centred half a sample off
    // would differ by more than half its height one sample either side.
    for (std::size_t j = 2; j <= 32; j += 2) {
      EXPECT_NEAR(output[expected + j], output[expected - j], 0.003f * std::fabs(i.amplitude)) << "offset " << j / 2;
    }
  }
}

std::vector<ImpulseCase> impulse_cases() {
  std::vector<ImpulseCase> cases;
  for (float rate : {kCdRateHz, kHighRateHz}) {
    for (int order = 9; order <= 12; ++order) {
      for (float quality : {1.0f, 0.5f, 0.2f}) cases.push_back({rate, order, quality});
    }
  }
  return cases;
}

std::string impulse_case_name(const ::testing::TestParamInfo<ImpulseCase>& info) {
  return std::to_string(static_cast<int>(info.param.rate_hz)) + "Hz_order" + std::to_string(info.param.order) +
         "_quality" + std::to_string(static_cast<int>(info.param.quality * 100.0f + 0.5f));
}

INSTANTIATE_TEST_SUITE_P(OrdersAndQualities, EngineImpulseTest, ::testing::ValuesIn(impulse_cases()),
                         impulse_case_name);

// ---- Reconstruction --------------------------------------------------------------

struct GeometryCase {
  int order;
  float quality;
};

void PrintTo(const GeometryCase& c, std::ostream* os) { *os << "order " << c.order << ", quality " << c.quality; }

class EngineReconstructionTest : public test::WithFftPlans, public ::testing::WithParamInterface<GeometryCase> {};

// With every stage at its built-in setting the overlapping blocks join into the
// input again: noise, tones and full-scale runs come back within a few rounding
// steps, for every block order and overlap.
TEST_P(EngineReconstructionTest, LongProgrammeComesBackUnchanged) {
  const GeometryCase p = GetParam();
  AlignedObject<Engine> engine = make_engine(p.order, p.quality);
  const std::vector<float> input = programme(120000, kCdRateHz, 7u + static_cast<std::uint32_t>(p.order));
  const std::vector<float> output = test::run_engine(*engine, input, kCdRateHz);
  const std::size_t delay = static_cast<std::size_t>(engine->output_delay());
  ASSERT_EQ(delay, std::size_t{2} << p.order);
  const Deviation d = deviation_from_delayed(output, input, delay, 1.0f);
  EXPECT_LE(d.largest, kReconstructionTolerance) << "at output sample " << d.index;
  // The first delay samples answer the silence before the input.
  for (std::size_t c = 0; c < delay; ++c) ASSERT_LE(std::fabs(output[c]), 1e-6f) << c;
}

std::vector<GeometryCase> geometry_cases() {
  std::vector<GeometryCase> cases;
  for (int order = 9; order <= 12; ++order) {
    for (float quality : {1.0f, 0.5f, 0.2f}) cases.push_back({order, quality});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(OrdersAndQualities, EngineReconstructionTest, ::testing::ValuesIn(geometry_cases()),
                         [](const ::testing::TestParamInfo<GeometryCase>& info) {
                           return "order" + std::to_string(info.param.order) + "_quality" +
                                  std::to_string(static_cast<int>(info.param.quality * 100.0f + 0.5f));
                         });

struct DecimatedCase {
  float rate_hz;
  int order;
  float quality;
};

void PrintTo(const DecimatedCase& c, std::ostream* os) {
  *os << c.rate_hz << " Hz, order " << c.order << ", quality " << c.quality;
}

class EngineDecimatedTest : public test::WithFftPlans, public ::testing::WithParamInterface<DecimatedCase> {};

// From 63 kHz up the chain runs at a half or a quarter of the input rate. Tones
// inside the internal band come back within a small fraction of a 16-bit step: the
// block window the framer applies before decimating must be the one the output
// side divides out again, at every decimated position, or the joined blocks ripple
// in level at the hop rate.
TEST_P(EngineDecimatedTest, InBandTonesComeBackWithinAFractionOfAStep) {
  const DecimatedCase p = GetParam();
  AlignedObject<Engine> engine = make_engine(p.order, p.quality);
  const std::vector<float> input = band_limited_programme(static_cast<int>(0.6f * p.rate_hz), p.rate_hz);
  const std::vector<float> output = test::run_engine(*engine, input, p.rate_hz);
  const int decimation = p.rate_hz >= 126000.0f ? 4 : 2;
  const auto delay = static_cast<std::size_t>(engine->output_delay());
  ASSERT_EQ(delay, static_cast<std::size_t>(2 * (decimation << p.order)));
  const Deviation d = deviation_from_delayed(output, input, delay, 1.0f);
  EXPECT_LE(d.largest, 0.25) << "at output sample " << d.index;
}

INSTANTIATE_TEST_SUITE_P(RatesOrdersAndQualities, EngineDecimatedTest,
                         ::testing::Values(DecimatedCase{96000.0f, 12, 1.0f}, DecimatedCase{96000.0f, 12, 0.5f},
                                           DecimatedCase{96000.0f, 11, 1.0f}, DecimatedCase{96000.0f, 10, 0.5f},
                                           DecimatedCase{192000.0f, 12, 1.0f}, DecimatedCase{192000.0f, 12, 0.5f},
                                           DecimatedCase{192000.0f, 11, 0.5f}, DecimatedCase{192000.0f, 10, 1.0f}),
                         [](const ::testing::TestParamInfo<DecimatedCase>& info) {
                           return std::to_string(static_cast<int>(info.param.rate_hz)) + "Hz_order" +
                                  std::to_string(info.param.order) + "_quality" +
                                  std::to_string(static_cast<int>(info.param.quality * 100.0f + 0.5f));
                         });

// ---- Gains -------------------------------------------------------------------------

// What the engine mode, the input gain and the post amplifier make of the output:
// engine mode 1 returns everything divided by 128 (the front end multiplies it
// back), mode 2 skips the early chain (and with it the input gain), and the post
// amplifier works in modes 1 and 3 only. Mode 2 always limits: it gets the
// programme at half scale (its full-scale bursts would be limited), and as the
// output paths' riding gain starts from nothing and takes about 91 ms to reach 1,
// its comparison starts after that.
TEST_F(EngineTest, EngineModeInputGainAndPostAmplifierScaleTheOutput) {
  struct Case {
    int mode;
    float input_gain;
    float post_gain;
    float expected_gain;
  };
  const std::vector<Case> cases = {
      {3, 1.0f, 1.0f, 1.0f},           {1, 1.0f, 1.0f, 1.0f / 128.0f}, {3, 1.0f, 2.0f, 2.0f},
      {1, 1.0f, 2.0f, 2.0f / 128.0f},  {2, 1.0f, 2.0f, 1.0f},          {3, 2.0f, 1.0f, 2.0f},
      {2, 2.0f, 1.0f, 1.0f},           {3, 0.5f, 2.0f, 1.0f},          {1, 0.5f, 1.0f, 1.0f / 256.0f},
  };
  const std::vector<float> full = programme(30000, kCdRateHz, 11u);
  std::vector<float> half = full;
  for (float& x : half) x *= 0.5f;
  for (const Case& c : cases) {
    const std::vector<float>& input = c.mode == 2 ? half : full;
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << ", input gain " << c.input_gain << ", post gain "
                                      << c.post_gain);
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    engine->set_engine_mode(c.mode);
    engine->settings.MainPreA = c.input_gain;
    engine->settings.MainPosA = c.post_gain;
    // The clipper's bass protection holds its bass band to an envelope that
    // follows the block window. The band's crossover reshapes a bass tone near
    // it (220 Hz here), so at the window's quiet ends the band stands above
    // that envelope and is clamped; the spectral clips that follow spread the
    // change over the block, and a programme below the ceiling moves by up to
    // about 25 units (24.6 measured, mostly around the full-scale runs). The
    // gains are measured without it.
    engine->settings.extra_loudness.LdBsEnab = 0;
    const std::vector<float> output = test::run_engine(*engine, input, kCdRateHz);
    const auto delay = static_cast<std::size_t>(engine->output_delay());
    const std::size_t rise = c.mode == 2 ? 2 * static_cast<std::size_t>(0.1f * kCdRateHz) : 0;
    const Deviation d = deviation_from_delayed(output, input, delay, c.expected_gain, delay + rise);
    // The chain's rounding grows with the level it works at; the result is scaled
    // by 1/128 only as it leaves the engine in mode 1.
    const float leaving_scale = c.mode == 1 ? 1.0f / 128.0f : 1.0f;
    // Mode 2 always runs the clipper: its spectral passes leave a programme below
    // its ceiling in place only to a few hundredths of a step (0.036 measured).
    const float clipper_rounding = c.mode == 2 ? 0.05f : kReconstructionTolerance;
    const float tolerance = clipper_rounding * std::max(c.expected_gain / leaving_scale, 1.0f) * leaving_scale;
    EXPECT_LE(d.largest, tolerance) << "at output sample " << d.index;
  }
}

// The post amplifier is skipped only at exactly 1: the next float above 1 already
// multiplies. Both runs start from the same random state, so everything but the
// gain is the same.
TEST_F(EngineTest, PostAmplifierJustAboveOneMultiplies) {
  const std::vector<float> input = programme(30000, kCdRateHz, 5u);
  auto run_with_post_gain = [&input](float post_gain) {
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    engine->settings.MainPosA = post_gain;
    seed_random(12345u);
    return test::run_engine(*engine, input, kCdRateHz);
  };
  const std::vector<float> reference = run_with_post_gain(1.0f);
  ASSERT_EQ(run_with_post_gain(1.0f), reference) << "runs from one random state must agree bit for bit";

  const float post_gain = 1.0000001f;  // 1 + 2^-23
  const std::vector<float> amplified = run_with_post_gain(post_gain);
  double product = 0.0;
  double power = 0.0;
  std::size_t changed = 0;
  for (std::size_t c = 0; c < reference.size(); ++c) {
    product += (static_cast<double>(amplified[c]) - reference[c]) * reference[c];
    power += static_cast<double>(reference[c]) * reference[c];
    if (amplified[c] != reference[c]) ++changed;
  }
  EXPECT_GT(changed, reference.size() / 4);
  // Least-squares estimate of the gain the amplified run has over the reference.
  EXPECT_NEAR(product / power, static_cast<double>(post_gain) - 1.0, 0.25 * (static_cast<double>(post_gain) - 1.0));
}

// Every engine of a process starts the engine sequence (the input offsets and
// the noise floor) at the run's one seed, however far apart the engines are
// built: two engines of a comparison that a busy machine builds in different
// seconds of the clock draw the same numbers. An engine that read the clock
// for itself started the sequence elsewhere, and in a recursive filter that
// shows in the last bits of the output.
TEST_F(EngineTest, EnginesBuiltInDifferentSecondsStartTheSameSequence) {
  const auto first_draws = [] {
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    std::vector<int> draws(16);
    for (int& draw : draws) draw = next_random();
    return draws;
  };
  const std::vector<int> earlier = first_draws();
  // Waits for the clock's second to turn: at most a second.
  const std::time_t second = std::time(nullptr);
  while (std::time(nullptr) == second) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(first_draws(), earlier);
}

// ---- Runs of samples ------------------------------------------------------------------

// process_run() gives what one process_sample() call per sample gives, bit for
// bit, with a random draw after every sample (as the output dither takes it) in
// the same place of the shared sequence: at the CD rate and decimated, on the
// default road and with stages that draw inside blocks, over runs of every length
// between periodic checks, and with a settings change taking effect inside a run.
TEST_F(EngineTest, RunsOfSamplesMatchSampleBySampleCalls) {
  struct RunCase {
    const char* name;
    float rate_hz;
    bool stages;
  };
  const RunCase cases[] = {{"default road", kCdRateHz, false},
                           {"decimated", kHighRateHz, false},
                           {"stages on", kCdRateHz, true}};
  for (const RunCase& run_case : cases) {
    SCOPED_TRACE(run_case.name);
    const std::vector<float> input = programme(30000, run_case.rate_hz, 11u);
    const auto make = [&run_case] {
      AlignedObject<Engine> engine = make_aligned_object<Engine>();
      if (run_case.stages) {
        engine->settings.AgEnable = 1;
        engine->settings.NoisEnab = 1;
        engine->settings.StBoosEn = 1;
      }
      seed_random(777u);
      return engine;
    };
    // The sample at which the change is made, in both runs before its frame.
    const std::size_t change_at = 20000;
    const auto change = [](Engine& engine) {
      engine.settings.MainPosA = 0.5f;
      engine.derived.reconfigure_needed = 1;
    };

    AlignedObject<Engine> single = make();
    std::vector<float> expected(input.size());
    std::vector<int> expected_draws(input.size());
    for (std::size_t c = 0; c < input.size(); ++c) {
      if (c == change_at) change(*single);
      float x = input[c];
      single->process_sample(&x, run_case.rate_hz, (c & 0x7FF) == 0, static_cast<int>(c & 1));
      expected[c] = x;
      expected_draws[c] = next_random();
    }

    AlignedObject<Engine> runs = make();
    std::vector<float> output(input.size());
    std::vector<int> draws(input.size());
    std::size_t c = 0;
    int length = 1;
    while (c < input.size()) {
      if (c == change_at) change(*runs);
      if ((c & 0x7FF) == 0) {
        float x = input[c];
        runs->process_sample(&x, run_case.rate_hz, true, static_cast<int>(c & 1));
        output[c] = x;
        draws[c] = next_random();
        ++c;
        continue;
      }
      // Up to the next periodic check, the change or the end; lengths 1, 3, 7 ...
      std::size_t end = std::min({c + static_cast<std::size_t>(length), (c | 0x7FF) + 1, input.size()});
      if (c < change_at) end = std::min(end, change_at);
      length = length * 2 + 1;
      if (length > 4000) length = 1;
      runs->process_run(input.data() + c, static_cast<int>(end - c), run_case.rate_hz,
                        static_cast<std::int64_t>(c), [&](float y, std::int64_t index) {
                          output[static_cast<std::size_t>(index)] = y;
                          draws[static_cast<std::size_t>(index)] = next_random();
                        });
      c = end;
    }
    EXPECT_EQ(output, expected);
    EXPECT_EQ(draws, expected_draws);
    EXPECT_EQ(runs->meters.input_level[0], single->meters.input_level[0]);
    EXPECT_EQ(runs->meters.input_level[1], single->meters.input_level[1]);
  }
}

// A sink that takes whole runs gets every output once, in order, with the index
// of its first: within the periodic checks and over runs longer than the
// engine gathers at once (no check there, so both engines take the same calls).
TEST_F(EngineTest, ASinkOfRunsGetsTheOutputsOfSampleBySampleSinks) {
  struct Gather {
    std::vector<float>* outputs;
    std::vector<std::int64_t>* firsts;
    std::vector<int>* lengths;
    void take_run(const float* run, int length, std::int64_t first_index) {
      firsts->push_back(first_index);
      lengths->push_back(length);
      outputs->insert(outputs->end(), run, run + length);
    }
  };
  const std::vector<float> input = programme(30000, kCdRateHz, 13u);
  for (const int run_length : {7, 2047, 5000, 30000}) {
    SCOPED_TRACE(run_length);
    std::vector<float> expected;
    std::vector<float> gathered;
    std::vector<std::int64_t> firsts;
    std::vector<int> lengths;
    AlignedObject<Engine> one_by_one = make_aligned_object<Engine>();
    AlignedObject<Engine> in_runs = make_aligned_object<Engine>();
    for (std::size_t c = 0; c < input.size(); c += static_cast<std::size_t>(run_length)) {
      const int length = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(run_length), input.size() - c));
      const auto first = static_cast<std::int64_t>(c);
      const std::size_t firsts_before = firsts.size();
      seed_random(31u);
      one_by_one->process_run(input.data() + c, length, kCdRateHz, first,
                              [&](float y, std::int64_t) { expected.push_back(y); });
      seed_random(31u);
      in_runs->process_run(input.data() + c, length, kCdRateHz, first, Gather{&gathered, &firsts, &lengths});
      std::int64_t next = first;
      for (std::size_t k = firsts_before; k < firsts.size(); ++k) {
        EXPECT_EQ(firsts[k], next);
        EXPECT_GT(lengths[k], 0);
        next += lengths[k];
      }
      EXPECT_EQ(next, first + length);
    }
    EXPECT_EQ(gathered, expected);
  }
}

// ---- Calls outside the engine's channels ---------------------------------------------

// A call for channel 8 or above returns 0 and neither takes a value from the output
// ring nor disturbs the stereo stream around it.
TEST_F(EngineTest, ChannelsFromEightUpReturnSilenceAndLeaveTheStreamAlone) {
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  const std::vector<float> input = programme(40000, kCdRateHz, 21u);
  std::vector<float> output(input.size());
  const int stray_channels[] = {8, 9, 15, 1000};
  int stray_calls = 0;
  for (std::size_t c = 0; c < input.size(); ++c) {
    float x = input[c];
    engine->process_sample(&x, kCdRateHz, (c & 0x7FF) == 0, static_cast<int>(c & 1));
    output[c] = x;
    if (c % 10 == 1) {
      float stray = 12345.0f;
      engine->process_sample(&stray, kCdRateHz, false, stray_channels[stray_calls % 4]);
      ++stray_calls;
      ASSERT_EQ(stray, 0.0f) << "after input sample " << c;
    }
  }
  const Deviation d = deviation_from_delayed(output, input, static_cast<std::size_t>(engine->output_delay()), 1.0f);
  EXPECT_LE(d.largest, kReconstructionTolerance) << "at output sample " << d.index;
}

// ---- Block-order changes in a running stream -------------------------------------

struct OrderChangeCase {
  float rate_hz;
  int from_order;
  int to_order;
};

void PrintTo(const OrderChangeCase& c, std::ostream* os) {
  *os << c.rate_hz << " Hz, order " << c.from_order << " to " << c.to_order;
}

class EngineOrderChangeTest : public test::WithFftPlans, public ::testing::WithParamInterface<OrderChangeCase> {};

// A new block order set between two periodic checks takes effect at the next
// check. What the stream does there: the output ring, the framer's ring and the
// output paths restart for the new geometry, so the input of the last old delay
// before the check is never returned; for the next new delay the output is silence
// that fades into the first blocks of the new geometry; from then on every sample
// is the input the new output_delay() earlier (decimated, once the restart's onset
// has rung out of the decimation low-pass, about one block later). The stream
// keeps one output per call throughout and stays within the input's range. (A
// front end that measured the delay at the start is off by the difference from
// the change on.)
TEST_P(EngineOrderChangeTest, StreamContinuesWithTheNewDelay) {
  const OrderChangeCase p = GetParam();
  const int decimation = p.rate_hz >= 63000.0f ? 2 : 1;
  AlignedObject<Engine> engine = make_engine(p.from_order, 1.0f);
  // At 96 kHz only what the decimated chain passes: tones well inside its band.
  const bool band_limited = decimation > 1;
  const int frames = 80000;
  const std::vector<float> input =
      band_limited ? band_limited_programme(frames, p.rate_hz) : programme(frames, p.rate_hz, 31u);
  const std::size_t change_at = 2 * (20 * 1024 + 333);  // a left sample between two checks
  const std::size_t check_at = (change_at + 0x7FF) & ~std::size_t{0x7FF};

  const std::size_t old_delay = static_cast<std::size_t>(2 * (decimation << p.from_order));
  std::vector<float> output(input.size());
  for (std::size_t c = 0; c < input.size(); ++c) {
    if (c == change_at) engine->settings.GlobLate = p.to_order;
    float x = input[c];
    engine->process_sample(&x, p.rate_hz, (c & 0x7FF) == 0, static_cast<int>(c & 1));
    output[c] = x;
    if (c + 1 == check_at) {
      ASSERT_EQ(static_cast<std::size_t>(engine->output_delay()), old_delay) << "changed before the check";
    }
  }
  const std::size_t new_delay = static_cast<std::size_t>(engine->output_delay());
  EXPECT_EQ(new_delay, static_cast<std::size_t>(2 * (decimation << p.to_order)));

  float input_peak = 0.0f;
  for (float v : input) input_peak = std::max(input_peak, std::fabs(v));
  for (std::size_t c = 0; c < output.size(); ++c) {
    ASSERT_TRUE(std::isfinite(output[c])) << c;
    ASSERT_LE(std::fabs(output[c]), 1.05f * input_peak) << c;
  }

  // Tones through the decimated chain come back within a fraction of a 16-bit step.
  const float tolerance = band_limited ? 0.25f : kReconstructionTolerance;
  std::vector<float> before(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(check_at));
  const Deviation old_part = deviation_from_delayed(before, input, old_delay, 1.0f, 2 * old_delay);
  EXPECT_LE(old_part.largest, tolerance) << "before the change, at output sample " << old_part.index;
  // The framer's ring restarts from silence; decimated, that onset rings through
  // the decimation low-pass for about one more block.
  const std::size_t settled = check_at + (band_limited ? 2 : 1) * new_delay;
  const Deviation new_part = deviation_from_delayed(output, input, new_delay, 1.0f, settled);
  EXPECT_LE(new_part.largest, tolerance) << "after the change, at output sample " << new_part.index;
}

INSTANTIATE_TEST_SUITE_P(Changes, EngineOrderChangeTest,
                         ::testing::Values(OrderChangeCase{kCdRateHz, 12, 9}, OrderChangeCase{kCdRateHz, 9, 12},
                                           OrderChangeCase{kCdRateHz, 11, 10},
                                           OrderChangeCase{kHighRateHz, 12, 10},
                                           OrderChangeCase{kHighRateHz, 10, 11}),
                         [](const ::testing::TestParamInfo<OrderChangeCase>& info) {
                           return std::to_string(static_cast<int>(info.param.rate_hz)) + "Hz_order" +
                                  std::to_string(info.param.from_order) + "_to" +
                                  std::to_string(info.param.to_order);
                         });

// ---- The output filter in engine mode 2 ----------------------------------------------

// The hard-limit low-pass of the final stages must follow the block geometry even
// when the engine starts in mode 2, where the early chain never runs.
TEST_F(EngineTest, OutputLowPassWorksFromTheFirstBlockInEveryMode) {
  struct Case {
    int mode;
    double tone_hz;
    bool removed;
  };
  const std::vector<Case> cases = {{2, 20000.0, true}, {2, 1000.0, false}, {3, 20000.0, true}, {3, 1000.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << ", tone " << c.tone_hz << " Hz");
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    engine->set_engine_mode(c.mode);
    engine->settings.BpEnable = 1;
    const int frames = 40000;
    std::vector<float> input(2 * static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
      const auto v = static_cast<float>(10000.0 * std::sin(2.0 * std::numbers::pi * c.tone_hz * i / kCdRateHz));
      input[2 * static_cast<std::size_t>(i)] = v;
      input[2 * static_cast<std::size_t>(i) + 1] = -v;
    }
    const std::vector<float> output = test::run_engine(*engine, input, kCdRateHz);
    const auto delay = static_cast<std::size_t>(engine->output_delay());
    // From the second block of input on, away from the tone's abrupt start.
    const std::size_t from = 3 * delay;
    if (c.removed) {
      float peak = 0.0f;
      for (std::size_t k = from; k < output.size(); ++k) peak = std::max(peak, std::fabs(output[k]));
      EXPECT_LT(peak, 1.0f);
    } else {
      const Deviation d = deviation_from_delayed(output, input, delay, 1.0f, from);
      EXPECT_LE(d.largest, 1.0) << "at output sample " << d.index;
    }
  }
}

// ---- Worker threads and scratch pool ----------------------------------------------

int thread_count() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Every engine brings the chain's seven worker threads, waiting for work, and takes
// all of them along when it goes, also after it has run blocks.
TEST_F(EngineTest, ChainKeepsSevenWorkersForTheEngineLifetime) {
  const int before = thread_count();
  const std::vector<float> input = programme(20000, kCdRateHz, 2u);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      AlignedObject<Engine> engine = make_aligned_object<Engine>();
      EXPECT_EQ(thread_count(), before + WorkerPool::kWorkerCount);
      if (round > 0) test::run_engine(*engine, input, round == 1 ? kCdRateHz : kHighRateHz);
      EXPECT_EQ(thread_count(), before + WorkerPool::kWorkerCount);
    }
    EXPECT_EQ(thread_count(), before);
  }

  auto settings = std::make_unique<EngineSettings>();
  AlignedObject<ProcessingChain> chain = make_aligned_object<ProcessingChain>(*settings);
  const WorkerPool& workers = chain->workers();
  EXPECT_TRUE(workers.is_running());
  EXPECT_FALSE(workers.slot(0).thread.joinable());
  for (int i = 1; i <= WorkerPool::kWorkerCount; ++i) {
    EXPECT_TRUE(workers.slot(i).thread.joinable()) << "slot " << i;
    EXPECT_EQ(workers.slot(i).index, i);
  }
  chain.reset();
  EXPECT_EQ(thread_count(), before);
}

// Whatever a stage left claimed, every block starts from an empty pool: its first
// claim ("incoming", which takes the block as pairs) lands in buffer 0, and after
// the block no buffer is held.
TEST_F(EngineTest, EveryBlockStartsFromAnEmptyScratchPool) {
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  // The pool of the AGC's group: the AGC, a stage on pairs, lays every block
  // out as pairs in the group's first buffer.
  engine->settings.AgEnable = 1;
  engine->apply_settings();
  ScratchPool& pool = *engine->group_context(chain_group(ChainStep::agc)).scratch_pool;
  const std::vector<float> input = programme(40000, kCdRateHz, 13u);
  std::size_t c = 0;
  auto feed = [&] {
    float x = input[c];
    engine->process_sample(&x, kCdRateHz, (c & 0x7FF) == 0, static_cast<int>(c & 1));
    ++c;
  };
  // Past the first blocks, so that every block below holds input only.
  while (c < 4 * 4096) feed();
  const int length = engine->chain_context().block_length;
  ASSERT_EQ(length, 4096);

  // After a reset the claims come in buffer order: buffers[k] is buffer k.
  pool.reset();
  std::vector<float*> buffers;
  for (int k = 0; k < ScratchPool::max_ss; ++k) buffers.push_back(pool.claim_ss("probe"));
  const float unwritten = std::numeric_limits<float>::quiet_NaN();

  for (int block = 0; block < 4; ++block) {
    SCOPED_TRACE(block);
    for (float* b : buffers) std::fill(b, b + 2 * length, unwritten);
    // Left as a careless stage would leave it: two buffers still claimed, and buffer
    // 2 the most recently released, which a claim without reset would get.
    pool.reset();
    pool.claim_ss("left over");
    pool.claim_ss("left over");
    pool.release_ss(pool.claim_ss("released"));
    ASSERT_EQ(pool.in_use_count(), 2);

    while (std::isnan(buffers[0][0]) && c < input.size()) feed();
    ASSERT_LT(c, input.size()) << "no block ran";
    EXPECT_EQ(pool.in_use_count(), 0);
    // The block ran inside the call for input sample c - 1: buffer 0 holds its last
    // N frames through the block window, as pairs.
    const float* window = engine->chain_context().window_masks->block_window;
    const std::size_t first = c - 2 * static_cast<std::size_t>(length);
    for (int i = 0; i < length; ++i) {
      for (int channel = 0; channel < 2; ++channel) {
        const float expected = input[first + 2 * static_cast<std::size_t>(i) + channel] * window[i];
        ASSERT_NEAR(buffers[0][2 * i + channel], expected, 1e-3f) << "frame " << i << ", channel " << channel;
      }
    }
  }
}

}  // namespace
}  // namespace orvalis
