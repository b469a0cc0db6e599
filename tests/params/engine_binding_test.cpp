// The write side of the engine bindings: each write is the inverse of its
// read, reaches the named element and nothing beside it, and writes nothing
// through a band index outside the engine's array.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "params/engine_binding.h"

#include "binding_access.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using binding_access::image_of;
using binding_access::raw_value;
using binding_access::set_raw;
using ES = EngineSettings;

// Offsets of the bytes that differ between the image and the block now.
std::vector<std::size_t> changed_bytes(const std::vector<unsigned char>& before, const EngineSettings& s) {
  // The loop below indexes `before` by the size of `after`, so `before` must be an earlier
  // image_of the same block type. An image of anything shorter would be read past its end.
  const std::vector<unsigned char> after = image_of(s);
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i] != before[i]) changed.push_back(i);
  }
  return changed;
}

// `field` must point into `s`, since a pointer difference across separate objects is undefined.
// The result counts bytes from the start of the block, the same scale as the positions
// changed_bytes returns.
std::size_t offset_of(const EngineSettings& s, const void* field) {
  const auto* base = reinterpret_cast<const unsigned char*>(&s);
  return static_cast<std::size_t>(static_cast<const unsigned char*>(field) - base);
}

// Every changed byte lies inside [field, field + size).
bool only_inside(const std::vector<std::size_t>& changed, const EngineSettings& s, const void* field,
                 std::size_t size) {
  // The range is half open: a float at offset 100 accepts changes at 100 to 103 and rejects 104.
  // An empty list passes, so this check does not prove that a write took place; callers compare
  // the value as well.
  const std::size_t first = offset_of(s, field);
  for (std::size_t at : changed) {
    if (at < first || at >= first + size) return false;
  }
  return true;
}

// One row of a write table. `band` is the index as a caller passes it, before the binding's
// index_base is added. `engine` is ignored in rows that expect no write, which carry 0.0 there.
struct NumberCase {
  const char* name;
  EngineBinding binding;
  int band;
  double entry;
  bool written;
  double engine;  // the raw engine value after the write (when written)
};

// The accessors take an element index, so index_base is added here: band 6 of a binding indexed
// from 1 is element 7. Call it just for bands inside the array. Text and curve bindings give null,
// because the number tables expect no write through them.
const void* address_of(const EngineBinding& binding, EngineSettings& s, int band) {
  const int index = binding.index_base + band;
  switch (binding.type) {
    case BoundType::f32: return binding.f32(s, index);
    case BoundType::i32: return binding.i32(s, index);
    case BoundType::u8: return binding.u8(s, index);
    default: return nullptr;
  }
}

// The default covers the one-byte switch. Text and curve types would also get 1, which is not
// their size, so this suits number bindings alone.
std::size_t size_of(BoundType type) {
  switch (type) {
    case BoundType::f32: return sizeof(float);
    case BoundType::i32: return sizeof(std::int32_t);
    default: return 1;
  }
}

// Each case written by `write` (entry value `entry`) into settings whose
// target holds a value no case writes, so that every write shows: the write
// reports whether it wrote, and wrote `engine` into its element and nothing else.
template <std::size_t N>
void expect_number_writes(const NumberCase (&cases)[N],
                          bool (*write)(const EngineBinding&, EngineSettings&, int, double)) {
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a fresh block, so no row depends on what an earlier one wrote.
    auto s = std::make_unique<EngineSettings>();
    // Without this, "byte off" could pass on a field that already held 0 although nothing was
    // written. Rows that expect no write are left alone, because their band may lie outside the
    // array and there would be no element to fill.
    if (c.written) set_raw(c.binding, *s, c.band, 77.0);
    const std::vector<unsigned char> before = image_of(*s);
    EXPECT_EQ(write(c.binding, *s, c.band, c.entry), c.written);
    const std::vector<std::size_t> changed = changed_bytes(before, *s);
    // Stop here for a refused write: reading the value or taking its address would use the same
    // band, which may be past the array.
    if (!c.written) {
      EXPECT_TRUE(changed.empty()) << changed.size() << " bytes changed";
      continue;
    }
    // The comparison is exact. A row whose result has no exact float form must therefore spell its
    // expectation as a cast to float, as the 0.1 row does.
    EXPECT_EQ(raw_value(c.binding, *s, c.band), c.engine);
    EXPECT_TRUE(only_inside(changed, *s, address_of(c.binding, *s, c.band), size_of(c.binding.type)));
  }
}

