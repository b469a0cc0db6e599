// Applying built-in presets in process: what each kind of slot does to the
// engine and the registry, in which order, and the two closing steps.
#include "presets/preset_catalogue.h"
#include "presets/direct_body_table.h"
#include "presets/preset_slot_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <span>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/aligned_memory.h"
#include "engine/engine.h"
#include "frontend/preset_application.h"
#include "params/entry_cast.h"
#include "params/parameter_registry.h"
#include "records/preset_defaults_reset.h"
#include "settings/settings_file_writer.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr int kPostAmplifier = 7;      // MainPosA
constexpr int kLimiterPreAmp = 107;    // FiLiAmp
constexpr int kDelayClipLevel = 546;   // LdBsDeMx
constexpr int kBandCount = 829;        // Mb3Bands
constexpr int kCrossover = 834;        // Mb3 crossover of bands 1 and 2

FloatParameter& float_entry(ParameterRegistry& registry, int number) {
  auto* entry = entry_cast<FloatParameter>(registry.find_parameter(number));
  EXPECT_NE(entry, nullptr) << number;
  return *entry;
}

std::string file_text(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The settings file the engine's values make, through a registry of its own.
std::string export_of(Engine& engine) {
  ParameterRegistry observer(engine.settings);
  observer.sync_from_engine(engine.settings);
  test::ScratchFolder folder;
  const std::string name = folder.file("export.orv");
  EXPECT_TRUE(save_settings_file(observer, name, false));
  return file_text(name);
}

class PresetDispatch : public ::testing::Test {
 protected:
  PresetDispatch() { catalogue_.build(false); }

  // The engine as the built-in defaults leave it, with its derived AGC level.
  AlignedObject<Engine> reset_engine() {
    AlignedObject<Engine> reference = make_aligned_object<Engine>();
    reset_preset_defaults(reference->settings);
    reference->update_derived_level();
    return reference;
  }

  // Settings far from the defaults in the engine, and a registry-only value in
  // entry 7, so that a copy in either direction shows.
  void disturb() {
    engine_->settings.MainPosA = 0.5f;
    engine_->settings.MainPreA = 50.0f;
    engine_->settings.GlobLate = 9;
    engine_->settings.output_filter.lowpass_hz = 1234.0f;
    engine_->update_derived_level();
    float_entry(registry_, kPostAmplifier).set_value(0.3f);
    float_entry(registry_, kLimiterPreAmp).set_value(0.33f);
  }

  PresetCatalogue catalogue_;
  AlignedObject<Engine> engine_ = make_aligned_object<Engine>();
  ParameterRegistry registry_{engine_->settings};
};

TEST_F(PresetDispatch, SlotTablesCoverTheirCategoriesAndTheirGapsAreTheBlanksAndHeadings) {
  const auto& categories = catalogue_.categories();
  ASSERT_EQ(categories.size(), 5u);
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE(c);
    const auto& entries = categories[static_cast<std::size_t>(c)].entries;
    const std::span<const PresetSlot> slots = preset_slots(c);
    ASSERT_EQ(slots.size(), entries.size());
    for (std::size_t e = 0; e < slots.size(); ++e) {
      const bool gap_entry = entries[e].empty() || entries[e].front() == '@';
      EXPECT_EQ(slots[e].kind == PresetSlotKind::gap, gap_entry) << e;
      const bool engine_body = slots[e].kind == PresetSlotKind::direct || slots[e].kind == PresetSlotKind::inline_direct;
      EXPECT_EQ(slots[e].direct_body != nullptr, engine_body) << e;
    }
  }
  EXPECT_TRUE(preset_slots(4).empty());
  EXPECT_TRUE(preset_slots(-1).empty());
}

TEST_F(PresetDispatch, BlanksHeadingsAndIndicesOutsideTheTablesApplyOnlyTheDefaults) {
  AlignedObject<Engine> reference = reset_engine();
  const std::string defaults = export_of(*reference);
  const struct {
    int category;
    int entry;
  } cases[] = {{0, 3}, {0, 4}, {0, 54}, {2, 32}, {2, 43}, {3, 31}, {0, 58}, {0, -1}, {1, 49}, {2, 47},
               {3, 34}, {3, -7}, {4, 4}, {4, 5}, {4, 8}, {4, 31}, {4, 32}, {4, -1}, {5, 0}, {-1, 0},
               {-2147483647 - 1, 2147483647}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.category << ", " << c.entry);
    disturb();
    apply_builtin_preset(catalogue_, registry_, *engine_, c.category, c.entry);
    // Neither copy ran: the registry keeps its own values.
    EXPECT_EQ(float_entry(registry_, kPostAmplifier).value(), 0.3f);
    EXPECT_EQ(float_entry(registry_, kLimiterPreAmp).value(), 0.33f);
    EXPECT_EQ(engine_->derived_agc_level(), reference->derived_agc_level());
    EXPECT_EQ(export_of(*engine_), defaults);
  }
}

