// The direct-write presets: each body run right after the defaults reset, read
// back from the engine's values. The complete list of (0, 0), the single
// difference of (0, 1), the stated levels and stage switches of every body,
// the rules every body keeps (sensitivity scaling, noise gate thresholds,
// fallback clipping level) and the bodies that run another one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/aligned_memory.h"
#include "engine/engine.h"
#include "params/entry_cast.h"
#include "params/parameter_registry.h"
#include "presets/direct_body_table.h"
#include "records/preset_defaults_reset.h"
#include "support/engine_run.h"
#include "support/engine_signals.h"
#include "support/stage_switches.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using Body = const DirectBodyTable*;

// The body of data file preset_direct_<name>.direct.
Body body_named(const std::string& name) {
  // The + binds before the ==, so the prefix and the short name are joined into a std::string and
  // compared by content with the table's name.
  for (const DirectBodyTable* table : direct_body_tables()) {
    if ("preset_direct_" + name == table->name) return table;
  }
  ADD_FAILURE() << "the program has no body " << name;
  return nullptr;
}

// These lookups run before main, in the order of definition within this file. They must stay above
// kAllBodies, kBodyRows and kTellingValues, which copy the pointers while they are being
// initialised themselves.
const Body direct_preset_0_0 = body_named("0_0");
const Body direct_preset_0_1 = body_named("0_1");
const Body direct_preset_0_2 = body_named("0_2");
const Body direct_preset_0_34 = body_named("0_34");
const Body direct_preset_0_35 = body_named("0_35");
const Body direct_preset_0_37 = body_named("0_37");
const Body direct_preset_0_42_base = body_named("0_42_base");
const Body direct_preset_0_42 = body_named("0_42");
const Body direct_preset_0_43 = body_named("0_43");
const Body direct_preset_0_45 = body_named("0_45");
const Body direct_preset_0_46 = body_named("0_46");
const Body direct_preset_0_47 = body_named("0_47");
const Body direct_preset_0_48 = body_named("0_48");
const Body direct_preset_0_49 = body_named("0_49");
const Body direct_preset_0_50 = body_named("0_50");
const Body direct_preset_0_51 = body_named("0_51");
const Body direct_preset_0_52 = body_named("0_52");
const Body direct_preset_0_53 = body_named("0_53");
const Body direct_preset_0_56 = body_named("0_56");
const Body direct_preset_0_57 = body_named("0_57");
const Body direct_preset_1_48 = body_named("1_48");
const Body direct_preset_2_24 = body_named("2_24");
const Body direct_preset_2_25 = body_named("2_25");
const Body direct_preset_2_26 = body_named("2_26");
const Body direct_preset_2_27 = body_named("2_27");
const Body direct_preset_2_29 = body_named("2_29");

// The name labels failures, and the clipping level test also picks its exceptions by it, so it
// must match the body beside it.
struct NamedBody {
  const char* name;
  Body body;
};

// A list kept by hand, used by the clipping level and sound tests. kBodyRows is a separate one, so
// a new body needs an entry in both; only the row check against the registry walks
// direct_body_tables() by itself.
const NamedBody kAllBodies[] = {
    {"0_0", direct_preset_0_0},   {"0_1", direct_preset_0_1},   {"0_2", direct_preset_0_2},
    {"0_34", direct_preset_0_34}, {"0_35", direct_preset_0_35}, {"0_37", direct_preset_0_37},
    {"0_42_base", direct_preset_0_42_base}, {"0_42", direct_preset_0_42}, {"0_43", direct_preset_0_43},
    {"0_45", direct_preset_0_45}, {"0_46", direct_preset_0_46}, {"0_47", direct_preset_0_47},
    {"0_48", direct_preset_0_48}, {"0_49", direct_preset_0_49}, {"0_50", direct_preset_0_50},
    {"0_51", direct_preset_0_51}, {"0_52", direct_preset_0_52}, {"0_53", direct_preset_0_53},
    {"0_56", direct_preset_0_56}, {"0_57", direct_preset_0_57}, {"1_48", direct_preset_1_48},
    {"2_24", direct_preset_2_24}, {"2_25", direct_preset_2_25}, {"2_26", direct_preset_2_26},
    {"2_27", direct_preset_2_27}, {"2_29", direct_preset_2_29},
};

// Holds one engine whose settings the helpers reset, overwrite with a body and hand out for
// reading. Tests compare either single fields or whole byte snapshots; the snapshots also catch a
// write to a field that nobody thought to list.
class DirectPresetsTest : public ::testing::Test {
 protected:
  DirectPresetsTest()
      : engine_(std::make_unique<Engine>()), registry_(std::make_unique<ParameterRegistry>(engine_->settings)) {
    // The reset counts changes of its curve records, so two resets differ in
    // those counters whatever runs after them; comparisons leave them out.
    reset();
    const std::vector<unsigned char> once = bytes();
    reset();
    const std::vector<unsigned char> twice = bytes();
    for (std::size_t i = 0; i < once.size(); ++i) {
      // Offsets are added in rising order, and differing_bytes relies on that when it walks the
      // list only once.
      if (once[i] != twice[i]) counters_.push_back(i);
    }
  }

