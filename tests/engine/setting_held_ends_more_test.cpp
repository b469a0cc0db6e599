// More settings a file may carry far beyond their slider's end, which the
// engine holds at that end where it reads them: each value beyond gives the
// very output of the end, sample for sample, with the entry's stages on and
// the partners that let its code run (a band's other entries where the value
// only shows beside them). Values are set through the registry's text path, by
// entry number, as a settings file sets them; keys repeat, numbers do not.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <numbers>
#include <string>
#include <vector>

#include "records/engine_settings.h"
#include "engine/setting_held_ends.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr float kRateHz = 44100.0f;
constexpr double kSeconds = 0.3;

using test::HeldEnd;

// A stereo programme with a bass, a chord per channel, a little treble and
// some noise, three times as loud in its middle third: the levellers fall at
// the burst and rise again after it.
std::vector<float> programme() {
  const int frames = static_cast<int>(kRateHz * kSeconds);
  std::vector<float> x(2 * static_cast<std::size_t>(frames));
  test::TestNoise noise(11);
  for (int i = 0; i < frames; ++i) {
    const double w = 2.0 * std::numbers::pi * i / static_cast<double>(kRateHz);
    const double burst = i < frames / 3 || i >= 2 * frames / 3 ? 1.0 : 3.0;
    const double bass = 4000.0 * std::sin(w * 60.0);
    x[2 * static_cast<std::size_t>(i)] = static_cast<float>(
        burst * (bass + 2500.0 * std::sin(w * 440.0) + 1200.0 * std::sin(w * 3100.0) + 500.0 * std::sin(w * 9000.0)) +
        500.0 * noise.next());
    x[2 * static_cast<std::size_t>(i) + 1] = static_cast<float>(
        burst * (bass + 2200.0 * std::sin(w * 659.0) + 1200.0 * std::sin(w * 4700.0) + 500.0 * std::sin(w * 11000.0)) +
        500.0 * noise.next());
  }
  return x;
}

void natural_dynamics_alone(EngineSettings& s) { s.Mb3Enab = s.Mb3Enab2176 = 1; }
void agc_alone(EngineSettings& s) { s.AgEnable = 1; }
void bs412_alone(EngineSettings& s) { s.B412On = 1; }
// The de-esser runs where the limiter works on a pre-emphasised programme.
void bs412_with_preemphasis(EngineSettings& s) { s.B412On = s.FmEnab = s.FmPreOn = 1; }
void clippers_alone(EngineSettings& s) { s.LdEnab = s.HaEnab = s.OvEnab = s.LdBsPrEn = 1; }

// Entry numbers of the partners.
constexpr int kAgcBands = 254;
constexpr int kPowerBass = 2728;
constexpr int kPowerHighs = 2748;

// The Pre Compressor levelling within these short runs: the shortest
// segment (its gains move once a segment), the lowest target and the fastest
// decay, with `more` on top.
std::vector<test::HeldEndSetting> levelling(std::vector<test::HeldEndSetting> more) {
  std::vector<test::HeldEndSetting> settings{{2594, "512"}, {27, "1000"}, {31, "1"}};
  settings.insert(settings.end(), more.begin(), more.end());
  return settings;
}

// The Pre Compressor's extra bass or highs on, its tilt at its steepest from
// the far corner (20 Hz, 20 kHz), at the lowest target and the fastest
// decay, with `more` on top.
std::vector<test::HeldEndSetting> with_power_bass(std::vector<test::HeldEndSetting> more) {
  std::vector<test::HeldEndSetting> settings{{2594, "512"}, {kPowerBass, "1"}, {2729, "20"},
                                {2730, "24"},  {27, "1000"},       {31, "1"}};
  settings.insert(settings.end(), more.begin(), more.end());
  return settings;
}

std::vector<test::HeldEndSetting> with_power_highs(std::vector<test::HeldEndSetting> more) {
  std::vector<test::HeldEndSetting> settings{{2594, "512"}, {kPowerHighs, "1"}, {2751, "20000"},
                                {2752, "24"},  {27, "1000"},        {31, "1"}};
  settings.insert(settings.end(), more.begin(), more.end());
  return settings;
}

