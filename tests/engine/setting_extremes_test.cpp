// Settings files store floats unclamped, so any float the registry binds to the
// engine may arrive far outside its slider range. Each bound float entry (in
// groups of a few entries of one section, a failing group run again entry by
// entry) is set through the text path a settings file takes, to values far beyond both
// ends of its slider, to +/-1e30, +/-1e38 and the largest finite float of both
// signs, and to the two smallest positive floats; the engine must keep running
// and give a finite, sounding output of full length, and a value beyond a
// slider end must sound like that end (see unlike_the_end()). Each value runs twice:
// with every stage on, and with only the stages of the entry's own section on
// (a stage that never runs beside the others, such as the older multiband
// compressor, is reached only so; and a stage alone shows its own faults rather
// than what the stages after it make of them).
//
// A setting's code often runs only when a partner lets it: a shape's frequency
// only with its strength above 0 and its stage's switch on, a curve only with
// its switch. So the sweep goes on with each section's own switches on (but
// those that replace the output with a stage's difference or bypass it): every
// float and curve of a section at one extreme together; then a few entries at
// a time with the rest of the section at working values (its value where that
// lies inside its slider and is not 0, else the middle of the slider), so that
// an extreme of the setting itself is what is tried. Curve points are entries
// too, set by their "<name> <f> Hz" text as a file sets them, a few
// neighbouring points at a time.
//
// Whole sections at one extreme run at a low rate as well, where a block's
// bins are few and wide and many a frequency a setting names lies beyond the
// band.
//
// Between an end and the far values lie windows where a stage may do what it
// does at neither (a target of -300 dB, a speed of 0.01 where the end is
// 1e-4): the runs with working partners and the whole sections try values ten,
// a thousand and a million times beyond each end as well. And two values may
// reach together what neither reaches alone: pairs of far values within each
// section are tried too (see sweep_pairs()).
//
// Cases are shards of the entry list so that ctest can run them side by side;
// each run is short (a few blocks of the smallest block order, one core). The
// suite is named so that a filter can leave it out of slow (sanitizer) runs;
// a lean form under another name (a shorter input, the values beyond the int
// range, the slider ends and a thousand times beyond them, every section and
// curve at once, at both rates, and pairs of far values) runs there.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "core/aligned_memory.h"
#include "core/random.h"
#include "engine/engine.h"
#include "params/bool_parameter.h"
#include "params/curve_parameter.h"
#include "params/entry_cast.h"
#include "params/float_parameter.h"
#include "params/parameter_registry.h"
#include "params/registry_snapshot.h"
#include "records/engine_settings.h"
#include "support/engine_run.h"
#include "support/stage_switches.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr int kShards = 8;
// The lean form: two shards (the sanitizer run's two cores) of a shorter input.
constexpr int kLeanShards = 2;
constexpr double kLeanSeconds = 0.04;
constexpr double kLeanLowRateSeconds = 0.3;

using StageSetup = void (*)(EngineSettings&);

// How an engine is set up before the registry copies the one extreme value in.
struct Road {
  const char* name;
  float rate_hz;
  double seconds;
  StageSetup apply;
};

// The smallest block order, half the overlap and one core keep the runs short.
void short_blocks(EngineSettings& s) {
  s.GlobLate = 9;
  s.GlobQual = 0.5f;
  s.GlobMCor = 0;
}

// Every stage of the chain on, the final limiter included.
void every_stage(EngineSettings& s) {
  for (const test::StageSwitch& sw : test::kStageSwitches) s.*sw.field = 1;
  s.final_limiter.FiLiEnab = 1;
  s.final_limiter.FiLiPrOn = 1;
  short_blocks(s);
}

// The FM transmitter on top: stereo multiplex, RDS, both SCA subcarriers and
// the composite clipper, at a rate that carries the whole multiplex.
void every_stage_and_multiplex(EngineSettings& s) {
  every_stage(s);
  s.FmEncSte = 1;
  s.FmEncRds = 1;
  s.COMPOS = 1;
  s.mpx.COMPMpOn = 1;
  s.derived.sca1_enabled = 1;
  s.derived.sca2_enabled = 1;
}

constexpr Road kChainRoad{"every stage", 44100.0f, 0.06, every_stage};
constexpr Road kMultiplexRoad{"every stage and the FM multiplex", 192000.0f, 0.06, every_stage_and_multiplex};
// Every stage off: the section's own stages are switched on for each entry.
constexpr Road kOwnStagesRoad{"the entry's own stages alone", 44100.0f, 0.06, short_blocks};

// A low rate, where the bins of a block are few and wide and every frequency a
// setting names may lie beyond the band: the same blocks hold a longer time,
// so the programme is longer too, for as many samples after the delay.
constexpr float kLowRateHz = 6000.0f;
constexpr Road kLowRateChainRoad{"every stage at a low rate", kLowRateHz, 0.5, every_stage};
constexpr Road kLowRateOwnStagesRoad{"the entry's own stages alone at a low rate", kLowRateHz, 0.5, short_blocks};

// The stages each section's settings belong to. With every stage on, the older
// multiband compressor gives way to the third multiband dynamics and the
// classic single-band compressor to Singleband Compressor 2; alone, each runs.
struct SectionStages {
  const char* section;
  StageSetup apply;
};

constexpr SectionStages kSectionStages[] = {
    {"AM Transmitter", [](EngineSettings& s) { s.AmAsymOn = 1; }},
    {"BS412", [](EngineSettings& s) { s.B412On = 1; }},
    {"Bass Boost", [](EngineSettings& s) { s.BbEnable = 1; }},
    {"Channel Delay", [](EngineSettings& s) { s.StAzimEn = 1; }},
    // The clippers and the settings of the whole chain.
    {"Common", [](EngineSettings& s) { s.LdEnab = s.HaEnab = s.OvEnab = s.LdBsPrEn = 1; }},
    {"Declipper", [](EngineSettings& s) { s.DcEnable = 1; }},
    {"Equalizer", [](EngineSettings& s) { s.EqOn = 1; }},
    {"FM Hiss", [](EngineSettings& s) { s.FmHiEnab = 1; }},
    {"FM Transmitter", [](EngineSettings& s) { s.FmEnab = s.FmPreOn = 1; }},
    {"Final Limiter", [](EngineSettings& s) { s.final_limiter.FiLiEnab = s.final_limiter.FiLiPrOn = 1; }},
    {"Lossy compression output optimization", [](EngineSettings& s) { s.LoEnab = 1; }},
    {"Multiband Compressor", [](EngineSettings& s) { s.MbEnable = 1; }},
    {"Noise Gate", [](EngineSettings& s) { s.NoisEnab = 1; }},
    {"Orvalis Configuration", [](EngineSettings&) {}},
    {"Output Filter", [](EngineSettings& s) { s.BpEnable = 1; }},
    {"Phase Equalizer", [](EngineSettings& s) { s.PhEqOn = 1; }},
    {"Phase Rotator", [](EngineSettings& s) { s.PrEnable = 1; }},
    {"Post Agc Compressor", [](EngineSettings& s) { s.PACEnab = 1; }},
    {"Pre Compressor", [](EngineSettings& s) { s.AgEnable = 1; }},
    {"Pre Compressor Bass", [](EngineSettings& s) { s.AbEnab = 1; }},
    {"Singleband Compressor", [](EngineSettings& s) { s.SiEnab = 1; }},
    {"Singleband Compressor 2", [](EngineSettings& s) { s.Si2Enab = 1; }},
    {"Stereo", [](EngineSettings& s) { s.StAzimEn = s.StImagEn = s.StBoosEn = 1; }},
    {"Vudadud Ovevorad 2", [](EngineSettings& s) { s.Mb3Enab = s.Mb3Enab2176 = 1; }},
    {"Vuviviror Evazivodiv 3", [](EngineSettings& s) { s.Mb3Enab = 1; }},
};

// The set-up of a section's own stages; null for a section not in the table.
StageSetup own_stages(const std::string& section) {
  for (const SectionStages& entry : kSectionStages) {
    if (section == entry.section) return entry.apply;
  }
  return nullptr;
}

// The sections whose values reach the multiplex and its limiters; at 192 kHz a
// run costs four times as much, so only these take the multiplex road.
bool reaches_multiplex(const std::string& section) {
  for (const char* name : {"FM Transmitter", "FM Hiss", "BS412", "Final Limiter", "AM Transmitter"}) {
    if (section == name) return true;
  }
  return false;
}