  // Resets first, so nothing of an earlier body remains. The returned reference always names the
  // same settings object: a later apply, run or reset changes what an earlier reference shows. A
  // test that needs old values has to copy them before the next call.
  EngineSettings& apply(Body body) {
    reset_preset_defaults(engine_->settings);
    run(body);
    return engine_->settings;
  }
  // The body over the settings as they stand.
  void run(Body body) { apply_direct_body(*registry_, engine_->settings, *body); }
  // Gives write access, so a test can plant marker values after the reset and then call run, which
  // does not reset again.
  EngineSettings& reset() {
    reset_preset_defaults(engine_->settings);
    return engine_->settings;
  }
  // Copies the raw bytes, padding included. The snapshots come from the same engine object, so
  // bytes that no write touches compare equal.
  std::vector<unsigned char> bytes() const {
    const auto* first = reinterpret_cast<const unsigned char*>(&engine_->settings);
    return std::vector<unsigned char>(first, first + sizeof(EngineSettings));
  }
  // Works for fields of nested records too, as it subtracts addresses. The field must lie inside
  // the very object passed as s.
  static std::size_t offset_of(const EngineSettings& s, const void* field) {
    return static_cast<std::size_t>(static_cast<const unsigned char*>(field) -
                                    reinterpret_cast<const unsigned char*>(&s));
  }
  // Offsets of the bytes in which two snapshots differ.
  std::vector<std::size_t> differing_bytes(const std::vector<unsigned char>& a,
                                           const std::vector<unsigned char>& b) const {
    std::vector<std::size_t> out;
    // Index into counters_, which only moves forward as i rises. With counters at 8 and 40, byte 8
    // is skipped, and at byte 9 the index moves on to 40. Both snapshots must have the same
    // length, because b is read up to the size of a.
    std::size_t next_counter = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      while (next_counter < counters_.size() && counters_[next_counter] < i) ++next_counter;
      const bool counter = next_counter < counters_.size() && counters_[next_counter] == i;
      if (a[i] != b[i] && !counter) out.push_back(i);
    }
    return out;
  }
  // The range is half open: a four-byte float at offset 100 covers 100 to 103. Tests need the
  // range because a changed float may differ in only some of its bytes.
  static bool inside(std::size_t offset, std::size_t field, std::size_t size) {
    return offset >= field && offset < field + size;
  }

  std::unique_ptr<Engine> engine_;
  // Declared after the engine because it is built from the engine's settings; it is also destroyed
  // first.
  std::unique_ptr<ParameterRegistry> registry_;
  std::vector<std::size_t> counters_;  // byte offsets that differ between two resets
};

// The complete list of (0, 0). Several of its values equal the reset's, so
// the list is also read back over a state in which every one of them was
// spoilt first: only an assignment can bring it back.
void expect_constant_volume_list(const EngineSettings& s) {
  EXPECT_EQ(s.AgEnable, 1);
  EXPECT_EQ(s.MbEnable, 1);
  // Eleven bands, 0 included. The loop that spoils the values runs over the same bands.
  for (int band = 0; band <= 10; ++band) {
    SCOPED_TRACE(band);
    EXPECT_EQ(s.multiband_compressor.MbUp_B[band], 0.00005f);
    EXPECT_EQ(s.multiband_compressor.MbDowB[band], 0.0004f);
  }
  EXPECT_EQ(s.multiband_compressor.MbComLim, 1.0f);
  EXPECT_EQ(s.StAzimEn, 1);
  EXPECT_EQ(s.multiband_compressor.MbFiMax, 0.6f);
  EXPECT_EQ(s.StBoosEn, 1);
  EXPECT_EQ(s.multiband_compressor.MbFiDow, 0.5f);
  EXPECT_EQ(s.multiband_compressor.MbPost, 1);
  EXPECT_EQ(s.multiband_compressor.MbFiClp, 1.0f);
  EXPECT_EQ(s.MainPreA, 10.0f);
  EXPECT_EQ(s.MainPosA, 0.93f);
  EXPECT_EQ(s.final_limiter.FiLiAmp, 1.0f);
  EXPECT_EQ(s.final_limiter.FiLiEnab, 1);
  EXPECT_EQ(s.multiband_compressor.StBoStr, 3.0f);
  EXPECT_EQ(s.multiband_compressor.StBoMxIn229, 2.0f);
}

// Gives every field of the list a value other than the expected one: switches that should be 1
// become 0, the band values become 0.5 and the other floats 0.25. A field added to the
// expectations has to be added here too, or the second reading proves nothing for it.
void spoil_constant_volume_list(EngineSettings& s) {
  MultibandCompressorSettings& m = s.multiband_compressor;
  s.AgEnable = s.MbEnable = s.StAzimEn = s.StBoosEn = 0;
  for (int band = 0; band <= 10; ++band) m.MbUp_B[band] = m.MbDowB[band] = 0.5f;
  m.MbComLim = m.MbFiMax = m.MbFiDow = m.MbFiClp = m.StBoStr = m.StBoMxIn229 = 0.25f;
  m.MbPost = 0;
  s.MainPreA = s.MainPosA = s.final_limiter.FiLiAmp = 0.25f;
  s.final_limiter.FiLiEnab = 0;
}

TEST_F(DirectPresetsTest, ConstantVolumeIncreasedStereoWritesItsWholeList) {
  const EngineSettings& s = apply(direct_preset_0_0);
  expect_constant_volume_list(s);
  EXPECT_EQ(s.NoisEnab, 0);  // it leaves the noise gate alone

  // Uses run and not apply, because apply would reset the settings and wipe out the spoilt values.
  // The reference s still names the same settings, so it shows the result of this second pass.
  spoil_constant_volume_list(reset());
  run(direct_preset_0_0);
  expect_constant_volume_list(s);
}

TEST_F(DirectPresetsTest, ReducedNoiseVersionDiffersOnlyInTheNoiseGateSwitch) {
  const EngineSettings& s = apply(direct_preset_0_0);
  // Has to be a copy taken before the next apply, since both bodies write into the same settings
  // object.
  const std::vector<unsigned char> plain = bytes();
  apply(direct_preset_0_1);
  const std::vector<unsigned char> reduced = bytes();
  const std::size_t noise_switch = offset_of(s, &s.NoisEnab);
  const std::vector<std::size_t> differ = differing_bytes(plain, reduced);
  // Going from 0 to 1 changes a single byte, the lowest one. If the field is wider than a byte,
  // that byte sits at the field's own offset on a little-endian machine, which the next check
  // expects.
  ASSERT_EQ(differ.size(), 1u);
  EXPECT_EQ(differ[0], noise_switch);
  EXPECT_EQ(s.NoisEnab, 1);
}

