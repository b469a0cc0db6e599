// The AM presets through the dispatcher: the values each entry ends with, the
// values they share, and the registry, which only the caller's copy updates.
#include "presets/am_presets.h"

#include <gtest/gtest.h>

#include <string>

#include "core/aligned_memory.h"
#include "engine/engine.h"
#include "frontend/preset_application.h"
#include "params/entry_cast.h"
#include "params/parameter_registry.h"
#include "presets/preset_catalogue.h"
#include "records/preset_defaults_reset.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// Applies AM entries through apply_builtin_preset and compares the resulting engine settings with
// stated values. The fixture holds a built catalogue, an engine and a registry bound to that
// engine's settings. A preset changes the settings only; the registry shows the new values after
// sync_from_engine, so the tests either read the engine directly or sync first. A second engine,
// reset to the defaults, supplies the values that an entry leaves as they were.
constexpr int kAmCategory = 4;
constexpr int kClipperDrive = 8;  // LdVal, shown as the engine value plus 1
constexpr int kPostAmplifier = 7;

// An entry's settings text; entries without one (layout, displays) give "".
std::string entry_text(ParameterRegistry& registry, int index) {
  const char* text = registry.entry(index).value_to_text(0);
  return text != nullptr ? text : "";
}

// What separates the entries: more_bass is read back as BbEnable, soft selects the other set of
// limiter and clipper values, and lowpass_hz is the output filter's cutoff.
struct AmCase {
  int entry;
  bool more_bass;
  bool soft;
  float lowpass_hz;
};

// Entries pair up by cutoff: 0 with 2, 1 with 3 and 6 with 7 agree in both flags and differ only
// in 4500 or 10000 Hz.
constexpr AmCase kAmCases[] = {
    {0, false, false, 4500.0f}, {1, true, false, 4500.0f},   {2, false, false, 10000.0f},
    {3, true, false, 10000.0f}, {6, false, true, 4500.0f},   {7, false, true, 10000.0f},
};

class AmPresets : public ::testing::Test {
 protected:
  AmPresets() { catalogue_.build(false); }
  PresetCatalogue catalogue_;
  // Must stay above registry_: members are constructed in the order of declaration, and the
  // registry's initialiser already reaches into this engine's settings.
  AlignedObject<Engine> engine_ = make_aligned_object<Engine>();
  ParameterRegistry registry_{engine_->settings};
};

TEST_F(AmPresets, EachEntryEndsWithItsStatedValues) {
  AlignedObject<Engine> reference = make_aligned_object<Engine>();
  reset_preset_defaults(reference->settings);
  for (const AmCase& c : kAmCases) {
    SCOPED_TRACE(c.entry);
    engine_->settings.LdVal = 7.0f;  // a value no path of the preset keeps
    apply_builtin_preset(catalogue_, registry_, *engine_, kAmCategory, c.entry);
    const EngineSettings& s = engine_->settings;
    EXPECT_EQ(s.BbEnable, c.more_bass ? 1 : 0);
    EXPECT_EQ(s.MainPreA, 40.0f);
    EXPECT_EQ(s.agc.AgTarget, 30000.0f);
    EXPECT_EQ(s.AgEnable, 1);
    EXPECT_EQ(s.MbEnable, 1);
    // Slot 0 is included, so the preset has to fill the whole arrays.
    for (int k = 0; k < MultibandCompressorSettings::kSlots; ++k) {
      EXPECT_EQ(s.multiband_compressor.MbUp_B[k], 0.00013f) << k;
      EXPECT_EQ(s.multiband_compressor.MbDowB[k], 0.0008f) << k;
    }
    EXPECT_EQ(s.multiband_compressor.MbFiMax, 0.3f);
    EXPECT_EQ(s.multiband_compressor.MbFiDow, 0.0004f);
    EXPECT_EQ(s.multiband_compressor.MbPost, 1);
    EXPECT_EQ(s.final_limiter.FiLiEnab, c.soft ? 1 : 0);
    EXPECT_EQ(s.final_limiter.FiLiAmp, c.soft ? 1.5f : 1.0f);
    // The 7 written before the preset makes this line meaningful: the soft entries must bring the
    // default back, the others must write 2, which is shown as 3.
    EXPECT_EQ(s.LdVal, c.soft ? reference->settings.LdVal : 2.0f);
    EXPECT_EQ(s.LdEnab, c.soft ? 0 : 1);
    EXPECT_EQ(s.SiAgc, c.soft ? 0 : 1);
    EXPECT_EQ(s.HaEnab, 1);
    EXPECT_EQ(s.StAzimEn, 1);
    EXPECT_EQ(s.bass_protection.LdBsShap, 80.0f);
    EXPECT_EQ(s.StImagEn, 1);
    EXPECT_EQ(s.stereo_image_a.StImPhas19, 0.0f);
    EXPECT_EQ(s.stereo_image_a.StImWidt, 0.0f);
    EXPECT_EQ(s.BpEnable, 1);
    EXPECT_EQ(s.PrEnable, c.soft ? 0 : 1);
    EXPECT_EQ(s.output_filter.lowpass_hz, c.lowpass_hz);
    // The closing step takes up the new pre-amplifier and target.
    reference->settings.MainPreA = 40.0f;
    reference->settings.agc.AgTarget = 30000.0f;
    // The levels agree only if the preset recomputed the engine's derived level after writing both
    // inputs; a level left over from the old values would differ.
    reference->update_derived_level();
    EXPECT_EQ(engine_->derived_agc_level(), reference->derived_agc_level());
    // Takes back the two assignments, so the next case again compares with plain defaults.
    reset_preset_defaults(reference->settings);
  }
}

