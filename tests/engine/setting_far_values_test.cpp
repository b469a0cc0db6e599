// Settings far beyond their slider's end, as a settings file may hold them,
// each run with its section's stages on over a music-like programme: the
// programme must come out as at the slider's end, not as full-scale noise, a
// square wave or silence. Where the engine holds the value at that end itself
// the output is the very same; elsewhere (a hold a little past the end, or a
// curve held bin by bin) the level stays within a few dB of the end's. In
// every case nothing more than at the end nears full scale.
//
// The values are set through the registry's text path, entry by number, as a
// settings file sets them (curve points by their "<name> <f> Hz" names).

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <numbers>
#include <string>
#include <vector>

#include "core/aligned_memory.h"
#include "core/random.h"
#include "engine/engine.h"
#include "engine/setting_held_ends.h"
#include "params/curve_parameter.h"
#include "params/entry_cast.h"
#include "params/parameter_registry.h"
#include "records/engine_settings.h"
#include "support/engine_run.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr float kRateHz = 44100.0f;
constexpr double kSeconds = 1.5;
constexpr double kFullScale = 32768.0;

using StageSetup = void (*)(EngineSettings&);

// Every point of a curve.
constexpr const char* kEveryPoint = "*";

// A float entry (point null) or a curve's point(s), by entry number.
struct Target {
  int number;
  const char* point;
};

struct Setting {
  Target target;
  std::string text;
};

// A stereo programme near the level of mastered music (RMS about 0.08 of full
// scale): a kick on a 55 Hz bass twice a second, a different chord in each
// channel with some treble, hats of high-passed noise between the kicks, and a
// little uncorrelated noise. Every stage below has its part to work on: bass
// for the low-band AGC, sibilant hats for the de-esser and the emphasis,
// incoherent noise for the hiss filter.
std::vector<float> music(float rate_hz, double seconds) {
  const int frames = static_cast<int>(rate_hz * seconds);
  std::vector<float> x(2 * static_cast<std::size_t>(frames));
  test::TestNoise noise(11);
  float previous_left = 0.0f, previous_right = 0.0f;
  for (int i = 0; i < frames; ++i) {
    const double t = i / static_cast<double>(rate_hz);
    const double kick = std::exp(-std::fmod(t, 0.5) * 12.0);
    const double hat = std::exp(-std::fmod(t + 0.25, 0.25) * 40.0);
    const double w = 2.0 * std::numbers::pi * t;
    const float noise_left = noise.next(), noise_right = noise.next();
    const float hiss_left = noise_left - previous_left, hiss_right = noise_right - previous_right;
    previous_left = noise_left;
    previous_right = noise_right;
    const double bass = 4800.0 * kick * std::sin(w * 55.0) + 1800.0 * std::sin(w * 110.0);
    const double left = bass + 2400.0 * std::sin(w * 440.0) + 1400.0 * std::sin(w * 659.3) +
                        800.0 * std::sin(w * 2637.0) + 1800.0 * hat * hiss_left + 240.0 * noise_left;
    const double right = bass + 2200.0 * std::sin(w * 523.3 + 0.3) + 1400.0 * std::sin(w * 784.0) +
                         800.0 * std::sin(w * 3136.0) + 1800.0 * hat * hiss_right + 240.0 * noise_right;
    x[2 * static_cast<std::size_t>(i)] = static_cast<float>(left);
    x[2 * static_cast<std::size_t>(i) + 1] = static_cast<float>(right);
  }
  return x;
}

// One far-value case: the entries set to each far value, and to the slider's
// end, with `fixed` (a curve's switch) and the section's stages on.
struct FarCase {
  const char* name;
  StageSetup stages;
  std::vector<Setting> fixed;
  std::vector<Target> targets;
  std::vector<const char*> far_values;
  const char* end_value;
  // The engine holds the value at the end itself: the output is the same.
  bool held_at_end;
};

void set_target(ParameterRegistry& registry, const Setting& setting) {
  const int at = registry.index_of(setting.target.number);
  ASSERT_GE(at, 0) << "entry " << setting.target.number;
  Parameter& entry = registry.entry(at);
  if (setting.target.point == nullptr) {
    entry.set_from_text(0, setting.text);
    return;
  }
  CurveParameter* curve = entry_cast<CurveParameter>(&entry);
  ASSERT_NE(curve, nullptr) << "entry " << setting.target.number << " is a curve";
  const std::string point = setting.target.point;
  int found = 0;
  for (int j = 0; j < curve->value_count(); ++j) {
    if (point == kEveryPoint || curve->settings_name(j) == point) {
      curve->set_from_text(j, setting.text);
      ++found;
    }
  }
  ASSERT_GT(found, 0) << point;
}