TEST_F(PresetDispatch, ValueSetSlotsCopyTheResetEngineRunTheRegistryStepBeforeTheCopyAndTheEngineStepAfter) {
  AlignedObject<Engine> reference = reset_engine();
  const float reset_limiter_amp = reference->settings.final_limiter.FiLiAmp;
  ASSERT_NE(reset_limiter_amp, 0.6f);
  ASSERT_NE(reference->settings.MainPosA, 0.95f);

  // (0, 5): the post amplifier at 0.95 before the copy, the soft version after it.
  disturb();
  apply_builtin_preset(catalogue_, registry_, *engine_, 0, 5);
  EXPECT_EQ(float_entry(registry_, kPostAmplifier).value(), 0.95f);
  EXPECT_EQ(engine_->settings.MainPosA, 0.95f);
  // The registry holds the value set's limiter level (0.9971428); only the
  // engine has the soft version's.
  EXPECT_EQ(float_entry(registry_, kLimiterPreAmp).value(), 0.9971428f);
  EXPECT_NE(reset_limiter_amp, 0.9971428f);
  EXPECT_EQ(engine_->settings.final_limiter.FiLiAmp, 0.6f);
  EXPECT_EQ(engine_->settings.final_limiter.FiLiEnab, 1);
  EXPECT_EQ(engine_->settings.GlobLate, 12);
  // The derived level was brought up to date with the preset's settings.
  const float derived_level = engine_->derived_agc_level();
  engine_->update_derived_level();
  EXPECT_EQ(engine_->derived_agc_level(), derived_level);

  // (1, 0) runs the same step with no engine step: the engine has 0.95 from
  // the copy. (1, 2) runs neither: the engine keeps what its value set wrote
  // (a post amplifier of 0.95 as well).
  disturb();
  apply_builtin_preset(catalogue_, registry_, *engine_, 1, 0);
  EXPECT_EQ(engine_->settings.MainPosA, 0.95f);
  EXPECT_EQ(float_entry(registry_, kPostAmplifier).value(), 0.95f);
  disturb();
  apply_builtin_preset(catalogue_, registry_, *engine_, 1, 2);
  EXPECT_EQ(engine_->settings.MainPosA, 0.95f);
  EXPECT_EQ(float_entry(registry_, kPostAmplifier).value(), 0.95f);
}

TEST_F(PresetDispatch, DelayedClippingLevelFollowsTheStrictLevelInRegistryAndEngine) {
  // The fallback level is derived from whatever strict level the run left:
  // the default where the run keeps it, the run's own value where it sets one.
  for (const int entry : {38, 39, 41, 40}) {
    SCOPED_TRACE(entry);
    disturb();
    apply_builtin_preset(catalogue_, registry_, *engine_, 0, entry);
    const float strict = engine_->settings.extra_loudness.LdBsClSt311;
    const float derived = (strict + 1.0f) * 0.5f;
    EXPECT_EQ(float_entry(registry_, kDelayClipLevel).value(), derived);
    EXPECT_EQ(engine_->settings.extra_loudness.LdBsDeMx, derived);
  }
  // (0, 40) sets the strict level 0.86 itself, so the fallback is 0.93; it is a
  // soft version without the soft step, and its own rows switch the final
  // limiter on.
  EXPECT_EQ(engine_->settings.extra_loudness.LdBsDeMx, 0.93f);
  EXPECT_EQ(engine_->settings.final_limiter.FiLiEnab, 1);
}

