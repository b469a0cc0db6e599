// The steps the copy walks take besides the class rules: value rules that the
// registration applies and both copies repeat, values derived from the bound
// ones, message-box answers, the language reload and the entries no engine
// value stands behind.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "params/binding_side_effects.h"
#include "params/bool_parameter.h"
#include "params/choice_parameter.h"
#include "params/curve_parameter.h"
#include "params/float_parameter.h"
#include "params/int_parameter.h"
#include "params/layout_elements.h"
#include "params/parameter_registry.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr int kPostAmplifier = 7;
constexpr int kPostAmplifierLimit = 540;
constexpr int kFirstBandClip = 65;  // MbClpB01
constexpr int kPreemphasisTime = 111;
constexpr int kProgrammeType = 117;
constexpr int kNoiseGateLevel = 13;
constexpr int kFirstNoiseGateBand = 218;
constexpr int kDistortionBase = 2585;
constexpr int kClipperCurve = 2520;
constexpr int kLanguage = 2607;

template <class T>
T& entry_of(ParameterRegistry& registry, int number) {
  auto* entry = dynamic_cast<T*>(registry.find_parameter(number));
  if (entry == nullptr) throw std::runtime_error("no entry " + std::to_string(number));
  return *entry;
}

// The older multiband compressor is switched on with its band clipping, so
// that the enable-state passes leave its band entries operable and only the
// rules under test decide.
std::unique_ptr<EngineSettings> compressor_on_settings() {
  auto settings = std::make_unique<EngineSettings>();
  settings->MbEnable = 1;
  settings->multiband_compressor.MbEnClip = 1;
  return settings;
}

struct Fixture {
  std::unique_ptr<EngineSettings> settings = compressor_on_settings();
  std::unique_ptr<ParameterRegistry> registry = std::make_unique<ParameterRegistry>(*settings);
};

TEST(BindingSideEffectsTest, PostAmplifierAboveUnityTurnsItsLimitOffInBothDirections) {
  struct Case {
    float gain;
    bool limit;
    bool limit_after;
    float slider_max;
  };
  const Case cases[] = {
      {1.5f, true, false, 10.0f},   // the limit gives way to the gain
      {1.0f, true, true, 1.0f},     // exactly 0 dB is kept under the limit
      {0.5f, true, true, 1.0f},
      {0.5f, false, false, 10.0f},  // without the limit the slider opens
      {1.5f, false, false, 10.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.gain) + (c.limit ? " limited" : " open"));
    {
      Fixture f;
      f.settings->MainPosA = c.gain;
      f.settings->MainPosL = c.limit ? 1 : 0;
      f.registry->sync_from_engine(*f.settings);
      EXPECT_EQ(entry_of<BoolParameter>(*f.registry, kPostAmplifierLimit).value(), c.limit_after);
      EXPECT_FLOAT_EQ(entry_of<FloatParameter>(*f.registry, kPostAmplifier).scale().slider_max, c.slider_max);
    }
    {
      Fixture f;
      entry_of<FloatParameter>(*f.registry, kPostAmplifier).set_value(c.gain);
      entry_of<BoolParameter>(*f.registry, kPostAmplifierLimit).set_value(c.limit);
      f.registry->sync_to_engine(*f.settings);
      // The engine took the switch before the rule ran; the cleared switch
      // arrives with the next copy.
      EXPECT_EQ(f.settings->MainPosL, c.limit ? 1 : 0);
      EXPECT_EQ(entry_of<BoolParameter>(*f.registry, kPostAmplifierLimit).value(), c.limit_after);
      f.registry->sync_to_engine(*f.settings);
      EXPECT_EQ(f.settings->MainPosL, c.limit_after ? 1 : 0);
      EXPECT_FLOAT_EQ(f.settings->MainPosA, c.gain);
    }
  }
}

