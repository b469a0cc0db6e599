// The composite clipper through the engine at 192 kHz with FM, stereo and RDS
// on: the multiplex's peaks held at full modulation on loud programme, pilot
// and RDS intact, the channel cores leaving pilot and RDS their share, the
// simulated RF spectrum within its mask, the clip levels switching with the
// multiplex, and one core and all cores giving the same bytes, also across a
// settings change.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

#include "core/aligned_memory.h"
#include "core/fft_plan_table.h"
#include "core/random.h"
#include "engine/engine.h"
#include "engine/processing_chain.h"
#include "engine/rds_decoder.h"
#include "fm/mpx_encoder.h"
#include "output/spectral_window_meter.h"
#include "records/rds_settings.h"
#include "support/test_support.h"
#include "support/tone_fit.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr float kCompositeRate = 192000.0f;
constexpr double kFullModulation = 32768.0;
constexpr double kPilot = 0.09 * 32767.0;

std::vector<float> run_station(Engine& engine, const std::vector<float>& input, std::size_t begin, std::size_t end) {
  std::vector<float> output(end - begin);
  for (std::size_t c = begin; c < end; ++c) {
    float x = input[c];
    engine.process_sample(&x, kCompositeRate, (c & 0x7FF) == 0, static_cast<int>(c & 1));
    output[c - begin] = x;
  }
  return output;
}

// Dense, loud programme: bass, mids and treble of both channels at full scale,
// with a different mix in each channel and some noise; `width` scales the
// difference of the channels (1: as made, 0: mono).
std::vector<float> loud_programme(double seconds, double width = 1.0) {
  const int frames = static_cast<int>(kCompositeRate * seconds);
  std::vector<float> x(2 * static_cast<std::size_t>(frames));
  std::uint32_t state = 777;
  for (int i = 0; i < frames; ++i) {
    state = state * 1664525u + 1013904223u;
    const double noise = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    const double t = i / static_cast<double>(kCompositeRate);
    const double w = 2.0 * std::numbers::pi * t;
    const double left = 14000.0 * std::sin(w * 62.0) + 9000.0 * std::sin(w * 440.0) + 6000.0 * std::sin(w * 2900.0) +
                        3000.0 * std::sin(w * 9100.0) + 2500.0 * noise;
    const double right = 12000.0 * std::sin(w * 87.0 + 1.0) + 9000.0 * std::sin(w * 660.0) +
                         6000.0 * std::sin(w * 4100.0) + 3000.0 * std::sin(w * 12500.0) - 2500.0 * noise;
    const double mid = 0.5 * (left + right), side = 0.5 * width * (left - right);
    x[2 * static_cast<std::size_t>(i)] = static_cast<float>(std::clamp(mid + side, -32767.0, 32767.0));
    x[2 * static_cast<std::size_t>(i) + 1] = static_cast<float>(std::clamp(mid - side, -32767.0, 32767.0));
  }
  return x;
}

AlignedObject<Engine> station(bool multicore, bool mask_option) {
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  EngineSettings& s = engine->settings;
  s.FmEnab = 1;
  s.FmEncSte = 1;
  s.FmEncRds = 1;
  s.LdEnab = 1;
  s.COMPOS = 1;
  s.LdVarno = mask_option ? 1 : 0;
  s.GlobMCor = 1;
  s.derived.multicore_allowed = multicore ? 1 : 0;
  s.rds.FmRdsClo = 0;
  s.rds.FmRdsPi = 0x5A17;
  std::snprintf(s.rds.FmRdsPS, sizeof s.rds.FmRdsPS, "%s", "ORVALIS");
  engine->apply_settings();
  return engine;
}

std::vector<float> left_of(const std::vector<float>& out, std::size_t from) {
  std::vector<float> x;
  for (std::size_t i = from & ~std::size_t{1}; i < out.size(); i += 2) x.push_back(out[i]);
  return x;
}

double peak_of(const std::vector<float>& x) {
  double peak = 0.0;
  for (float v : x) peak = std::max(peak, std::fabs(static_cast<double>(v)));
  return peak;
}