TEST_F(PresetDispatch, DirectWriteSlotsLeaveTheRegistryAndEndWithTheirVariantValues) {
  for (const int category : {2, 3}) {
    SCOPED_TRACE(category);
    disturb();
    apply_builtin_preset(catalogue_, registry_, *engine_, category, 28);
    EXPECT_EQ(float_entry(registry_, kPostAmplifier).value(), 0.3f);
    EXPECT_EQ(float_entry(registry_, kLimiterPreAmp).value(), 0.33f);
    const EngineSettings& s = engine_->settings;
    EXPECT_EQ(s.MainPosA, 1.0f);
    EXPECT_EQ(s.MainPreA, 8.0f);
    EXPECT_EQ(s.extra_loudness.LdBsClSt311, 0.88f);
    EXPECT_EQ(s.extra_loudness.LdBsDeMx, 0.94f);
    EXPECT_EQ(s.output_filter.lowpass_hz, 16280.0f);
    EXPECT_EQ(s.FmOverdr, 1.04f);
    EXPECT_EQ(s.FmEnab, 1);
    EXPECT_EQ(s.FmPreOn, 1);
    EXPECT_EQ(s.preemphasis.emphasis_choice, category == 2 ? 0 : 1);
    EXPECT_EQ(s.derived.preemphasis_twin.emphasis_choice, category == 2 ? 0 : 1);
    if (category == 2) {
      EXPECT_EQ(s.bs412.B412Amp, 0.8f);
    }
  }
}

// Engine-side values of single entries that the program-level comparisons do
// not reach: the web versions' switches and times, and the soft versions' extras.
TEST_F(PresetDispatch, EngineSideStepsWriteTheirEntrysValues) {
  struct Case {
    int category;
    int entry;
    const char* what;
    float (*read)(const EngineSettings&);
    float value;
  };
  const auto hard_limit = [](const EngineSettings& s) { return static_cast<float>(s.HaEnab); };
  const auto spike_on = [](const EngineSettings& s) { return static_cast<float>(s.LoEnab); };
  const auto spike_time = [](const EngineSettings& s) { return s.LoTime; };
  const auto post_amp = [](const EngineSettings& s) { return s.MainPosA; };
  const auto dc_on = [](const EngineSettings& s) { return static_cast<float>(s.DcEnable); };
  const auto fm_on = [](const EngineSettings& s) { return static_cast<float>(s.FmEnab); };
  const auto steepness = [](const EngineSettings& s) { return s.multiband_compressor.MbSteep; };
  const auto pre_limiter = [](const EngineSettings& s) { return s.final_limiter.FiLiPrAm; };
  const auto limiter_amp = [](const EngineSettings& s) { return s.final_limiter.FiLiAmp; };
  const auto latency = [](const EngineSettings& s) { return static_cast<float>(s.GlobLate); };
  const auto emphasis = [](const EngineSettings& s) { return static_cast<float>(s.preemphasis.emphasis_choice); };
  const auto second_emphasis = [](const EngineSettings& s) {
    return static_cast<float>(s.derived.preemphasis_twin.emphasis_choice);
  };
  const auto bs412_amp = [](const EngineSettings& s) { return s.bs412.B412Amp; };
  const auto lowpass = [](const EngineSettings& s) { return s.output_filter.lowpass_hz; };
  const auto overdrive = [](const EngineSettings& s) { return s.FmOverdr; };
  const Case cases[] = {
      {1, 3, "web: FM off", fm_on, 0.0f},
      {1, 29, "web: hard limit", hard_limit, 1.0f},
      {1, 29, "web: spike protection", spike_on, 1.0f},
      {1, 29, "web: spike time", spike_time, 10.0f},
      {1, 40, "web: spike time", spike_time, 15.0f},
      {1, 47, "web: spike time", spike_time, 12.0f},
      {1, 47, "web: post amplifier", post_amp, 0.95f},
      {1, 46, "web: post amplifier", post_amp, 0.95f},
      {1, 34, "web: DC filter", dc_on, 1.0f},
      {0, 34, "soft: post amplifier", post_amp, 0.92f},
      {0, 34, "soft: steepness", steepness, 0.5f},
      {0, 49, "soft: pre-limiter", pre_limiter, 1.4f},
      {0, 57, "soft: post amplifier", post_amp, 0.93f},
      {0, 35, "soft: limiter pre-amp", limiter_amp, 1.5f},
      {0, 24, "soft: limiter pre-amp", limiter_amp, 0.07f},
      {2, 7, "Europe: B412Amp", bs412_amp, 0.73f},
      {2, 16, "Europe: low-pass", lowpass, 16500.0f},
      {2, 27, "Europe: overdrive", overdrive, 1.10404f},
      {2, 46, "Europe low latency: overdrive", overdrive, 1.0301f},
      {2, 45, "Europe low latency: latency", latency, 9.0f},
      {3, 32, "US low latency: latency", latency, 9.0f},
      {3, 32, "US low latency: second selector", second_emphasis, 1.0f},
      {3, 0, "US: time", emphasis, 1.0f},
      {3, 0, "US: second selector", second_emphasis, 1.0f},
      {3, 19, "US: low-pass", lowpass, 16400.0f},
      {3, 33, "US low latency: overdrive", overdrive, 1.0301f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.category << ", " << c.entry << ": " << c.what);
    disturb();
    apply_builtin_preset(catalogue_, registry_, *engine_, c.category, c.entry);
    EXPECT_EQ(c.read(engine_->settings), c.value);
  }
}

