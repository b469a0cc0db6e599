// The built-in value sets against the real registry: each set's size by row
// kind, that every row names an entry of its kind, that curves are whole and in
// order, the closing calls, and that applying a set leaves every row's value in
// its entry (kept rows leaving the built-in default).
#include "presets/value_set_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "core/aligned_memory.h"
#include "engine/engine.h"
#include "params/entry_cast.h"
#include "params/parameter_registry.h"
#include "presets/preset_setters.h"
#include "presets/preset_slot_table.h"
#include "records/preset_defaults_reset.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// Checks the built-in value-set tables first as plain data, then by applying them to live
// settings. Each fixture test gets its own engine and a registry built on that engine's settings;
// find_table links the hand-written kExpected list to value_set_tables() by name. The structural
// tests only read the rows and look up registry entries. The apply test restores the defaults
// before each table and compares kept rows with a second registry that has no set applied to it.
// The last test needs no engine: it walks the preset slots and matches tables by address.
struct Expected {
  const char* name;
  bool inline_run;
  // Rows counted by kind, kept rows included, since the count looks only at the row's kind. A
  // curve adds one to points for each of its points.
  int floats, switches, texts, points;
  // Each scalar is written once, so this equals floats + switches + texts plus the number of
  // curves. For preset_values_2_1 that is 643 + 121 + 34 = 798 scalars and 5 curves, giving 803.
  // When a row of a set changes, its kind count and this sum usually have to move together.
  int numbers;  // distinct parameter numbers, a curve counting once
  bool improved_detection, default_crossovers;
};