TEST(BindingSideEffectsTest, ClassicBandClipBelowItsMinimumIsSwitchedOffAndDisabled) {
  struct Case {
    float written;
    float kept;
    bool enabled;
  };
  const Case cases[] = {
      {-1.0f, 20.0f, false},     // below 0: the clip is switched off
      {-0.001f, 20.0f, false},
      {0.0f, 0.0f, true},
      {19.99f, 19.99f, true},    // the threshold itself stays operable
      {19.995f, 19.995f, false},
      {20.0f, 20.0f, false},
      {NAN, 20.0f, false},       // not a number counts as below the minimum
  };
  for (int band = 0; band < 10; band += 9) {
    for (const Case& c : cases) {
      SCOPED_TRACE("band " + std::to_string(band + 1) + " at " + std::to_string(c.written));
      Fixture f;
      auto& clip = entry_of<FloatParameter>(*f.registry, kFirstBandClip + band);
      clip.set_value(c.written);
      f.registry->sync_to_engine(*f.settings);
      EXPECT_FLOAT_EQ(clip.value(), c.kept);
      EXPECT_EQ(clip.is_enabled(), c.enabled);
      // The fixed value reaches the engine with the next copy and comes back.
      f.registry->sync_to_engine(*f.settings);
      ParameterRegistry reread(*f.settings);
      EXPECT_FLOAT_EQ(entry_of<FloatParameter>(reread, kFirstBandClip + band).value(), c.kept);
      // The rule never enables: a later valid value leaves the entry disabled.
      clip.set_value(1.0f);
      f.registry->sync_to_engine(*f.settings);
      EXPECT_EQ(clip.is_enabled(), c.enabled);
    }
  }
}

TEST(BindingSideEffectsTest, ProgrammeTypeNamesFollowThe75usChoiceOnEveryCopy) {
  // Row 4 is "Sport" in the European list and "Talk" in the North-American one.
  for (const bool to_engine : {true, false}) {
    SCOPED_TRACE(to_engine ? "to the engine" : "from the engine");
    Fixture f;
    auto& pty = entry_of<ChoiceParameter>(*f.registry, kProgrammeType);
    pty.select_key(4);
    f.registry->sync_to_engine(*f.settings);
    ASSERT_EQ(pty.items().size(), 32u);
    EXPECT_STREQ(pty.items()[4].display_text, "Sport");
    for (const int key : {1, 0, 1}) {
      if (to_engine) {
        entry_of<ChoiceParameter>(*f.registry, kPreemphasisTime).select_key(key);
        f.registry->sync_to_engine(*f.settings);
      } else {
        f.settings->preemphasis.emphasis_choice = key;
        f.registry->sync_from_engine(*f.settings);
      }
      EXPECT_STREQ(pty.items()[4].display_text, key == 1 ? "Talk" : "Sport");
      EXPECT_STREQ(pty.items()[3].display_text, key == 1 ? "Sports" : "Information (Info)");
      EXPECT_EQ(pty.selected_key(), 4);
      EXPECT_EQ(f.settings->rds.FmRdsPty, 4);
    }
  }
}

TEST(BindingSideEffectsTest, LinkedBandSpeedsFollowTheLastChangedBandOnce) {
  constexpr int kViewOfRules = 9;
  struct Case {
    int link;
    int first_speed;
    float (MultibandCompressorSettings::*engine_speeds)[MultibandCompressorSettings::kSlots];
  };
  const Case cases[] = {{88, 45, &MultibandCompressorSettings::MbUp_B},
                        {89, 55, &MultibandCompressorSettings::MbDowB}};
  for (const Case& c : cases) {
    for (const bool to_engine : {true, false}) {
      SCOPED_TRACE(std::to_string(c.link) + (to_engine ? " to the engine" : " from the engine"));
      Fixture f;
      auto speed = [&](int band) -> FloatParameter& { return entry_of<FloatParameter>(*f.registry, c.first_speed + band); };
      auto& link = entry_of<BoolParameter>(*f.registry, c.link);
      // Switched on together with a band change: nothing is propagated yet.
      for (int band = 0; band < 10; ++band) speed(band).take_changed(kViewOfRules, 0.0);
      link.set_value(true);
      speed(0).set_value(0.3f);
      f.registry->sync_to_engine(*f.settings);
      EXPECT_FLOAT_EQ(speed(0).value(), 0.3f);
      EXPECT_NE(speed(1).value(), 0.3f);
      // Band 3 changed alone: all ten take its speed, in the registry first.
      if (to_engine) {
        speed(2).set_value(0.2f);
        f.registry->sync_to_engine(*f.settings);
        // The engine received the bands before the rule spread the speed.
        EXPECT_NE((f.settings->multiband_compressor.*c.engine_speeds)[6], 0.2f);
        f.registry->sync_to_engine(*f.settings);
        EXPECT_FLOAT_EQ((f.settings->multiband_compressor.*c.engine_speeds)[6], 0.2f);
      } else {
        // Engine slot k is band k.
        (f.settings->multiband_compressor.*c.engine_speeds)[3] = 0.2f;
        f.registry->sync_from_engine(*f.settings);
      }
      for (int band = 0; band < 10; ++band) EXPECT_FLOAT_EQ(speed(band).value(), 0.2f) << "band " << band + 1;
      // With the link off nothing spreads.
      link.set_value(false);
      speed(4).set_value(0.7f);
      f.registry->sync_to_engine(*f.settings);
      EXPECT_FLOAT_EQ(speed(3).value(), 0.2f);
      EXPECT_FLOAT_EQ(speed(4).value(), 0.7f);
    }
  }
}

