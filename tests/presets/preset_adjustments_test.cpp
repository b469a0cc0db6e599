// The adjustments shared by several built-in presets: the FM US drive and
// highs-priority change on registry entries and on engine values, the
// sensitivity scaling of the direct-write presets, and the move from
// compatibility RMS detection to the improved form.
#include <gtest/gtest.h>

#include <memory>

#include "engine/engine.h"
#include "params/entry_cast.h"
#include "params/parameter_registry.h"
#include "presets/preset_adjustments.h"
#include "records/engine_settings.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// Entry numbers for find_parameter(), not array indexes. The engine tests below reach LdVal and
// LdHiPrio directly as struct fields, whereas the fixture tests go through these numbers.
constexpr int kDrive = 8;            // LdVal
constexpr int kHighsPriority = 443;  // LdHiPrio
constexpr int kPacDetection = 1532;  // PACDete
constexpr int kPacThreshold = 1262;  // PACThre
constexpr int kSi2Detection = 822;   // Si2Dete
constexpr int kSi2Threshold = 552;   // Si2Thre
// Keys stored by the detection choices. They are not consecutive, so compare against
// selected_key() and not a list position. The test with text input ties key 1 to "RMS" and key 4
// to "RMS (improved)".
constexpr int kPeakKey = 0;
constexpr int kCompatibilityKey = 1;
constexpr int kImprovedKey = 4;

// Bands count from 1: the tests use 1 to 9, giving entries 873 to 881 here and 893 to 901 for the
// thresholds.
int band_detection(int band) { return 872 + band; }  // Mb3Dete
int band_threshold(int band) { return 892 + band; }  // Mb3Thre

class PresetAdjustmentsTest : public ::testing::Test {
 protected:
  // The registry is built on *settings_, so settings_ must be declared before registry_: members
  // are initialized in declaration order, and in the reverse order a null pointer would be
  // dereferenced. It also means the settings outlive the registry on destruction.
  PresetAdjustmentsTest() : settings_(std::make_unique<EngineSettings>()), registry_(*settings_) {}

  // The cast result is dereferenced unchecked, so the number must belong to an entry of the
  // requested type.
  FloatParameter& float_entry(int number) { return *entry_cast<FloatParameter>(registry_.find_parameter(number)); }
  ChoiceParameter& choice_entry(int number) { return *entry_cast<ChoiceParameter>(registry_.find_parameter(number)); }

  // Change flags are kept per view, so each view has to take its own before an entry counts as
  // unchanged.
  void clear_change_flags(Parameter& entry) {
    for (int view = 0; view < kViewCount; ++view) entry.take_changed(view, 0.0);
  }
  bool changed_in_any_view(const Parameter& entry) {
    for (int view = 0; view < kViewCount; ++view) {
      if (entry.value_changed(view)) return true;
    }
    return false;
  }

  // Every detection choice at `key`, every threshold at `threshold`.
  void set_all_pairs(int key, float threshold) {
    // Nine band pairs plus the PAC and Si2 pairs make the eleven that the detection tests expect
    // to be handled.
    for (int band = 1; band <= 9; ++band) {
      choice_entry(band_detection(band)).select_key(key);
      float_entry(band_threshold(band)).set_value(threshold);
    }
    choice_entry(kPacDetection).select_key(key);
    float_entry(kPacThreshold).set_value(threshold);
    choice_entry(kSi2Detection).select_key(key);
    float_entry(kSi2Threshold).set_value(threshold);
  }

  std::unique_ptr<EngineSettings> settings_;
  ParameterRegistry registry_;
};

struct PriorityCase {
  float before;
  float after;
};

// max(h, min(1.5 h, 1.15)) at the corners of the rule.
constexpr PriorityCase kPriorityCases[] = {
    {0.5f, 0.75f}, {0.7f, 1.05f}, {0.8f, 1.15f}, {1.0f, 1.15f}, {1.15f, 1.15f},
    {1.3f, 1.3f},  {0.0f, 0.0f},  {-0.4f, -0.4f},
};

TEST_F(PresetAdjustmentsTest, UsFmOnTheRegistryRaisesHighsPriorityToTheRule) {
  for (const PriorityCase& c : kPriorityCases) {
    SCOPED_TRACE(c.before);
    // Resetting the value each round matters, because the adjustment writes its result back to the
    // same entry.
    float_entry(kHighsPriority).set_value(c.before);
    adjust_for_us_fm(registry_);
    EXPECT_FLOAT_EQ(float_entry(kHighsPriority).offset_value(), c.after);
  }
}