TEST(EngineBindingWriteTest, NumbersGoBackThroughTheirTransformIntoTheNamedElement) {
  // Transforms are declared in the reading direction and the write has to undo them. Offset 1
  // turns an entry of 1.5 into 0.5, scale 100 turns 150 into 1.5, and engine_decibels turns a
  // ratio of 10 into 20 * log10(10) = 20.
  const EngineBinding drive = engine<&ES::LdVal>().with({TransformKind::offset, 1.0f});
  const EngineBinding percent = engine<&ES::AmAsymSt>().with({TransformKind::scale, 100.0f});
  const EngineBinding decibels = engine<&ES::FmOverdr>().with({TransformKind::engine_decibels, 0.0f});
  const EngineBinding whole = engine<&ES::GlobLate>().with({TransformKind::truncate, 0.0f});
  // Band 0 is element 1 here, so band 6 reaches element 7 and band 7 would need element 8. The row
  // before the array uses -2 because band -1 would still land on element 0, which exists.
  const EngineBinding levels = engine<&ES::NoisLvl>().indexed_from(1);
  const EngineBinding centres = engine<&ES::mb3, &MultibandSettings::centre_frequency>();
  // The band picks the record inside `bands`, and the field is then taken from that record. In
  // `centres` it picks the number itself.
  const EngineBinding attack = engine<&ES::nd, &MultibandSettings::bands, &BandSettings::attack_ms>();
  const EngineBinding monitor = engine<&ES::nd, &MultibandSettings::monitor>();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The integer rows for 3e10 and not-a-number matter because a plain C++ cast of either to int32
  // is undefined; the write has to settle them before it converts.
  const NumberCase cases[] = {
      {"float as is", engine<&ES::MainPreA>(), 0, 2.5, true, 2.5},
      {"float rounds to single precision", engine<&ES::MainPreA>(), 0, 0.1, true, static_cast<float>(0.1)},
      {"drive shown plus one", drive, 0, 1.5, true, 0.5},
      {"drive of exactly one", drive, 0, 1.0, true, 0.0},
      {"percent back to a factor", percent, 0, 150.0, true, 1.5},
      {"ratio back to dB", decibels, 0, 10.0, true, 20.0},
      {"half back to dB", decibels, 0, 0.5, true, static_cast<float>(20.0 * std::log10(0.5))},
      {"no ratio has dB: floor", decibels, 0, 0.0, true, -99.0},
      {"negative ratio: floor", decibels, 0, -1.0, true, -99.0},
      {"integer truncated", whole, 0, 7.9, true, 7.0},
      {"negative integer truncated toward zero", whole, 0, -7.9, true, -7.0},
      {"integer saturates", whole, 0, 3e10, true, 2147483647.0},
      {"not a number writes 0", whole, 0, nan, true, 0.0},
      {"int32 key as is", engine<&ES::LANGUAGE>(), 0, -9999.0, true, -9999.0},
      {"byte on", engine<&ES::AmAsymDr>(), 0, 1.0, true, 1.0},
      {"byte off", engine<&ES::AmAsymDr>(), 0, 0.0, true, 0.0},
      {"byte: any key but 0 is on", engine<&ES::AmAsymDr>(), 0, 2.0, true, 1.0},
      {"byte: a fraction is on", engine<&ES::GlobByps>(), 0, 0.25, true, 1.0},
      {"switch held as a float", engine<&ES::extra_loudness, &ClipSettings::COMPMpPO>(), 0, 1.0, true, 1.0},
      {"first band level is element 1", levels, 0, 0.25, true, 0.25},
      {"last band level is element 7", levels, 6, 0.75, true, 0.75},
      {"band past the array", levels, 7, 0.5, false, 0.0},
      {"band before the array", levels, -2, 0.5, false, 0.0},
      {"last per-band element", centres, 8, 1234.0, true, 1234.0},
      {"per-band element past the array", centres, 9, 1234.0, false, 0.0},
      {"field of a band record", attack, 2, 12.5, true, 12.5},
      {"band record past the array", attack, 9, 12.5, false, 0.0},
      {"per-band switch", monitor, 3, 1.0, true, 1.0},
      {"text binding takes no number", engine<&ES::GlobPolF>(), 0, 1.0, false, 0.0},
      {"curve binding takes no number", engine<&ES::EqPeq>(), 0, 1.0, false, 0.0},
  };
  expect_number_writes(cases, write_engine_number);
}