TEST(BindingSideEffectsTest, NoiseGateThresholdsFollowTheLevelEntriesAfterEveryCopy) {
  EXPECT_NEAR(noise_gate_band_threshold(1.0f, 0.5f), 20.48f, 1e-4f);
  EXPECT_FLOAT_EQ(noise_gate_band_threshold(1.0f, 0.0f), 0.1f);
  EXPECT_FLOAT_EQ(noise_gate_band_threshold(0.0f, 1.0f), 0.1f);
  EXPECT_FLOAT_EQ(noise_gate_band_threshold(1.0f, -1.0f), 0.1f);
  struct Case {
    float total;
    float band;
    float threshold;  // 327.68 * total * band / 8, at least 0.1
  };
  const Case cases[] = {
      {1.0f, 0.5f, 20.48f}, {1.0f, 0.0f, 0.1f}, {2.0f, 1.0f, 81.92f}, {0.001f, 1.0f, 0.1f}, {0.01f, 1.0f, 0.4096f},
  };
  for (int band = 1; band <= 7; ++band) {
    for (const Case& c : cases) {
      SCOPED_TRACE("band " + std::to_string(band) + " level " + std::to_string(c.band));
      Fixture to;
      entry_of<FloatParameter>(*to.registry, kNoiseGateLevel).set_value(c.total);
      entry_of<FloatParameter>(*to.registry, kFirstNoiseGateBand + band - 1).set_value(c.band);
      to.registry->sync_to_engine(*to.settings);
      EXPECT_NEAR(to.settings->noise_gate.derived.band_level[band], c.threshold, 1e-4f);
      // Slot 0 belongs to no band and is never written.
      EXPECT_FLOAT_EQ(to.settings->noise_gate.derived.band_level[0], NoiseGateSettings{}.derived.band_level[0]);

      Fixture from;
      from.settings->NoisLevl = c.total;
      from.settings->NoisLvl[band] = c.band;
      from.registry->sync_from_engine(*from.settings);
      EXPECT_NEAR(from.settings->noise_gate.derived.band_level[band], c.threshold, 1e-4f);
      const int other = band == 7 ? 1 : band + 1;
      EXPECT_NEAR(from.settings->noise_gate.derived.band_level[other], std::max(40.96f * c.total, 0.1f),
                  1e-4f * (1.0f + c.total));
    }
  }
}