// A float entry, or one point of a curve entry, that the registry copies into
// an engine value.
struct BoundFloat {
  int index;    // position in the registry
  int element;  // the curve point; 0 for a float entry
  bool curve;
  int number;
  std::string key;
  std::string section;
  std::string name;  // as a settings file names it: a curve point's "<name> <f> Hz"
  float slider_min;
  float slider_max;
  float working;  // a value that lets the entry's partners run: see working_value()
};

// The value an entry holds while a partner of its section is at an extreme:
// its own where that lies inside the slider and is not 0 (a strength or an
// amount at 0 leaves the code it scales idle), else the middle of the slider.
float working_value(float value, float slider_min, float slider_max) {
  if (value != 0.0f && value >= slider_min && value <= slider_max) return value;
  return 0.5f * (slider_min + slider_max);
}

// Ends the engine keeps beyond a slider's, where values past the slider are
// in use: the stereo boost multiplier's slider stops at 1, its hold at 2; the
// strict deep bass level's at 1, while built-in presets store 1.2.
struct KeptEnds {
  int number;
  float low;
  float high;
};

constexpr KeptEnds kEndsBeyondTheSlider[] = {{230, 0.0f, 2.0f}, {311, 0.0f, 1.2f}};

bool is_bound(ParameterRegistry& registry, int at, const Parameter& entry) {
  const std::vector<KeptVisit>& visits = registry.kept_walk().visits;
  if (at >= static_cast<int>(visits.size())) return false;
  const KeptVisit& visit = visits[static_cast<std::size_t>(at)];
  return entry.number() == visit.visit().number() && visit.row->initial.binding.is_bound() && entry.persisted;
}

std::vector<BoundFloat> bound_floats(ParameterRegistry& registry) {
  std::vector<BoundFloat> found;
  for (int at = 0; at < registry.size(); ++at) {
    FloatParameter* entry = entry_cast<FloatParameter>(&registry.entry(at));
    if (entry == nullptr || !is_bound(registry, at, *entry)) continue;
    const FloatScale& scale = entry->scale();
    // The slider's top as its row declares it, where a rule narrows it now: the
    // post amplifier's slider stops at 0 dB while its limit switch is on, and a
    // value beyond turns the switch off, so the end such a value sounds like is
    // the declared one.
    const float declared_max = registry.kept_walk().visits[static_cast<std::size_t>(at)].row->float_scale.slider_max;
    float slider_min = scale.min;
    float slider_max = std::max(scale.slider_max, declared_max);
    for (const KeptEnds& kept : kEndsBeyondTheSlider) {
      if (kept.number == entry->number()) {
        slider_min = kept.low;
        slider_max = kept.high;
      }
    }
    found.push_back(BoundFloat{at, 0, false, entry->number(), std::string(entry->key()),
                               std::string(entry->section()), entry->settings_name(0), slider_min, slider_max,
                               working_value(entry->value(), slider_min, slider_max)});
  }
  return found;
}

// Every point of every bound curve. A point's range is what the curve's
// normalised scale spans (-1 to 1); its working value is its own.
std::vector<BoundFloat> bound_curve_points(ParameterRegistry& registry) {
  std::vector<BoundFloat> found;
  for (int at = 0; at < registry.size(); ++at) {
    CurveParameter* entry = entry_cast<CurveParameter>(&registry.entry(at));
    if (entry == nullptr || !is_bound(registry, at, *entry)) continue;
    std::array<float, CurveBlock::kMaxPoints> kept{};
    std::copy_n(entry->points(), entry->value_count(), kept.begin());
    entry->set_normalized_value(0, -1.0f);
    const float low = entry->points()[0];
    entry->set_normalized_value(0, 1.0f);
    const float high = entry->points()[0];
    entry->set_points(kept.data());
    for (int j = 0; j < entry->value_count(); ++j) {
      found.push_back(BoundFloat{at, j, true, entry->number(), std::string(entry->key()),
                                 std::string(entry->section()), entry->settings_name(j), low, high,
                                 entry->points()[j]});
    }
  }
  return found;
}

// A switch that sends out what a stage takes away (its "Difference", a
// listening aid) or bypasses the processor. With one on, the output is no
// longer what the section's floats and curves make of the music: the
// difference of a silenced band is the band itself, and the Pre Compressor's
// bass difference is digital zero whatever else is set, which excused every
// silence of the section as "the end silences too".
bool replaces_the_output(Parameter& entry) {
  const std::string name = entry.settings_name(0);
  return name.find("Difference") != std::string::npos || name.find("Bypass") != std::string::npos;
}

// The registry positions of the bound switches of one section that let its
// floats and curves act: every one but those that replace the output.
std::vector<int> section_switches(ParameterRegistry& registry, const std::string& section) {
  std::vector<int> found;
  for (int at = 0; at < registry.size(); ++at) {
    BoolParameter* entry = entry_cast<BoolParameter>(&registry.entry(at));
    if (entry != nullptr && entry->section() == section && is_bound(registry, at, *entry) &&
        !replaces_the_output(*entry)) {
      found.push_back(at);
    }
  }
  return found;
}

// The values a settings file may carry for an entry, as text.
std::vector<std::string> extreme_texts(const BoundFloat& entry) {
  std::vector<std::string> texts;
  const double largest = std::numeric_limits<float>::max();
  const double smallest_normal = std::numeric_limits<float>::min();
  const double smallest = std::numeric_limits<float>::denorm_min();
  for (double value : {static_cast<double>(entry.slider_min) - 1e9, static_cast<double>(entry.slider_max) + 1e9,
                       1e30, -1e30, 1e38, -1e38, largest, -largest, smallest_normal, smallest}) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value);
    texts.emplace_back(text);
  }
  return texts;
}

// Values a step, a stretch and a long way beyond one end of a slider, where
// the values above jump from the end to the int range: a window such as
// -300 dB or a speed of 0.01 lies between. Where going beyond the end leads
// away from 0, ten, a thousand and a million times the end (a top of 1e-4:
// 1e-3, 0.1, 100; a bottom of -3 dB: -30, -3000, -3e6); where it leads
// towards 0 (a bottom of 20 Hz, a top of -3 dB), a tenth and a thousandth of
// the end, and ten times the end of the other sign; from an end at 0, one, a
// thousand and a million slider spans. `upward` for a top end.
std::vector<double> window_values(double end, double other_end, bool upward) {
  const double direction = upward ? 1.0 : -1.0;
  std::vector<double> values;
  if (end == 0.0) {
    const double span = other_end != end ? std::fabs(other_end - end) : 1.0;
    values = {direction * span, direction * span * 1e3, direction * span * 1e6};
  } else if ((end > 0.0) == upward) {
    values = {end * 10.0, end * 1e3, end * 1e6};
  } else {
    values = {end / 10.0, end / 1e3, -end * 10.0};
  }
  const double largest = std::numeric_limits<float>::max();
  for (double& value : values) value = std::clamp(value, -largest, largest);
  return values;
}

// The windows beyond both ends, as text: bottom and top at ten times, then a
// thousand times, then a million times (see window_values()).
constexpr std::size_t kWindowCount = 6;

std::vector<std::string> window_texts(const BoundFloat& entry) {
  const std::vector<double> below = window_values(entry.slider_min, entry.slider_max, false);
  const std::vector<double> above = window_values(entry.slider_max, entry.slider_min, true);
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < below.size(); ++i) {
    for (double value : {below[i], above[i]}) {
      char text[64];
      std::snprintf(text, sizeof text, "%.9g", value);
      texts.emplace_back(text);
    }
  }
  return texts;
}

// The far values and then the windows of both ends.
std::vector<std::string> extreme_and_window_texts(const BoundFloat& entry) {
  std::vector<std::string> texts = extreme_texts(entry);
  const std::vector<std::string> windows = window_texts(entry);
  texts.insert(texts.end(), windows.begin(), windows.end());
  return texts;
}

// Where each kind of value lies in extreme_and_window_texts(): beyond the
// bottom and the top by 1e9, and the windows a thousand times beyond.
constexpr std::size_t kFarBelow = 0;
constexpr std::size_t kFarAbove = 1;
constexpr std::size_t kThousandBelow = 10 + 2;
constexpr std::size_t kThousandAbove = 10 + 3;

// Sections of at most this many floats have every pair of them tried (see
// sweep_pairs()).
constexpr std::size_t kEveryPairUpTo = 6;

// The lean form's values: those a conversion to an integer or a product of two
// factors cannot take (beyond the int range, both signs), the far ends, and
// the windows a thousand times beyond each end.
std::vector<std::string> lean_extreme_texts(const BoundFloat& entry) {
  const std::vector<std::string> all = extreme_and_window_texts(entry);
  return {all[kFarBelow], all[kFarAbove], all[4], all[5], all[kThousandBelow], all[kThousandAbove]};
}