// Sizes as the value sets are documented: rows by kind, distinct numbers and
// closing calls. A set whose data lost or gained a row, or wrote one entry
// with the wrong kind, differs here.
constexpr Expected kExpected[] = {
    {"preset_values_2_1", false, 643, 121, 34, 1280, 803, false, true},
    {"preset_values_2_2", false, 643, 121, 34, 1280, 803, false, true},
    {"preset_values_2_3", false, 643, 121, 34, 1280, 803, false, true},
    {"preset_values_2_4", false, 426, 102, 14, 1280, 547, false, true},
    {"preset_values_2_5", false, 544, 121, 15, 1344, 686, true, true},
    {"preset_values_2_6", false, 438, 101, 14, 1024, 557, false, true},
    {"preset_values_2_13", false, 561, 128, 18, 1344, 713, true, true},
    {"preset_values_2_14", false, 419, 97, 14, 1024, 534, false, true},
    {"preset_values_2_15", false, 561, 128, 18, 1344, 713, true, true},
    {"preset_values_2_0", false, 753, 128, 36, 1344, 923, false, false},
    {"preset_values_1_3", false, 640, 118, 33, 1280, 796, false, true},
    {"preset_values_0_36", false, 467, 100, 14, 1280, 586, false, true},
    {"preset_values_0_32", false, 624, 111, 32, 1280, 772, false, true},
    {"preset_values_0_31", false, 445, 101, 14, 1280, 565, false, true},
    {"preset_values_0_30", false, 445, 101, 14, 1280, 565, false, true},
    {"preset_values_0_29", false, 467, 100, 14, 1280, 586, false, true},
    {"preset_values_0_28", false, 423, 100, 14, 1280, 542, false, true},
    {"preset_values_0_27", false, 423, 100, 14, 1280, 542, false, true},
    {"preset_values_0_26", false, 541, 118, 15, 1344, 680, true, true},
    {"preset_values_0_25", false, 541, 118, 15, 1344, 680, true, true},
    {"preset_values_0_24", false, 561, 128, 18, 1344, 713, true, true},
    {"preset_values_0_23", false, 434, 100, 15, 1024, 553, false, true},
    {"preset_values_0_22", false, 419, 97, 14, 1024, 534, false, true},
    {"preset_values_0_21", false, 541, 118, 15, 1344, 680, true, true},
    {"preset_values_0_20", false, 543, 119, 16, 1344, 684, true, true},
    {"preset_values_0_19", false, 441, 108, 15, 1280, 569, false, true},
    {"preset_values_0_18", false, 436, 100, 14, 1024, 554, false, true},
    {"preset_values_0_17", false, 438, 101, 14, 1024, 557, false, true},
    {"preset_values_0_16", false, 436, 100, 14, 1024, 554, false, true},
    {"preset_values_0_15", false, 436, 100, 14, 1024, 554, false, true},
    {"preset_values_0_14", false, 436, 100, 14, 1024, 554, false, true},
    {"preset_values_0_13", false, 423, 100, 14, 1280, 542, false, true},
    {"preset_values_0_12", false, 734, 119, 33, 1344, 892, false, false},
    {"preset_values_0_11", false, 734, 119, 33, 1344, 892, false, false},
    {"preset_values_0_10", false, 734, 119, 33, 1344, 892, false, false},
    {"preset_values_0_9", false, 541, 119, 15, 1344, 681, true, true},
    {"preset_values_0_8", false, 423, 100, 14, 1280, 542, false, true},
    {"preset_values_0_7", false, 624, 112, 32, 1280, 773, false, true},
    {"preset_values_0_6", false, 734, 119, 33, 1344, 892, false, false},
    {"preset_values_0_5", false, 734, 119, 33, 1344, 892, false, false},
    {"preset_values_0_33", true, 201, 72, 3, 0, 276, false, false},
    {"preset_values_0_38", true, 198, 71, 3, 0, 272, false, false},
    {"preset_values_0_39", true, 198, 71, 3, 0, 272, false, false},
    {"preset_values_0_41", true, 198, 71, 3, 0, 272, false, false},
    {"preset_values_2_21", true, 216, 75, 5, 0, 296, false, false},
    {"preset_values_2_22", true, 216, 75, 5, 0, 296, false, false},
    {"preset_values_2_23", true, 213, 74, 5, 0, 292, false, false},
    {"preset_values_2_38", true, 213, 74, 5, 0, 292, false, false},
    {"preset_values_2_39", true, 214, 75, 4, 0, 293, false, false},
    {"preset_values_0_40", true, 422, 100, 14, 1280, 541, false, false},
    {"preset_values_1_34", true, 421, 100, 14, 1280, 540, false, false},
    {"preset_values_0_44", true, 445, 101, 14, 1280, 565, false, false},
    {"preset_values_2_37", true, 433, 101, 16, 1024, 554, false, false},
    {"preset_values_2_45", true, 443, 110, 17, 1280, 575, false, false},
};

// Linear search that returns the first table of that name, or null when there is none. Callers
// test for null so that a missing table becomes a reported failure and not a crash.
const ValueSetTable* find_table(const std::string& name) {
  for (const ValueSetTable* table : value_set_tables()) {
    // The std::string on the left makes this compare characters; two const char* operands would
    // compare addresses.
    if (name == table->name) return table;
  }
  return nullptr;
}

class ValueSetTablesTest : public ::testing::Test {
 protected:
  // The order matters: the defaults go into the engine's settings first, then the registry takes
  // its values from them. Synced before the reset, the registry would hold whatever the settings
  // contained earlier.
  ValueSetTablesTest() {
    reset_preset_defaults(engine_->settings);
    registry_.sync_from_engine(engine_->settings);
  }
  // Must stay declared above registry_: members are built in declaration order, and registry_ is
  // constructed from this engine's settings. Destruction runs in reverse, so the registry goes
  // first.
  AlignedObject<Engine> engine_ = make_aligned_object<Engine>();
  ParameterRegistry registry_{engine_->settings};
};

// The row kind an entry's class takes.
ValueRowKind kind_for(Parameter& entry) {
  switch (entry.value_class()) {
    case ValueClass::boolean:
      return ValueRowKind::boolean;
    case ValueClass::choice:
      return ValueRowKind::text;
    case ValueClass::curve:
      return ValueRowKind::curve_point;
    case ValueClass::floating:
      // The floating class covers two row forms. A ratio entry is written as text and later read
      // back as a number, so the entry's dynamic type has to decide here; value_class() alone
      // can't tell them apart.
      return dynamic_cast<RatioParameter*>(&entry) != nullptr ? ValueRowKind::text : ValueRowKind::floating;
    default:
      // Classes without a case of their own share the floating row, integer entries among them.
      // The structure test therefore also checks that such a row holds a whole number.
      return ValueRowKind::floating;
  }
}