// Levels stored beyond their bound (0 to 10) give the thresholds of the
// levels the stages read, held at the bound's ends, in both directions.
TEST(BindingSideEffectsTest, NoiseGateThresholdsFollowTheLevelsAsTheStagesReadThem) {
  struct Case {
    float total;
    float band;
    float threshold;  // of the held levels
  };
  const Case cases[] = {
      {1e30f, 1.0f, 409.6f}, {20.0f, 0.5f, 204.8f}, {1.0f, 100.0f, 409.6f}, {3.4e38f, 3.4e38f, 4096.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("total " + std::to_string(c.total) + " band " + std::to_string(c.band));
    Fixture to;
    entry_of<FloatParameter>(*to.registry, kNoiseGateLevel).set_value(c.total);
    entry_of<FloatParameter>(*to.registry, kFirstNoiseGateBand + 2).set_value(c.band);
    to.registry->sync_to_engine(*to.settings);
    EXPECT_NEAR(to.settings->noise_gate.derived.band_level[3], c.threshold, 1e-3f);

    Fixture from;
    from.settings->NoisLevl = c.total;
    from.settings->NoisLvl[3] = c.band;
    from.registry->sync_from_engine(*from.settings);
    EXPECT_NEAR(from.settings->noise_gate.derived.band_level[3], c.threshold, 1e-3f);
  }
}

TEST(BindingSideEffectsTest, ClipperCurveFloorFollowsTheDistortionBaseOneCopyLater) {
  EXPECT_FLOAT_EQ(distortion_curve_floor_db(0.0f), 0.0f);
  EXPECT_NEAR(distortion_curve_floor_db(1.0f), 6.0206f, 1e-4f);
  EXPECT_FLOAT_EQ(distortion_curve_floor_db(-0.5f), 0.0f);
  struct Case {
    float base;
    float floor_db;
  };
  // Beyond the slider's top (x2, 9.54 dB) the floor is the top's, as the
  // clipper reads the base held there.
  const Case cases[] = {{0.0f, 0.0f},       {1.0f, 6.0206f},    {-0.5f, 0.0f},
                        {2.0f, 9.542425f},  {2.5f, 9.542425f},  {9.0f, 9.542425f},
                        {1e30f, 9.542425f}, {-1e30f, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    Fixture f;
    entry_of<FloatParameter>(*f.registry, kDistortionBase).set_value(c.base);
    const auto& curve = entry_of<CurveParameter>(*f.registry, kClipperCurve);
    const CurveBlock before = curve.block();
    f.registry->sync_to_engine(*f.settings);
    EXPECT_NEAR(curve.block().scale, c.floor_db, 1e-4f);
    EXPECT_EQ(curve.block().revision, before.revision + 1);
    // The engine block took the entry's block as it stood before the new floor.
    EXPECT_EQ(f.settings->extra_loudness.ClPEQ.scale, before.scale);
    EXPECT_EQ(f.settings->extra_loudness.ClPEQ.revision, before.revision);
    f.registry->sync_to_engine(*f.settings);
    EXPECT_NEAR(f.settings->extra_loudness.ClPEQ.scale, c.floor_db, 1e-4f);
    EXPECT_EQ(f.settings->extra_loudness.ClPEQ.revision, curve.block().revision);
    // Nothing changes any more.
    const CurveBlock settled = curve.block();
    f.registry->sync_to_engine(*f.settings);
    EXPECT_EQ(curve.block().revision, settled.revision);
    EXPECT_EQ(f.settings->extra_loudness.ClPEQ.revision, settled.revision);

    Fixture from;
    from.settings->extra_loudness.LdDisCB = c.base;
    from.registry->sync_from_engine(*from.settings);
    EXPECT_NEAR(from.settings->extra_loudness.ClPEQ.scale, c.floor_db, 1e-4f);
    EXPECT_NEAR(entry_of<CurveParameter>(*from.registry, kClipperCurve).block().scale, c.floor_db, 1e-4f);
  }
}

TEST(BindingSideEffectsTest, MessageBoxAnswersAreHandedToTheirSwitchesOnce) {
  struct Case {
    int box;
    int dont_show_switch;  // 0: the box has none
  };
  const Case cases[] = {{10431, 417}, {10429, 497},  {10430, 496},  {10428, 541},  {10432, 498},  {10520, 2162},
                        {10501, 1883}, {10597, 2454}, {10609, 2591}, {10434, 0},    {10433, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    Fixture f;
    auto& box = entry_of<MessageBoxElement>(*f.registry, c.box);
    // Unanswered: nothing happens.
    f.registry->sync_to_engine(*f.settings);
    if (c.dont_show_switch != 0) {
      EXPECT_FALSE(entry_of<BoolParameter>(*f.registry, c.dont_show_switch).value());
    }
    if (!box.offers_dont_show()) continue;
    box.answer(true);
    f.registry->sync_to_engine(*f.settings);
    EXPECT_FALSE(box.take_answered());
    if (c.dont_show_switch == 0) continue;
    auto& flag = entry_of<BoolParameter>(*f.registry, c.dont_show_switch);
    EXPECT_TRUE(flag.value());
    ParameterRegistry before_second(*f.settings);
    EXPECT_FALSE(entry_of<BoolParameter>(before_second, c.dont_show_switch).value());
    f.registry->sync_to_engine(*f.settings);
    ParameterRegistry after_second(*f.settings);
    EXPECT_TRUE(entry_of<BoolParameter>(after_second, c.dont_show_switch).value());
    // From the engine the box's check box shows the switch.
    auto& shown_box = entry_of<MessageBoxElement>(after_second, c.box);
    shown_box.set_dont_show_again(false);
    after_second.sync_from_engine(*f.settings);
    EXPECT_TRUE(shown_box.dont_show_again());
    EXPECT_FALSE(shown_box.take_answered());
    // The answer was consumed: switching back sticks, and the box follows.
    flag.set_value(false);
    f.registry->sync_to_engine(*f.settings);
    EXPECT_FALSE(flag.value());
    after_second.sync_from_engine(*f.settings);
    EXPECT_FALSE(shown_box.dont_show_again());
  }
}

TEST(BindingSideEffectsTest, LanguageIsReloadedOnlyWhenItsKeyChangesOnTheWayToTheEngine) {
  Fixture f;
  // A marker the reload overwrites with the key it applied.
  constexpr std::int32_t kMarker = 77;
  f.settings->LANGUAGE = 3;
  f.settings->derived.interface_language = kMarker;
  entry_of<ChoiceParameter>(*f.registry, kLanguage).select_key(0);
  f.registry->sync_to_engine(*f.settings);
  EXPECT_EQ(f.settings->LANGUAGE, 0);
  EXPECT_EQ(f.settings->derived.interface_language, 0);
  f.settings->derived.interface_language = kMarker;
  f.registry->sync_to_engine(*f.settings);
  EXPECT_EQ(f.settings->derived.interface_language, kMarker);
  // The copy from the engine never reloads.
  f.settings->LANGUAGE = 0;
  f.registry->sync_from_engine(*f.settings);
  EXPECT_EQ(f.settings->derived.interface_language, kMarker);
}

TEST(BindingSideEffectsTest, EntriesWithoutEngineValueAreSetFromTheEngineSide) {
  Fixture f;
  for (const int number : {26, 2732}) entry_of<BoolParameter>(*f.registry, number).set_value(true);
  entry_of<FloatParameter>(*f.registry, 1866).set_value(0.5f);
  for (const int number : {26, 2732, 1866}) {
    f.registry->find_parameter(number)->set_visible(true);
    f.registry->find_parameter(number)->persisted = true;
  }
  entry_of<IntParameter>(*f.registry, 10569).set_value(12);
  entry_of<IntParameter>(*f.registry, 10483).set_value(9);
  f.registry->sync_to_engine(*f.settings);
  EXPECT_TRUE(entry_of<BoolParameter>(*f.registry, 26).value());  // the copy to the engine leaves them
  f.registry->sync_from_engine(*f.settings);
  for (const int number : {26, 2732}) {
    SCOPED_TRACE(number);
    EXPECT_FALSE(entry_of<BoolParameter>(*f.registry, number).value());
  }
  EXPECT_FLOAT_EQ(entry_of<FloatParameter>(*f.registry, 1866).value(), 0.0f);
  for (const int number : {26, 2732, 1866}) {
    SCOPED_TRACE(number);
    EXPECT_FALSE(f.registry->find_parameter(number)->is_visible());
    EXPECT_FALSE(f.registry->find_parameter(number)->persisted);
  }
  EXPECT_EQ(entry_of<IntParameter>(*f.registry, 10569).value(), 9);
  EXPECT_EQ(entry_of<IntParameter>(*f.registry, 10483).value(), 9);
}

}  // namespace
}  // namespace orvalis