std::string text_of(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

// Interleaved stereo programme at a moderate level: different tones on the two
// channels and a little noise, faded in.
std::vector<float> programme(int frames, float rate_hz) {
  test::TestNoise noise(7);
  std::vector<float> x(2 * static_cast<std::size_t>(frames));
  const int fade = static_cast<int>(0.01f * rate_hz);
  for (int i = 0; i < frames; ++i) {
    const double t = i / static_cast<double>(rate_hz);
    const double g = i < fade ? 0.5 - 0.5 * std::cos(std::numbers::pi * i / fade) : 1.0;
    const double left = 6000.0 * std::sin(2.0 * std::numbers::pi * 330.0 * t) +
                        2500.0 * std::sin(2.0 * std::numbers::pi * 2700.0 * t) + 1500.0 * noise.next();
    const double right = 5000.0 * std::sin(2.0 * std::numbers::pi * 185.0 * t) +
                         3000.0 * std::sin(2.0 * std::numbers::pi * 4100.0 * t) + 1500.0 * noise.next();
    x[2 * static_cast<std::size_t>(i)] = static_cast<float>(g * left);
    x[2 * static_cast<std::size_t>(i) + 1] = static_cast<float>(g * right);
  }
  return x;
}

// Root mean square of interleaved samples [from, to).
double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

// Well below anything the chain makes of the programme at any setting that
// still passes sound (about -90 dB against full scale), well above the dither
// the engine adds to silence.
constexpr double kSoundingRms = 1.0;

// Which stages a sweep runs: the road's own, or only those of each entry's
// section (set after the registry's copy, which carries the road's switches).
enum class Stages { road, own_section };

// Entries of one section, next to each other in the registry, set to their
// extreme values together; a group that gives a fault is run again one entry at
// a time, so that every fault is named by its own entry and value. Each engine
// run costs about a tenth of a second, mostly in building the engine.
constexpr std::size_t kGroupSize = 4;

// Neighbouring points of one curve set together: a fourth of the clipper's
// curve, a sixteenth of the widest.
constexpr std::size_t kPointGroupSize = 16;

// One entry's value as text.
struct Setting {
  const BoundFloat* entry;
  std::string text;
};

// What one run sets on top of its road: values, and switches turned on.
struct RunSettings {
  std::vector<Setting> values;
  std::vector<int> switches_on;
};

// Entries the judge against the end passes over (every other check still runs
// on them): the phase equaliser's curve. Its points are delays; points far
// beyond the curve's span ask for the longest delay the stage's build holds,
// not for the span's end, and a delay that long (about 4,000 samples at
// 44.1 kHz) outlasts most of these short runs, which then measure it as lost
// level. The stage's own tests check that such curves keep the music.
constexpr int kPassedOverByTheJudge[] = {1895};

bool is_passed_over(const BoundFloat& entry) {
  return std::find(std::begin(kPassedOverByTheJudge), std::end(kPassedOverByTheJudge), entry.number) !=
         std::end(kPassedOverByTheJudge);
}

// Entries whose values below the slider carry a meaning of their own, so
// that they lie beyond the other end: the stereo boost's maximum
// amplification below 0 sets no cap on the side's lift, which lifts at least
// as far as the largest cap the slider offers. Such a value is judged against
// the slider's top.
constexpr int kBelowTheSliderMeansNoCap[] = {229};

bool means_no_cap_below_the_slider(const BoundFloat& entry) {
  return std::find(std::begin(kBelowTheSliderMeansNoCap), std::end(kBelowTheSliderMeansNoCap), entry.number) !=
         std::end(kBelowTheSliderMeansNoCap);
}

// The slider end a value lies beyond, as text; empty for a value within the
// slider (the smallest floats lie within it wherever it reaches 0). Where it
// does not, the smallest floats are measured against 0: a gain or a level of
// 1e-38 asks for what 0 asks for.
std::string end_beyond(const Setting& setting) {
  const double value = std::strtod(setting.text.c_str(), nullptr);
  if (value < setting.entry->slider_min) {
    if (means_no_cap_below_the_slider(*setting.entry)) return text_of(setting.entry->slider_max);
    return std::fabs(value) <= std::numeric_limits<float>::min() ? "0" : text_of(setting.entry->slider_min);
  }
  if (value > setting.entry->slider_max) return text_of(setting.entry->slider_max);
  return {};
}

bool is_silence(const std::string& fault) { return fault.rfind("silent", 0) == 0; }

// Near full scale: a square wave or full-scale noise in place of the music
// has most of its words here.
constexpr float kNearFullScale = 0.9f * 32767.0f;

// What a run gave: its fault (empty when none) and how it sounds after the
// engine's delay.
struct Outcome {
  std::string fault;
  double rms = 0.0;
  double full_scale_share = 0.0;  // words beyond kNearFullScale
  double zero_share = 0.0;        // words that round to 0
};

// A value beyond a slider end must sound like that end: the engine holds it
// where it is used, at or near the end, beyond which the stage does no more.
// How far it may sound from the end's run: the runs are deterministic (one
// seed, one core), so these are margins for what a hold a little beyond the
// end may change, not for chance. A faulty hold is far outside them: noise or
// a square wave at full scale has most of its words near full scale and its
// level many dB up; silence is 90 dB down or more. Music clipped a few
// per cent of the time is a fault too (a target far below its slider drove
// 1.5-3 % of the words to full scale where the end gives 0.01 %), so beyond
// the end's own share of words near full scale half a point more is allowed.
constexpr double kLevelToleranceDb = 6.0;
constexpr double kFullScaleShareMargin = 0.005;
// Where the end itself has most of its words near full scale (a section at
// its ends together can make a square wave of the music), the shares measure
// nothing more; the level still does.
constexpr double kMostlyFullScale = 0.5;

// What is wrong with `run` as the sound of values beyond their slider ends,
// given `end`, the run with those values at their ends; empty when it sounds
// like the end: no more than kFullScaleShareMargin more of its words near full
// scale, and, where the end sounds, sounding too with its level within
// kLevelToleranceDb of the end's. Where the end itself silences (a volume at
// 0), a value beyond it may too. An end that faults otherwise gives no
// measure; the checks of the values themselves report faults of that kind.
std::string unlike_the_end(const Outcome& run, const Outcome& end) {
  if (!end.fault.empty() && !is_silence(end.fault)) return {};
  if (!run.fault.empty() && !is_silence(run.fault)) return run.fault;
  if (end.full_scale_share <= kMostlyFullScale && run.full_scale_share > end.full_scale_share + kFullScaleShareMargin) {
    return "unlike its slider end: " + std::to_string(100.0 * run.full_scale_share) +
           "% of the words near full scale where the end gives " + std::to_string(100.0 * end.full_scale_share) + "%";
  }
  if (!end.fault.empty()) return {};
  if (!run.fault.empty()) return "unlike its slider end, which sounds (rms " + std::to_string(end.rms) + "): " + run.fault;
  const double level_db = 20.0 * std::log10(run.rms / end.rms);
  if (std::fabs(level_db) > kLevelToleranceDb) {
    return "unlike its slider end: rms " + std::to_string(run.rms) + ", " + std::to_string(level_db) +
           " dB from the end's " + std::to_string(end.rms);
  }
  return {};
}

// Runs that recur within one sweep, by what they set: the ends and the
// baselines a judge compares with serve every value of a group and often
// every group of a section.
using RunCache = std::map<std::string, Outcome>;

std::string run_key(const Road& road, StageSetup stages, const RunSettings& run) {
  std::vector<std::string> parts;
  for (const Setting& setting : run.values) {
    parts.push_back(std::to_string(setting.entry->index) + "." + std::to_string(setting.entry->element) + "=" +
                    setting.text);
  }
  for (int at : run.switches_on) parts.push_back(std::to_string(at) + "=on");
  std::sort(parts.begin(), parts.end());
  std::string key = std::string(road.name) + "|" + std::to_string(reinterpret_cast<std::uintptr_t>(stages));
  for (const std::string& part : parts) key += "|" + part;
  return key;
}

// The float entries and curve points of one section, with its switches.
struct Section {
  std::string name;
  std::vector<const BoundFloat*> floats;
  std::vector<const BoundFloat*> points;
  std::vector<int> switches;
};

std::vector<Section> sections_of(ParameterRegistry& registry, const std::vector<BoundFloat>& floats,
                                 const std::vector<BoundFloat>& points) {
  std::vector<Section> sections;
  auto section_named = [&sections](const std::string& name) -> Section& {
    for (Section& section : sections) {
      if (section.name == name) return section;
    }
    sections.push_back(Section{name, {}, {}, {}});
    return sections.back();
  };
  for (const BoundFloat& entry : floats) section_named(entry.section).floats.push_back(&entry);
  for (const BoundFloat& point : points) section_named(point.section).points.push_back(&point);
  for (Section& section : sections) section.switches = section_switches(registry, section.name);
  return sections;
}

// The section's floats at their working values, but for `except`.
std::vector<Setting> working_partners(const Section& section, const std::vector<Setting>& except) {
  std::vector<Setting> partners;
  for (const BoundFloat* entry : section.floats) {
    bool excepted = false;
    for (const Setting& setting : except) excepted = excepted || setting.entry == entry;
    if (!excepted) partners.push_back({entry, text_of(entry->working)});
  }
  return partners;
}

// How a fault's values are named in a message: the first, and how many more
// (a curve's further points, or the rest of a group) were set with it.
std::string named(const std::vector<Setting>& settings) {
  const BoundFloat& entry = *settings.front().entry;
  std::string text = "#" + std::to_string(entry.number) + " " + entry.key + " (" + entry.section + ":" + entry.name +
                     ") = " + settings.front().text;
  if (settings.size() > 1) text += " with " + std::to_string(settings.size() - 1) + " more values";
  return text;
}

class SettingExtremes : public test::WithFftPlans, public ::testing::WithParamInterface<int> {
 protected:
  // Runs the programme through a new engine set up for `road` (and then
  // `stages`, when given), with `run` copied in as a settings file would.
  // Returns what is wrong with the output (empty when nothing is) and how it
  // sounds.
  static Outcome run_outcome(ParameterRegistry& registry, const Road& road, StageSetup stages, const RunSettings& run,
                             const std::vector<float>& input, std::vector<float>* kept_output = nullptr) {
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    seed_random(1);
    road.apply(engine->settings);
    // The registry goes back whole after the copy: the values and everything
    // its passes derive from them. A value put back alone left the derived
    // state of the run behind (the clipper curve entry's floor, which follows
    // the distortion base and goes to the engine with the curve), and the
    // next run, set to the same values, gave other bytes.
    const RegistrySnapshot before_the_run(registry);
    for (const Setting& setting : run.values) {
      const BoundFloat& entry = *setting.entry;
      registry.entry(entry.index).set_from_text(entry.element, setting.text);
    }
    for (int at : run.switches_on) registry.entry(at).set_from_text(0, "1");
    // As a settings file is read: the rules, the enabled states and what
    // follows the values (that floor among them) before the copy.
    registry.update_states();
    registry.sync_to_engine(engine->settings);
    before_the_run.restore(registry);
    if (stages != nullptr) stages(engine->settings);
    engine->apply_settings();
    if (registry.derived_level_pending) {
      registry.derived_level_pending = false;
      engine->update_derived_level();
    }
    const std::vector<float> output = test::run_engine(*engine, input, road.rate_hz);
    if (kept_output != nullptr) *kept_output = output;

    Outcome outcome;
    if (output.size() != input.size()) {
      outcome.fault = "output of " + std::to_string(output.size()) + " samples";
      return outcome;
    }
    const auto delay = static_cast<std::size_t>(engine->output_delay());
    if (delay + input.size() / 4 >= input.size()) {
      outcome.fault = "a delay of " + std::to_string(delay) + " samples";
      return outcome;
    }
    const auto after_delay = output.begin() + static_cast<std::ptrdiff_t>(delay);
    const auto count_after_delay = static_cast<double>(output.size() - delay);
    outcome.zero_share =
        static_cast<double>(std::count_if(after_delay, output.end(), [](float x) { return std::fabs(x) < 0.5f; })) /
        count_after_delay;
    outcome.full_scale_share = static_cast<double>(std::count_if(after_delay, output.end(), [](float x) {
                                 return std::fabs(x) > kNearFullScale;
                               })) /
                               count_after_delay;
    for (std::size_t i = 0; i < output.size(); ++i) {
      if (!std::isfinite(output[i])) {
        outcome.fault = "output sample " + std::to_string(i) + " is " + std::to_string(output[i]);
        return outcome;
      }
    }
    // Sound all through: after the delay, and still in the last quarter.
    outcome.rms = rms(output, delay, output.size());
    const double last = rms(output, output.size() - output.size() / 4, output.size());
    if (outcome.rms <= kSoundingRms || last <= kSoundingRms) {
      outcome.fault = "silent: rms " + std::to_string(outcome.rms) + " after the delay, " + std::to_string(last) +
                      " at the end";
    }
    return outcome;
  }

  // As run_outcome(), what is wrong with the output only. With `zero_share`,
  // also the share of output words after the delay that round to 0.
  static std::string run_one(ParameterRegistry& registry, const Road& road, StageSetup stages, const RunSettings& run,
                             const std::vector<float>& input, double* zero_share = nullptr) {
    const Outcome outcome = run_outcome(registry, road, stages, run, input);
    if (zero_share != nullptr) *zero_share = outcome.zero_share;
    return outcome.fault;
  }

  static Outcome cached_outcome(RunCache& cache, ParameterRegistry& registry, const Road& road, StageSetup stages,
                                const RunSettings& run, const std::vector<float>& input) {
    const std::string key = run_key(road, stages, run);
    const auto found = cache.find(key);
    if (found != cache.end()) return found->second;
    return cache.emplace(key, run_outcome(registry, road, stages, run, input)).first->second;
  }

  // What is wrong with `outcome`, the output of `run`, against the run with
  // each value of `run` that lies beyond a slider end at that end (see
  // unlike_the_end()); empty when no value lies beyond an end. The end's run
  // is made only when the output sounds unlike the baseline that sounds (the
  // run without the values beyond the ends): an output like the baseline's is
  // no noise, square wave or silence, and most outputs are such.
  static std::string judged_against_the_end(RunCache& cache, ParameterRegistry& registry, const Road& road,
                                            StageSetup stages, const RunSettings& run, const Outcome& outcome,
                                            const std::vector<float>& input) {
    RunSettings end = run;
    RunSettings baseline{{}, run.switches_on};
    bool beyond = false;
    for (std::size_t i = 0; i < run.values.size(); ++i) {
      const std::string at_end = end_beyond(run.values[i]);
      if (!at_end.empty() && is_passed_over(*run.values[i].entry)) return {};
      if (at_end.empty()) {
        baseline.values.push_back(run.values[i]);
      } else {
        end.values[i].text = at_end;
        beyond = true;
      }
    }
    if (!beyond) return {};
    const Outcome base = cached_outcome(cache, registry, road, stages, baseline, input);
    if (base.fault.empty() && unlike_the_end(outcome, base).empty()) return {};
    return unlike_the_end(outcome, cached_outcome(cache, registry, road, stages, end, input));
  }

  // A value does no worse than the nearest end of the range: where that end
  // itself silences (a volume at 0), so may a value beyond it. The smallest
  // floats do no worse than 0 itself: a gain or drive of 1e-38 asks for
  // silence as 0 does. `unit` is one entry, or the points of one curve, at
  // one value; `partners` and `switches` stay as they are for both runs. A
  // value beyond an end that sounds must sound like that end.
  static std::string fault_beyond_range(RunCache& cache, ParameterRegistry& registry, const Road& road,
                                        StageSetup stages, const std::vector<Setting>& unit,
                                        const std::vector<Setting>& partners, const std::vector<int>& switches,
                                        const std::vector<float>& input) {
    RunSettings run{unit, switches};
    run.values.insert(run.values.end(), partners.begin(), partners.end());
    const Outcome outcome = run_outcome(registry, road, stages, run, input);
    std::string fault = outcome.fault;
    if (fault.empty()) return judged_against_the_end(cache, registry, road, stages, run, outcome, input);
    if (!is_silence(fault)) return fault;
    const BoundFloat& entry = *unit.front().entry;
    const double value = std::strtod(unit.front().text.c_str(), nullptr);
    // Beyond an end that end is the nearer one; measured as distances, 1e30
    // lies as far from 1000 as from 150000 once rounded, and the far end
    // would be taken.
    const bool low_end_nearer =
        value <= entry.slider_min ||
        (value < entry.slider_max && std::fabs(value - entry.slider_min) <= std::fabs(value - entry.slider_max));
    const bool next_to_zero = std::fabs(value) <= std::numeric_limits<float>::min();
    const std::string end = text_of(next_to_zero ? 0.0f : low_end_nearer ? entry.slider_min : entry.slider_max);
    for (std::size_t i = 0; i < unit.size(); ++i) run.values[i].text = end;
    if (is_silence(run_one(registry, road, stages, run, input))) return {};
    return fault;
  }

  // Runs `units` at one value together, with `partners` and `switches`; where
  // that fails, each unit alone (and each unit's partners at working values
  // when `section` is given), so that every fault is named by its own entry
  // and value. A fault other than silence that no unit alone shows is named by
  // the whole group: nothing excuses a crash, a non-finite sample or a short
  // output, whichever values caused it.
  static void check_group(RunCache& cache, ParameterRegistry& registry, const Road& road, StageSetup stages,
                          const std::vector<std::vector<Setting>>& units, const std::vector<Setting>& partners,
                          const std::vector<int>& switches, const Section* section, const std::vector<float>& input,
                          const std::string& where) {
    RunSettings run{partners, switches};
    for (const std::vector<Setting>& unit : units) run.values.insert(run.values.end(), unit.begin(), unit.end());
    const Outcome outcome = run_outcome(registry, road, stages, run, input);
    std::string group_fault = outcome.fault;
    if (group_fault.empty()) group_fault = judged_against_the_end(cache, registry, road, stages, run, outcome, input);
    if (group_fault.empty()) return;
    bool named_by_a_unit = false;
    std::vector<Setting> group;
    for (const std::vector<Setting>& unit : units) {
      group.insert(group.end(), unit.begin(), unit.end());
      std::vector<Setting> unit_partners = section != nullptr ? working_partners(*section, unit) : partners;
      const std::string fault =
          fault_beyond_range(cache, registry, road, stages, unit, unit_partners, switches, input);
      EXPECT_EQ(fault, "") << named(unit) << ", " << where;
      named_by_a_unit = named_by_a_unit || !fault.empty();
    }
    if (!named_by_a_unit && !is_silence(group_fault)) {
      ADD_FAILURE() << group_fault << ": together " << named(group) << ", " << where;
    }
  }

  // The entries of one shard in groups of at most `size`, each group of one
  // section (and of one curve, for curve points).
  static std::vector<std::vector<const BoundFloat*>> groups_of_shard(const std::vector<BoundFloat>& entries, int shard,
                                                                     int shards,
                                                                     bool (*selected)(const std::string& section),
                                                                     std::size_t size = kGroupSize) {
    std::vector<std::vector<const BoundFloat*>> groups;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const BoundFloat& entry = entries[i];
      if (selected != nullptr && !selected(entry.section)) continue;
      if (groups.empty() || groups.back().size() == size || groups.back().front()->section != entry.section ||
          (entry.curve && groups.back().front()->index != entry.index)) {
        groups.emplace_back();
      }
      groups.back().push_back(&entry);
    }
    std::vector<std::vector<const BoundFloat*>> mine;
    for (std::size_t g = static_cast<std::size_t>(shard); g < groups.size(); g += static_cast<std::size_t>(shards)) {
      mine.push_back(groups[g]);
    }
    return mine;
  }

  // What every sweep starts from: the registry of an engine on `road`, its
  // bound floats and curve points, and the programme.
  struct Bench {
    AlignedObject<Engine> baseline = make_aligned_object<Engine>();
    std::unique_ptr<ParameterRegistry> registry;
    std::vector<BoundFloat> floats;
    std::vector<BoundFloat> points;
    std::vector<float> input;

    Bench(const Road& road, double seconds) {
      road.apply(baseline->settings);
      registry = std::make_unique<ParameterRegistry>(baseline->settings);
      floats = bound_floats(*registry);
      points = bound_curve_points(*registry);
      input = programme(static_cast<int>(seconds * road.rate_hz), road.rate_hz);
    }
  };

  static StageSetup own_stages_or_fail(const std::string& section) {
    StageSetup own = own_stages(section);
    if (own == nullptr) ADD_FAILURE() << "section " << section << " has no stages in kSectionStages";
    return own;
  }

  // Every value of every entry of one shard; each fault is reported with the
  // entry and value that caused it. With `switches`, each group's section has
  // its switches on; with `working`, the rest of the section's floats are at
  // working values as well, and the windows between each end and the far
  // values are tried too.
  static void sweep_shard(const Road& road, Stages stages, int shard, int shards,
                          bool (*selected)(const std::string& section), bool curve_points = false,
                          bool switches = false, bool working = false) {
    Bench bench(road, road.seconds);
    ASSERT_GT(bench.floats.size(), 100u) << "the registry binds far more float entries";
    ASSERT_GT(bench.points.size(), 100u) << "the registry binds several curves";
    const std::vector<Section> sections = sections_of(*bench.registry, bench.floats, bench.points);
    const std::vector<BoundFloat>& entries = curve_points ? bench.points : bench.floats;
    const std::size_t size = curve_points ? kPointGroupSize : kGroupSize;
    RunCache cache;
    for (const std::vector<const BoundFloat*>& group : groups_of_shard(entries, shard, shards, selected, size)) {
      StageSetup own = nullptr;
      if (stages == Stages::own_section && (own = own_stages_or_fail(group.front()->section)) == nullptr) continue;
      const Section* section = nullptr;
      for (const Section& candidate : sections) {
        if (candidate.name == group.front()->section) section = &candidate;
      }
      const std::vector<int> on = switches ? section->switches : std::vector<int>{};
      std::vector<std::vector<std::string>> texts;
      for (const BoundFloat* entry : group) {
        texts.push_back(working ? extreme_and_window_texts(*entry) : extreme_texts(*entry));
      }
      for (std::size_t v = 0; v < texts.front().size(); ++v) {
        std::vector<std::vector<Setting>> units;
        std::vector<Setting> settings;
        for (std::size_t m = 0; m < group.size(); ++m) {
          units.push_back({{group[m], texts[m][v]}});
          settings.push_back(units.back().front());
        }
        const std::vector<Setting> partners = working ? working_partners(*section, settings) : std::vector<Setting>{};
        std::string where = own != nullptr ? "its own stages alone" : road.name;
        if (switches) where += ", its section's switches on";
        if (working) where += ", the section's other floats at working values";
        check_group(cache, *bench.registry, road, own, units, partners, on, working ? section : nullptr, bench.input,
                    where);
      }
    }
  }

  // Every float and curve point of each section of the shard at one extreme
  // together, with the section's switches on: one run a value. A fault other
  // than silence is reported, and so is an output unlike that of every value
  // beyond an end at its end (silence at one extreme of everything may be
  // what some entry asks for, but then so does the end; the sweeps above
  // name each entry's own). Lean: fewer values, for the sanitizer run.
  static void sweep_sections(const Road& road, Stages stages, int shard, int shards, double seconds, bool lean) {
    Bench bench(road, seconds);
    ASSERT_GT(bench.floats.size(), 100u) << "the registry binds far more float entries";
    const std::vector<Section> sections = sections_of(*bench.registry, bench.floats, bench.points);
    RunCache cache;
    for (std::size_t at = static_cast<std::size_t>(shard); at < sections.size();
         at += static_cast<std::size_t>(shards)) {
      const Section& section = sections[at];
      StageSetup own = nullptr;
      if (stages == Stages::own_section && (own = own_stages_or_fail(section.name)) == nullptr) continue;
      // One float or one whole curve; the values of each.
      std::vector<std::vector<const BoundFloat*>> units;
      for (const BoundFloat* entry : section.floats) units.push_back({entry});
      for (const BoundFloat* point : section.points) {
        if (units.empty() || !units.back().front()->curve || units.back().front()->index != point->index) {
          units.emplace_back();
        }
        units.back().push_back(point);
      }
      std::vector<std::vector<std::string>> texts;
      for (const std::vector<const BoundFloat*>& unit : units) {
        texts.push_back(lean ? lean_extreme_texts(*unit.front()) : extreme_and_window_texts(*unit.front()));
      }
      for (std::size_t v = 0; v < texts.front().size(); ++v) {
        std::vector<std::vector<Setting>> settings;
        for (std::size_t u = 0; u < units.size(); ++u) {
          settings.emplace_back();
          for (const BoundFloat* entry : units[u]) settings.back().push_back({entry, texts[u][v]});
        }
        const std::string where =
            std::string(own != nullptr ? "its own stages alone" : road.name) + ", its section's switches on";
        RunSettings run{{}, section.switches};
        for (const std::vector<Setting>& unit : settings) run.values.insert(run.values.end(), unit.begin(), unit.end());
        const Outcome outcome = run_outcome(*bench.registry, road, own, run, bench.input);
        std::string fault = outcome.fault;
        if (fault.empty() || is_silence(fault)) {
          fault = judged_against_the_end(cache, *bench.registry, road, own, run, outcome, bench.input);
        }
        if (!fault.empty()) ADD_FAILURE() << fault << ": together " << named(run.values) << ", " << where;
      }
    }
  }

  // The smallest set of `run`'s values beyond their ends that, with the rest
  // at those ends, still sounds unlike `end` (the run with every one at its
  // end): chunks are put back at their ends, halves first, for as long as the
  // fault stays. `kept` are the positions in run.values to start from.
  static std::vector<std::size_t> culprits(RunCache& cache, ParameterRegistry& registry, const Road& road,
                                           StageSetup stages, const RunSettings& run, const RunSettings& end,
                                           const Outcome& end_outcome, std::vector<std::size_t> kept,
                                           const std::vector<float>& input) {
    auto unlike = [&](const std::vector<std::size_t>& beyond) {
      RunSettings tried = end;
      for (std::size_t i : beyond) tried.values[i].text = run.values[i].text;
      return !unlike_the_end(cached_outcome(cache, registry, road, stages, tried, input), end_outcome).empty();
    };
    for (std::size_t chunk = std::max<std::size_t>(kept.size() / 2, 1);; chunk /= 2) {
      for (std::size_t start = 0; start < kept.size() && kept.size() > 1;) {
        std::vector<std::size_t> rest(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(start));
        rest.insert(rest.end(), kept.begin() + static_cast<std::ptrdiff_t>(std::min(start + chunk, kept.size())),
                    kept.end());
        if (!rest.empty() && unlike(rest)) {
          kept = rest;
        } else {
          start += chunk;
        }
      }
      if (chunk == 1) break;
    }
    return kept;
  }

  // Every two floats of a small section beyond their ends, each way round,
  // the section's other floats at working values: a pair is named when it
  // sounds unlike the two ends while each value alone sounds like its end
  // (the sweeps of one entry name that one). Lean: beyond opposite ends only.
  static void every_pair(RunCache& cache, ParameterRegistry& registry, const Road& road, StageSetup stages,
                         const Section& section, const std::vector<std::vector<std::string>>& texts,
                         const std::vector<float>& input, bool lean) {
    auto fault_of = [&](const std::vector<Setting>& values) {
      RunSettings run{values, section.switches};
      const std::vector<Setting> partners = working_partners(section, values);
      run.values.insert(run.values.end(), partners.begin(), partners.end());
      const Outcome outcome = cached_outcome(cache, registry, road, stages, run, input);
      if (!outcome.fault.empty() && !is_silence(outcome.fault)) return outcome.fault;
      return judged_against_the_end(cache, registry, road, stages, run, outcome, input);
    };
    for (std::size_t i = 0; i < section.floats.size(); ++i) {
      for (std::size_t j = i + 1; j < section.floats.size(); ++j) {
        for (std::size_t first : {kFarBelow, kFarAbove}) {
          for (std::size_t second : {kFarBelow, kFarAbove}) {
            if (lean && first == second) continue;
            const Setting a{section.floats[i], texts[i][first]};
            const Setting b{section.floats[j], texts[j][second]};
            const std::string fault = fault_of({a, b});
            if (fault.empty() || !fault_of({a}).empty() || !fault_of({b}).empty()) continue;
            ADD_FAILURE() << fault << ": " << named({a}) << " with " << named({b})
                          << ", the section's other floats at working values, " << road.name
                          << (stages != nullptr ? " (its own stages alone)" : "") << ", its section's switches on";
          }
        }
      }
    }
  }

  // Pairs of far values in one section: each value of a pair may be held at
  // its end alone, and the two together still reach code that neither reaches
  // alone (a delay far beyond its top with a multiplier far below its bottom
  // put the FM hiss filter's output at full scale). A section of a few floats
  // has every pair tried, the rest at working values (see every_pair()); a
  // third float at an extreme can hide a pair's fault (the hiss filter's delay
  // median at 0). Trying every pair would take thousands of runs for the
  // larger sections; instead each run puts every float of the section beyond
  // an end, those whose position in the section has a given bit set beyond
  // one end and the rest beyond the other. Over every bit and both ways
  // round, any two floats lie beyond opposite ends in some run (two floats
  // beyond the same end: the whole section at one extreme, above). Such a run
  // is judged against the run with every float at the end it lies beyond; one
  // unlike it is narrowed down to the fewest floats that still give the
  // fault, the rest put back at their ends, and named by them; then the rest
  // of the run is tried again. The far values beyond the int range, and
  // (but in the lean form) the windows a thousand times beyond the ends.
  // Pairs of floats far beyond one end together are tried with the rest of
  // the section there as well (the whole section at one extreme); the lean
  // form leaves those to the Release sweep.
  static void sweep_pairs(const Road& road, Stages stages, int shard, int shards, double seconds, bool lean) {
    Bench bench(road, seconds);
    const std::vector<Section> sections = sections_of(*bench.registry, bench.floats, bench.points);
    RunCache cache;
    std::vector<std::pair<std::size_t, std::size_t>> value_pairs{{kFarBelow, kFarAbove}};
    if (!lean) value_pairs.emplace_back(kThousandBelow, kThousandAbove);
    for (std::size_t at = static_cast<std::size_t>(shard); at < sections.size();
         at += static_cast<std::size_t>(shards)) {
      const Section& section = sections[at];
      if (section.floats.size() < 2) continue;
      StageSetup own = nullptr;
      if (stages == Stages::own_section && (own = own_stages_or_fail(section.name)) == nullptr) continue;
      std::vector<std::vector<std::string>> texts;
      for (const BoundFloat* entry : section.floats) texts.push_back(extreme_and_window_texts(*entry));
      if (section.floats.size() <= kEveryPairUpTo) {
        every_pair(cache, *bench.registry, road, own, section, texts, bench.input, lean);
        continue;
      }
      std::size_t bits = 0;
      while ((std::size_t{1} << bits) < section.floats.size()) ++bits;
      const std::string where =
          std::string(own != nullptr ? "its own stages alone" : road.name) + ", its section's switches on";
      for (const auto& [below, above] : value_pairs) {
        for (std::size_t bit = 0; bit < bits; ++bit) {
          for (bool flipped : {false, true}) {
            RunSettings run{{}, section.switches};
            for (std::size_t i = 0; i < section.floats.size(); ++i) {
              const bool up = (((i >> bit) & 1u) != 0) != flipped;
              run.values.push_back({section.floats[i], texts[i][up ? above : below]});
            }
            const Outcome outcome = run_outcome(*bench.registry, road, own, run, bench.input);
            std::string fault = outcome.fault;
            if (fault.empty() || is_silence(fault)) {
              fault = judged_against_the_end(cache, *bench.registry, road, own, run, outcome, bench.input);
            }
            if (fault.empty()) continue;
            RunSettings end = run;
            std::vector<std::size_t> beyond;
            for (std::size_t i = 0; i < run.values.size(); ++i) {
              const std::string at_end = end_beyond(run.values[i]);
              if (at_end.empty()) continue;
              end.values[i].text = at_end;
              beyond.push_back(i);
            }
            const Outcome end_outcome = cached_outcome(cache, *bench.registry, road, own, end, bench.input);
            if (!end_outcome.fault.empty() && !is_silence(end_outcome.fault)) {
              ADD_FAILURE() << end_outcome.fault << ": the section's floats at their ends, " << where;
              continue;
            }
            // Each fault the run holds, named by its fewest values; a fault
            // that no smaller set shows is named by the whole run.
            bool named_one = false;
            for (int round = 0; round < 4 && !beyond.empty(); ++round) {
              RunSettings rest = end;
              for (std::size_t i : beyond) rest.values[i].text = run.values[i].text;
              if (unlike_the_end(cached_outcome(cache, *bench.registry, road, own, rest, bench.input), end_outcome)
                      .empty()) {
                break;
              }
              const std::vector<std::size_t> found =
                  culprits(cache, *bench.registry, road, own, run, end, end_outcome, beyond, bench.input);
              RunSettings shown = end;
              std::string values;
              for (std::size_t i : found) {
                shown.values[i].text = run.values[i].text;
                values += (values.empty() ? "" : " with ") + named({run.values[i]});
              }
              ADD_FAILURE() << unlike_the_end(cached_outcome(cache, *bench.registry, road, own, shown, bench.input),
                                              end_outcome)
                            << ": " << values << ", the section's other floats at the ends they lie beyond, " << where;
              named_one = true;
              for (std::size_t i : found) beyond.erase(std::find(beyond.begin(), beyond.end(), i));
            }
            if (!named_one) ADD_FAILURE() << fault << ": together " << named(run.values) << ", " << where;
          }
        }
      }
    }
  }
};