TEST(PresetAdjustmentsEngine, UsFmOnTheEngineRaisesHighsPriorityToTheSameRule) {
  auto engine = std::make_unique<Engine>();
  for (const PriorityCase& c : kPriorityCases) {
    SCOPED_TRACE(c.before);
    engine->settings.extra_loudness.LdHiPrio = c.before;
    adjust_engine_for_us_fm(engine->settings, 1.15f);
    EXPECT_FLOAT_EQ(engine->settings.extra_loudness.LdHiPrio, c.after);
  }
}

TEST_F(PresetAdjustmentsTest, UsFmOnTheRegistryMultipliesTheDriveByTheReciprocal) {
  // A drive of 1 exposes the factor itself, the single-precision reciprocal of 1.15, so this check
  // is exact. The 2.3 case below allows for rounding in the product.
  float_entry(kDrive).set_value(1.0f);
  adjust_for_us_fm(registry_);
  EXPECT_EQ(float_entry(kDrive).offset_value(), 0.869565248f);

  float_entry(kDrive).set_value(2.3f);
  adjust_for_us_fm(registry_);
  EXPECT_FLOAT_EQ(float_entry(kDrive).offset_value(), 2.0f);
  // It does not know whether it has run: a second call lowers the drive again.
  adjust_for_us_fm(registry_);
  // The second call takes 2.0 to about 1.739, so callers must apply the adjustment only once per
  // loaded preset.
  EXPECT_LT(float_entry(kDrive).offset_value(), 1.75f);
}

TEST_F(PresetAdjustmentsTest, UsFmOnTheRegistryLeavesAnUnchangedPriorityUnflagged) {
  float_entry(kHighsPriority).set_value(1.3f);
  // Flags are cleared after set_value(), so that a flag seen later can only come from the
  // adjustment. 1.3 is already above the cap and must stay unflagged; the 0.5 half proves that a
  // real change does raise a flag, without which the first half could pass for nothing.
  clear_change_flags(float_entry(kHighsPriority));
  adjust_for_us_fm(registry_);
  EXPECT_FALSE(changed_in_any_view(float_entry(kHighsPriority)));

  float_entry(kHighsPriority).set_value(0.5f);
  clear_change_flags(float_entry(kHighsPriority));
  adjust_for_us_fm(registry_);
  EXPECT_TRUE(changed_in_any_view(float_entry(kHighsPriority)));
}

// The expected result is (value + 1) / factor - 1. For 1.3 and 1.15 that is 2.3 / 1.15 - 1 = 1.0,
// whereas dividing the stored value directly would give about 1.13. Exact comparison pins the
// rounding of the intermediate steps, visible in the last digits of -0.041666746.
TEST(PresetAdjustmentsEngine, UsFmOnTheEngineDividesTheDriveFactorNotTheEngineValue) {
  // The engine keeps the drive minus 1; each step is rounded to single precision.
  struct Case {
    float engine_value;
    float factor;
    float expected;
  };
  const Case cases[] = {
      {1.3f, 1.15f, 1.0f},
      {1.15f, 1.2f, 0.791666627f},
      {0.15f, 1.2f, -0.041666746f},  // the drive may end below 1
  };
  auto engine = std::make_unique<Engine>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine_value);
    engine->settings.LdVal = c.engine_value;
    adjust_engine_for_us_fm(engine->settings, c.factor);
    EXPECT_EQ(engine->settings.LdVal, c.expected);
  }
}

TEST(PresetAdjustmentsEngine, SensitivityScalingCompoundsOnEveryCall) {
  auto engine = std::make_unique<Engine>();
  ClipSettings& clip = engine->settings.extra_loudness;
  clip.LdSensHi = 0.5f;
  clip.LdSensMi = 1.4f;
  // The high sensitivity is doubled and the mid one multiplied by 4/3, so 1.4 becomes 1.8667.
  scale_direct_preset_levels(engine->settings);
  EXPECT_EQ(clip.LdSensHi, 1.0f);
  EXPECT_EQ(clip.LdSensMi, 1.86666667f);

  // Only the mid value is reset. The high one carries over from the first call, and its step from
  // 1.0 to 2.0 shows the compounding.
  clip.LdSensMi = 1.5f;
  scale_direct_preset_levels(engine->settings);
  EXPECT_EQ(clip.LdSensHi, 2.0f);
  EXPECT_EQ(clip.LdSensMi, 2.0f);
}