// The worst mask excess (amplitude ratio; 0.1 = within the mask) of the RF
// spectrum that the composite x (at 192 kHz) gives, from the clipper's own
// meter: 16384 samples raised four times to the meter's simulation rate, the
// stretches near the cyclic ends of the piece left out.
float worst_mask_excess(const std::vector<float>& x, std::size_t start) {
  constexpr int kOrder = 12;  // N of the meter: 16N = 65536 samples at 768 kHz
  constexpr int kLength = 16384;
  void* work = fft_work_alloc(static_cast<std::size_t>(FftPlanTable::largest_work_size()));
  void* work2 = fft_work_alloc(static_cast<std::size_t>(FftPlanTable::largest_work_size()));
  AlignedArray<float> spectrum = make_aligned_array<float>(4 * kLength + 8);
  std::fill(spectrum.get(), spectrum.get() + 4 * kLength + 8, 0.0f);
  fft_forward(x.data() + start, spectrum.get(), plan_for_order(14), work);
  AlignedArray<float> raised = make_aligned_array<float>(4 * kLength + 8);
  fft_inverse(spectrum.get(), raised.get(), plan_for_order(16), work);
  // Full modulation (32768 at the output) is 4096 in the meter's scale.
  for (int i = 0; i < 4 * kLength; ++i) raised[i] *= 4.0f / 8.0f;
  AlignedObject<SpectralWindowMeter> meter = make_aligned_object<SpectralWindowMeter>(work, work2);
  meter->rate = 4.0f * 48000.0f;
  meter->set_meter_order(kOrder);
  std::vector<float> unity(4096, 1.0f);
  std::vector<float> ratios(16 * 4096 + 64, 0.0f);
  meter->check_mask(3, raised.get(), unity.data(), ratios.data(), false, true);
  float worst = 0.0f;
  for (int j = 4096; j < 16 * 4096 - 4096; ++j) worst = std::max(worst, ratios[static_cast<std::size_t>(j)]);
  fft_work_free(work);
  fft_work_free(work2);
  return worst;
}

class CompositeClipperEngineTest : public test::WithFftPlans {};

TEST_F(CompositeClipperEngineTest, LoudProgrammeKeepsTheMultiplexWithinFullModulationWithPilotAndRds) {
  const std::vector<float> in = loud_programme(2.5);
  AlignedObject<Engine> engine = station(true, true);
  const std::vector<float> out = run_station(*engine, in, 0, in.size());
  ASSERT_EQ(out.size(), in.size());
  ASSERT_TRUE(engine->chain().snapshot().composite_clipper);
  const std::vector<float> composite = left_of(out, out.size() / 4);

  // Held at full modulation, and driven up to it.
  const double peak = peak_of(composite);
  std::printf("composite peak: %.4f of full modulation\n", peak / kFullModulation);
  EXPECT_LE(peak, 1.02 * kFullModulation);
  EXPECT_GT(peak, 0.9 * kFullModulation);
  // The multiplex is one signal, in both channels.
  for (std::size_t i = out.size() / 2; i + 1 < out.size(); i += 2) ASSERT_EQ(out[i], out[i + 1]) << i;

  // The pilot at its level.
  const double pilot = test::fit_tone(composite, 19000.0, kCompositeRate, 0, composite.size()).amplitude;
  EXPECT_NEAR(pilot, kPilot, 0.03 * kPilot);

  // RDS reads back without errors.
  test::RdsDecoder decoder;
  decoder.decode(left_of(out, 0), kCompositeRate);
  ASSERT_GT(decoder.groups().size(), 15u);
  EXPECT_EQ(decoder.block_errors(), 0);
  for (const auto& g : decoder.groups()) ASSERT_EQ(g.blocks[0], 0x5A17);
}