// The engine's output after its delay for the programme at `rate_hz`, the
// settings copied in through the registry: `fixed`, then every target at
// `value`, then the stages switched on. With `seed_start_level` the AGC starts
// from the level its settings give, as the program seeds it after a settings
// file or a preset.
std::vector<float> run_settings(StageSetup stages, const std::vector<Setting>& fixed,
                                const std::vector<Target>& targets, const char* value,
                                const std::vector<float>& input, float rate_hz, bool seed_start_level) {
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  seed_random(1);
  seed_output_random(1);
  ParameterRegistry registry(engine->settings);
  for (const Setting& setting : fixed) set_target(registry, setting);
  for (const Target& target : targets) set_target(registry, {target, value});
  registry.sync_to_engine(engine->settings);
  stages(engine->settings);
  engine->apply_settings();
  if (registry.derived_level_pending || seed_start_level) {
    registry.derived_level_pending = false;
    engine->update_derived_level();
  }
  std::vector<float> output = test::run_engine(*engine, input, rate_hz);
  output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(engine->output_delay()));
  return output;
}

std::vector<float> run_with(const FarCase& c, const char* value, const std::vector<float>& input) {
  return run_settings(c.stages, c.fixed, c.targets, value, input, kRateHz, false);
}

// Over the last three quarters (past the stages' settling).
struct Measure {
  double rms = 0.0;         // of full scale
  double near_full = 0.0;   // share of samples above 90 % of full scale
  bool finite = true;
};

Measure measure(const std::vector<float>& x) {
  Measure m;
  double sum = 0.0;
  std::size_t near_full = 0, n = 0;
  for (std::size_t i = x.size() / 4; i < x.size(); ++i, ++n) {
    m.finite = m.finite && std::isfinite(x[i]);
    sum += static_cast<double>(x[i]) * x[i];
    near_full += std::fabs(x[i]) > 0.9 * kFullScale ? 1 : 0;
  }
  m.rms = n > 0 ? std::sqrt(sum / static_cast<double>(n)) / kFullScale : 0.0;
  m.near_full = n > 0 ? static_cast<double>(near_full) / static_cast<double>(n) : 0.0;
  return m;
}

// The first sample where two outputs differ, or -1.
long first_difference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return static_cast<long>(i);
  }
  return -1;
}

const FarCase kFarCases[] = {
    // The hiss estimate taken without bound put the channels in anti-phase
    // near full scale.
    {"FM Hiss: FM reduce", [](EngineSettings& s) { s.FmHiEnab = 1; }, {}, {{317, nullptr}}, {"1e24", "1e30"}, "300",
     true},
    // A limit below 0 turned the treble into full-scale noise.
    {"Common: Extra loudness - De-esser limit",
     [](EngineSettings& s) { s.LdEnab = s.HaEnab = s.OvEnab = s.LdBsPrEn = 1; }, {}, {{419, nullptr}},
     {"-1e3", "-1e6"}, "1", true},
    // A negative target turned the bass into a full-scale square wave.
    {"Pre Compressor Bass: Maximum relative volume", [](EngineSettings& s) { s.AbEnab = 1; }, {}, {{341, nullptr}},
     {"-100", "-1e6"}, "0", true},
    // A long emphasis time lifted the treble into the clipper as noise.
    {"Lossy compression output optimization: Spike Protation pre-emphasis time",
     [](EngineSettings& s) { s.LoEnab = 1; }, {}, {{279, nullptr}}, {"1e3", "1e6"}, "30", false},
    // Two side-chain points of thousands of dB silenced the programme. The
    // curve is held per bin, after its points are read: the bins between a
    // far point and its neighbours reach the span's end too, where at the end
    // they lie on a slope, so only the level is compared.
    {"Pre Compressor: side-chain PEQ, two points", [](EngineSettings& s) { s.AgEnable = 1; }, {{{1547, nullptr}, "1"}},
     {{1548, "PEQ 6299 Hz"}, {1548, "PEQ 6693 Hz"}}, {"1e6", "1e30"}, "32", false},
    // A whole curve beyond the span weighs the side chain as the span's end.
    {"Pre Compressor: side-chain PEQ, whole curve", [](EngineSettings& s) { s.AgEnable = 1; },
     {{{1547, nullptr}, "1"}}, {{1548, kEveryPoint}}, {"1000", "1e30"}, "32", true},
};