// The FM US versions of the direct-write presets run the same body as their
// Europe twin, then lower the extra-loudness drive by their own factor (the
// engine keeps the drive less 1) and raise the highs priority; the FM steps
// that follow leave both alone.
TEST_F(PresetDispatch, DirectWriteUsEntriesLowerTheDriveOfTheirEuropeTwinByTheirFactor) {
  const struct {
    int us_entry;
    int europe_entry;  // the same body in the FM Europe list
    float factor;
  } cases[] = {{24, 24, 1.07f}, {25, 25, 1.2f},  {26, 26, 1.15f}, {27, 27, 1.2f},
               {28, 28, 1.15f}, {29, 30, 1.15f}, {33, 46, 1.15f}};
  int priorities_raised = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "(3, " << c.us_entry << ") against (2, " << c.europe_entry << ")");
    apply_builtin_preset(catalogue_, registry_, *engine_, 2, c.europe_entry);
    const float europe_drive = engine_->settings.LdVal + 1.0f;
    const float europe_priority = engine_->settings.extra_loudness.LdHiPrio;
    apply_builtin_preset(catalogue_, registry_, *engine_, 3, c.us_entry);
    const float us_drive = engine_->settings.LdVal + 1.0f;
    const float us_priority = engine_->settings.extra_loudness.LdHiPrio;
    ASSERT_GT(europe_drive, 0.0f);
    // Single-precision steps on both sides: a few ulps apart at most.
    EXPECT_NEAR(europe_drive / us_drive, c.factor, 1e-6f * c.factor);
    EXPECT_GE(us_priority, europe_priority);
    // Up to the priority ceiling a raise is always visible.
    if (europe_priority > 0.0f && europe_priority < 1.0f) {
      EXPECT_GT(us_priority, europe_priority);
      ++priorities_raised;
    }
  }
  EXPECT_GT(priorities_raised, 0);
}