TEST_P(SettingExtremes, EveryStageStaysFiniteAndSounding) {
  sweep_shard(kChainRoad, Stages::road, GetParam(), kShards, nullptr);
}

TEST_P(SettingExtremes, OwnStagesAloneStayFiniteAndSounding) {
  sweep_shard(kOwnStagesRoad, Stages::own_section, GetParam(), kShards, nullptr);
}

TEST_P(SettingExtremes, FmMultiplexStaysFiniteAndSounding) {
  sweep_shard(kMultiplexRoad, Stages::road, GetParam(), kShards, reaches_multiplex);
}

// A few neighbouring points of a curve at a time: with every stage on, and
// with the curve's own stages and switches (the clipper's curve is read only
// with controlled distortion on).
TEST_P(SettingExtremes, CurvePointsStayFiniteAndSounding) {
  sweep_shard(kChainRoad, Stages::road, GetParam(), kShards, nullptr, true);
  sweep_shard(kOwnStagesRoad, Stages::own_section, GetParam(), kShards, nullptr, true, true);
}

// A few entries at a time, the section's switches on and its other floats at
// working values: a setting whose code a strength or a switch leaves idle by
// default is reached here.
TEST_P(SettingExtremes, WorkingPartnersStayFiniteAndSounding) {
  sweep_shard(kOwnStagesRoad, Stages::own_section, GetParam(), kShards, nullptr, false, true, true);
}