// Within this of the end's level: the spike time's hold lies a little past
// its end, about 1.3 dB louder on this programme.
constexpr double kLevelToleranceDb = 3.0;
// Music as at the end keeps its peaks below full scale almost everywhere.
constexpr double kMostNearFull = 0.01;

class SettingFarValues : public test::WithFftPlans {};

TEST_F(SettingFarValues, FarValuesSoundAsTheSliderEnd) {
  const std::vector<float> input = music(kRateHz, kSeconds);
  const Measure programme = measure(input);
  ASSERT_GT(programme.rms, 0.06);
  ASSERT_LT(programme.rms, 0.1);
  for (const FarCase& c : kFarCases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> at_end = run_with(c, c.end_value, input);
    const Measure end = measure(at_end);
    ASSERT_TRUE(end.finite);
    ASSERT_GT(end.rms, 0.005) << "the programme sounds at the slider's end " << c.end_value;
    for (const char* value : c.far_values) {
      SCOPED_TRACE(std::string("at ") + value + ", the end at " + c.end_value);
      const std::vector<float> far = run_with(c, value, input);
      const Measure m = measure(far);
      EXPECT_TRUE(m.finite);
      if (!m.finite) continue;
      EXPECT_NEAR(20.0 * std::log10(m.rms / end.rms), 0.0, kLevelToleranceDb)
          << "rms " << m.rms << " against " << end.rms << " at the end";
      EXPECT_LE(m.near_full, end.near_full + kMostNearFull) << "samples near full scale";
      if (c.held_at_end) {
        EXPECT_EQ(first_difference(far, at_end), -1) << "the output differs from the end's";
      }
    }
  }
}

// A hold at a slider's end, seen from beyond it: every value past the end
// gives the very bytes of the end, over a short programme at `rate_hz`. The
// values step out from the end by factors of ten and a thousand, past a
// million and a billion, to the float limit, so that a hold moved out a
// little or a lot fails as surely as one removed. With `partners` a far value
// of another entry of the section is set in both runs: two far values
// together, each held, sound as both ends together.
struct HoldCase {
  const char* name;
  float rate_hz;
  double seconds;
  StageSetup stages;
  std::vector<Setting> partners;
  std::vector<Target> targets;
  const char* end_value;
  std::vector<const char*> far_values;
  // The end itself all but silences the programme (an amplifier at 0, every
  // band at the lowest position); else the programme sounds there.
  bool end_quiet = false;
  // Why the row's programme cannot tell its end from a value inside (then
  // not tried); nullptr: it can.
  const char* untold = nullptr;
};

constexpr const char* kFloatLimit = "3.40282347e+38";
constexpr const char* kNegativeFloatLimit = "-3.40282347e+38";

void no_stages(EngineSettings&) {}
void pre_compressor(EngineSettings& s) { s.AgEnable = 1; }
void bs412_limiter(EngineSettings& s) { s.B412On = 1; }
void fm_hiss(EngineSettings& s) { s.FmHiEnab = 1; }
void natural_dynamics(EngineSettings& s) { s.Mb3Enab = s.Mb3Enab2176 = 1; }
void clippers(EngineSettings& s) { s.LdEnab = s.HaEnab = s.OvEnab = s.LdBsPrEn = 1; }
void stereo_image(EngineSettings& s) { s.StAzimEn = s.StImagEn = 1; }
void older_multiband(EngineSettings& s) { s.MbEnable = 1; }
// A stereo FM station whose clipper the composite clipper drives.
void composite_station(EngineSettings& s) { s.FmEnab = s.FmEncSte = s.LdEnab = s.COMPOS = 1; }

// Every band's entry of a banded float, numbered from `first`.
std::vector<Target> bands(int first, int count) {
  std::vector<Target> targets;
  for (int band = 0; band < count; ++band) targets.push_back({first + band, nullptr});
  return targets;
}