// With the channel cores working under the composite clipper, the cores clip
// the bass and mid bands to the audio's share of the modulation, leaving the
// rest to pilot and RDS: a loud bass tone keeps the multiplex within full
// modulation, and raising pilot and RDS lowers the tone by the share they take.
TEST_F(CompositeClipperEngineTest, ChannelCoresLeaveRoomForPilotAndRds) {
  const double hz = 60.0;
  const int frames = static_cast<int>(kCompositeRate * 1.5);
  std::vector<float> in(2 * static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const auto x = static_cast<float>(32000.0 * std::sin(2.0 * std::numbers::pi * hz * i / kCompositeRate));
    in[2 * static_cast<std::size_t>(i)] = in[2 * static_cast<std::size_t>(i) + 1] = x;
  }
  struct Reading {
    double share, tone, peak;
  };
  auto run = [&](float pilot_percent, float rds_percent) {
    AlignedObject<Engine> engine = station(false, false);
    engine->settings.FmPilVol = pilot_percent;
    engine->settings.FmRdsVol = rds_percent;
    const std::vector<float> out = run_station(*engine, in, 0, in.size());
    EXPECT_TRUE(engine->chain().snapshot().composite_clipper);
    EXPECT_EQ(engine->settings.extra_loudness.COMPOST, 0);  // the channel cores run
    const std::vector<float> late = left_of(out, out.size() / 2);
    return Reading{engine->derived.audio_share, test::fit_tone(late, hz, kCompositeRate, 0, late.size()).amplitude,
                   peak_of(late)};
  };
  const Reading rds_only = run(0.0f, 9.0f);
  const Reading both = run(9.0f, 9.0f);
  std::printf("60 Hz tone: %.0f with audio share %.3f, %.0f with %.3f; peaks %.4f, %.4f of full modulation\n",
              rds_only.tone, rds_only.share, both.tone, both.share, rds_only.peak / kFullModulation,
              both.peak / kFullModulation);
  for (const Reading& r : {rds_only, both}) {
    EXPECT_LE(r.peak, kFullModulation);
    EXPECT_GT(r.tone, 0.7 * r.share * kFullModulation);
  }
  EXPECT_NEAR(both.tone / rds_only.tone, both.share / rds_only.share, 0.03);
}

// The worst mask excess of the station's late output, and its peak.
struct MaskReading {
  float excess;
  double peak;
};

MaskReading mask_reading(const std::vector<float>& in, bool mask_option, float drive) {
  AlignedObject<Engine> engine = station(true, mask_option);
  engine->settings.LdValCom = drive;
  engine->apply_settings();
  const std::vector<float> out = run_station(*engine, in, 0, in.size());
  const std::vector<float> late = left_of(out, out.size() / 2);
  return {std::max(worst_mask_excess(late, 0), worst_mask_excess(late, late.size() - 16384)), peak_of(late)};
}

// Loud stereo programme driven into the clipper at full modulation stays
// within the RF mask. How wide the stereo may be is set by FM itself: a strong
// difference signal near full modulation leaves the mask even unclipped (the
// meter's own test), so the programme's channels differ by 0.8 of the
// made-up mix here.
TEST_F(CompositeClipperEngineTest, LoudStereoProgrammeAtFullModulationStaysWithinTheRfMask) {
  const std::vector<float> in = loud_programme(1.0, 0.8);
  const MaskReading r = mask_reading(in, true, 1.0f);
  std::printf("stereo width 0.8: worst mask excess %.3f, peak %.4f of full modulation\n", r.excess,
              r.peak / kFullModulation);
  EXPECT_EQ(r.excess, 0.1f);  // no stretch over the mask
  EXPECT_GT(r.peak, 0.95 * kFullModulation);
  EXPECT_LE(r.peak, 1.02 * kFullModulation);
}