TEST_F(ValueSetTablesTest, EachSetHasItsSizeByKindAndItsClosingCalls) {
  std::set<std::string> expected_names;
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.name);
    expected_names.insert(e.name);
    const ValueSetTable* table = find_table(e.name);
    if (table == nullptr) {
      ADD_FAILURE() << "the program has no table " << e.name;
      // Goes on with the next name, so one missing table doesn't hide the results for the others.
      continue;
    }
    EXPECT_EQ(table->inline_run, e.inline_run);
    // Indexed by the enumerator's own value, which requires the row kinds to be numbered 0 to 3. A
    // further kind needs a larger array here and a new column in Expected.
    int counts[4] = {0, 0, 0, 0};
    std::set<int> numbers;
    for (const ValueSetRow& row : table->rows) {
      ++counts[static_cast<int>(row.kind)];
      // The set folds a curve's many rows into one number. It would also fold a scalar written
      // twice, so such a duplicate leaves this count below the sum of the rows.
      numbers.insert(row.number);
    }
    EXPECT_EQ(counts[static_cast<int>(ValueRowKind::floating)], e.floats);
    EXPECT_EQ(counts[static_cast<int>(ValueRowKind::boolean)], e.switches);
    EXPECT_EQ(counts[static_cast<int>(ValueRowKind::text)], e.texts);
    EXPECT_EQ(counts[static_cast<int>(ValueRowKind::curve_point)], e.points);
    EXPECT_EQ(static_cast<int>(numbers.size()), e.numbers);
    EXPECT_EQ(table->improved_detection, e.improved_detection);
    EXPECT_EQ(table->default_crossovers, e.default_crossovers);
  }
  // The reverse direction: the loop above finds expected sets that the program lacks, this one
  // finds tables in the program that have no line in kExpected.
  for (const ValueSetTable* table : value_set_tables()) {
    EXPECT_EQ(expected_names.count(table->name), 1u) << table->name << " has no documented size";
  }
}