TEST_F(AmPresets, TheRegistryKeepsItsValuesUntilTheCallerCopiesTheEngine) {
  auto* post_amp = entry_cast<FloatParameter>(registry_.find_parameter(kPostAmplifier));
  auto* drive = entry_cast<FloatParameter>(registry_.find_parameter(kClipperDrive));
  ASSERT_NE(post_amp, nullptr);
  ASSERT_NE(drive, nullptr);
  // A marker in the registry alone. It has to survive the preset and then give way to the engine's
  // MainPosA at the sync.
  post_amp->set_value(0.25f);
  const float drive_before = drive->value();
  apply_builtin_preset(catalogue_, registry_, *engine_, kAmCategory, 0);
  EXPECT_EQ(post_amp->value(), 0.25f);
  EXPECT_EQ(drive->value(), drive_before);
  registry_.sync_from_engine(engine_->settings);
  // The engine holds 2 for the drive, and offset_value adds the 1 that the stored value leaves
  // out.
  EXPECT_EQ(drive->offset_value(), 3.0f);
  EXPECT_EQ(post_amp->value(), engine_->settings.MainPosA);
}

TEST_F(AmPresets, FormsDifferOnlyInTheirLowPassAndMoreBass) {
  // Every engine value compared through the registry's copy: the bytes of the
  // settings records include padding that a reset does not define.
  const auto settings_after = [&](int entry) {
    // Runs on the same engine each time, so an entry must not depend on what the previous one
    // left. The result is returned as a copy and stays unchanged when the next entry is applied.
    apply_builtin_preset(catalogue_, registry_, *engine_, kAmCategory, entry);
    return engine_->settings;
  };
  EngineSettings europe = settings_after(0);
  EngineSettings america = settings_after(2);
  EXPECT_EQ(europe.output_filter.lowpass_hz, 4500.0f);
  EXPECT_EQ(america.output_filter.lowpass_hz, 10000.0f);
  // Levels out the one expected difference, already checked above, so that the count below has to
  // be 0. The third comparison does the same with BbEnable.
  america.output_filter.lowpass_hz = europe.output_filter.lowpass_hz;
  // Each registry is bound to its own copy of the settings and synced from that same copy, which
  // keeps the compared forms apart.
  ParameterRegistry europe_registry(europe);
  ParameterRegistry america_registry(america);
  europe_registry.sync_from_engine(europe);
  america_registry.sync_from_engine(america);
  ASSERT_EQ(europe_registry.size(), america_registry.size());
  int differing = 0;
  for (int i = 0; i < europe_registry.size(); ++i) {
    if (entry_text(europe_registry, i) != entry_text(america_registry, i)) ++differing;
  }
  EXPECT_EQ(differing, 0);

  EngineSettings more_bass = settings_after(1);
  EXPECT_EQ(more_bass.BbEnable, 1);
  more_bass.BbEnable = 0;
  ParameterRegistry more_bass_registry(more_bass);
  more_bass_registry.sync_from_engine(more_bass);
  for (int i = 0; i < europe_registry.size(); ++i) {
    EXPECT_EQ(entry_text(more_bass_registry, i), entry_text(europe_registry, i)) << i;
  }
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