// A value already in the engine's form goes in as it is, whatever transform
// the binding has; only the engine's type still shapes it.
TEST(EngineBindingWriteTest, HeldNumbersSkipTheTransform) {
  // These are the bindings of the previous test, so a transform applied by mistake would show:
  // 0.06 through the offset would become -0.94, and 0.5 through the decibels about -6.02.
  const EngineBinding drive = engine<&ES::LdVal>().with({TransformKind::offset, 1.0f});
  const EngineBinding percent = engine<&ES::AmAsymSt>().with({TransformKind::scale, 100.0f});
  const EngineBinding decibels = engine<&ES::FmOverdr>().with({TransformKind::engine_decibels, 0.0f});
  const EngineBinding whole = engine<&ES::GlobLate>().with({TransformKind::truncate, 0.0f});
  const EngineBinding levels = engine<&ES::NoisLvl>().indexed_from(1);
  const NumberCase cases[] = {
      {"drive as the engine holds it", drive, 0, 0.06, true, static_cast<float>(0.06)},
      {"factor as the engine holds it", percent, 0, 1.5, true, 1.5},
      {"dB as the engine holds them", decibels, 0, 0.5, true, 0.5},
      {"integer truncated", whole, 0, 9.75, true, 9.0},
      {"byte: any value but 0 is on", engine<&ES::AmAsymDr>(), 0, 3.0, true, 1.0},
      {"band level into its element", levels, 1, 0.05, true, static_cast<float>(0.05)},
      {"band past the array", levels, 7, 0.5, false, 0.0},
      {"text binding takes no number", engine<&ES::GlobPolF>(), 0, 1.0, false, 0.0},
  };
  expect_number_writes(cases, write_engine_held_number);
}

