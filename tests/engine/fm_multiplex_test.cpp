// The FM multiplex at the engine's output, driven as the front end drives it:
// what each input rate carries (pilot, stereo subcarrier, RDS), the levels of the
// pilot and of the programme in the composite, and the stream length.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <map>
#include <string>
#include <numbers>
#include <vector>

#include "core/aligned_memory.h"
#include "core/random.h"
#include "engine/engine.h"
#include "engine/processing_chain.h"
#include "fm/mpx_encoder.h"
#include "output/spectral_window_meter.h"
#include "support/engine_run.h"
#include "support/test_support.h"
#include "support/tone_fit.h"
#include "engine/rds_decoder.h"
#include "records/rds_settings.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr double kPilotAmplitude = 0.09 * 32767.0;  // 9 % of full modulation

AlignedObject<Engine> fm_engine(bool stereo, bool rds) {
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  engine->settings.FmEnab = 1;
  engine->settings.FmEncSte = stereo ? 1 : 0;
  engine->settings.FmEncRds = rds ? 1 : 0;
  return engine;
}

// Interleaved tones: `left` and `right` amplitudes of one frequency.
std::vector<float> tone(int frames, double hz, double rate, double left, double right) {
  std::vector<float> x(2 * static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const double s = std::sin(2.0 * std::numbers::pi * hz * i / rate);
    x[2 * static_cast<std::size_t>(i)] = static_cast<float>(left * s);
    x[2 * static_cast<std::size_t>(i) + 1] = static_cast<float>(right * s);
  }
  return x;
}

class FmMultiplexTest : public test::WithFftPlans {
 protected:
  // Amplitude of a line in one output channel over the second half of the run.
  static double line(const std::vector<float>& out, int channel, double hz, double rate) {
    const std::size_t begin = (out.size() / 2) & ~std::size_t{1};
    return test::fit_tone(out, hz, rate, begin + static_cast<std::size_t>(channel), out.size(), 0, 2).amplitude;
  }
};

TEST_F(FmMultiplexTest, At192kHzTheOutputIsTheStereoCompositeInBothChannels) {
  const float rate = 192000.0f;
  const double a = 8000.0;
  const int frames = static_cast<int>(rate);  // one second

  struct Case {
    const char* name;
    double left, right;
  };
  for (const Case& c : {Case{"mono tone", a, a}, Case{"left-only tone", a, 0.0}}) {
    SCOPED_TRACE(c.name);
    AlignedObject<Engine> engine = fm_engine(true, true);
    const std::vector<float> out = test::run_engine(*engine, tone(frames, 1000.0, rate, c.left, c.right), rate);
    const double share = engine->derived.audio_share;
    EXPECT_NEAR(share, 1.0 - 0.09 - 0.045, 1e-6);

    // The multiplex is one signal, sent on both channels.
    for (std::size_t i = out.size() / 2; i + 1 < out.size(); i += 2) ASSERT_EQ(out[i], out[i + 1]) << i;

    EXPECT_NEAR(line(out, 0, 19000.0, rate), kPilotAmplitude, 0.01 * kPilotAmplitude);
    const double sum = line(out, 0, 1000.0, rate);
    const double lower = line(out, 0, 37000.0, rate);
    const double upper = line(out, 0, 39000.0, rate);
    if (c.right != 0.0) {
      // L + R at the audio share of the modulation, nothing around 38 kHz.
      EXPECT_NEAR(sum, share * a, 0.01 * share * a);
      EXPECT_LT(lower, 0.001 * a);
      EXPECT_LT(upper, 0.001 * a);
    } else {
      // L - R on the subcarrier: each sideband half the baseband line.
      EXPECT_NEAR(sum, 0.5 * share * a, 0.01 * share * a);
      EXPECT_NEAR(lower, 0.5 * sum, 0.01 * sum);
      EXPECT_NEAR(upper, 0.5 * sum, 0.01 * sum);
    }
    // RDS around 57 kHz: energy in the band, none at the carrier itself.
    EXPECT_LT(line(out, 0, 57000.0, rate), 0.02 * kPilotAmplitude);
  }
}