// The soft versions switch off the hard output limit, the extra loudness, the
// lossy-output spike limiter and the phase rotator of their body, except the
// switches their entry keeps. The body's switches are in the registry after a
// value set or an inline run (the engine-side step writes the engine alone),
// and in an engine that ran only the body after a direct-write one.
TEST_F(PresetDispatch, SoftVersionsSwitchOffTheirBodysLimitersUnlessTheEntryKeepsThem) {
  struct Switch {
    const char* name;
    int number;
    std::uint8_t EngineSettings::*engine_value;
  };
  const Switch switches[] = {{"hard limit", 10, &EngineSettings::HaEnab},
                             {"extra loudness", 539, &EngineSettings::LdEnab},
                             {"spike limiter", 278, &EngineSettings::LoEnab},
                             {"phase rotator", 257, &EngineSettings::PrEnable}};
  // The entries that keep some of the four as their body set them; every other
  // soft version switches all four off.
  const struct {
    int entry;
    std::vector<int> kept;
  } keeping[] = {{34, {278}}, {37, {278}}, {38, {278}},      {39, {278}},      {41, {278}},
                 {44, {278}}, {45, {278}}, {46, {10, 278}},  {47, {278}},      {49, {278}},
                 {50, {278}}, {52, {278}}, {53, {278, 257}}, {57, {278, 257}}};
  const auto kept = [&](int entry, int number) {
    for (const auto& k : keeping) {
      if (k.entry == entry) return std::find(k.kept.begin(), k.kept.end(), number) != k.kept.end();
    }
    return false;
  };
  int bodies_on[2][4] = {};  // [kept][switch]: entries whose body had the switch on
  AlignedObject<Engine> body = make_aligned_object<Engine>();
  ParameterRegistry body_registry(body->settings);
  const std::span<const PresetSlot> slots = preset_slots(0);
  for (std::size_t e = 0; e < slots.size(); ++e) {
    const PresetSlot& slot = slots[e];
    if (slot.after != PresetEngineStep::soft) continue;
    const int entry = static_cast<int>(e);
    if (slot.kind == PresetSlotKind::direct) {
      reset_preset_defaults(body->settings);
      apply_direct_body(body_registry, body->settings, *slot.direct_body);
    }
    apply_builtin_preset(catalogue_, registry_, *engine_, 0, entry);
    for (std::size_t w = 0; w < std::size(switches); ++w) {
      const Switch& sw = switches[w];
      SCOPED_TRACE(testing::Message() << "(0, " << entry << "), " << sw.name);
      bool body_on = false;
      if (slot.kind == PresetSlotKind::direct) {
        body_on = (*body).settings.*sw.engine_value != 0;
      } else {
        auto* entry_in_registry = entry_cast<BoolParameter>(registry_.find_parameter(sw.number));
        ASSERT_NE(entry_in_registry, nullptr);
        body_on = entry_in_registry->value();
      }
      const bool keeps = kept(entry, sw.number);
      EXPECT_EQ(engine_->settings.*sw.engine_value != 0, keeps && body_on);
      if (body_on) ++bodies_on[keeps ? 1 : 0][w];
    }
  }
  // Each switch was on in bodies whose soft version switches it off, and a
  // kept switch was on somewhere too (the hard limit of (0, 46), the phase
  // rotator of (0, 57)): the rule was seen at work both ways.
  int kept_on = 0;
  for (std::size_t w = 0; w < std::size(switches); ++w) {
    SCOPED_TRACE(switches[w].name);
    EXPECT_GT(bodies_on[0][w], 0);
    kept_on += bodies_on[1][w];
  }
  EXPECT_GT(kept_on, 0);
}

TEST_F(PresetDispatch, ClosingStepRecomputesCrossoverDefaultsFromTheRegistrysBandCount) {
  // A band count in the registry only: the closing step reads it there.
  ParameterRegistry expected(engine_->settings);
  auto* expected_count = entry_cast<IntParameter>(expected.find_parameter(kBandCount));
  auto* count = entry_cast<IntParameter>(registry_.find_parameter(kBandCount));
  ASSERT_NE(count, nullptr);
  ASSERT_NE(expected_count, nullptr);
  const float before = float_entry(registry_, kCrossover).default_value();
  const int other_count = count->value() == 3 ? 5 : 3;
  expected_count->set_value(other_count);
  expected.set_all_default_crossovers(false);
  ASSERT_NE(float_entry(expected, kCrossover).default_value(), before);

  for (const auto& [category, entry] : {std::pair{0, 3}, std::pair{4, 0}, std::pair{2, 28}}) {
    SCOPED_TRACE(testing::Message() << category << ", " << entry);
    count->set_value(other_count);
    float_entry(registry_, kCrossover).set_default(before);
    const float value = float_entry(registry_, kCrossover).value();
    apply_builtin_preset(catalogue_, registry_, *engine_, category, entry);
    EXPECT_EQ(float_entry(registry_, kCrossover).default_value(),
              float_entry(expected, kCrossover).default_value());
    // Defaults only: the value itself stays.
    EXPECT_EQ(float_entry(registry_, kCrossover).value(), value);
  }
}

TEST_F(PresetDispatch, ApplyingAPresetTwiceOrAfterAnotherGivesTheSameSettings) {
  for (const auto& [category, entry] : {std::pair{0, 5}, std::pair{2, 40}, std::pair{3, 26}, std::pair{4, 7}}) {
    SCOPED_TRACE(testing::Message() << category << ", " << entry);
    apply_builtin_preset(catalogue_, registry_, *engine_, category, entry);
    const std::string once = export_of(*engine_);
    const float level = engine_->derived_agc_level();
    apply_builtin_preset(catalogue_, registry_, *engine_, category, entry);
    EXPECT_EQ(export_of(*engine_), once);
    // Nothing of a preset applied before carries over.
    apply_builtin_preset(catalogue_, registry_, *engine_, 4, 1);
    apply_builtin_preset(catalogue_, registry_, *engine_, category, entry);
    EXPECT_EQ(export_of(*engine_), once);
    EXPECT_EQ(engine_->derived_agc_level(), level);
  }
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