TEST_F(ValueSetTablesTest, EveryRowNamesARegisteredEntryOfItsKindAndCurvesAreWholeAndInOrder) {
  for (const ValueSetTable* table : value_set_tables()) {
    SCOPED_TRACE(table->name);
    std::set<int> scalars;
    std::set<int> curves;
    // Number of the curve whose run is open, or -1 between runs. next_point is the element the run
    // must supply next, and means something only while a run is open.
    int curve = -1;
    int next_point = 0;
    for (const ValueSetRow& row : table->rows) {
      SCOPED_TRACE(row.number);
      // A curve run ends when a row of another number follows: it must have
      // reached the curve's last point by then.
      if (curve >= 0 && (row.kind != ValueRowKind::curve_point || row.number != curve)) {
        // next_point is one past the last element seen, so a whole curve of 4 values with elements
        // 0 to 3 ends at 4. The lookup can't give null here, because curve is set only after the
        // same number passed the ASSERT below.
        EXPECT_EQ(next_point, registry_.find_parameter(curve)->value_count()) << "curve " << curve << " cut short";
        curve = -1;
      }
      Parameter* entry = registry_.find_parameter(row.number);
      // ASSERT and not EXPECT, since the lines below dereference entry. A failure ends the whole
      // test, leaving later rows and tables unchecked.
      ASSERT_NE(entry, nullptr) << "not registered";
      ASSERT_TRUE(entry->has_value());
      EXPECT_EQ(row.kind, kind_for(*entry));
      if (row.kind == ValueRowKind::curve_point) {
        if (curve < 0) {
          // insert reports false when this number already had a run. That catches a curve split in
          // two by other rows, even if each part looks orderly by itself.
          EXPECT_TRUE(curves.insert(row.number).second) << "curve written twice";
          EXPECT_EQ(scalars.count(row.number), 0u);
          curve = row.number;
          next_point = 0;
        }
        // The counter advances whether or not the element matched. With elements 0, 2, 3 the check
        // fails at 2, where 1 was due, and again at 3, where 2 was due.
        EXPECT_EQ(row.element, next_point++);
        continue;
      }
      EXPECT_TRUE(scalars.insert(row.number).second) << "written twice";
      // Kept rows still had to pass the kind and duplicate checks above; only the checks on the
      // value they would write are passed over.
      if (row.kept) continue;
      if (row.kind == ValueRowKind::text) {
        ASSERT_NE(row.text, nullptr);
        if (auto* choice = entry_cast<ChoiceParameter>(entry)) {
          bool found = false;
          // A choice is stored by its settings text, so the row must match one item's text
          // exactly, including case and spaces.
          for (const ChoiceItem& item : choice->items()) found = found || std::string(item.settings_text) == row.text;
          EXPECT_TRUE(found) << "'" << row.text << "' is no item of the choice";
        } else {
          char* end = nullptr;
          std::strtod(row.text, &end);
          // Both halves are needed. end == row.text means strtod found no number at all, as with
          // an empty text; a character left at end means trailing matter, as in "4.0x".
          EXPECT_TRUE(end != row.text && *end == '\0') << "'" << row.text << "' is no number";
        }
      }
      if (row.kind == ValueRowKind::floating && entry_cast<IntParameter>(entry) != nullptr) {
        // The apply test expects the value cast to a 32-bit integer, which drops a fraction: 3.0
        // passes here, while 3.5 would silently become 3.
        EXPECT_EQ(row.value, std::trunc(row.value)) << "an integer entry given a fraction";
      }
    }
    // A curve at the very end of a table has no following row to close its run, so its length is
    // checked here.
    if (curve >= 0) {
      EXPECT_EQ(next_point, registry_.find_parameter(curve)->value_count());
    }
  }
}

TEST_F(ValueSetTablesTest, EveryFloatSurvivesItsNineDecimalText) {
  for (const ValueSetTable* table : value_set_tables()) {
    SCOPED_TRACE(table->name);
    for (const ValueSetRow& row : table->rows) {
      // Only these two kinds carry their data in row.value; switches use flag and text rows use
      // text. A kept row's value isn't written, so it needs no round trip.
      if (row.kept || (row.kind != ValueRowKind::floating && row.kind != ValueRowKind::curve_point)) continue;
      char text[kPresetNumberTextSize];
      preset_number_text(text, row.value);
      // Exact comparison with no tolerance: a value that loses significant digits in the text
      // reads back as a different float and fails. strtof parses straight to float, avoiding a
      // second rounding through double.
      EXPECT_EQ(std::strtof(text, nullptr), row.value) << row.number << "[" << row.element << "] " << text;
    }
  }
}

