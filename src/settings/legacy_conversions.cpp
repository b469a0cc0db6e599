/*
 * Carries values stored under older names or meanings over to the current parameters, found by
 * number in the registry. Two rules work from the parsed file before its values are applied: they
 * write the registry, and the apply step keeps what they wrote wherever the file lacks the newer
 * name. The extra-loudness and subtract rules run after applying and compute from the values then
 * in force. The stereo pair brackets the whole reading and also writes the engine record directly.
 * A rule whose parameter is not found leaves things as they are.
 */
#include "settings/legacy_conversions.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "params/bool_parameter.h"
#include "params/entry_cast.h"
#include "params/float_parameter.h"

namespace orvalis {
namespace {

// Parameter numbers the conversions read or set.
constexpr int kExtraLoudness = 8;             // LdVal
constexpr int kStereoEnable = 14;             // StEnable
constexpr int kEqualizeAfterMultiband = 92;   // MbEnEqBf
constexpr int kStereoAzimuthEnable = 225;     // StAzimEn
constexpr int kStereoImageEnable = 226;       // StImagEn
constexpr int kStereoBoostEnable = 227;       // StBoosEn
constexpr int kAgcBands = 254;                // AgBands
constexpr int kStrictClipping = 311;          // LdBsClSt
constexpr int kExtraLoudnessEnable = 539;     // LdEnab
constexpr int kDelayClipping = 546;           // LdBsDeMx
constexpr int kFlatResponseOld = 1866;        // Mb3Flat, the old amount
constexpr int kFlatResponseNew = 2480;        // Mb3Flat, the new amount
constexpr int kFirstSubtract = 2414;          // XpSmR, bands 1 to 9
constexpr int kSubtractCount = 9;

constexpr char kCommon[] = "Common";
constexpr char kStrictClippingName[] =
    "Extra loudness - New Bass Protection - Strict clipping - Never dynamically raise bass level above";
constexpr char kDelayClippingName[] =
    "Extra loudness - New Bass Protection - Delay clipping - Fallback clipping level";
constexpr char kFlatSection[] = "Vuviviror Evazivodiv 3";

// For these rules an empty value and an absent one are the same.
bool is_present(const SettingsFileData& data, const char* section, const char* name) {
  return !data.get(section, name, "").empty();
}

// Callers test the result for null before using it, so a failed lookup skips the rule.
BoolParameter* find_bool(ParameterRegistry& registry, int number) {
  return entry_cast<BoolParameter>(registry.find_parameter(number));
}

FloatParameter* find_float(ParameterRegistry& registry, int number) {
  return entry_cast<FloatParameter>(registry.find_parameter(number));
}

// Writes element 0 through the entry's own text parser, the same route the file's values take.
void set_from_text(ParameterRegistry& registry, int number, std::string_view text) {
  if (Parameter* entry = registry.find_parameter(number)) entry->set_from_text(0, text);
}

}  // namespace

void convert_legacy_equalize_before_multiband(ParameterRegistry& registry, const SettingsFileData& data) {
  // An absent name gives "", which matches neither test, so MbEnEqBf keeps its value; so does any
  // text other than exactly "0" or "1".
  const std::string before = data.get("Multiband Compressor", "Equalize before multiband-compression", "");
  if (before == "0") set_from_text(registry, kEqualizeAfterMultiband, "1");
  if (before == "1") set_from_text(registry, kEqualizeAfterMultiband, "0");
}

void convert_legacy_agc_band_switches(ParameterRegistry& registry, const SettingsFileData& data) {
  const std::string dual = data.get("Pre Compressor", "Dual band", "");
  if (dual == "0") {
    set_from_text(registry, kAgcBands, "1");
  } else if (dual == "1") {
    // "Third band" counts only while "Dual band" is "1": 1 with 1 gives three bands, 1 without it
    // two, and 0 gives one band whatever "Third band" says.
    set_from_text(registry, kAgcBands, data.get("Pre Compressor", "Third band", "") == "1" ? "3" : "2");
  }
}

void convert_legacy_extra_loudness(ParameterRegistry& registry, const SettingsFileData& data) {
  // This gate covers all three derivations below, including the flat response, which lives in
  // another section.
  if (!is_present(data, kCommon, "Extra loudness")) return;

  if (!is_present(data, kCommon, "Extra loudness - Enabled")) {
    const FloatParameter* level = find_float(registry, kExtraLoudness);
    if (BoolParameter* enable = find_bool(registry, kExtraLoudnessEnable); level && enable) {
      // Strictly above 1: a level of exactly 1.0 leaves the switch off.
      enable->set_value(level->offset_value() > 1.0f);
    }
  }

  if (is_present(data, kCommon, kStrictClippingName) && !is_present(data, kCommon, kDelayClippingName)) {
    const FloatParameter* strict = find_float(registry, kStrictClipping);
    if (FloatParameter* delay = find_float(registry, kDelayClipping); strict && delay) {
      const float s = strict->offset_value();
      // Halfway from s to 1, but at most 0.2 above s: 0.5 gives 0.7, 0.8 gives 0.9. Above 1 the
      // halfway point falls below s (1.2 gives 1.1), so the next line keeps s itself.
      const float softer = std::min((1.0f + s) * 0.5f, s + 0.2f);
      delay->set_value(s > softer ? s : softer);
    }
  }

  if (is_present(data, kFlatSection, "Flat frequency response") &&
      !is_present(data, kFlatSection, "Flat frequency response new")) {
    // An old amount of 0.25 becomes 0.5 * 0.76 = 0.38.
    const FloatParameter* old_amount = find_float(registry, kFlatResponseOld);
    if (FloatParameter* new_amount = find_float(registry, kFlatResponseNew); old_amount && new_amount) {
      // Below 0 there is no root: a value that is not a number is never
      // stored, so the new amount keeps its value.
      const float derived = std::sqrt(old_amount->offset_value()) * 0.76f;
      if (std::isfinite(derived)) new_amount->set_value(derived);
    }
  }
}

void convert_legacy_subtract_sign(ParameterRegistry& registry) {
  for (int number = kFirstSubtract; number < kFirstSubtract + kSubtractCount; ++number) {
    FloatParameter* amount = find_float(registry, number);
    // Only amounts below -0.09 are flipped: -0.5 becomes 0.5, while -0.05 stays as it is. Running
    // the rule again changes nothing.
    if (amount && amount->offset_value() < -0.09f) amount->set_value(-amount->offset_value());
  }
}

void convert_legacy_stereo_enable_before(ParameterRegistry& registry, EngineSettings& settings) {
  // With the switch on beforehand, a file that lacks StEnable leaves it on, so finding it off
  // after applying means the file turned it off.
  if (BoolParameter* stereo = find_bool(registry, kStereoEnable)) stereo->set_value(true);
  settings.StEnable = 1;
}

void convert_legacy_stereo_enable_after(ParameterRegistry& registry, EngineSettings& settings) {
  BoolParameter* stereo = find_bool(registry, kStereoEnable);
  if (!stereo || stereo->value()) return;
  // Engine fields and registry entries are set together, since reading a file does not itself copy
  // the registry to the engine. This overrides part switches the file had on.
  settings.StAzimEn = 0;
  settings.StImagEn = 0;
  settings.StBoosEn = 0;
  for (int number : {kStereoAzimuthEnable, kStereoImageEnable, kStereoBoostEnable}) {
    if (BoolParameter* part = find_bool(registry, number)) part->set_value(false);
  }
  stereo->set_value(true);
  settings.StEnable = 1;
}

}  // namespace orvalis