// A receiver's stereo decoder: the 38 kHz carrier regenerated from the
// pilot's phase (twice its angle), L - R demodulated with it and added to and
// taken from L + R. Unlike line amplitudes, this sees which sign the difference
// signal was sent with, so it finds each channel's tone in its own channel.
TEST_F(FmMultiplexTest, StereoDecoderFindsEachChannelsToneInItsOwnChannel) {
  const float rate = 192000.0f;
  const double a = 8000.0, hz = 1000.0;
  struct Case {
    const char* name;
    double left, right;
  };
  for (const Case& c : {Case{"left-only tone", a, 0.0}, Case{"right-only tone", 0.0, a}}) {
    SCOPED_TRACE(c.name);
    AlignedObject<Engine> engine = fm_engine(true, true);
    const std::vector<float> out = test::run_engine(*engine, tone(static_cast<int>(rate), hz, rate, c.left, c.right), rate);
    const double share = engine->derived.audio_share;
    std::vector<float> composite;
    for (std::size_t i = out.size() / 2; i < out.size(); i += 2) composite.push_back(out[i]);

    // The pilot is sin(phi); the stereo subcarrier carries (L - R) / 2 on
    // sin(2 phi) beside (L + R) / 2, so x (1 +- 2 sin(2 phi)) holds L or R at
    // the tone's frequency (the other products sit at 19 kHz and above).
    const double pilot_phase = test::fit_tone(composite, 19000.0, rate, 0, composite.size()).phase;
    std::vector<float> left(composite.size()), right(composite.size());
    for (std::size_t i = 0; i < composite.size(); ++i) {
      const double phi = 2.0 * std::numbers::pi * 19000.0 * static_cast<double>(i) / rate + pilot_phase;
      const double difference = 2.0 * composite[i] * std::sin(2.0 * phi);
      left[i] = static_cast<float>(composite[i] + difference);
      right[i] = static_cast<float>(composite[i] - difference);
    }
    const double left_line = test::fit_tone(left, hz, rate, 0, left.size()).amplitude;
    const double right_line = test::fit_tone(right, hz, rate, 0, right.size()).amplitude;
    EXPECT_NEAR(left_line, share * c.left, 0.02 * share * a);
    EXPECT_NEAR(right_line, share * c.right, 0.02 * share * a);
  }
}

// What each input rate carries with FM, stereo and RDS on: the composite is built
// at the input rate (the internal rate times the decimation factor), and each
// carrier needs its frequency inside that band.
TEST_F(FmMultiplexTest, EachRateCarriesWhatItsBandHolds) {
  struct Case {
    float rate;
    bool subcarrier;
  };
  const double a = 8000.0;
  for (const Case& c : {Case{44100.0f, false}, Case{88200.0f, false}, Case{96000.0f, false},
                        Case{176400.0f, true}, Case{192000.0f, true}}) {
    SCOPED_TRACE(c.rate);
    AlignedObject<Engine> engine = fm_engine(true, true);
    const int frames = static_cast<int>(c.rate * 0.75f);
    const std::vector<float> in = tone(frames, 1000.0, c.rate, a, 0.0);
    const std::vector<float> out = test::run_engine(*engine, in, c.rate);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_NEAR(line(out, 0, 19000.0, c.rate), kPilotAmplitude, 0.01 * kPilotAmplitude);
    const double sum = line(out, 0, 1000.0, c.rate);
    EXPECT_GT(sum, 0.4 * a);
    if (c.subcarrier) {
      EXPECT_NEAR(line(out, 0, 37000.0, c.rate), 0.5 * sum, 0.01 * sum);
      EXPECT_EQ(engine->mpx_encoder().rds_on, 1);
    } else {
      if (c.rate > 2 * 39000.0f) {
        EXPECT_LT(line(out, 0, 37000.0, c.rate), 0.001 * a);
        EXPECT_LT(line(out, 0, 39000.0, c.rate), 0.001 * a);
      }
      EXPECT_EQ(engine->mpx_encoder().rds_on, 0);
    }
    if (c.rate == 44100.0f) {
      EXPECT_EQ(engine->derived.output_factor, 1);
    }
  }
}

TEST_F(FmMultiplexTest, WithoutFmTheOutputStaysPlainStereoAudio) {
  const float rate = 192000.0f;
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  engine->settings.FmEncSte = 1;
  engine->settings.FmEncRds = 1;
  const std::vector<float> out = test::run_engine(*engine, tone(static_cast<int>(rate / 2), 1000.0, rate, 8000.0, 0.0), rate);
  EXPECT_LT(line(out, 0, 19000.0, rate), 1.0);
  EXPECT_NEAR(line(out, 0, 1000.0, rate), 8000.0, 80.0);
  EXPECT_LT(line(out, 1, 1000.0, rate), 1.0);
}