// Applies each set to a registry fresh from the defaults and reads every row
// back: written rows hold their value, kept rows the default. The closing
// calls' own changes (the RMS block sizes of the default crossovers, the
// detection choices and thresholds of the improved detection) are left out
// here; their own tests cover them.
TEST_F(ValueSetTablesTest, ApplyingASetLeavesEveryRowsValueInItsEntry) {
  AlignedObject<Engine> defaults_engine = make_aligned_object<Engine>();
  reset_preset_defaults(defaults_engine->settings);
  // The reference for kept rows. No set is applied to it, so one instance serves every table.
  ParameterRegistry defaults{defaults_engine->settings};
  defaults.sync_from_engine(defaults_engine->settings);
  for (const ValueSetTable* table : value_set_tables()) {
    SCOPED_TRACE(table->name);
    // Repeated for each table because the fixture's registry is reused. Without it a kept row
    // would show the value left by the previous set, and the comparison with the defaults would
    // fail or pass by chance.
    reset_preset_defaults(engine_->settings);
    registry_.sync_from_engine(engine_->settings);
    apply_value_set(registry_, *table);
    std::set<int> changed_by_closing;
    if (table->default_crossovers) {
      for (int n = 2661; n <= 2669; ++n) changed_by_closing.insert(n);
    }
    if (table->improved_detection) {
      for (int band = 0; band < 9; ++band) {
        // Gives two runs of nine numbers, 873 to 881 and 893 to 901, one pair per band.
        changed_by_closing.insert(873 + band);
        changed_by_closing.insert(893 + band);
      }
      for (int n : {1532, 1262, 822, 552}) changed_by_closing.insert(n);
    }
    for (const ValueSetRow& row : table->rows) {
      if (changed_by_closing.count(row.number) != 0) continue;
      SCOPED_TRACE(row.number);
      Parameter* entry = registry_.find_parameter(row.number);
      ASSERT_NE(entry, nullptr);
      if (row.kept) {
        Parameter* fresh = defaults.find_parameter(row.number);
        // Compared as text so that one line serves entries of different value classes.
        EXPECT_STREQ(entry->value_to_text(0), fresh->value_to_text(0)) << "a kept row changed its entry";
        continue;
      }
      switch (row.kind) {
        case ValueRowKind::floating:
          // The cast result selects the branch: an entry that is no FloatParameter must be an
          // IntParameter, and is compared after the same truncating cast to 32 bits.
          if (auto* number = entry_cast<FloatParameter>(entry)) {
            EXPECT_EQ(number->value(), row.value);
          } else {
            ASSERT_NE(entry_cast<IntParameter>(entry), nullptr);
            EXPECT_EQ(entry_cast<IntParameter>(entry)->value(), static_cast<std::int32_t>(row.value));
          }
          break;
        case ValueRowKind::boolean:
          EXPECT_EQ(entry_cast<BoolParameter>(entry)->value(), row.flag);
          break;
        case ValueRowKind::text:
          if (entry_cast<ChoiceParameter>(entry) != nullptr) {
            EXPECT_STREQ(entry->value_to_text(0), row.text);
          } else {
            // A text row on an entry that is no choice holds a ratio, so the text is parsed and
            // compared as a float. Comparing strings would fail on mere formatting, such as "4"
            // against "4.0".
            EXPECT_EQ(entry_cast<FloatParameter>(entry)->value(), std::strtof(row.text, nullptr));
          }
          break;
        case ValueRowKind::curve_point:
          EXPECT_EQ(entry_cast<CurveParameter>(entry)->points()[row.element], row.value) << "point " << row.element;
          break;
      }
    }
  }
}

// Every slot that applies a value set or an inline run finds its table, and
// every table is applied by at least one slot of its kind.
TEST(ValueSetSlots, EverySetIsReachedFromTheCatalogue) {
  std::set<const ValueSetTable*> reached;
  for (int category = 0; category < 4; ++category) {
    for (const PresetSlot& slot : preset_slots(category)) {
      // Slots of other kinds apply no table, so an empty value_set is no error for them.
      if (slot.kind != PresetSlotKind::value_set && slot.kind != PresetSlotKind::inline_run) continue;
      const ValueSetTable* table = slot.value_set;
      if (table == nullptr) {
        // The slot's index comes from pointer subtraction, which requires preset_slots to return
        // the same contiguous storage on each call.
        ADD_FAILURE() << "slot (" << category << ", " << (&slot - preset_slots(category).data()) << ") has no table";
        continue;
      }
      EXPECT_EQ(table->inline_run, slot.kind == PresetSlotKind::inline_run);
      // Collected by address, and a table shared by several slots counts once. The lookup below
      // must therefore yield the very same table objects, not copies.
      reached.insert(table);
    }
  }
  for (const Expected& e : kExpected) {
    const ValueSetTable* table = find_table(e.name);
    if (table == nullptr) {
      ADD_FAILURE() << "the program has no table " << e.name;
      continue;
    }
    EXPECT_EQ(reached.count(table), 1u) << e.name << " is applied by no slot";
  }
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