// The stated levels and stage switches of every body; a switch in neither
// list keeps the reset's value. The drive is the engine value (factor - 1).
struct BodyRow {
  // One row of expected results. The pre and post levels have no marker for "not assigned", so
  // each row must state them, even where they equal the default.
  const char* name;
  Body body;
  float pre;
  float post;
  float drive;  // NaN: not assigned
  float agc_target;  // 0: not assigned
  int agc_bands;     // 0: not assigned
  float final_amp;   // NaN: not assigned
  // Switch names separated by blanks. The on list is looked up first, and a name in neither list
  // means that the default is expected.
  const char* on;
  const char* off;
};

// NaN is unequal to everything, itself included, so rows must be tested with std::isnan and never
// with ==.
const float kUnset = std::nanf("");

// The drive column holds the engine value: 0.39 for 0_35 is the factor 1.39. Because unlisted
// switches must equal the reset's value, a body that starts to change another stage fails here
// until its row names that stage.
const BodyRow kBodyRows[] = {
    {"0_0", direct_preset_0_0, 10, 0.93f, kUnset, 0, 0, 1, "AgEnable MbEnable StAzimEn StBoosEn FiLiEnab", ""},
    {"0_1", direct_preset_0_1, 10, 0.93f, kUnset, 0, 0, 1, "AgEnable MbEnable NoisEnab StAzimEn StBoosEn FiLiEnab", ""},
    {"0_2", direct_preset_0_2, 10, 0.93f, kUnset, 0, 0, kUnset, "MbEnable NoisEnab HaEnab FiLiEnab", ""},
    {"0_34", direct_preset_0_34, 5.66f, 0.95f, 0.06f, 21220, 3, 0.98f,
     "AgEnable MbEnable NoisEnab DcEnable AbEnab StAzimEn StBoosEn BpEnable BbEnable PrEnable LdEnab LdBsPrEn FiLiEnab",
     "SiEnab"},
    {"0_35", direct_preset_0_35, 10, 0.95f, 0.39f, 31200, 3, 1.39f,
     "AgEnable MbEnable NoisEnab DcEnable SiEnab StAzimEn StBoosEn BpEnable BbEnable PrEnable LdEnab LdBsPrEn HaEnab "
     "OvEnab LoEnab FiLiEnab",
     "SiAgc AbEnab"},
    {"0_37", direct_preset_0_37, 4, 0.95f, 0.19f, 32620, 2, 0.58f,
     "AgEnable MbEnable NoisEnab StAzimEn StBoosEn BpEnable LdEnab LdBsPrEn FiLiEnab", "SiEnab SiAgc AbEnab BbEnable"},
    {"0_42", direct_preset_0_42, 20, 0.89f, 0.21f, 54840, 3, 0.68f,
     "AgEnable MbEnable NoisEnab DcEnable StAzimEn StBoosEn BpEnable PrEnable LdEnab HaEnab OvEnab LoEnab FiLiEnab",
     "AbEnab BbEnable"},
    {"0_42_base", direct_preset_0_42_base, 20, 1, 0.71f, 54840, 3, 0.5f,
     "AgEnable MbEnable NoisEnab DcEnable StAzimEn StBoosEn BpEnable PrEnable LdEnab HaEnab OvEnab LoEnab FiLiEnab",
     "AbEnab BbEnable"},
    {"0_43", direct_preset_0_43, 16, 0.94f, 0.49f, 33440, 2, 0.8f,
     "AgEnable MbEnable NoisEnab DcEnable SiEnab SiAgc AbEnab StAzimEn StBoosEn BpEnable BbEnable PrEnable LdEnab "
     "LdBsPrEn LoEnab FiLiEnab",
     ""},
    {"0_45", direct_preset_0_45, 10, 0.99f, 0.65f, 30770, 3, kUnset,
     "AgEnable MbEnable NoisEnab SiEnab SiAgc AbEnab StAzimEn StBoosEn BpEnable BbEnable PrEnable LdEnab LdBsPrEn", ""},
    {"0_46", direct_preset_0_46, 7, 0.96f, 0.9f, 45600, 3, 0.8f,
     "AgEnable MbEnable NoisEnab DcEnable SiEnab SiAgc StAzimEn StBoosEn BpEnable BbEnable PrEnable LdEnab LdBsPrEn "
     "HaEnab FiLiEnab",
     ""},
    {"0_47", direct_preset_0_47, 6, 0.99f, 0.36f, 41000, 3, kUnset,
     "AgEnable MbEnable NoisEnab SiEnab SiAgc StAzimEn StBoosEn BpEnable BbEnable PrEnable LdEnab LdBsPrEn", ""},
    {"0_48", direct_preset_0_48, 10, 0.96f, 0.6f, 36000, 0, 0.97f,
     "AgEnable MbEnable NoisEnab DcEnable AbEnab StAzimEn StBoosEn BpEnable BbEnable PrEnable LdEnab LdBsPrEn LoEnab "
     "FiLiEnab",
     ""},
    {"0_49", direct_preset_0_49, 24, 0.95f, 1, 87020, 3, kUnset,
     "AgEnable MbEnable NoisEnab SiAgc StAzimEn StBoosEn BpEnable BbEnable PrEnable LdEnab LdBsPrEn HaEnab", "SiEnab"},
    {"0_50", direct_preset_0_50, 10, 0.95f, 1, 42000, 3, kUnset,
     "AgEnable MbEnable NoisEnab SiEnab SiAgc StAzimEn StBoosEn BpEnable BbEnable PrEnable LdEnab LdBsPrEn",
     "FiLiEnab"},
    {"0_51", direct_preset_0_51, 8, 1, 0.5f, 86400, 3, 1.13f,
     "AgEnable MbEnable NoisEnab SiEnab SiAgc StAzimEn StBoosEn BpEnable BbEnable PrEnable LdEnab LdBsPrEn LoEnab "
     "FiLiEnab",
     ""},
    {"0_52", direct_preset_0_52, 5, 0.98f, 0.2f, 104240, 3, 1,
     "AgEnable MbEnable NoisEnab SiEnab StAzimEn StBoosEn BpEnable BbEnable LdEnab LdBsPrEn FiLiEnab", ""},
    {"0_53", direct_preset_0_53, 3.14f, 1, 1.1f, 34920, 0, 0.75f,
     "AgEnable MbEnable StAzimEn StBoosEn LdEnab LdBsPrEn HaEnab FiLiEnab", ""},
    {"0_56", direct_preset_0_56, 10, 0.93f, kUnset, 0, 0, 1, "MbEnable StBoosEn FiLiEnab", ""},
    {"0_57", direct_preset_0_57, 16, 1, 1.79f, 60060, 2, 0.55f,
     "AgEnable MbEnable NoisEnab AbEnab StAzimEn StBoosEn BpEnable PrEnable LdEnab LdBsPrEn HaEnab FiLiEnab",
     "SiEnab BbEnable"},
    {"1_48", direct_preset_1_48, 6, 1, kUnset, 27420, 3, 1.5f,
     "AgEnable MbEnable NoisEnab SiEnab SiAgc StAzimEn StBoosEn BpEnable PrEnable HaEnab LoEnab FiLiEnab", "StImagEn"},
    {"2_24", direct_preset_2_24, 10, 1, 0.39f, 31200, 3, 1.39f,
     "AgEnable MbEnable NoisEnab DcEnable SiEnab StAzimEn StBoosEn BpEnable BbEnable PrEnable LdEnab LdBsPrEn HaEnab "
     "OvEnab LoEnab FiLiEnab",
     "SiAgc AbEnab"},
    {"2_25", direct_preset_2_25, 16, 1, 0.71f, 50400, 3, 0.6f,
     "AgEnable MbEnable NoisEnab DcEnable StAzimEn StBoosEn BpEnable PrEnable LdEnab HaEnab LoEnab FiLiEnab", "AbEnab"},
    {"2_26", direct_preset_2_26, 16, 1, 1.45f, 33440, 2, 0.7f,
     "AgEnable MbEnable NoisEnab DcEnable AbEnab StAzimEn StBoosEn BpEnable BbEnable PrEnable LdEnab LdBsPrEn HaEnab "
     "LoEnab FiLiEnab",
     ""},
    {"2_27", direct_preset_2_27, 16, 1, 1.24f, 52150, 2, 0.9f,
     "AgEnable MbEnable NoisEnab DcEnable SiEnab SiAgc AbEnab StAzimEn StBoosEn BpEnable BbEnable PrEnable LdEnab "
     "LdBsPrEn HaEnab FiLiEnab",
     ""},
    {"2_29", direct_preset_2_29, 16, 1, 1.2f, 45760, 0, 0.85f,
     "AgEnable MbEnable NoisEnab DcEnable SiEnab StAzimEn StBoosEn BpEnable BbEnable PrEnable LdEnab HaEnab FiLiEnab "
     "FmPreOn FmEnab",
     ""},
};

