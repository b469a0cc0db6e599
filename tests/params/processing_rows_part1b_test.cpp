// The AGC, post-AGC compressor, stereo and equalizer pages of the first
// processing group: table invariants, the engine's construction values as the
// registry reads them, and the pages' edge cases (band grid, release scale,
// switches held in floats, hidden and unsaved entries, curve point names).
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "params/bool_parameter.h"
#include "params/choice_parameter.h"
#include "params/curve_parameter.h"
#include "params/definitions/agc_rows.h"
#include "params/definitions/post_agc_compressor_rows.h"
#include "params/definitions/stereo_equalizer_rows.h"
#include "params/float_parameter.h"
#include "params/int_parameter.h"
#include "params/parameter_registry.h"
#include "row_invariants.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

namespace inv = row_invariants;
using inv::joined;
using definitions::kAgcRows;
using definitions::kPostAgcCompressorRows;
using definitions::kStereoEqualizerRows;

// One page's table with the size it must have once registered. The span only views the row table,
// which has to outlive it.
struct Page {
  const char* name;
  std::span<const EntryRow> rows;
  // Counted after expansion, so it can differ from rows.size(): the AGC page's 104 rows become 118
  // entries, because 11 of them expand to 25.
  int entries;
};

// Entries per page: the table rows, with the AGC band grid expanded (its 11
// rows register 25 entries: 3 + 3 + 3 empty elements, 5 references, the 4 band
// speeds, 2 peak removals, 4 line breaks, 1 closing reference).
const Page kPages[] = {
    {"AGC", kAgcRows, 104 - 11 + 25},
    {"post-AGC compressor", kPostAgcCompressorRows, 55},
    {"stereo and equalizer", kStereoEqualizerRows, 54},
};

// The two switches that are never read from the engine: they start off.
const std::set<int> kLiteralSwitches = {26, 2732};

// Gives each test a registry built from default-constructed settings. A test that needs other
// values fills its own EngineSettings and calls build() again, which replaces the registry.
class ProcessingPart1bTest : public ::testing::Test {
 protected:
  // Looks an entry up by number and checks its concrete type. The number must be registered and
  // must be a T: a function returning a reference cannot use the ASSERT macros, so the
  // expectations here only report. Look entries up again after build() instead of keeping the
  // reference, since the old registry is destroyed.
  template <class T>
  T& entry(int number) {
    Parameter* found = registry->find_parameter(number);
    EXPECT_NE(found, nullptr) << number;
    T* typed = dynamic_cast<T*>(found);
    EXPECT_NE(typed, nullptr) << number;
    return *typed;
  }
  // Settings must be complete before this call, as the registry reads its values while it
  // registers the entries.
  void build(const EngineSettings& s) { registry = std::make_unique<ParameterRegistry>(s); }
  void SetUp() override { build(settings); }

  EngineSettings settings;
  std::unique_ptr<ParameterRegistry> registry;
};

// Checks the page sizes twice, once from the tables alone and once from positions in the registry,
// so a row that is counted but not registered shows up.
TEST_F(ProcessingPart1bTest, PagesRegisterTheirEntriesInTheGroupInOrder) {
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.name);
    EXPECT_EQ(inv::count_entries(page.rows), page.entries);
  }
  // The pages follow each other in the group: the post-AGC compressor's heading
  // right after the last old bass AGC entry, the stereo heading right after its curve.
  EXPECT_EQ(registry->index_of(10452), registry->index_of(344) + 1);
  EXPECT_EQ(registry->index_of(10218), registry->index_of(1275) + 1);
  // Both ends belong to the range, hence the + 1: 118 + 55 + 54 = 227 entries from 10212 to 1004.
  // This also catches an entry lost or wedged inside a page, which the two adjacency checks above
  // cannot see.
  EXPECT_EQ(registry->index_of(1004) - registry->index_of(10212) + 1,
            kPages[0].entries + kPages[1].entries + kPages[2].entries);
}