TEST_P(SettingExtremes, SectionsAtOneExtremeTogetherStayFiniteAndSounding) {
  sweep_sections(kOwnStagesRoad, Stages::own_section, GetParam(), kShards, kOwnStagesRoad.seconds, false);
  sweep_sections(kChainRoad, Stages::road, GetParam(), kShards, kChainRoad.seconds, false);
}

TEST_P(SettingExtremes, PairsOfFarValuesInASectionSoundLikeTheirEnds) {
  sweep_pairs(kOwnStagesRoad, Stages::own_section, GetParam(), kShards, kOwnStagesRoad.seconds, false);
}

TEST_P(SettingExtremes, SectionsAtOneExtremeTogetherAtALowRateStayFiniteAndSoundLikeTheEnds) {
  sweep_sections(kLowRateOwnStagesRoad, Stages::own_section, GetParam(), kShards, kLowRateOwnStagesRoad.seconds, false);
  sweep_sections(kLowRateChainRoad, Stages::road, GetParam(), kShards, kLowRateChainRoad.seconds, false);
}

// The controlled distortion's base level sets the floor of the clipper's
// threshold curve, which reaches the engine with the next copy: a base at the
// float limit made a floor of thousands of dB, and the clipper's thresholds
// infinite, in the runs after it. The dirty shares at their least, so that
// nothing else lifts the thresholds.
TEST_F(SettingExtremes, DistortionBaseAtTheFloatLimitKeepsTheClipperFinite) {
  Bench bench(kOwnStagesRoad, kOwnStagesRoad.seconds);
  const std::vector<Section> sections = sections_of(*bench.registry, bench.floats, bench.points);
  const auto common = std::find_if(sections.begin(), sections.end(), [](const Section& s) { return s.name == "Common"; });
  ASSERT_NE(common, sections.end());
  for (const char* base : {"3.40282347e+38", "-3.40282347e+38", "3.40282347e+38", "0"}) {
    std::vector<Setting> settings;
    for (const BoundFloat* entry : common->floats) {
      // Dirty bass, mids and highs, and the base level.
      if (entry->number == 312 || entry->number == 292 || entry->number == 411) settings.push_back({entry, "0"});
      if (entry->number == 2585) settings.push_back({entry, base});
    }
    ASSERT_EQ(settings.size(), 4u);
    RunSettings run{working_partners(*common, settings), common->switches};
    run.values.insert(run.values.end(), settings.begin(), settings.end());
    EXPECT_EQ(run_one(*bench.registry, kOwnStagesRoad, own_stages("Common"), run, bench.input), "") << "base " << base;
  }
}