// Whatever the engine holds comes back from a read and a write unchanged,
// exactly where the transform is exact in single precision and within a few
// units in the last place where it passes through a power or a logarithm.
TEST(EngineBindingWriteTest, WritingWhatWasReadRestoresTheEngineValue) {
  // A tolerance of 0 demands the identical float. Otherwise the allowed error is the tolerance
  // times the size of the value, so an engine value of 0 must come back exactly under every
  // transform.
  struct Case {
    Transform transform;
    float relative_tolerance;
  };
  const Case cases[] = {
      {{TransformKind::direct, 0.0f}, 0.0f},
      {{TransformKind::offset, 1.0f}, 0.0f},
      {{TransformKind::scale, 100.0f}, 1e-7f},
      {{TransformKind::engine_decibels, 0.0f}, 1e-6f},
  };
  // Each of these stays exact in single precision when 1 is added, for example 3.75 to 4.75 and
  // back. A value such as 0.1 would not survive the offset and would break the rows with zero
  // tolerance.
  const float engine_values[] = {0.0f, 0.5f, -0.5f, 1.0f, 3.75f, -20.0f, 96.0f};
  for (const Case& c : cases) {
    for (float value : engine_values) {
      SCOPED_TRACE(std::to_string(static_cast<int>(c.transform.kind)) + " at " + std::to_string(value));
      auto s = std::make_unique<EngineSettings>();
      // The field is set directly, so the round trip starts from a known engine value and not from
      // one that the write under test produced.
      s->MainPosA = value;
      const EngineBinding binding = engine<&ES::MainPosA>().with(c.transform);
      // The entry holds the number in single precision, as a float entry does.
      const float entry = static_cast<float>(*read_engine_number(binding, *s, 0));
      ASSERT_TRUE(write_engine_number(binding, *s, 0, entry));
      EXPECT_NEAR(s->MainPosA, value, c.relative_tolerance * std::fabs(value));
      if (c.relative_tolerance == 0.0f) {
        EXPECT_EQ(s->MainPosA, value);
      }
    }
  }
  // The entry passes through a float, which holds each integer exactly up to 16777216, or 2 to the
  // power 24. The next one, 16777217, would come back as 16777216, so this is the largest value
  // the list can use in an unbroken run.
  for (std::int32_t value : {0, 1, -1, 12, -32768, 16777216}) {
    auto s = std::make_unique<EngineSettings>();
    s->GlobLate = value;
    const EngineBinding binding = engine<&ES::GlobLate>().with({TransformKind::truncate, 0.0f});
    const float entry = static_cast<float>(*read_engine_number(binding, *s, 0));
    ASSERT_TRUE(write_engine_number(binding, *s, 0, entry));
    EXPECT_EQ(s->GlobLate, value);
  }
}

TEST(EngineBindingWriteTest, TextsKeepWhatTheBufferHoldsAndTheirTerminator) {
  const EngineBinding recent = engine<&ES::PresF>();
  auto s = std::make_unique<EngineSettings>();
  // The buffer is filled to its last byte and has no terminator left, so the one found after the
  // write must come from the write.
  std::memset(s->PresF[3], 'x', kEngineTextSize);
  std::vector<unsigned char> before = image_of(*s);
  ASSERT_TRUE(write_engine_text(recent, *s, 3, "abc"));
  EXPECT_EQ(std::string(s->PresF[3]), "abc");
  EXPECT_EQ(read_engine_text(recent, *s, 3), "abc");
  // Four bytes are the three letters and the terminator. The rest of the buffer has to keep its
  // x's: a write that padded with zeros would fail here.
  EXPECT_TRUE(only_inside(changed_bytes(before, *s), *s, s->PresF[3], 4));

  // 256 characters into a 256-byte buffer: the first 255 and the terminator.
  const std::string longer(256, 'q');
  // The image is taken again because the write to file 3 has already changed the block and would
  // count as a change outside file 4.
  before = image_of(*s);
  ASSERT_TRUE(write_engine_text(recent, *s, 4, longer + "tail"));
  EXPECT_EQ(read_engine_text(recent, *s, 4), longer.substr(0, 255));
  EXPECT_EQ(s->PresF[4][255], '\0');
  EXPECT_TRUE(only_inside(changed_bytes(before, *s), *s, s->PresF[4], kEngineTextSize));

  // An empty text still counts as a write and ends the old one at its first byte. What follows
  // that byte is not checked.
  ASSERT_TRUE(write_engine_text(recent, *s, 4, ""));
  EXPECT_EQ(s->PresF[4][0], '\0');
  EXPECT_EQ(read_engine_text(recent, *s, 4), "");

  // The station texts hold 8191 characters.
  const EngineBinding ps = engine<&ES::rds, &RdsSettings::FmRdsPS>();
  ASSERT_TRUE(write_engine_text(ps, *s, 0, std::string(9000, 'p')));
  EXPECT_EQ(read_engine_text(ps, *s, 0).size(), static_cast<std::size_t>(kRdsTextSize - 1));

  // One image serves all three refusals, so a stray byte from any of them shows at the end. The
  // array has files 0 to 19, and an integer binding refuses a text even when it reads as a number.
  before = image_of(*s);
  EXPECT_FALSE(write_engine_text(recent, *s, 20, "past the last file"));
  EXPECT_FALSE(write_engine_text(recent, *s, -1, "before the first file"));
  EXPECT_FALSE(write_engine_text(engine<&ES::GlobLate>(), *s, 0, "12"));
  EXPECT_TRUE(changed_bytes(before, *s).empty());
}