const HeldEnd kHeldEnds[] = {
    // The boost's largest rise far above 4 (400 %) lifted a band several dB
    // above the largest offered; an offset far below 0 with the largest rise
    // held every band at that rise, most of the words near full scale. The
    // steepest slope lets the rise reach its top.
    {"Vudadud Ovevorad 2: New method Max band 4 above its slider", natural_dynamics_alone, {{2407, "4"}}, 2427,
     {"4000", "1e9", "3.40282347e+38"}, "4"},
    {"Vudadud Ovevorad 2: New method Max band 9 above its slider", natural_dynamics_alone, {{2412, "4"}}, 2432,
     {"1e9"}, "4"},
    {"Vudadud Ovevorad 2: New method Subtract band 5 below its slider", natural_dynamics_alone, {{2428, "4"}}, 2418,
     {"-1e9", "-40"}, "0"},
    {"Vudadud Ovevorad 2: New method Subtract band 9 below its slider", natural_dynamics_alone, {{2432, "4"}}, 2422,
     {"-1e9"}, "0"},

    // A band's decay speed far below 0 raised the gain where it should fall
    // (+19 dB); an attack speed far above 1 overshot the gain it rose to.
    {"Pre Compressor: Decay speed band 1 below its slider", agc_alone, {}, 31, {"-1000", "-1e9"}, "0"},
    {"Pre Compressor: Attack speed band 1 above its slider", agc_alone, levelling({}), 29, {"1000"}, "1", nullptr,
     "the short programme sounds alike at every attack speed from 0.5 up"},
    {"Pre Compressor: Decay speed band 3 below its slider", agc_alone, levelling({{kAgcBands, "3"}}), 32,
     {"-1000"}, "0"},
    {"Pre Compressor: Attack speed band 3 above its slider", agc_alone, levelling({{kAgcBands, "3"}}), 30,
     {"1000"}, "1", nullptr, "the short programme sounds alike at every attack speed from 0.5 up"},
    // The extra bass and highs: an offset below 0 raised the gain above what
    // the tilted measurement asked for, up to its ceiling (+14 dB with the
    // ceiling far beyond 8); one far above its end, a slope or a rise speed
    // beyond theirs each moved the extra gain as no end does. Steep tilts at
    // the far corners, the lowest target and the fastest decay make the
    // tilted cores' gains several times the plain core's, so that the
    // offsets act.
    {"Pre Compressor: extra bass offset below its slider", agc_alone, {{kPowerBass, "1"}, {2731, "8"}}, 2747,
     {"-1000", "-1e9"}, "0"},
    {"Pre Compressor: extra bass offset above its slider", agc_alone, with_power_bass({{2731, "8"}}), 2747,
     {"1000"}, "1"},
    {"Pre Compressor: extra highs offset above its slider", agc_alone, with_power_highs({{2750, "8"}}), 2749,
     {"3000"}, "3"},
    {"Pre Compressor: maximum extra bass above its slider", agc_alone,
     with_power_bass({{2747, "0"}, {2754, "100"}, {29, "0.001"}}), 2731, {"8000", "1e9"}, "8"},
    {"Pre Compressor: maximum extra highs above its slider", agc_alone,
     with_power_highs({{2749, "0"}, {2753, "100"}, {29, "0.001"}}), 2750, {"8000", "1e9"}, "8"},
    {"Pre Compressor: extra highs offset below its slider", agc_alone,
     levelling({{kPowerHighs, "1"}, {2750, "8"}, {2753, "100"}, {29, "0.001"}}), 2749, {"-1e9"}, "0"},
    {"Pre Compressor: highs slope below its slider", agc_alone, with_power_highs({{2749, "0"}}), 2752, {"-1e9"},
     "3"},
    {"Pre Compressor: highs slope above its slider", agc_alone, with_power_highs({{2749, "0"}}), 2752, {"1e9"},
     "24"},
    {"Pre Compressor: bass slope below its slider", agc_alone, with_power_bass({{2747, "0"}}), 2730, {"-1e9"}, "3"},
    {"Pre Compressor: bass slope above its slider", agc_alone, with_power_bass({{2747, "0"}}), 2730, {"1e9"}, "24"},
    {"Pre Compressor: highs release increase below its slider", agc_alone, with_power_highs({{2749, "0"}}), 2753,
     {"-1e9"}, "1"},
    {"Pre Compressor: highs release increase above its slider", agc_alone, with_power_highs({{2749, "0"}}), 2753,
     {"1e9"}, "100"},
    {"Pre Compressor: bass release increase below its slider", agc_alone, with_power_bass({{2747, "0"}}), 2754,
     {"-1e9"}, "1"},
    {"Pre Compressor: bass release increase above its slider", agc_alone, with_power_bass({{2747, "0"}}), 2754,
     {"1e9"}, "100"},

    // The de-basser and de-esser thresholds far below -5 dB and the volume
    // dropping shape below 1 let more peaks through to full scale.
    {"BS412: De-basser threshold below its slider", bs412_alone, {}, 428, {"-5000", "-1e9"}, "-5"},
    {"BS412: De-basser threshold above its slider", bs412_alone, {}, 428, {"5000"}, "5"},
    {"BS412: De-esser threshold below its slider", bs412_with_preemphasis, {}, 427, {"-5000"}, "-5"},
    {"BS412: De-esser threshold above its slider", bs412_with_preemphasis, {}, 427, {"1e9"}, "5"},
    {"BS412: Volume dropping shape below its slider", bs412_alone, {}, 430, {"-1e9", "0"}, "1"},

    // The bass shape's highest harmonics frequency: far beyond it, with the
    // bass protection's fallback level during its delay far beyond its own,
    // more of the programme came out near full scale than at the ends.
    {"Common: Bass shape maximum harmonics frequency above its slider", clippers_alone, {{441, "1"}}, 442,
     {"5000", "1e9"}, "500"},

    // The controlled distortion's base also sets the floor of the clipper's
    // threshold curve, a value derived from it through a rule.
    {"Common: Controlled distortion base above its slider", clippers_alone, {{539, "1"}, {2584, "1"}}, 2585,
     {"2.5", "9", "1e30", "3.40282347e+38"}, "2", nullptr, nullptr, true},
};

class SettingHeldEndsMore : public test::WithFftPlans {};

TEST_F(SettingHeldEndsMore, ValuesBeyondTheSliderGiveTheOutputOfItsEnd) {
  test::expect_held_ends(kHeldEnds, programme(), kRateHz);
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