// Values beyond a slider end that the sweep's judge found sounding unlike the
// end, each with its section's own stages, switches and working partners as
// the sweep ran it; the engine now holds each at its end.
struct BeyondTheEnd {
  const char* key;
  const char* name;  // as the file names it
  const char* section;
  const char* value;
};

constexpr BeyondTheEnd kHeldBeyondTheEnd[] = {
    // An equaliser position above 10 raised its band's clip and limit levels
    // with it: the band at full scale.
    {"MbEquB04", "Equalizer position - Band 2", "Multiband Compressor", "1e9"},
    {"MbEquB05", "Equalizer position - Band 3", "Multiband Compressor", "3.40282347e+38"},
    // A negative maximum volume, total soft limit or clip position made its
    // limit a full-scale square wave.
    {"MbMaxB03", "Maximum volume - Band 1", "Multiband Compressor", "-1e30"},
    {"MbMaxB10", "Maximum volume - Band 8", "Multiband Compressor", "-999999999"},
    {"MbFiMax", "Final limiter value", "Multiband Compressor", "-1e9"},
    {"MbClpB09", "Relative clip position - Band 7", "Multiband Compressor", "-1e30"},
    {"MbClpB10", "Relative clip position - Band 8", "Multiband Compressor", "-3.40282347e+38"},
    // A post amplifier below 0, or a stereo image's "mono or stereo only"
    // beyond either end, gave a full-scale square wave.
    {"MainPosA", "Post amplifier", "Common", "-1e9"},
    {"MainPosA", "Post amplifier", "Common", "-3.40282347e+38"},
    {"StImStSt", "Mono or stereo only", "Stereo", "1e9"},
    {"StImStSt", "Mono or stereo only", "Stereo", "-3.40282347e+38"},
};