// Wider still, the mask option puts the RF spectrum check into the clip
// iterations: the worst excess over the mask falls against the same station
// without it. The same station with its clipper driven less stays within the
// mask, so what is measured is the loud programme's excess, not the
// measurement's.
TEST_F(CompositeClipperEngineTest, MaskOptionBringsTheRfSpectrumTowardsItsMask) {
  for (const double width : {0.9, 1.0}) {
    SCOPED_TRACE(width);
    const std::vector<float> in = loud_programme(1.0, width);
    const MaskReading without = mask_reading(in, false, 1.0f);
    const MaskReading with = mask_reading(in, true, 1.0f);
    std::printf("stereo width %.1f: worst mask excess without %.3f, with %.3f\n", width, without.excess, with.excess);
    EXPECT_LT(with.excess, without.excess);
    EXPECT_GT(with.peak, 0.95 * kFullModulation);
  }
  EXPECT_EQ(mask_reading(loud_programme(1.0), false, 0.7f).excess, 0.1f);
}

// Switched on and off in the middle of the programme, the composite clipper's
// clip levels (taken by the chain's front) and the multiplex it shapes (made
// for the same block at its end) change in the same block, the first one the
// new settings reach: a block clipped for the audio share must not be sent as
// a clipped multiplex, nor the reverse.
TEST_F(CompositeClipperEngineTest, SwitchedMidProgrammeTheClipLevelsChangeWithTheMultiplex) {
  const std::vector<float> in = loud_programme(0.9);
  AlignedObject<Engine> engine = station(false, false);
  engine->settings.COMPOS = 0;
  engine->apply_settings();
  const std::size_t third = (in.size() / 3) & ~std::size_t{0x7FF};
  int blocks_with_the_clipper = 0;
  bool last = false;
  for (std::size_t c = 0; c < in.size(); ++c) {
    if (c == third || c == 2 * third) {
      engine->settings.COMPOS = c == third ? 1 : 0;
      engine->apply_settings();
    }
    float x = in[c];
    engine->process_sample(&x, kCompositeRate, (c & 0x7FF) == 0, static_cast<int>(c & 1));
    const ChainSnapshot& snap = engine->chain().snapshot();
    ASSERT_EQ(snap.composite_clipper, engine->mpx_encoder().composite_clipper_on != 0) << "at sample " << c;
    if (snap.composite_clipper) {
      ASSERT_EQ(snap.clip_level, 1.0f) << "at sample " << c;
      if (!last) ++blocks_with_the_clipper;
    }
    last = snap.composite_clipper;
  }
  // On once, in the middle third only.
  EXPECT_EQ(blocks_with_the_clipper, 1);
  EXPECT_FALSE(last);
}

TEST_F(CompositeClipperEngineTest, OneCoreAndAllCoresGiveTheSameBytesAcrossASettingsChange) {
  const std::vector<float> in = loud_programme(1.0);
  const std::size_t middle = (in.size() / 2) & ~std::size_t{1};
  auto run = [&](bool multicore) {
    AlignedObject<Engine> engine = station(multicore, true);
    seed_random(1);
    std::vector<float> out = run_station(*engine, in, 0, middle);
    // Tables the worker's half reads change with these: the slew limiter's
    // step table, the encoder's sideband weighting and the split fades.
    EngineSettings& s = engine->settings;
    s.extra_loudness.VarnLoos = 1.4f;
    s.extra_loudness.LdVarnAQ = 1;
    s.extra_loudness.COMPLimP = 1;
    s.mpx.COMPOSSB = 1;
    s.mpx.COMPSSBT = 2;
    const std::vector<float> rest = run_station(*engine, in, middle, in.size());
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(engine->chain().snapshot().multicore, multicore);
    EXPECT_TRUE(engine->chain().snapshot().composite_clipper);
    return out;
  };
  const std::vector<float> single = run(false);
  const std::vector<float> several = run(true);
  ASSERT_EQ(single.size(), in.size());
  ASSERT_EQ(several.size(), in.size());
  EXPECT_TRUE(std::memcmp(single.data(), several.data(), single.size() * sizeof(float)) == 0);
  for (std::size_t i = 0; i < single.size(); ++i) {
    if (single[i] != several[i]) {
      ADD_FAILURE() << "first difference at " << i << " of " << single.size() << " (change at " << middle << ")";
      break;
    }
  }
  EXPECT_LE(peak_of(left_of(several, several.size() * 3 / 4)), 1.02 * kFullModulation);
}

}  // namespace
}  // namespace orvalis