// Extraction with >> skips any run of white space, so an empty text gives an empty list. Where a
// list is split over two literals the compiler joins them directly, so the first one must end in a
// blank or two names would melt into one.
std::vector<std::string> words(const char* text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// Compares whole words, so a name that is part of a longer one does not match.
bool listed(const std::vector<std::string>& list, const std::string& name) {
  for (const std::string& word : list) {
    if (word == name) return true;
  }
  return false;
}

TEST_F(DirectPresetsTest, EveryBodyGivesItsLevelsAndStageSwitches) {
  // A copy, not a reference: each apply below overwrites the engine's settings, and the defaults
  // must stay readable through the whole loop.
  const EngineSettings defaults = reset();
  for (const BodyRow& row : kBodyRows) {
    SCOPED_TRACE(row.name);
    const EngineSettings& s = apply(row.body);
    EXPECT_EQ(s.MainPreA, row.pre);
    EXPECT_EQ(s.MainPosA, row.post);
    // A drive that the body does not assign still has to equal the default. The AGC target and
    // band count work the same way, with 0 as the marker. Exact comparison is right here, since
    // nothing is calculated between the body's value and the engine's.
    EXPECT_EQ(s.LdVal, std::isnan(row.drive) ? defaults.LdVal : row.drive);
    EXPECT_EQ(s.agc.AgTarget, row.agc_target == 0 ? defaults.agc.AgTarget : row.agc_target);
    EXPECT_EQ(s.agc.AgBands, row.agc_bands == 0 ? defaults.agc.AgBands : row.agc_bands);
    // Differs from the other markers: an unset final amplification is not compared with the
    // default, it is not checked at all.
    if (!std::isnan(row.final_amp)) {
      EXPECT_EQ(s.final_limiter.FiLiAmp, row.final_amp);
    }
    const std::vector<std::string> on = words(row.on);
    const std::vector<std::string> off = words(row.off);
    for (const test::StageSwitch& stage : test::kStageSwitches) {
      SCOPED_TRACE(stage.name);
      // For 0_34, SiEnab is in the off list and must be 0, DcEnable is in the on list and must be
      // 1, and OvEnab is in neither and must equal the default. The field is a pointer to member,
      // applied in the same way to the body's result and to the defaults.
      const int expected = listed(on, stage.name) ? 1 : listed(off, stage.name) ? 0 : defaults.*stage.field;
      EXPECT_EQ(s.*stage.field, expected);
    }
    // This switch lives in the nested final_limiter record, which a pointer to a member of
    // EngineSettings cannot name, so it is handled apart from the loop.
    const int final_limiter = listed(on, "FiLiEnab") ? 1 : listed(off, "FiLiEnab") ? 0 : defaults.final_limiter.FiLiEnab;
    EXPECT_EQ(s.final_limiter.FiLiEnab, final_limiter);
  }
}

// Further values a body is known by, read back as the engine holds them.
struct TellingValue {
  const char* what;
  Body body;
  // The lambdas in the table capture nothing and so convert to this plain function pointer.
  // Integer fields are returned as float, which is exact for the small numbers used here, 64 at
  // most.
  float (*read)(const EngineSettings&);
  float expected;
};

const TellingValue kTellingValues[] = {
    {"0_2 band clipping", direct_preset_0_2, [](const EngineSettings& s) { return float(s.multiband_compressor.MbEnClip); }, 1},
    {"0_34 DcQual", direct_preset_0_34, [](const EngineSettings& s) { return s.declipper.DcQual; }, 30},
    {"0_34 LdSmooW", direct_preset_0_34, [](const EngineSettings& s) { return s.extra_loudness.LdSmooW; }, 5.03f},
    {"0_35 LoTime", direct_preset_0_35, [](const EngineSettings& s) { return s.LoTime; }, 10.07f},
    {"0_37 BpPlOrd", direct_preset_0_37, [](const EngineSettings& s) { return float(s.highpass_order.BpPlOrd); }, 8},
    {"0_37 LdSmooW", direct_preset_0_37, [](const EngineSettings& s) { return s.extra_loudness.LdSmooW; }, 4.8f},
    {"0_42 FmOverdr", direct_preset_0_42, [](const EngineSettings& s) { return s.FmOverdr; }, 1.0403f},
    {"0_42 FmRdsVol", direct_preset_0_42, [](const EngineSettings& s) { return s.FmRdsVol; }, 4.55f},
    {"0_42 LdBsClSt 409", direct_preset_0_42, [](const EngineSettings& s) { return float(s.extra_loudness.LdBsClSt409); }, 7},
    {"0_42 MbClpB07", direct_preset_0_42, [](const EngineSettings& s) { return s.multiband_compressor.MbClpB[7]; }, 2.7037039f},
    {"0_42 LdHiDees", direct_preset_0_42, [](const EngineSettings& s) { return s.deesser_limit.LdHiDees; }, 200000},
    {"0_42 LoTime", direct_preset_0_42, [](const EngineSettings& s) { return s.LoTime; }, 18.51f},
    {"0_42 FmPilVol", direct_preset_0_42, [](const EngineSettings& s) { return s.FmPilVol; }, 9},
    {"0_51 LoTime", direct_preset_0_51, [](const EngineSettings& s) { return s.LoTime; }, 12},
    {"0_57 FmPilVol", direct_preset_0_57, [](const EngineSettings& s) { return s.FmPilVol; }, 8},
    {"0_57 FmOverdr", direct_preset_0_57, [](const EngineSettings& s) { return s.FmOverdr; }, 1.0301f},
    {"2_25 FmRdsVol", direct_preset_2_25, [](const EngineSettings& s) { return s.FmRdsVol; }, 4.55f},
    {"2_27 FmRdsVol", direct_preset_2_27, [](const EngineSettings& s) { return s.FmRdsVol; }, 4},
    {"2_29 FmPilVol", direct_preset_2_29, [](const EngineSettings& s) { return s.FmPilVol; }, 8},
    {"0_43 LoTime", direct_preset_0_43, [](const EngineSettings& s) { return s.LoTime; }, 17.07f},
    {"0_45 Ag1770Hd", direct_preset_0_45, [](const EngineSettings& s) { return float(s.agc.Ag1770Hd); }, 1},
    {"0_48 LoTime", direct_preset_0_48, [](const EngineSettings& s) { return s.LoTime; }, 15},
    {"0_51 channel delay on", direct_preset_0_51, [](const EngineSettings& s) { return float(s.StAzFake); }, 1},
    {"0_51 StAzChan", direct_preset_0_51, [](const EngineSettings& s) { return s.channel_delay.StAzChan; }, -0.0006859f},
    {"0_56 block order", direct_preset_0_56, [](const EngineSettings& s) { return float(s.GlobLate); }, 9},
    {"0_57 block order", direct_preset_0_57, [](const EngineSettings& s) { return float(s.GlobLate); }, 9},
    {"0_57 MbIAhead", direct_preset_0_57, [](const EngineSettings& s) { return float(s.low_latency.MbIAhead); }, 64},
    {"0_57 MbIBack", direct_preset_0_57, [](const EngineSettings& s) { return float(s.low_latency.MbIBack); }, 60},
    {"0_57 FmRdsVol", direct_preset_0_57, [](const EngineSettings& s) { return s.FmRdsVol; }, 4.04f},
    {"1_48 LoTime", direct_preset_1_48, [](const EngineSettings& s) { return s.LoTime; }, 30},
    {"2_25 MbIAhead", direct_preset_2_25, [](const EngineSettings& s) { return float(s.low_latency.MbIAhead); }, 30},
    {"2_25 FmOverdr", direct_preset_2_25, [](const EngineSettings& s) { return s.FmOverdr; }, 1.0358f},
    {"2_26 LoTime", direct_preset_2_26, [](const EngineSettings& s) { return s.LoTime; }, 18.51f},
    {"2_27 FmOverdr", direct_preset_2_27, [](const EngineSettings& s) { return s.FmOverdr; }, 1.0404f},
    {"2_27 FmPilVol", direct_preset_2_27, [](const EngineSettings& s) { return s.FmPilVol; }, 8},
    {"2_29 FmRdsVol", direct_preset_2_29, [](const EngineSettings& s) { return s.FmRdsVol; }, 3.9f},
    {"2_29 FmOverdr", direct_preset_2_29, [](const EngineSettings& s) { return s.FmOverdr; }, 1.0401f},
};

TEST_F(DirectPresetsTest, BodiesGiveTheirTellingValues) {
  for (const TellingValue& row : kTellingValues) {
    // The body is applied again for each row, so rows of the same body do not depend on one
    // another or on their order.
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.read(apply(row.body)), row.expected);
  }
}