TEST_F(SettingExtremes, ValuesBeyondAnEndSoundLikeThatEnd) {
  Bench bench(kOwnStagesRoad, kOwnStagesRoad.seconds);
  const std::vector<Section> sections = sections_of(*bench.registry, bench.floats, bench.points);
  for (const BeyondTheEnd& row : kHeldBeyondTheEnd) {
    const auto section =
        std::find_if(sections.begin(), sections.end(), [&row](const Section& s) { return s.name == row.section; });
    ASSERT_NE(section, sections.end()) << row.section;
    const auto entry = std::find_if(section->floats.begin(), section->floats.end(), [&row](const BoundFloat* e) {
      return e->key == row.key && e->name == row.name;
    });
    ASSERT_NE(entry, section->floats.end()) << row.key << " " << row.name;
    const std::vector<Setting> value{{*entry, row.value}};
    RunSettings run{value, section->switches};
    const std::vector<Setting> partners = working_partners(*section, value);
    run.values.insert(run.values.end(), partners.begin(), partners.end());
    RunSettings end = run;
    end.values.front().text = end_beyond(run.values.front());
    ASSERT_NE(end.values.front().text, "") << row.name << "=" << row.value << " lies within the slider";
    const StageSetup own = own_stages(row.section);
    const Outcome outcome = run_outcome(*bench.registry, kOwnStagesRoad, own, run, bench.input);
    EXPECT_EQ(unlike_the_end(outcome, run_outcome(*bench.registry, kOwnStagesRoad, own, end, bench.input)), "")
        << row.name << "=" << row.value;
  }
}

// Values beyond a slider end that sounded unlike the end only with the rest
// of their section at its ends as a run of the pair sweep puts it: the floats
// whose position in the section has bit `bit` set at one end and the rest at
// the other (`flipped`: the other way round). The engine now holds each at its
// end: the output is the end's, sample for sample.
struct BeyondTheEndInAPattern {
  const char* key;
  const char* section;
  const char* value;
  int bit;
  bool flipped;
};

constexpr BeyondTheEndInAPattern kHeldInAPattern[] = {
    // A channel separation steepness from some hundreds on drove half the
    // words to full scale.
    {"MbSteep", "Multiband Compressor", "2500", 1, true},
    {"MbSteep", "Multiband Compressor", "1e9", 3, false},
    {"MbSteep", "Multiband Compressor", "3.40282347e+38", 4, true},
    // A band centre far beyond either end left the bands beside it nearly
    // empty, some 30 dB down.
    {"MbFrqB05", "Multiband Compressor", "-1e9", 3, true},
    {"MbFrqB05", "Multiband Compressor", "-24000000", 4, true},
    {"MbFrqB06", "Multiband Compressor", "1e9", 4, true},
};