const HoldCase kHoldCases[] = {
    // Far above full scale the AGC started so low that seconds of digital
    // zero came out; the improved release kept it there longest.
    {"Pre Compressor: Startup input level (top)", kRateHz, 0.5, pre_compressor, {{{2593, nullptr}, "1"}},
     {{350, nullptr}}, "1", {"10", "1000", "1e6", "1e9", kFloatLimit}, false,
     "the start-up gain reaches its largest already at half the top"},
    // Below the lowest target the programme sank to silence, and further
    // still its peaks came through near full scale.
    {"BS412: Target maximum level (bottom)", kRateHz, 0.5, bs412_limiter, {}, {{425, nullptr}}, "-3",
     {"-30", "-300", "-3000", "-1e6", "-1e9", kNegativeFloatLimit}},
    {"BS412: Target maximum level (top)", kRateHz, 0.5, bs412_limiter, {}, {{425, nullptr}}, "7",
     {"70", "7000", "1e6", "1e9", kFloatLimit}},
    // Above the largest allowed dynamics ever more words reached full scale.
    {"BS412: Allowed dynamics (top)", kRateHz, 0.5, bs412_limiter, {}, {{426, nullptr}}, "5",
     {"50", "5000", "1e6", "1e9", kFloatLimit}},
    {"BS412: Allowed dynamics (bottom)", kRateHz, 0.5, bs412_limiter, {}, {{426, nullptr}}, "-5",
     {"-50", "-5000", "-1e6", "-1e9", kNegativeFloatLimit}},
    // Below 0 the gain fell where it should rise and the programme ran near
    // full scale. The programme 12 dB up, so that the limiter works within
    // the short run.
    {"BS412: Attack speed (bottom)", kRateHz, 0.5, bs412_limiter, {{{6, nullptr}, "4"}}, {{450, nullptr}}, "0",
     {"-0.001", "-1", "-1000", "-1e6", "-1e9", kNegativeFloatLimit}},
    {"BS412: Attack speed (top)", kRateHz, 0.5, bs412_limiter, {{{6, nullptr}, "4"}}, {{450, nullptr}}, "1",
     {"10", "1000", "1e6", "1e9", kFloatLimit}, false, "a short engine run does not reach the limiter's attack"},
    // A fast follower overshot the level and the boost cut the bands by up to
    // 22 dB; every band's follow speed, the same code in each.
    {"Vudadud Ovevorad 2: Follow speed, every band (top)", kRateHz, 0.5, natural_dynamics, {}, bands(2434, 9),
     "0.0001", {"0.001", "0.01", "0.1", "1", "1e6", "1e9", kFloatLimit}},
    {"Vudadud Ovevorad 2: Follow speed, every band (bottom)", kRateHz, 0.5, natural_dynamics, {}, bands(2434, 9),
     "0.000001", {"0.0000001", "0", "-1", "-1e9", kNegativeFloatLimit}},
    // A long history with a hugely negative multiplier put nearly every word
    // at full scale, though each alone sounded: the pair gives the bytes of
    // both ends. Each hold alone: the history's end shows once the threshold
    // follows the history (its median position at the top) over a second of
    // programme; the multiplier's bottom with no history, where the threshold
    // is the frame's own estimate, which a negative multiplier turns negative.
    {"FM Hiss: FM measure max multiplier (bottom), the delay far above", kRateHz, 0.5, fm_hiss,
     {{{318, nullptr}, "1e9"}}, {{316, nullptr}}, "0", {"-0.5", "-500", "-1e6", "-1e9", kNegativeFloatLimit}},
    {"FM Hiss: FM delay (top)", kRateHz, 1.0, fm_hiss, {{{319, nullptr}, "100"}}, {{318, nullptr}}, "10",
     {"100", "10000", "1e6", "1e9", kFloatLimit}},
    {"FM Hiss: FM measure max multiplier (bottom)", kRateHz, 0.5, fm_hiss, {{{318, nullptr}, "0"}},
     {{316, nullptr}}, "0", {"-0.5", "-500", "-1e6", "-1e9", kNegativeFloatLimit}},
    {"FM Hiss: FM measure max multiplier (top)", kRateHz, 0.5, fm_hiss, {}, {{316, nullptr}}, "5",
     {"50", "5000", "1e6", "1e9", kFloatLimit}},
    // A factor of 1e9 gave a full-scale square wave, a negative one the
    // programme upside down.
    {"Pre amplifier (top)", kRateHz, 0.5, no_stages, {}, {{6, nullptr}}, "40",
     {"400", "40000", "1e6", "1e9", kFloatLimit}},
    {"Pre amplifier (bottom)", kRateHz, 0.5, no_stages, {}, {{6, nullptr}}, "0",
     {"-1", "-1000", "-1e6", "-1e9", kNegativeFloatLimit}, true},
    // The clipper's drive multiplied by the stored factor once the composite
    // clipper has run.
    {"Composite clipping: Extra loudness (top)", 192000.0f, 0.25, composite_station, {}, {{2160, nullptr}}, "1.2",
     {"12", "1200", "1e6", "1e9", kFloatLimit}},
    // The settings hold keeps a stored factor within its slider (1 to 1.2);
    // the stage's own hold from 0.8 meets only a factor written straight
    // into the engine.
    {"Composite clipping: Extra loudness (bottom)", 192000.0f, 0.25, composite_station, {}, {{2160, nullptr}}, "1",
     {"0.8", "0.08", "0", "-1", "-1e9", kNegativeFloatLimit}},
    // The strict level's top matters only where the bass reaches it: the
    // programme 24 dB up, its bass beyond full scale.
    {"Common: Strict deep bass level (top)", kRateHz, 0.5, clippers, {{{420, nullptr}, "1"}, {{6, nullptr}, "16"}},
     {{311, nullptr}}, "1.2", {"12", "1200", "1e6", "1e9", kFloatLimit}},
    {"Common: Strict deep bass level (bottom)", kRateHz, 0.5, clippers, {{{420, nullptr}, "1"}}, {{311, nullptr}}, "0",
     {"-1", "-1000", "-1e6", "-1e9", kNegativeFloatLimit}},
    {"Stereo: Azimuth limit (top)", kRateHz, 0.5, stereo_image, {}, {{17, nullptr}}, "100",
     {"1000", "100000", "1e6", "1e9", kFloatLimit}, false,
     "the programme's channels never lean as far as half the limit"},
    {"Stereo: Mono or stereo only (top)", kRateHz, 0.5, stereo_image, {}, {{24, nullptr}}, "1",
     {"10", "1000", "1e6", "1e9", kFloatLimit}},
    {"Stereo: Mono or stereo only (bottom)", kRateHz, 0.5, stereo_image, {}, {{24, nullptr}}, "-1",
     {"-10", "-1000", "-1e6", "-1e9", kNegativeFloatLimit}},
    // The lowest position is the slider's, not 0: a position of 0 silenced
    // its band, and a negative one turned it upside down.
    {"Multiband Compressor: Equalizer position, every band (bottom)", kRateHz, 0.5, older_multiband,
     {{{91, nullptr}, "1"}}, bands(75, 10), "0.0001", {"0.00001", "0", "-1", "-1e9", kNegativeFloatLimit}, true},
    {"Multiband Compressor: Equalizer position, every band (top)", kRateHz, 0.5, older_multiband,
     {{{91, nullptr}, "1"}}, bands(75, 10), "10", {"100", "10000", "1e6", "1e9", kFloatLimit}},
};