// Both values are read after the whole body has run. The scaling must happen once and after the
// rows: done earlier it would be overwritten, and done twice, as could happen in a body built on
// another one's rows, it would multiply the result again.
TEST_F(DirectPresetsTest, SensitivitiesAreScaledOnceAfterTheBodyWritesThem) {
  struct Case {
    const char* name;
    Body body;
    float mids;
    float highs;
  };
  const Case cases[] = {
      {"0_35", direct_preset_0_35, 2.0f, 1.0f},
      {"2_24", direct_preset_2_24, 2.0f, 1.0f},  // 0_35's rows and closing calls, and no scaling of its own
      {"0_42", direct_preset_0_42, 1.8666667f, 1.0f},  // writes both afresh after its base's rows
      {"0_46", direct_preset_0_46, 2.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EngineSettings& s = apply(c.body);
    // Scaling rounds, so these comparisons allow the few units in the last place that
    // EXPECT_FLOAT_EQ accepts.
    EXPECT_FLOAT_EQ(s.extra_loudness.LdSensMi, c.mids);
    EXPECT_FLOAT_EQ(s.extra_loudness.LdSensHi, c.highs);
  }
}

TEST_F(DirectPresetsTest, FmVersionOfThirtyFiveDiffersInItsThreeStatedValues) {
  const EngineSettings& s = apply(direct_preset_0_35);
  EXPECT_EQ(s.MainPosA, 0.95f);
  EXPECT_EQ(s.output_filter.lowpass_hz, 18000.0f);
  // Copied out because s goes on to show 2_24 after the next apply. The later inequality proves
  // that the FM body writes its own overdrive rather than sharing the one of 0_35.
  const float default_overdrive = s.FmOverdr;
  const std::vector<unsigned char> base = bytes();

  apply(direct_preset_2_24);
  EXPECT_EQ(s.MainPosA, 1.0f);
  EXPECT_EQ(s.output_filter.lowpass_hz, 16200.0f);
  EXPECT_EQ(s.FmOverdr, 1.0305f);
  EXPECT_NE(default_overdrive, s.FmOverdr);
  const std::size_t post = offset_of(s, &s.MainPosA);
  const std::size_t lowpass = offset_of(s, &s.output_filter.lowpass_hz);
  const std::size_t overdrive = offset_of(s, &s.FmOverdr);
  // Every changed byte must fall into one of the three fields; a difference anywhere else in the
  // settings fails with its offset in the trace.
  for (std::size_t offset : differing_bytes(base, bytes())) {
    SCOPED_TRACE(offset);
    EXPECT_TRUE(inside(offset, post, sizeof(float)) || inside(offset, lowpass, sizeof(float)) ||
                inside(offset, overdrive, sizeof(float)));
  }
}

TEST_F(DirectPresetsTest, NoiseGateThresholdsFollowTheLevelsEachBodyWrites) {
  // Held by value, and the pointer below leads into this copy, so the reset's thresholds stay
  // fixed while the engine's settings change with each body.
  const EngineSettings reset_state = reset();
  const float* reset_thresholds = reset_state.noise_gate.derived.band_level;

  const EngineSettings& s = apply(direct_preset_0_42_base);
  EXPECT_FLOAT_EQ(s.noise_gate.derived.band_level[0], 20.48f);
  EXPECT_FLOAT_EQ(s.noise_gate.derived.band_level[1], 0.20686767f);
  // 0_42 builds on the base body, so the threshold worked out for the base must still hold after
  // its own rows.
  apply(direct_preset_0_42);
  EXPECT_FLOAT_EQ(s.noise_gate.derived.band_level[0], 20.48f);

  // Recomputed from the reset's levels although they assign none: band 0
  // leaves the construction value it had.
  for (Body body : {direct_preset_0_50, direct_preset_0_48}) {
    apply(body);
    for (int band = 0; band < NoiseGateSettings::kSlots; ++band) {
      SCOPED_TRACE(band);
      // 40.96 is 327.68 * 0.125, the constant part of the formula used for 2_29 below. A band gets
      // exactly this when NoisLevl times NoisLvl is 1; with a product of 0.5 it would be the 20.48
      // seen above.
      EXPECT_FLOAT_EQ(s.noise_gate.derived.band_level[band], 40.96f);
    }
  }

  apply(direct_preset_2_29);
  for (int band = 0; band < NoiseGateSettings::kSlots; ++band) {
    SCOPED_TRACE(band);
    // Calculated from the levels found in the engine after the body, so the check is that
    // threshold and level belong together. It applies from band 6 up; the lower bands must keep
    // the reset's threshold.
    const float expected = 327.68f * s.NoisLevl * s.NoisLvl[band] * 0.125f;
    if (band >= 6) {
      // Rules out a threshold that was simply left alone and happens to fit the formula.
      EXPECT_NE(s.noise_gate.derived.band_level[band], reset_thresholds[band]);
      EXPECT_FLOAT_EQ(s.noise_gate.derived.band_level[band], expected);
    } else {
      EXPECT_EQ(s.noise_gate.derived.band_level[band], reset_thresholds[band]);
    }
  }

  // These bodies touch neither the levels nor the thresholds. All bands must equal the reset's
  // exactly, since even a recalculation from unchanged levels would alter them: the 40.96 cases
  // above show that it replaces band 0.
  for (Body body : {direct_preset_0_51, direct_preset_0_49, direct_preset_0_47, direct_preset_0_1, direct_preset_0_2,
                    direct_preset_0_53, direct_preset_0_0, direct_preset_0_56}) {
    apply(body);
    for (int band = 0; band < NoiseGateSettings::kSlots; ++band) {
      EXPECT_EQ(s.noise_gate.derived.band_level[band], reset_thresholds[band]);
      EXPECT_EQ(s.NoisLvl[band], reset_state.NoisLvl[band]);
    }
    EXPECT_EQ(s.NoisLevl, reset_state.NoisLevl);
  }
}

TEST_F(DirectPresetsTest, FallbackClippingLevelIsHalfwayToOneExceptWhereStated) {
  const EngineSettings reset_state = reset();
  // Refers into the local copy, whereas c in the loop refers to the live settings of the body just
  // applied.
  const ClipSettings& d = reset_state.extra_loudness;
  for (const NamedBody& named : kAllBodies) {
    SCOPED_TRACE(named.name);
    const ClipSettings& c = apply(named.body).extra_loudness;
    const std::string name = named.name;
    // These two bodies state their own second value. Halfway between 1 and 0.88 would be 0.94, but
    // 0_57 has 0.945; for 0_51 halfway from 1.2 would be 1.1, but it has 1.2.
    if (name == "0_57") {
      EXPECT_EQ(c.LdBsClSt311, 0.88f);
      EXPECT_EQ(c.LdBsDeMx, 0.945f);
    } else if (name == "0_51") {
      EXPECT_EQ(c.LdBsClSt311, 1.2f);
      EXPECT_EQ(c.LdBsDeMx, 1.2f);
    } else if (c.LdBsClSt311 != d.LdBsClSt311 || c.LdBsDeMx != d.LdBsDeMx) {
      // Reached only if the body changed at least one of the two values. A body that keeps both is
      // not held to the rule, because the reset's pair need not follow it.
      EXPECT_EQ(c.LdBsDeMx, (1.0f + c.LdBsClSt311) * 0.5f);
    }
    // Pins two bodies to numbers on top of the general rule: (1 + 0.88) * 0.5 = 0.94.
    if (name == "0_46" || name == "2_29") {
      EXPECT_EQ(c.LdBsClSt311, 0.88f);
      EXPECT_FLOAT_EQ(c.LdBsDeMx, 0.94f);
    }
  }
}

TEST_F(DirectPresetsTest, UnboundClipperValueIsOneWhereWrittenAndTwoPointFourInFifty) {
  struct Case {
    Body body;
    float expected;
  };
  const Case cases[] = {{direct_preset_0_34, 1.0f}, {direct_preset_2_24, 1.0f}, {direct_preset_0_42, 1.0f},
                        {direct_preset_2_29, 1.0f}, {direct_preset_0_50, 2.4f}, {direct_preset_0_0, 2.4f}};
  for (const Case& c : cases) {
    EngineSettings& s = reset();
    s.extra_loudness.unused_float_1 = 7.0f;  // shows whether the body wrote it
    // apply would reset the settings and lose the marker, so the body runs directly over them.
    run(c.body);
    // 0_0 does not write this value, so the marker 7 must survive; the number in its table row is
    // not compared.
    const float expected = c.body == direct_preset_0_0 ? 7.0f : c.expected;
    EXPECT_EQ(s.extra_loudness.unused_float_1, expected);
  }
}

TEST_F(DirectPresetsTest, Band0OfTheMultibandArraysOnlyWhereTheBodiesSetAllBands) {
  const EngineSettings reset_state = reset();
  const MultibandCompressorSettings& d = reset_state.multiband_compressor;

  // This reference stays on the live settings, so after each apply below it shows the newest body,
  // while d keeps the reset's values.
  const MultibandCompressorSettings& m = apply(direct_preset_1_48).multiband_compressor;
  // Band 0 shares the 20 of bands 1 to 5, which shows that the body fills the array from 0 and not
  // from 1.
  for (int band = 0; band <= 5; ++band) EXPECT_EQ(m.MbClpB[band], 20.0f);
  for (int band = 6; band <= 10; ++band) EXPECT_LT(m.MbClpB[band], 20.0f);
  EXPECT_EQ(m.MbUp_B[0], m.MbUp_B[1]);
  EXPECT_EQ(m.MbDowB[0], m.MbDowB[10]);

  apply(direct_preset_0_53);
  // Band 4 keeps the value given to all bands, so equality with it shows that band 0 was part of
  // that write.
  EXPECT_EQ(m.MbDowB[0], m.MbDowB[4]);
  EXPECT_NE(m.MbDowB[0], d.MbDowB[0]);
  EXPECT_NE(m.MbDowB[1], m.MbDowB[0]);  // bands 1 to 3 get their own values afterwards

  apply(direct_preset_0_34);
  // The opposite case: 0_34 assigns no band 0, and all three arrays must still hold the reset's
  // value there.
  EXPECT_EQ(m.MbUp_B[0], d.MbUp_B[0]);
  EXPECT_EQ(m.MbDowB[0], d.MbDowB[0]);
  EXPECT_EQ(m.MbClpB[0], d.MbClpB[0]);
}

TEST_F(DirectPresetsTest, FmPresetWithItsOwnSwitchesSetsBothPreemphasisSelectors) {
  EngineSettings& s = reset();
  // Both selectors start at 1, so a 0 afterwards can only come from the body. The second one is a
  // copy in the derived settings, and the two must agree.
  s.preemphasis.emphasis_choice = 1;
  s.derived.preemphasis_twin.emphasis_choice = 1;
  run(direct_preset_2_29);
  EXPECT_EQ(s.FmEnab, 1);
  EXPECT_EQ(s.FmPreOn, 1);
  EXPECT_EQ(s.preemphasis.emphasis_choice, 0);
  EXPECT_EQ(s.derived.preemphasis_twin.emphasis_choice, 0);
}

// Rows are written in table order, so with two rows for the drive the last one counts. Sorting the
// rows, or dropping the later duplicate, would change the sound.
TEST_F(DirectPresetsTest, DriveWrittenTwiceKeepsTheLaterValue) {
  EXPECT_EQ(apply(direct_preset_2_27).LdVal, 1.24f);
}

TEST_F(DirectPresetsTest, RegistryCopiedFromTheEngineShowsTheBodysValues) {
  auto registry = std::make_unique<ParameterRegistry>(engine_->settings);
  // Gives NaN if the number is unknown or the entry is not a float entry. NaN equals no expected
  // value, so the check fails cleanly instead of following a null pointer.
  auto value_of = [&](int number) {
    const FloatParameter* entry = entry_cast<FloatParameter>(registry->find_parameter(number));
    return entry != nullptr ? entry->offset_value() : std::nanf("");
  };
  apply(direct_preset_0_0);
  // Has to follow apply: the body writes to the engine only, and without the sync this registry
  // would still show older values.
  registry->sync_from_engine(engine_->settings);
  EXPECT_EQ(value_of(6), 10.0f);    // MainPreA
  EXPECT_EQ(value_of(7), 0.93f);    // MainPosA
  EXPECT_EQ(value_of(93), 0.6f);    // MbFiMax
  EXPECT_EQ(value_of(228), 3.0f);   // StBoStr
  // These ten numbers cover bands 1 to 10. Band 0 is outside this run, although the body writes
  // the same value there.
  for (int number = 45; number <= 54; ++number) {  // MbUp_B01..MbUp_B10
    SCOPED_TRACE(number);
    EXPECT_EQ(value_of(number), 0.00005f);
  }

  // The body holds the drive as the engine does, the factor minus 1.
  apply(direct_preset_0_35);
  registry->sync_from_engine(engine_->settings);
  // The engine holds 0.39 and offset_value adds 1. The addition rounds, hence the tolerant
  // comparison.
  EXPECT_FLOAT_EQ(value_of(8), 1.39f);  // LdVal
}

// Every row of every body against the real registry: a number row reaches a
// numeric engine value that takes the row's value as it is (a whole number
// for an integer, 0 or 1 for a switch); a field row names exactly one place.
TEST_F(DirectPresetsTest, EveryRowReachesAnEngineValueThatTakesItsValue) {
  int rows = 0;
  for (const DirectBodyTable* body : direct_body_tables()) {
    SCOPED_TRACE(body->name);
    for (const DirectBodyRow& row : body->rows) {
      ++rows;
      // A negative number marks a field row, which names its target directly instead of through
      // the registry. Adding the three comparisons counts the targets that are set: none or two
      // would fail as well. Such a row has no registry entry, so the remaining checks are skipped.
      if (row.number < 0) {
        EXPECT_EQ((row.f32 != nullptr) + (row.i32 != nullptr) + (row.u8 != nullptr), 1);
        continue;
      }
      SCOPED_TRACE(row.number);
      const ParameterRegistry::BoundEntry bound = registry_->bound_entry(row.number);
      // ASSERT ends the test here, because the following lines dereference the binding.
      ASSERT_NE(bound.binding, nullptr) << "no entry has the number";
      ASSERT_TRUE(locates_engine_value(*bound.binding, engine_->settings, bound.band));
      // What is allowed depends on the target. A float takes any value, an integer only whole
      // numbers, so 3.0 passes and 2.5 fails, and a switch only 0 or 1. Any other type, a text for
      // instance, cannot take a number row.
      switch (bound.binding->type) {
        case BoundType::f32:
          break;
        case BoundType::i32:
          EXPECT_EQ(row.value, std::trunc(row.value)) << "a fraction for an integer";
          break;
        case BoundType::u8:
          EXPECT_TRUE(row.value == 0.0f || row.value == 1.0f) << "a switch given " << row.value;
          break;
        default:
          ADD_FAILURE() << "bound to no number";
      }
    }
  }
  // Guards against a loop that passes because the tables are empty or have lost many of their
  // rows.
  EXPECT_GT(rows, 700);
}

TEST_F(DirectPresetsTest, ARowThatReachesNoEngineValueIsLoggedAndTheRestWritten) {
  test::ScopedTempFolder log_folder;
  // An unregistered number, and the RDS PS text, which takes no number.
  const DirectBodyRow rows[] = {number_row(6, 2.0f), number_row(983, 1.0f), number_row(2799, 1.0f),
                                number_row(7, 0.5f)};
  const DirectBodyTable body{"test", rows, false, 0};
  EngineSettings& s = reset();
  const std::vector<unsigned char> before = bytes();
  // The two rows that cannot be written stand between two that can. MainPosA reaching 0.5
  // therefore shows that writing went on after the failures.
  run(&body);
  EXPECT_EQ(s.MainPreA, 2.0f);
  EXPECT_EQ(s.MainPosA, 0.5f);
  // Looks for side effects: apart from the two levels no byte may change, so a failed row must not
  // write anywhere.
  for (std::size_t offset : differing_bytes(before, bytes())) {
    SCOPED_TRACE(offset);
    EXPECT_TRUE(inside(offset, offset_of(s, &s.MainPreA), sizeof(float)) ||
                inside(offset, offset_of(s, &s.MainPosA), sizeof(float)));
  }
  // Compares the whole log, so there must be one line per failed row, in row order, and nothing
  // more.
  EXPECT_EQ(test::read_assertion_log(),
            "Orvalis: ASSERT failed: direct body: parameter 983 reaches no engine value\n"
            "Orvalis: ASSERT failed: direct body: parameter 2799 reaches no engine value\n");
}

TEST(DirectPresetsSound, EveryBodyTurnsMusicIntoFiniteAudibleOutput) {
  // Invented values must still make sound: no body may drive a stage into NaN
  // or silence.
  constexpr float kRateHz = 44100.0f;
  const std::vector<float> input =
      test::faded_tones({{110.0, 4000.0}, {1000.0, 3000.0}, {6000.0, 1500.0}}, 44100, kRateHz);
  for (const NamedBody& named : kAllBodies) {
    SCOPED_TRACE(named.name);
    // Each body gets an engine of its own, so filter states and gains left by one cannot help or
    // harm the next.
    AlignedObject<Engine> engine = make_aligned_object<Engine>();
    ParameterRegistry registry(engine->settings);
    reset_preset_defaults(engine->settings);
    apply_direct_body(registry, engine->settings, *named.body);
    // Comes after the body and before the run, so that the engine works with the new settings and
    // not with those it was built with.
    engine->apply_settings();
    const std::vector<float> output = test::run_engine(*engine, input, kRateHz);
    bool finite = true;
    double energy = 0.0;
    // Measures only the second half, which leaves the fade-in and the settling of gains and
    // filters out of the result.
    for (std::size_t i = output.size() / 2; i < output.size(); ++i) {
      // Once false, the flag stays false, so one bad sample in the second half is enough to fail
      // the body.
      finite = finite && std::isfinite(output[i]);
      energy += static_cast<double>(output[i]) * output[i];
    }
    EXPECT_TRUE(finite);
    // The root mean square of the second half must exceed 100, against input tones with amplitudes
    // of 1500 to 4000. NaN fails this check too, because no comparison with it is true; that
    // covers an empty output, where 0 is divided by 0.
    EXPECT_GT(std::sqrt(energy / static_cast<double>(output.size() / 2)), 100.0);
  }
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