TEST_F(SettingExtremes, ValuesBeyondAnEndAmongTheirSectionsEndsGiveTheEndsOutput) {
  Bench bench(kOwnStagesRoad, kOwnStagesRoad.seconds);
  const std::vector<Section> sections = sections_of(*bench.registry, bench.floats, bench.points);
  for (const BeyondTheEndInAPattern& row : kHeldInAPattern) {
    SCOPED_TRACE(std::string(row.key) + "=" + row.value);
    const auto section =
        std::find_if(sections.begin(), sections.end(), [&row](const Section& s) { return s.name == row.section; });
    ASSERT_NE(section, sections.end()) << row.section;
    RunSettings run{{}, section->switches};
    std::size_t at = section->floats.size();
    for (std::size_t i = 0; i < section->floats.size(); ++i) {
      const BoundFloat* entry = section->floats[i];
      const bool up = (((i >> row.bit) & 1u) != 0) != row.flipped;
      if (entry->key == row.key) at = i;
      run.values.push_back({entry, entry->key == row.key ? std::string(row.value)
                                                         : text_of(up ? entry->slider_max : entry->slider_min)});
    }
    ASSERT_LT(at, section->floats.size()) << row.key;
    RunSettings end = run;
    end.values[at].text = end_beyond(run.values[at]);
    ASSERT_NE(end.values[at].text, "") << row.value << " lies within the slider";
    std::vector<float> beyond_output;
    std::vector<float> end_output;
    const StageSetup own = own_stages(row.section);
    run_outcome(*bench.registry, kOwnStagesRoad, own, run, bench.input, &beyond_output);
    const Outcome at_end = run_outcome(*bench.registry, kOwnStagesRoad, own, end, bench.input, &end_output);
    ASSERT_GT(at_end.rms, kSoundingRms) << "the section at its ends sounds";
    ASSERT_EQ(beyond_output.size(), end_output.size());
    EXPECT_TRUE(std::memcmp(beyond_output.data(), end_output.data(), sizeof(float) * end_output.size()) == 0)
        << "the output differs from the end's (" << end.values[at].text << ")";
  }
}

// Two fresh engines given the same settings, programme and seed give the same
// bytes, whatever ran before them: a run hands the next nothing through the
// registry the values go in by. The clipper curve's floor follows the
// distortion base in the registry's curve entry, and the copy gives the engine
// that entry's floor: a run that left the entry with the floor of its own base
// gave the next engine, set to the same values, another floor. The section is
// at its tops, then at its bottoms, then at its tops again.
TEST_F(SettingExtremes, ARunGivesTheSameBytesWhateverRanBefore) {
  Bench bench(kOwnStagesRoad, kOwnStagesRoad.seconds);
  const std::vector<Section> sections = sections_of(*bench.registry, bench.floats, bench.points);
  const auto common = std::find_if(sections.begin(), sections.end(), [](const Section& s) { return s.name == "Common"; });
  ASSERT_NE(common, sections.end());
  auto at_ends = [&common](bool top) {
    RunSettings run{{}, common->switches};
    for (const BoundFloat* entry : common->floats) {
      run.values.push_back({entry, text_of(top ? entry->slider_max : entry->slider_min)});
    }
    return run;
  };
  const StageSetup own = own_stages("Common");
  std::vector<float> first;
  std::vector<float> between;
  std::vector<float> again;
  const Outcome outcome = run_outcome(*bench.registry, kOwnStagesRoad, own, at_ends(true), bench.input, &first);
  ASSERT_GT(outcome.rms, kSoundingRms) << "the section at its tops sounds";
  run_outcome(*bench.registry, kOwnStagesRoad, own, at_ends(false), bench.input, &between);
  run_outcome(*bench.registry, kOwnStagesRoad, own, at_ends(true), bench.input, &again);
  ASSERT_EQ(first.size(), again.size());
  ASSERT_NE(first, between) << "the runs between differ in what they set";
  EXPECT_TRUE(std::memcmp(first.data(), again.data(), sizeof(float) * first.size()) == 0)
      << "the section at its tops gave other bytes after a run at its bottoms";
}

INSTANTIATE_TEST_SUITE_P(Shards, SettingExtremes, ::testing::Range(0, kShards));

// Single lines of a settings file that silenced the programme with status 0,
// each beside values of its group that hid it from the sweep's groups.
struct SilencingLine {
  const char* key;
  const char* name;  // as the file names it
  const char* value;
  const char* section_stages;  // whose own stages run; null: every stage
  const char* switch_on;       // a further switch that lets the value's code run, or null
};

constexpr SilencingLine kSilencingLines[] = {
    {"ClPEQ", "PER 1016 Hz", "1e38", nullptr, nullptr},
    {"ClPEQ", "PER 164 Hz", "1e38", nullptr, nullptr},
    {"ClPEQ", "PER 21252 Hz", "1e9", nullptr, nullptr},
    {"ClPEQ", "PER 1016 Hz", "1000", "Common", "LdDisCo"},
    {"EqPeq", "PEQ 21908 Hz", "1e38", "Equalizer", nullptr},
    {"EqPeq", "PEQ 21908 Hz", "-1e38", "Equalizer", nullptr},
    {"EqPeq", "PEQ 22584 Hz", "1e38", "Equalizer", nullptr},
    {"EqPeq", "PEQ 22584 Hz", "-1e38", "Equalizer", nullptr},
    {"SiDownSp", "Decay speed", "-1e30", "Singleband Compressor", nullptr},
    {"MbAtGa", "Attack Gamma band 3", "-1e38", "Vuviviror Evazivodiv 3", nullptr},
    {"MbAtGa", "Attack Gamma band 4", "-1e38", "Vuviviror Evazivodiv 3", nullptr},
};

// Nearly silent is silent too: an output whose words are mostly 0. The
// programme goes in near full scale, where the compressors work.
constexpr double kMostlyZero = 0.25;

// The default block order: the clipper's short-window pass runs only from
// order 10 up.
constexpr Road kDefaultBlocksRoad{"every stage, default blocks", 44100.0f, 0.5, test::switch_every_stage_on};
constexpr Road kDefaultBlocksAloneRoad{"default blocks", 44100.0f, 0.5, [](EngineSettings&) {}};

TEST_F(SettingExtremes, LinesThatSilencedTheProgrammeKeepItSounding) {
  Bench bench(kDefaultBlocksRoad, kDefaultBlocksRoad.seconds);
  for (float& x : bench.input) x *= 3.0f;
  for (const SilencingLine& line : kSilencingLines) {
    const BoundFloat* entry = nullptr;
    for (const std::vector<BoundFloat>* list : {&bench.floats, &bench.points}) {
      for (const BoundFloat& candidate : *list) {
        if (candidate.key == line.key && candidate.name == line.name) entry = &candidate;
      }
    }
    ASSERT_NE(entry, nullptr) << line.key << " " << line.name;
    RunSettings run{{{entry, line.value}}, {}};
    if (line.switch_on != nullptr) {
      for (int at = 0; at < bench.registry->size(); ++at) {
        if (bench.registry->entry(at).key() == line.switch_on) run.switches_on.push_back(at);
      }
      ASSERT_EQ(run.switches_on.size(), 1u) << line.switch_on;
    }
    const Road& road = line.section_stages != nullptr ? kDefaultBlocksAloneRoad : kDefaultBlocksRoad;
    const StageSetup stages = line.section_stages != nullptr ? own_stages(line.section_stages) : nullptr;
    double zero_share = 1.0;
    EXPECT_EQ(run_one(*bench.registry, road, stages, run, bench.input, &zero_share), "")
        << line.name << "=" << line.value << ", " << (stages != nullptr ? line.section_stages : road.name);
    EXPECT_LT(zero_share, kMostlyZero) << line.name << "=" << line.value << ": words of 0";
  }
}

// The lean form the sanitizer run holds: every section's floats and curves at
// once, at the values beyond the int range and the far slider ends, on a
// shorter programme, with the section's switches on, its own stages alone and
// then every stage, and every stage at the low rate; one run a value,
// judged against the ends as the Release sweep judges. A conversion or an
// index that the Release sweep finds only as a wrong sample shows here as the
// sanitizer's report.
class SettingExtremesLean : public SettingExtremes {};

TEST_P(SettingExtremesLean, SectionsAtOneExtremeTogetherStayFiniteAndSounding) {
  sweep_sections(kOwnStagesRoad, Stages::own_section, GetParam(), kLeanShards, kLeanSeconds, true);
  sweep_sections(kChainRoad, Stages::road, GetParam(), kLeanShards, kLeanSeconds, true);
  sweep_sections(kLowRateChainRoad, Stages::road, GetParam(), kLeanShards, kLeanLowRateSeconds, true);
}

TEST_P(SettingExtremesLean, PairsOfFarValuesInASectionSoundLikeTheirEnds) {
  sweep_pairs(kOwnStagesRoad, Stages::own_section, GetParam(), kLeanShards, kLeanSeconds, true);
}

INSTANTIATE_TEST_SUITE_P(Shards, SettingExtremesLean, ::testing::Range(0, kLeanShards));

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