// An FM station (pre-emphasis, hiss filter, limiters, BS412, AGC and the
// multiplex with stereo and RDS) gives the same bytes on one core and on all,
// also with the stages that hand channels to the worker threads (declipper and
// multiband dynamics) in its path. RDS carries no wall-clock time here: a
// clock-time group sent at a minute's turn in one run and not in the other, or
// a station name showing the seconds, would differ for reasons of the clock.
TEST_F(FmMultiplexTest, AnFmStationGivesTheSameBytesOnOneCoreAndOnAll) {
  const float rate = 192000.0f;
  const int frames = static_cast<int>(rate * 1.5f);
  std::vector<float> input(2 * static_cast<std::size_t>(frames));
  std::uint32_t state = 12345;
  for (int i = 0; i < frames; ++i) {
    state = state * 1664525u + 1013904223u;
    const double noise = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    const double t = i / static_cast<double>(rate);
    const double left = 20000.0 * std::sin(2.0 * std::numbers::pi * 441.0 * t) +
                        6000.0 * std::sin(2.0 * std::numbers::pi * 7000.0 * t);
    const double right = 18000.0 * std::sin(2.0 * std::numbers::pi * 97.0 * t) + 3000.0 * noise;
    input[2 * static_cast<std::size_t>(i)] = static_cast<float>(std::clamp(left, -16000.0, 16000.0));
    input[2 * static_cast<std::size_t>(i) + 1] = static_cast<float>(std::clamp(right, -16000.0, 16000.0));
  }
  for (const bool workers_in_path : {false, true}) {
    SCOPED_TRACE(workers_in_path ? "declipper and multiband dynamics on" : "FM stages only");
    auto run = [&](bool multicore) {
      AlignedObject<Engine> engine = fm_engine(true, true);
      EngineSettings& s = engine->settings;
      s.final_limiter.FiLiEnab = 1;
      s.final_limiter.FiLiPrOn = 1;
      s.FmPreOn = 1;
      s.FmHiEnab = 1;
      s.HaEnab = 1;
      s.LdEnab = 1;
      s.B412On = 1;
      s.AgEnable = 1;
      s.DcEnable = workers_in_path ? 1 : 0;
      s.Mb3Enab = workers_in_path ? 1 : 0;
      s.GlobMCor = 1;
      s.derived.multicore_allowed = multicore ? 1 : 0;
      s.rds.FmRdsClo = 0;
      std::snprintf(s.rds.FmRdsPS, sizeof s.rds.FmRdsPS, "%s", "2s:QZ/2s:ORVALIS");
      engine->apply_settings();
      seed_random(1);  // the same input offsets and noise floor in both runs
      std::vector<float> out = test::run_engine(*engine, input, rate);
      EXPECT_EQ(engine->chain().snapshot().multicore, multicore);
      EXPECT_EQ(engine->chain().snapshot().declipper, workers_in_path);
      EXPECT_EQ(engine->chain().snapshot().mb3, workers_in_path);
      return out;
    };
    const std::vector<float> single = run(false);
    const std::vector<float> several = run(true);
    ASSERT_EQ(single.size(), several.size());
    EXPECT_TRUE(std::memcmp(single.data(), several.data(), single.size() * sizeof(float)) == 0);
    // The composite is there: the pilot rides in both channels.
    EXPECT_GT(line(several, 0, 19000.0, rate), 0.5 * kPilotAmplitude);
  }
}

}  // namespace
}  // namespace orvalis

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// The station data read back from the engine's output by a receiver's decoder.
TEST_F(FmMultiplexTest, RdsReadsBackFromTheOutput) {
  const float rate = 192000.0f;
  AlignedObject<Engine> engine = fm_engine(true, true);
  RdsSettings& rds = engine->settings.rds;
  rds.FmRdsPi = 0x5A17;
  std::snprintf(rds.FmRdsPS, sizeof rds.FmRdsPS, "%s", "3s:ORVALIS/3s:RADIO 1");
  std::snprintf(rds.FmRdsRT, sizeof rds.FmRdsRT, "%s", "HELLO FROM ORVALIS");
  rds.FmRdsPty = 10;
  rds.FmRdsTp = 1;
  rds.FmPreTm127[0] = 10;   // 88.5 MHz
  rds.FmPreTm127[1] = 150;  // 102.5 MHz
  engine->apply_settings();

  const int frames = static_cast<int>(rate * 9.0f);
  const std::vector<float> out = test::run_engine(*engine, std::vector<float>(2 * static_cast<std::size_t>(frames)), rate);
  std::vector<float> composite(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) composite[static_cast<std::size_t>(i)] = out[2 * static_cast<std::size_t>(i)];

  test::RdsDecoder decoder;
  decoder.decode(composite, rate);
  // The subcarrier is on one axis of the pilot's third harmonic.
  EXPECT_GT(decoder.carrier_ratio(), 10.0);
  ASSERT_GT(decoder.groups().size(), 90u);  // about 11.4 groups per second
  EXPECT_EQ(decoder.block_errors(), 0);

  for (const auto& g : decoder.groups()) {
    ASSERT_EQ(g.blocks[0], 0x5A17);
    ASSERT_EQ((g.blocks[1] >> 5) & 31, 10) << "PTY";
    ASSERT_EQ((g.blocks[1] >> 10) & 1, 1) << "TP";
  }

  // Group mix: PS and radio text groups share the time; clock time at most once
  // a minute; nothing else.
  const std::map<std::string, int> mix = decoder.group_mix();
  const double total = static_cast<double>(decoder.groups().size());
  EXPECT_GT(mix.count("0A") ? mix.at("0A") / total : 0.0, 0.25);
  EXPECT_GT(mix.count("2A") ? mix.at("2A") / total : 0.0, 0.15);
  EXPECT_LE(mix.count("4A") ? mix.at("4A") : 0, 1);
  for (const auto& [type, count] : mix) EXPECT_TRUE(type == "0A" || type == "2A" || type == "4A") << type;

  // PS: the program's two frames, each shown for its three seconds, in turn.
  const std::vector<test::RdsDecoder::PsSeen> ps = decoder.ps_sequence();
  ASSERT_GE(ps.size(), 2u);
  for (std::size_t i = 0; i < ps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(ps[i].text == "ORVALIS " || ps[i].text == "RADIO 1 ") << ps[i].text;
    if (i > 0) {
      EXPECT_NE(ps[i].text, ps[i - 1].text);
      EXPECT_NEAR(decoder.seconds(ps[i].sample - ps[i - 1].sample), 3.0, 1.0);
    }
  }

  // Radio text: the text, then the end of the message or blanks.
  const std::string rt = decoder.radio_text();
  EXPECT_EQ(rt.substr(0, 18), "HELLO FROM ORVALIS");
  for (char ch : rt.substr(18, rt.find('\r') == std::string::npos ? std::string::npos : rt.find('\r') - 18)) {
    EXPECT_EQ(ch, ' ') << rt;
  }

  // Alternative frequencies, method A: the count code 224 + 2, both codes, and
  // the filler code 205 where a pair has room.
  const std::vector<int> af = decoder.af_codes();
  for (int code : {226, 10, 150}) EXPECT_NE(std::find(af.begin(), af.end(), code), af.end()) << code;
  for (int code : af) EXPECT_TRUE(code == 226 || code == 10 || code == 150 || code == 205) << code;
}

}  // namespace
}  // namespace orvalis

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// With the FM overdrive the programme is driven into the multiplex's peak
// limit: the output combiner detects on the multiplex itself (sixteen times
// the audio rate) and holds the composite's peaks at full modulation.
TEST_F(FmMultiplexTest, HardLimitHoldsTheOverdrivenCompositeAtFullModulation) {
  const float rate = 192000.0f;
  const int frames = static_cast<int>(rate);
  std::vector<float> in(2 * static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const double t = i / static_cast<double>(rate);
    in[2 * static_cast<std::size_t>(i)] = static_cast<float>(30000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * t));
    in[2 * static_cast<std::size_t>(i) + 1] =
        static_cast<float>(30000.0 * std::sin(2.0 * std::numbers::pi * 2750.0 * t + 0.5));
  }
  AlignedObject<Engine> engine = fm_engine(true, true);
  engine->settings.FmOverdr = 2.0f;
  engine->settings.HaEnab = 1;
  const std::vector<float> out = test::run_engine(*engine, in, rate);
  ASSERT_EQ(engine->derived.composite_overdrive, 1);
  float peak = 0.0f;
  for (std::size_t i = out.size() / 2; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
  // Driven twice over, the multiplex reaches full modulation and stays there.
  EXPECT_LE(peak, 32768.0f * 1.01f);
  EXPECT_GT(peak, 32768.0f * 0.95f);
  for (std::size_t i = out.size() / 2; i + 1 < out.size(); i += 2) ASSERT_EQ(out[i], out[i + 1]) << i;
}

}  // namespace
}  // namespace orvalis

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// With the RF view on, the outgoing multiplex feeds the RF spectrum meter: a
// silent programme leaves the carrier modulated by the pilot alone (6.75 kHz
// deviation at 19 kHz: first sidebands at J1 = 0.17 of the carrier, 19 kHz to
// either side, and nothing far out).
TEST_F(FmMultiplexTest, RfSpectrumMeterSeesThePilotModulatedCarrier) {
  const float rate = 192000.0f;
  AlignedObject<Engine> engine = fm_engine(true, false);
  engine->settings.VwRf = 1;
  test::run_engine(*engine, std::vector<float>(static_cast<std::size_t>(rate)), rate);
  const SpectralWindowMeter& meter = engine->spectral_meter();
  EXPECT_GT(meter.frame_count, 25);
  EXPECT_NEAR(meter.peak_hold[128], 1.0f, 0.01f);  // max-hold: the carrier before the pilot arrives
  for (int side : {-1, 1}) {
    const float sideband = std::max(meter.peak_hold[128 + side * 15], meter.peak_hold[128 + side * 16]);
    EXPECT_GT(sideband, 0.1f) << side;
    EXPECT_LT(sideband, 0.2f) << side;
  }
  EXPECT_LT(meter.peak_hold[128 + 60], 0.003f);  // 75 kHz off the carrier
}

}  // namespace
}  // namespace orvalis