// The helpers return lists of findings and joined() turns them into text. Comparing with the empty
// string makes a failure print the offending rows instead of just a count.
TEST_F(ProcessingPart1bTest, TableInvariantsHold) {
  for (const Page& page : kPages) {
    SCOPED_TRACE(page.name);
    EXPECT_TRUE(rows_well_formed(page.rows));
    EXPECT_EQ(joined(inv::duplicate_numbers(page.rows)), "");
    // Resolved against the whole registry, not the page, because a reference may show an entry
    // that another table registers.
    EXPECT_EQ(joined(inv::unresolved_references(page.rows, *registry)), "");
    EXPECT_EQ(joined(inv::colliding_settings_names(page.rows, *registry)), "");
    EXPECT_EQ(joined(inv::mismatched_formats(page.rows, registry->conditions())), "");
    // The two literal switches have no engine field behind them, so without this exemption they
    // would be reported as reading no value.
    EXPECT_EQ(joined(inv::unbound_value_rows(page.rows, kLiteralSwitches)), "");
    EXPECT_EQ(joined(inv::shared_bindings(page.rows)), "");
  }
}

// Tests the format checker itself, since the table test above is only as good as this helper. A
// printf conversion that finds no argument, or one of another type, is undefined behaviour.
TEST(RowChecksTest, FormatCheckRefusesMissingAndWrongArguments) {
  // The conversions supplied: 'f' a double, 'd' an int, 's' a text.
  struct Case {
    const char* format;
    // One letter per argument, in order: "ff" means two doubles are passed.
    const char* supplied;
    bool fits;
  };
  // A doubled percent sign consumes no argument, so "%.0f%%" needs only one double. "%ld" is
  // refused although an int is supplied, because it reads a long. "%*d" is refused even with two
  // ints, and a percent sign at the end is an incomplete conversion.
  const Case cases[] = {
      {"Gate|%+5.2f dB (%7.f)", "ff", true},
      {"Reduce|%.0f%%", "f", true},
      {"Attack (time to drop 86%%)|%.2f ms", "f", true},
      {"PEQ|", "", true},
      {"Gate|%5.2f dB (%7.f)", "f", false},
      {"Bands|%d", "f", false},
      {"On|%s", "d", false},
      {"Long|%ld", "d", false},
      {"Star|%*d", "dd", false},
      {"Open|%", "s", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(inv::format_asks_at_most(c.format, c.supplied), c.fits);
  }
}

// Feeds the checks a table broken on purpose, to show that their empty results on the real pages
// mean something.
TEST(RowChecksTest, ChecksReportWhatBreaksThem) {
  using ES = EngineSettings;
  // Rows one and two share both number and engine field, row three has a literal instead of a
  // field, and row four refers to a number that nothing registers. Each of the checks below should
  // find exactly one of these.
  const EntryRow broken[] = {
      value(1, "A", "Same", {"a|%s"}, Switch{}, engine<&ES::AgEnable>()),
      value(1, "B", "Other", {"b|%s"}, Switch{}, engine<&ES::AgEnable>()),
      value(2, "C", "Third", {"c|%s"}, Switch{}, literal(0)),
      reference(999999),
  };
  EXPECT_EQ(joined(inv::duplicate_numbers(broken)), "number 1 registered twice\n");
  // Both sides of the message say 1 because the two rows sharing the field also share their
  // number.
  EXPECT_EQ(joined(inv::shared_bindings(broken)), "1 is bound to the value of 1\n");
  // With no exemptions the literal row 2 is reported. The reference is not, as it holds no value
  // of its own.
  EXPECT_EQ(joined(inv::unbound_value_rows(broken, {})), "2 reads no value\n");
  // Counting neither merges duplicates nor skips references, so four rows give four entries.
  EXPECT_EQ(inv::count_entries(broken), 4);
  EngineSettings settings;
  ParameterRegistry registry(settings);
  EXPECT_EQ(joined(inv::unresolved_references(broken, registry)), "reference to 999999 shows nothing\n");
}

// The Default column of the pages: the engine's construction values as the
// registry reads them at registration.
struct Expected {
  int number;
  // One double serves all value kinds: switches are 0 or 1, and choices are given by key, not by
  // list position. Entry 2594 is therefore 16384, although that item stands at index 3.
  double value;
};

// A new value row on these pages needs a line here too, because
// ConstructionValuesMatchTheDefaultColumn also walks the tables and looks for each number in this
// list.
const Expected kDefaults[] = {
    // AGC
    {25, 0}, {26, 0}, {27, 35000}, {2608, 0}, {2609, 0.5}, {330, 1}, {274, 512}, {432, 1.75}, {433, 0.75},
    {444, 0.15}, {276, 0}, {337, 0}, {431, 1}, {350, 0}, {338, 0}, {254, 2}, {29, 0.000002096}, {31, 0.00026822},
    {256, 1.3}, {30, 0.000002096}, {32, 0.00026822}, {378, 1.3}, {2593, 0}, {2594, 16384}, {277, 0.3}, {339, 1},
    {255, 0.65}, {270, 3}, {291, 0.5}, {271, 0.33}, {1547, 0}, {2728, 0}, {2745, 0}, {2747, 0.2}, {2731, 2},
    {2729, 50}, {2730, 12}, {2754, 10}, {2732, 0}, {2748, 0}, {2749, 1.5}, {2750, 4}, {2751, 4000}, {2752, 6},
    {2753, 10}, {340, 0}, {341, 1.2}, {342, 0.000050304}, {343, 0.00214576}, {344, 1},
    // Post-AGC compressor
    {1260, 0}, {1261, 0}, {1885, 1}, {1263, 3}, {1265, 4}, {1264, 50}, {1533, 25}, {2456, 1}, {2457, 1}, {2493, 0},
    {2716, 0}, {2733, 1}, {1262, 1.5}, {1267, 1}, {1266, 512}, {1268, 2097152}, {2701, 70}, {1269, 0}, {1532, 1},
    {1531, 0}, {1877, 0}, {2505, 0.03}, {1808, 0}, {1809, 2}, {1854, 4}, {1850, 1.5}, {1851, 1}, {1272, 1},
    {1273, 0}, {2613, 10}, {2614, 1.5678}, {2615, 160}, {2616, 3}, {1270, 0}, {1271, 0}, {1274, 0},
    // Stereo and equalizer
    {14, 1}, {225, 0}, {17, 60}, {18, 0.2}, {227, 0}, {242, 0}, {231, 1}, {228, 1}, {229, 3}, {230, 1}, {226, 0},
    {15, 0}, {16, 0}, {23, 0}, {19, 1}, {22, 1}, {21, 1}, {20, 1}, {24, 0}, {543, 0}, {97, 0}, {1003, 0},
};
// Not in the table: 2610 and 2611, whose construction values the engine leaves
// to the AGC core's reset values (an open point); they are checked to follow
// the engine instead (SwitchesHeldInFloats, MatrixValuesFollowTheEngine).

double registered_value(Parameter& p) {
  // Brings the value kinds to one double so that tests can compare them without knowing the type.
  // A choice yields its key, matching the convention of kDefaults.
  if (auto* b = dynamic_cast<BoolParameter*>(&p)) return b->value() ? 1 : 0;
  if (auto* f = dynamic_cast<FloatParameter*>(&p)) return f->value();
  if (auto* i = dynamic_cast<IntParameter*>(&p)) return i->value();
  if (auto* c = dynamic_cast<ChoiceParameter*>(&p)) return c->selected_key();
  ADD_FAILURE() << "no value kind: " << p.number();
  // NaN equals nothing, not even itself, so a caller's equality check fails as well.
  return std::numeric_limits<double>::quiet_NaN();
}

// The counterpart of registered_value for the stored default. It records no failure for other
// kinds: the NaN fails the comparison, and its caller has already passed the same entry through
// registered_value.
double registered_default(Parameter& p) {
  if (auto* b = dynamic_cast<BoolParameter*>(&p)) return b->default_value() ? 1 : 0;
  if (auto* f = dynamic_cast<FloatParameter*>(&p)) return f->default_value();
  if (auto* i = dynamic_cast<IntParameter*>(&p)) return i->default_value();
  if (auto* c = dynamic_cast<ChoiceParameter*>(&p)) return c->default_key();
  return std::numeric_limits<double>::quiet_NaN();
}

// Works in both directions: each listed number must be registered with the listed value, and each
// single-value row must be listed.
TEST_F(ProcessingPart1bTest, ConstructionValuesMatchTheDefaultColumn) {
  for (const Expected& e : kDefaults) {
    SCOPED_TRACE(e.number);
    Parameter* p = registry->find_parameter(e.number);
    // Fatal on purpose, since the next lines dereference the pointer.
    ASSERT_NE(p, nullptr);
    // Floats are held in single precision: the column's decimal is compared as
    // the float nearest to it.
    EXPECT_EQ(static_cast<float>(registered_value(*p)), static_cast<float>(e.value));
    // Default and current value must agree here because the fixture built the registry from
    // untouched settings. Whole numbers survive the cast too: a float is exact up to 16777216, and
    // the largest value listed is 2097152.
    EXPECT_EQ(static_cast<float>(registered_default(*p)), static_cast<float>(e.value));
  }
  // Every value entry of the pages but the curves and the two open points is in the table.
  std::set<int> listed;
  for (const Expected& e : kDefaults) listed.insert(e.number);
  for (const Page& page : kPages) {
    walk_rows(page.rows, RowConditions{}, [&](const RowVisit& visit) {
      // Leaves only this visit, not the walk. Curves are skipped because they hold 256 points
      // instead of one value; CurvesStartFlatWithAllTheirPoints covers them.
      if (!inv::is_value_kind(visit.row.kind) || visit.row.kind == TypeCode::curve) return;
      const int n = visit.number();
      if (n != 2610 && n != 2611) {
        EXPECT_EQ(listed.count(n), 1u) << n;
      }
    });
  }
}

TEST_F(ProcessingPart1bTest, CurvesStartFlatWithAllTheirPoints) {
  for (int number : {1548, 1275, 1004}) {
    SCOPED_TRACE(number);
    auto& curve = entry<CurveParameter>(number);
    // Must stop the test on a mismatch, as the loop below reads 256 points.
    ASSERT_EQ(curve.value_count(), 256);
    for (int j = 0; j < 256; ++j) EXPECT_EQ(curve.points()[j], 0.0f) << j;
    EXPECT_EQ(curve.layout.width, 300);
    EXPECT_EQ(curve.layout.height, 400);
    EXPECT_TRUE(curve.persisted);
  }
}

// Each block gets a different value at a different index, so a curve bound to the wrong block
// shows a wrong number. The values are exact in binary, which permits plain equality.
TEST_F(ProcessingPart1bTest, CurvesMirrorTheirOwnEngineBlocks) {
  EngineSettings s;
  s.agc.sidechain.custom_curve.points[5] = 1.5f;
  s.post_agc_band.peq_curve.points[6] = -2.5f;
  s.EqPeq.points[7] = 3.25f;
  build(s);
  EXPECT_EQ(entry<CurveParameter>(1548).points()[5], 1.5f);
  EXPECT_EQ(entry<CurveParameter>(1275).points()[6], -2.5f);
  EXPECT_EQ(entry<CurveParameter>(1004).points()[7], 3.25f);
  // Index 6 was written only in the block of 1275, and index 5 only in that of 1548. Zeros here
  // show that no write reached a neighbouring curve.
  EXPECT_EQ(entry<CurveParameter>(1548).points()[6], 0.0f);
  EXPECT_EQ(entry<CurveParameter>(1004).points()[5], 0.0f);
}

// Each bound value entry reads its own engine field: every field gets a value
// of its own and the entry must show exactly that value.
TEST_F(ProcessingPart1bTest, EveryBoundEntryReadsItsOwnField) {
  EngineSettings s;
  std::map<int, double> written;
  for (const Page& page : kPages) {
    walk_rows(page.rows, RowConditions{}, [&](const RowVisit& visit) {
      const EngineBinding& b = visit.row.initial.binding;
      // Rows expanded over bands share one binding, and the band picks the array element.
      const int index = b.index_base + visit.band;
      const int n = visit.number();
      // The value lies between 0.001 and 0.997 and is never zero, so a switch held in a float
      // turns on. Entry 1264 gets 0.268, since 1264 % 997 + 1 is 268. The stored float is read
      // back, so the expectation carries the same rounding as the field.
      if (b.type == BoundType::f32) {
        *b.f32(s, index) = 0.001f * static_cast<float>(n % 997 + 1);
        // Limited to integer rows because a choice also needs a key from its list, and an
        // arbitrary number would select nothing.
        written[n] = *b.f32(s, index);
      } else if (b.type == BoundType::i32 && visit.row.kind == TypeCode::integer) {
        *b.i32(s, index) = n % 5 + 1;
        written[n] = n % 5 + 1;
      } else if (b.type == BoundType::u8) {
        // Switches at the opposite of their construction value.
        *b.u8(s, index) = *b.u8(s, index) != 0 ? 0 : 1;
        written[n] = *b.u8(s, index);
      }
    });
  }
  // Only now may the registry be built: all fields have to be written before it reads them.
  build(s);
  for (const auto& [number, expected] : written) {
    SCOPED_TRACE(number);
    Parameter* p = registry->find_parameter(number);
    ASSERT_NE(p, nullptr);
    const double got = registered_value(*p);
    // Switches are compared as on or off, since their field may be a float. Entry 339 is written
    // as 0.34 and must read 1.
    if (dynamic_cast<BoolParameter*>(p) != nullptr) {
      EXPECT_EQ(got, expected != 0.0 ? 1.0 : 0.0);
    } else {
      EXPECT_EQ(static_cast<float>(got), static_cast<float>(expected));
    }
  }
}

// The band count is a plain value and does not decide which rows exist. Even with one band, the
// band 3 entries 30, 32 and 378 stay registered and the total stays 227.
TEST_F(ProcessingPart1bTest, BandCountDoesNotChangeWhatIsRegistered) {
  for (int bands : {1, 2, 3}) {
    SCOPED_TRACE(bands);
    EngineSettings s;
    s.agc.AgBands = bands;
    build(s);
    EXPECT_EQ(entry<IntParameter>(254).value(), bands);
    for (int n : {29, 30, 31, 32, 256, 378}) EXPECT_NE(registry->find_parameter(n), nullptr) << n;
    EXPECT_EQ(registry->index_of(1004) - registry->index_of(10212) + 1,
              kPages[0].entries + kPages[1].entries + kPages[2].entries);
  }
}

// Keys and names carry band numbers, not array slots: slot 2 is printed as B03 and "Band 3". The
// format texts are compared literally, so the different precisions of the second attack and decay
// labels matter.
TEST_F(ProcessingPart1bTest, BandGridPrintsKeysNamesAndLabelsPerSlot) {
  struct Case {
    int number;
    const char* key;
    const char* name;
    const char* first_text;
    const char* second_text;
  };
  const Case cases[] = {
      {29, "AgUp_B01", "Attack speed - Band 1", "Band 1+2 upspeed|%7.5f dB/sec/6 dB", "Up1+2|%5.7f dB/sec/6 dB"},
      {31, "AgDn_B01", "Decay speed - Band 1", "Band 1+2 downspeed|%7.5f dB/sec/6 dB", "Down1+2|%7.5f dB/sec/6 dB"},
      {30, "AgUp_B03", "Attack speed - Band 3", "Band 3 upspeed|%7.5f dB/sec/6 dB", "Up3|%5.7f dB/sec/6 dB"},
      {32, "AgDn_B03", "Decay speed - Band 3", "Band 3 downspeed|%7.5f dB/sec/6 dB", "Down3|%7.5f dB/sec/6 dB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    Parameter& p = entry<FloatParameter>(c.number);
    EXPECT_EQ(p.key(), c.key);
    EXPECT_EQ(p.entry_name(), c.name);
    EXPECT_EQ(p.section(), "Pre Compressor");
    // Guards the two variant reads that follow.
    ASSERT_EQ(p.variant_count(), 2);
    EXPECT_EQ(p.variant(0), c.first_text);
    EXPECT_EQ(p.variant(1), c.second_text);
  }
  // Slot 1 serves bands 1 and 2, slot 2 band 3; slot 0 has no entry.
  EngineSettings s;
  // Slot 0 gets a value that no entry may show. If the slots were off by one, entry 29 would read
  // 0.5 instead of 0.25.
  s.agc.AgUp_B[0] = 0.5f;
  s.agc.AgUp_B[1] = 0.25f;
  s.agc.AgUp_B[2] = 0.125f;
  s.agc.AgDn_B[2] = 0.0625f;
  build(s);
  EXPECT_EQ(entry<FloatParameter>(29).value(), 0.25f);
  EXPECT_EQ(entry<FloatParameter>(30).value(), 0.125f);
  EXPECT_EQ(entry<FloatParameter>(32).value(), 0.0625f);
}

// Flattens the grid into short tags and compares the whole sequence, so a moved, lost or extra
// element is visible in place.
TEST_F(ProcessingPart1bTest, BandGridLayoutFollowsItsRows) {
  // From the line break after "AgBands" to the closing meter reference.
  const int first = registry->index_of(10140) + 1;
  std::vector<std::string> seen;
  for (int i = first; i < registry->index_of(10610); ++i) {
    Parameter& p = registry->entry(i);
    switch (p.type_code()) {
      case TypeCode::empty: seen.push_back("E"); break;
      case TypeCode::column_break: seen.push_back("|"); break;
      case TypeCode::reference: {
        // A reference reports the number of the entry it shows. The prefix keeps it apart from
        // that entry itself.
        std::string tag = "r";
        tag += std::to_string(p.number());
        seen.push_back(tag);
        break;
      }
      default: seen.push_back(std::to_string(p.number())); break;
    }
  }
  // The 25 elements counted for the grid in kPages. Values stand at b = 1 and b = 3, while the
  // other groups put three empty elements in their place, so each meter reference follows three
  // elements.
  const std::vector<std::string> expected = {
      "E", "E", "E", "r10641", "r10635", "|",       // b = 0
      "29", "31", "256", "r10035", "|",            // b = 1
      "E", "E", "E", "r10036", "|",                // b = 2
      "30", "32", "378", "r10037", "|",            // b = 3
      "E", "E", "E", "r10038",
  };
  EXPECT_EQ(seen, expected);
  // Offsets 3 and 4 are the references to 10641 and 10635, the only group with two meters. Offset
  // 9 is the one to 10035, whose width stays at -1.
  EXPECT_EQ(registry->entry(first + 3).layout.width, 50);
  EXPECT_EQ(registry->entry(first + 4).layout.width, 50);
  EXPECT_EQ(registry->entry(first + 9).layout.width, -1);
}

// Showing an entry again adds a reference with the same number. Lookup by number must still return
// the switch, not the reference.
TEST_F(ProcessingPart1bTest, EntriesShownTwiceAreMappedOnce) {
  for (int number : {276, 337, 2745}) {
    SCOPED_TRACE(number);
    int shown = 0;
    // Scans the whole registry, so a third showing on some other page would fail this too.
    for (int i = 0; i < registry->size(); ++i) shown += registry->entry(i).number() == number ? 1 : 0;
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(registry->find_parameter(number)->type_code(), TypeCode::boolean);
  }
  // Meters named by the references of this section are the meters themselves.
  for (int number : {10035, 10036, 10037, 10635, 10641, 10278, 10456}) {
    EXPECT_EQ(registry->find_parameter(number)->type_code(), TypeCode::dual_meter) << number;
  }
  for (int number : {10038, 10273, 10274, 10275}) {
    EXPECT_EQ(registry->find_parameter(number)->type_code(), TypeCode::level_meter) << number;
  }
  EXPECT_EQ(registry->find_parameter(10254)->type_code(), TypeCode::azimuth_display);
  EXPECT_EQ(registry->find_parameter(10254)->layout.height, 250);
  // The references at the head of "Stereo" come before what they show.
  for (int number : {10254, 10273, 10274, 10275}) {
    EXPECT_LT(registry->index_of(10218), registry->index_of(number)) << number;
  }
}

// Visible, translated and persisted are independent flags: 14 is hidden but saved, while 2733 is
// hidden, unsaved and untranslated. Deriving one from another would break some of these cases.
TEST_F(ProcessingPart1bTest, UnsavedAndHiddenSwitches) {
  struct Case {
    int number;
    bool value, visible, translated, persisted;
  };
  const Case cases[] = {
      {26, false, false, true, false},   // AGC difference: set_visible(false), unsaved
      {2732, false, false, true, false}, // bass AGC ignores side chain: the same
      {2733, true, false, false, false}, // attack compatibility: hidden, unsaved
      {14, true, false, true, true},     // stereo switch: not shown, still saved
      {25, false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    auto& p = entry<BoolParameter>(c.number);
    EXPECT_EQ(p.value(), c.value);
    EXPECT_EQ(p.is_visible(), c.visible);
    EXPECT_EQ(p.is_translated(), c.translated);
    EXPECT_EQ(p.persisted, c.persisted);
  }
  // The literal switches stay off whatever the engine holds nearby.
  EngineSettings s;
  s.AgEnable = 1;
  s.agc.AgSepBOn = 1;
  build(s);
  EXPECT_FALSE(entry<BoolParameter>(26).value());
  EXPECT_FALSE(entry<BoolParameter>(2732).value());
}

// Any nonzero number means on, including fractions and negatives, and negative zero compares equal
// to zero. NaN must read as off, although a bare "!= 0.0f" would be true for it.
TEST_F(ProcessingPart1bTest, SwitchesHeldInFloats) {
  struct Case {
    float engine;
    bool on;
  };
  const Case cases[] = {
      {0.0f, false}, {1.0f, true}, {0.5f, true}, {-1.0f, true}, {-0.0f, false},
      {std::numeric_limits<float>::quiet_NaN(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine);
    EngineSettings s;
    s.agc.AgMatSMx = c.engine;
    s.agc.AgRmPMo = c.engine;
    build(s);
    EXPECT_EQ(entry<BoolParameter>(2611).value(), c.on);
    EXPECT_EQ(entry<BoolParameter>(339).value(), c.on);
  }
}

TEST_F(ProcessingPart1bTest, MatrixValuesFollowTheEngine) {
  // These comparisons use the fixture's own settings, so they must run before build(s) replaces
  // the registry made from them.
  EXPECT_EQ(entry<FloatParameter>(2610).value(), settings.agc.AgMatStM);
  EXPECT_EQ(entry<BoolParameter>(2611).value(), settings.agc.AgMatSMx != 0.0f);
  EXPECT_EQ(entry<FloatParameter>(2610).layout.width, 60);
  EXPECT_EQ(entry<BoolParameter>(2611).layout.width, 40);
  EngineSettings s;
  s.agc.AgMatStM = 0.75f;
  build(s);
  EXPECT_EQ(entry<FloatParameter>(2610).value(), 0.75f);
}

// List order and key order differ: for 1532, key 4 is at index 1 and key 1 at index 2. Using a key
// as an index would select the wrong item.
TEST_F(ProcessingPart1bTest, ChoicesSelectByKey) {
  // Key 1 is the third detection item, not the second.
  EXPECT_EQ(entry<ChoiceParameter>(1532).selected_index(), 2);
  EXPECT_EQ(entry<ChoiceParameter>(2594).selected_index(), 3);
  struct Case {
    int block_size;
    int index;
  };
  // A key missing from the list gives -1, not the nearest item: 4096 lies between two valid sizes
  // and still selects nothing.
  const Case cases[] = {{512, 0}, {1024, 1}, {2048, 2}, {16384, 3}, {4096, -1}, {0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block_size);
    EngineSettings s;
    s.agc.AgBLat = c.block_size;
    s.post_agc_band.detection_type = 4;
    build(s);
    EXPECT_EQ(entry<ChoiceParameter>(2594).selected_index(), c.index);
    EXPECT_EQ(entry<ChoiceParameter>(1532).selected_index(), 1);
  }
}

// The stored times are divided by the aggressiveness for display. With the defaults of 50 and 25
// ms, a value of 2 shows 25.00 and 12.50.
TEST_F(ProcessingPart1bTest, ReleaseTimesAreShownOverTheAggressiveness) {
  struct Case {
    float aggressiveness;
    const char* release;
    const char* hold;
  };
  // The divisor is held at 0.01 or above, so 0.005, zero and -3 all show 50 / 0.01 = 5000 ms. This
  // avoids a division by zero and negative times.
  const Case cases[] = {
      {1.0f, "Release|50.00 ms", "Release hold|25.00 ms"},
      {2.0f, "Release|25.00 ms", "Release hold|12.50 ms"},
      {0.5f, "Release|100.00 ms", "Release hold|50.00 ms"},
      {0.01f, "Release|5000.00 ms", "Release hold|2500.00 ms"},
      {0.005f, "Release|5000.00 ms", "Release hold|2500.00 ms"},
      {0.0f, "Release|5000.00 ms", "Release hold|2500.00 ms"},
      {-3.0f, "Release|5000.00 ms", "Release hold|2500.00 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aggressiveness);
    EngineSettings s;
    s.post_agc_band.aggressiveness = c.aggressiveness;
    build(s);
    EXPECT_STREQ(entry<FloatParameter>(1264).display_text(1), c.release);
    EXPECT_STREQ(entry<FloatParameter>(1533).display_text(1), c.hold);
    // The attack time is never scaled.
    EXPECT_STREQ(entry<FloatParameter>(1265).display_text(1), "Attack|4.00 ms");
    EXPECT_EQ(entry<FloatParameter>(1265).scale().multiplier, 1.0f);
  }
}

TEST_F(ProcessingPart1bTest, NarrowEntriesOfThePostAgcCompressor) {
  for (int number : {1268, 2701, 1877, 2505, 1809, 1854, 1850, 1851, 1272, 1273}) {
    EXPECT_EQ(registry->find_parameter(number)->layout.width, 50) << number;
  }
  // A contrast to the narrow entries, so that giving the whole page a width of 50 would not pass.
  for (int number : {1263, 1264, 1885, 1531}) {
    EXPECT_EQ(registry->find_parameter(number)->layout.width, 100) << number;
  }
  // Keys repeat; numbers tell the entries apart.
  EXPECT_EQ(registry->find_parameter(1272)->key(), "PACDyRi");
  EXPECT_EQ(registry->find_parameter(1273)->key(), "PACDyRi");
  EXPECT_EQ(registry->find_parameter(1273)->entry_name(), "Dynamic release to 0 dB");
}

// Checks that the sign survives and that a range reaching below zero is normalised around its
// middle.
TEST_F(ProcessingPart1bTest, ChannelDelayTakesNegativeDelays) {
  EngineSettings s;
  s.channel_delay.StAzChan = -0.1f;
  build(s);
  auto& delay = entry<FloatParameter>(97);
  EXPECT_EQ(delay.section(), "Channel Delay");
  EXPECT_EQ(delay.value(), -0.1f);
  // With a negative minimum the normalised value is centred: value / 10 + 0.5.
  EXPECT_NEAR(delay.normalized_value(0), 0.49f, 1e-6f);
}

// Names use whole hertz, so close points at the low end share one. The tested names fit a constant
// ratio of about 1.0309 per point: point 1 near 10.31 prints 10, and points 2 to 4, near 10.63,
// 10.96 and 11.29, all print 11.
TEST_F(ProcessingPart1bTest, EqualizerPointNamesRoundTheirFrequencies) {
  auto& curve = entry<CurveParameter>(1004);
  EXPECT_EQ(curve.section(), "Equalizer");
  EXPECT_STREQ(curve.settings_name(0), "PEQ 10 Hz");
  EXPECT_STREQ(curve.settings_name(1), "PEQ 10 Hz");
  EXPECT_STREQ(curve.settings_name(128), "PEQ 490 Hz");
  EXPECT_STREQ(curve.settings_name(255), "PEQ 23281 Hz");
  std::vector<int> repeats;
  std::string previous;
  for (int j = 0; j < 256; ++j) {
    const std::string name = curve.settings_name(j);
    // Records the later point of an equal pair, so 3 and 4 in the list mean that points 2, 3 and 4
    // share a name. Point 0 cannot match, as previous starts empty.
    if (name == previous) repeats.push_back(j);
    previous = name;
  }
  // TableInvariantsHold still expects no colliding settings names on this page, so repeats inside
  // one curve do not count as collisions there.
  EXPECT_EQ(repeats, (std::vector<int>{1, 3, 4, 6, 7, 9, 11, 12, 14, 16, 18, 20, 23, 25, 28, 32}));
}

}  // namespace
}  // namespace orvalis