TEST_F(SettingFarValues, ValuesBeyondAHoldGiveTheBytesOfItsEnd) {
  for (const HoldCase& c : kHoldCases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> input = music(c.rate_hz, c.seconds);
    const std::vector<float> at_end =
        run_settings(c.stages, c.partners, c.targets, c.end_value, input, c.rate_hz, true);
    const Measure end = measure(at_end);
    ASSERT_TRUE(end.finite);
    if (c.end_quiet) {
      ASSERT_LT(end.rms, 0.001) << "the slider's end " << c.end_value << " all but silences";
    } else {
      ASSERT_GT(end.rms, 0.005) << "the programme sounds at the slider's end " << c.end_value;
    }
    // The end differs from a value just inside it: a hold tighter than the
    // bound fails the row.
    if (c.untold == nullptr) {
      test::expect_end_differs_from_inside(c.targets.front().number, c.end_value, at_end, [&](const char* value) {
        return run_settings(c.stages, c.partners, c.targets, value, input, c.rate_hz, true);
      });
    }
    for (const char* value : c.far_values) {
      SCOPED_TRACE(std::string("at ") + value + ", the end at " + c.end_value);
      const std::vector<float> far = run_settings(c.stages, c.partners, c.targets, value, input, c.rate_hz, true);
      EXPECT_EQ(first_difference(far, at_end), -1) << "the output differs from the end's";
    }
  }
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