TEST_F(PresetAdjustmentsTest, ImprovedDetectionLeavesPeakChoicesAlone) {
  set_all_pairs(kPeakKey, 0.5f);
  select_improved_detection(registry_);
  for (int band = 1; band <= 9; ++band) {
    SCOPED_TRACE(band);
    EXPECT_EQ(choice_entry(band_detection(band)).selected_key(), kPeakKey);
    EXPECT_EQ(float_entry(band_threshold(band)).offset_value(), 0.5f);
  }
  EXPECT_EQ(choice_entry(kPacDetection).selected_key(), kPeakKey);
  EXPECT_EQ(float_entry(kPacThreshold).offset_value(), 0.5f);
  EXPECT_EQ(choice_entry(kSi2Detection).selected_key(), kPeakKey);
  EXPECT_EQ(float_entry(kSi2Threshold).offset_value(), 0.5f);
}

TEST_F(PresetAdjustmentsTest, ImprovedDetectionSwitchesOnlyCompatibilityRmsAndRaisesItsThreshold) {
  set_all_pairs(kPeakKey, 0.5f);
  choice_entry(band_detection(3)).set_from_text(0, "RMS");
  choice_entry(band_detection(5)).set_from_text(0, "RMS (improved)");
  // These stop the test if the texts did not select the intended keys, since the expectations
  // after the call depend on band 3 starting at compatibility and band 5 at improved.
  ASSERT_EQ(choice_entry(band_detection(3)).selected_key(), kCompatibilityKey);
  ASSERT_EQ(choice_entry(band_detection(5)).selected_key(), kImprovedKey);

  select_improved_detection(registry_);
  EXPECT_EQ(choice_entry(band_detection(3)).selected_key(), kImprovedKey);
  // The threshold rises by a factor of 1.175: 0.5 becomes 0.5875, shown here as its nearest float.
  // Band 5 was already improved, so its threshold must not be scaled.
  EXPECT_EQ(float_entry(band_threshold(3)).offset_value(), 0.587499976f);
  EXPECT_EQ(choice_entry(band_detection(5)).selected_key(), kImprovedKey);
  EXPECT_EQ(float_entry(band_threshold(5)).offset_value(), 0.5f);
  for (int band : {1, 2, 4, 6, 7, 8, 9}) {
    SCOPED_TRACE(band);
    EXPECT_EQ(float_entry(band_threshold(band)).offset_value(), 0.5f);
  }

  // Once switched, nothing is left at the compatibility form: a second call
  // changes nothing.
  select_improved_detection(registry_);
  EXPECT_EQ(float_entry(band_threshold(3)).offset_value(), 0.587499976f);
  EXPECT_EQ(float_entry(band_threshold(5)).offset_value(), 0.5f);
}

TEST_F(PresetAdjustmentsTest, ImprovedDetectionCoversAllElevenPairsWhateverTheBandCount) {
  set_all_pairs(kCompatibilityKey, 1.5f);
  // A very large threshold shows that the scaled result is not clamped: 32026.25 * 1.175 =
  // 37630.84375.
  float_entry(band_threshold(1)).set_value(32026.25f);

  select_improved_detection(registry_);
  for (int band = 1; band <= 9; ++band) {
    SCOPED_TRACE(band);
    EXPECT_EQ(choice_entry(band_detection(band)).selected_key(), kImprovedKey);
    // Band 1 has its own starting threshold and is checked after the loop.
    if (band > 1) {
      EXPECT_EQ(float_entry(band_threshold(band)).offset_value(), 1.762499928f);
    }
  }
  EXPECT_EQ(float_entry(band_threshold(1)).offset_value(), 37630.84375f);
  EXPECT_EQ(choice_entry(kPacDetection).selected_key(), kImprovedKey);
  EXPECT_EQ(float_entry(kPacThreshold).offset_value(), 1.762499928f);
  EXPECT_EQ(choice_entry(kSi2Detection).selected_key(), kImprovedKey);
  EXPECT_EQ(float_entry(kSi2Threshold).offset_value(), 1.762499928f);

  // Every choice now holds the improved key, so a repeat must not scale any threshold again;
  // unlike the FM adjustment, this one can be called twice.
  select_improved_detection(registry_);
  EXPECT_EQ(float_entry(kPacThreshold).offset_value(), 1.762499928f);
  EXPECT_EQ(float_entry(band_threshold(1)).offset_value(), 37630.84375f);
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