TEST(EngineBindingWriteTest, CurveBlocksAreCopiedWholeRevisionAndScaleIncluded) {
  CurveBlock block = make_curve_block(12, 1, 1, 7, 64);
  // Neighbouring points differ, starting -3.0, -2.5, -2.0, so a copy that is shifted or stops
  // early cannot match.
  for (int j = 0; j < CurveBlock::kMaxPoints; ++j) block.points[j] = 0.5f * static_cast<float>(j) - 3.0f;
  block.scale = 6.0206f;

  auto s = std::make_unique<EngineSettings>();
  std::vector<unsigned char> before = image_of(*s);
  ASSERT_TRUE(write_engine_curve(engine<&ES::PhEqPeq>(), *s, 0, block));
  // Comparing raw bytes covers the whole block, including fields this test does not name.
  EXPECT_EQ(std::memcmp(&s->PhEqPeq, &block, sizeof block), 0);
  EXPECT_TRUE(only_inside(changed_bytes(before, *s), *s, &s->PhEqPeq, sizeof(CurveBlock)));
  EXPECT_EQ(read_engine_curve(engine<&ES::PhEqPeq>(), *s, 0)->revision, 7);

  // The path goes through the band record to its curve, and band 8 is the last record. Band 9
  // below must be refused, not written behind the array.
  const EngineBinding band_curves = engine<&ES::mb3, &MultibandSettings::bands, &BandSettings::peq_curve>();
  ASSERT_TRUE(write_engine_curve(band_curves, *s, 8, block));
  EXPECT_EQ(std::memcmp(&s->mb3.bands[8].peq_curve, &block, sizeof block), 0);

  // Taken after the successful writes, so that the two refusals are measured on their own: a band
  // past the records, then a float binding given a curve.
  before = image_of(*s);
  EXPECT_FALSE(write_engine_curve(band_curves, *s, 9, block));
  EXPECT_FALSE(write_engine_curve(engine<&ES::MainPreA>(), *s, 0, block));
  EXPECT_TRUE(changed_bytes(before, *s).empty());
}

TEST(EngineBindingWriteTest, LocatesOnlyEngineValuesInsideTheirArrays) {
  auto s = std::make_unique<EngineSettings>();
  // Both sides of each limit are tried: 19 and 20 for the files, and bands 6 and 7 for the levels,
  // which become elements 7 and 8 once the base of 1 is added.
  EXPECT_TRUE(locates_engine_value(engine<&ES::PresF>(), *s, 19));
  EXPECT_FALSE(locates_engine_value(engine<&ES::PresF>(), *s, 20));
  EXPECT_TRUE(locates_engine_value(engine<&ES::NoisLvl>().indexed_from(1), *s, 6));
  EXPECT_FALSE(locates_engine_value(engine<&ES::NoisLvl>().indexed_from(1), *s, 7));
  // A registry value has no place in the settings block, and a default binding names nothing, so
  // neither is located even at band 0.
  EXPECT_FALSE(locates_engine_value(registry_value(RegistryValue::active_page), *s, 0));
  EXPECT_FALSE(locates_engine_value(EngineBinding{}, *s, 0));
}

}  // namespace
}  // namespace orvalis
