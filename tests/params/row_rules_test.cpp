// Fixed attributes that the row post-add steps write and the update passes
// repeat on every visit, whatever the values: bookkeeping flags (hidden,
// internal, not resettable, not persisted) and the layout sizes of the large
// displays. The lists below are the product's own lists of these entries,
// written independently of the registration rows; each check first undoes the
// attribute on the registry and then expects one update_states() call to bring
// it back, so a row that lacks the post step for a listed attribute fails here
// even when construction happened to leave the entry in the right state.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "params/bool_parameter.h"
#include "params/choice_parameter.h"
#include "params/float_parameter.h"
#include "params/int_parameter.h"
#include "params/layout_elements.h"
#include "params/parameter_registry.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

enum class Fixed { hidden, invisible, internal, not_resettable, not_persisted };

const char* name_of(Fixed attribute) {
  switch (attribute) {
    case Fixed::hidden: return "hidden";
    case Fixed::invisible: return "invisible";
    case Fixed::internal: return "internal";
    case Fixed::not_resettable: return "not resettable";
    case Fixed::not_persisted: return "not persisted";
  }
  return "?";
}

// A run of consecutive numbers that all carry one attribute.
struct FixedRun {
  int first;
  int count;
  Fixed attribute;
};

constexpr FixedRun kFixedRuns[] = {
    // Hidden and untranslated: window geometry, waveform input, recent files,
    // the active preset, the dual-instance switch, display and warning
    // switches, headings and layout blocks no interface shows.
    {265, 5, Fixed::hidden}, {527, 2, Fixed::hidden}, {2612, 1, Fixed::hidden}, {2812, 20, Fixed::hidden},
    {532, 1, Fixed::hidden}, {530, 1, Fixed::hidden}, {236, 1, Fixed::hidden}, {495, 1, Fixed::hidden},
    {417, 1, Fixed::hidden}, {496, 1, Fixed::hidden}, {498, 1, Fixed::hidden}, {497, 1, Fixed::hidden},
    {541, 1, Fixed::hidden}, {1883, 1, Fixed::hidden}, {2454, 1, Fixed::hidden}, {2162, 1, Fixed::hidden},
    {2591, 1, Fixed::hidden}, {10193, 1, Fixed::hidden}, {2733, 1, Fixed::hidden}, {2734, 1, Fixed::hidden},
    {2735, 9, Fixed::hidden}, {10361, 1, Fixed::hidden}, {10340, 1, Fixed::hidden}, {10343, 4, Fixed::hidden},
    {10341, 1, Fixed::hidden}, {10347, 2, Fixed::hidden}, {10408, 1, Fixed::hidden},
    // Made invisible (still translated).
    {2168, 1, Fixed::invisible}, {26, 1, Fixed::invisible}, {2732, 1, Fixed::invisible}, {14, 1, Fixed::invisible},
    {1866, 1, Fixed::invisible}, {10422, 1, Fixed::invisible}, {10631, 1, Fixed::invisible},
    // Internal: configuration-only entries.
    {265, 5, Fixed::internal}, {527, 2, Fixed::internal}, {2812, 20, Fixed::internal}, {532, 1, Fixed::internal},
    {530, 1, Fixed::internal}, {2607, 1, Fixed::internal}, {1545, 1, Fixed::internal}, {2592, 1, Fixed::internal},
    {238, 1, Fixed::internal}, {416, 1, Fixed::internal}, {234, 3, Fixed::internal}, {495, 1, Fixed::internal},
    {417, 1, Fixed::internal}, {496, 1, Fixed::internal}, {498, 1, Fixed::internal}, {497, 1, Fixed::internal},
    {541, 1, Fixed::internal}, {1883, 1, Fixed::internal}, {2454, 1, Fixed::internal}, {2162, 1, Fixed::internal},
    {2591, 1, Fixed::internal}, {524, 2, Fixed::internal}, {10170, 1, Fixed::internal},
    // Not resettable: a reset to defaults keeps them.
    {265, 5, Fixed::not_resettable}, {527, 2, Fixed::not_resettable}, {2812, 20, Fixed::not_resettable},
    {532, 1, Fixed::not_resettable}, {2607, 1, Fixed::not_resettable}, {1545, 1, Fixed::not_resettable},
    {234, 1, Fixed::not_resettable}, {236, 1, Fixed::not_resettable}, {495, 1, Fixed::not_resettable},
    {417, 1, Fixed::not_resettable}, {496, 1, Fixed::not_resettable},
    {498, 1, Fixed::not_resettable}, {497, 1, Fixed::not_resettable}, {541, 1, Fixed::not_resettable},
    {1883, 1, Fixed::not_resettable}, {2454, 1, Fixed::not_resettable}, {2162, 1, Fixed::not_resettable},
    {2591, 1, Fixed::not_resettable}, {2805, 1, Fixed::not_resettable}, {525, 1, Fixed::not_resettable},
    {10170, 1, Fixed::not_resettable},
    // ... and every RDS entry, the alternative frequencies included.
    {119, 1, Fixed::not_resettable}, {2799, 2, Fixed::not_resettable}, {117, 2, Fixed::not_resettable},
    {125, 1, Fixed::not_resettable}, {544, 1, Fixed::not_resettable}, {120, 5, Fixed::not_resettable},
    {126, 1, Fixed::not_resettable}, {127, 25, Fixed::not_resettable},
    // Not persisted: never stored in settings files.
    {10321, 1, Fixed::not_persisted}, {2194, 9, Fixed::not_persisted}, {1535, 9, Fixed::not_persisted},
    {26, 1, Fixed::not_persisted}, {2732, 1, Fixed::not_persisted}, {2733, 2, Fixed::not_persisted},
    {2735, 9, Fixed::not_persisted}, {10569, 1, Fixed::not_persisted}, {10482, 2, Fixed::not_persisted},
};

// Moves the attribute to the wrong side, as a stray write would.
void undo(Parameter& entry, Fixed attribute) {
  switch (attribute) {
    case Fixed::hidden:
    case Fixed::invisible: entry.set_visible(true); break;
    case Fixed::internal: entry.internal = false; break;
    case Fixed::not_resettable: entry.resettable = true; break;
    case Fixed::not_persisted: entry.persisted = true; break;
  }
}

bool holds(const Parameter& entry, Fixed attribute) {
  switch (attribute) {
    case Fixed::hidden: return !entry.is_visible() && !entry.is_translated();
    case Fixed::invisible: return !entry.is_visible();
    case Fixed::internal: return entry.internal;
    case Fixed::not_resettable: return !entry.resettable;
    case Fixed::not_persisted: return !entry.persisted;
  }
  return false;
}

TEST(FixedAttributesTest, EveryListedEntryExistsAndGetsItsAttributeBackFromThePasses) {
  ParameterRegistry registry{EngineSettings{}};
  for (const FixedRun& run : kFixedRuns) {
    for (int k = 0; k < run.count; ++k) {
      Parameter* entry = registry.find_parameter(run.first + k);
      ASSERT_NE(entry, nullptr) << run.first + k;
      EXPECT_TRUE(holds(*entry, run.attribute))
          << run.first + k << " not " << name_of(run.attribute) << " after construction";
      undo(*entry, run.attribute);
    }
  }
  registry.update_states();
  for (const FixedRun& run : kFixedRuns) {
    for (int k = 0; k < run.count; ++k) {
      EXPECT_TRUE(holds(*registry.find_parameter(run.first + k), run.attribute))
          << run.first + k << " not " << name_of(run.attribute) << " after update_states";
    }
  }
}

// The undo step must really move every attribute, or the test above could not
// fail for an attribute no pass restores.
TEST(FixedAttributesTest, UndoingAnAttributeIsSeen) {
  ParameterRegistry registry{EngineSettings{}};
  for (const FixedRun& run : kFixedRuns) {
    Parameter& entry = *registry.find_parameter(run.first);
    undo(entry, run.attribute);
    EXPECT_FALSE(holds(entry, run.attribute)) << run.first << " " << name_of(run.attribute);
  }
}

struct SizeCase {
  int number;
  int width;   // -1: not fixed by the list
  int height;  // -1: not fixed by the list
};

// The large displays and text entries whose sizes the list gives.
TEST(FixedAttributesTest, ListedSizesComeBackAfterAStrayWrite) {
  const SizeCase cases[] = {
      {2799, 300, -1},  {2800, 400, -1},                                              // programme name, radio text
      {10392, 300, 1200}, {10393, 300, 1200}, {10394, 300, 1200},                     // declipper, left
      {10398, 300, 1200}, {10399, 300, 1200}, {10400, 300, 1200},                     // declipper, right
      {10395, 900, 648},  {10396, 900, 648},  {10401, 900, 648}, {10402, 900, 648},  // declipper histograms
      {1895, 300, 400},   {565, 300, 400},    {2520, 200, 400},                         // curve editors
      {10622, -1, 100},   {10632, -1, 100},                                           // vertical levels panel
  };
  ParameterRegistry registry{EngineSettings{}};
  for (const SizeCase& c : cases) {
    Parameter* entry = registry.find_parameter(c.number);
    ASSERT_NE(entry, nullptr) << c.number;
    entry->layout.width = 1;
    entry->set_height(1);
  }
  registry.update_states();
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.number);
    const Parameter& entry = *registry.find_parameter(c.number);
    if (c.width >= 0) {
      EXPECT_EQ(entry.layout.width, c.width);
    }
    if (c.height >= 0) {
      EXPECT_EQ(entry.layout.height, c.height);
    }
  }
}

// The window geometry stays hidden, internal and kept by resets whatever it
// holds, including values no window can have.
TEST(FixedAttributesTest, WindowGeometryStaysHiddenInternalAndKeptWhateverItsValues) {
  const float values[] = {0.0f, -1.0f, 1.0e6f, 3.0f, std::numeric_limits<float>::quiet_NaN()};
  for (float value : values) {
    SCOPED_TRACE(value);
    ParameterRegistry registry{EngineSettings{}};
    for (int number = 265; number <= 269; ++number) {
      Parameter& entry = *registry.find_parameter(number);
      if (auto* f = dynamic_cast<FloatParameter*>(&entry)) {
        f->set_value(value);
      } else if (auto* i = dynamic_cast<IntParameter*>(&entry); i != nullptr && !std::isnan(value)) {
        i->set_value(static_cast<std::int32_t>(value));
      } else if (auto* b = dynamic_cast<BoolParameter*>(&entry)) {
        b->set_value(value != 0.0f);
      }
      entry.set_visible(true);
      entry.internal = false;
      entry.resettable = true;
    }
    registry.update_states();
    registry.update_states();
    for (int number = 265; number <= 269; ++number) {
      const Parameter& entry = *registry.find_parameter(number);
      EXPECT_FALSE(entry.is_visible()) << number;
      EXPECT_FALSE(entry.is_translated()) << number;
      EXPECT_TRUE(entry.internal) << number;
      EXPECT_FALSE(entry.resettable) << number;
    }
  }
}

// The vertical levels panel of the first bottom panel follows the registry's
// two arrangement flags: f1 (the margin switch, interface_flags[1]) and f2
// (the extra meter, interface_flags[2]). This program runs with f1 = 1, f2 = 0.
struct ArrangementCase {
  std::uint8_t f1;
  std::uint8_t f2;
  int panel_offset;        // "Levels" 10331: 10 f1
  int panel_columns;       // 4 + f2
  int placeholder_offset;  // display 10622: 7 f1 + 3 (1 - f2)
  int extra_offset;        // display 10632: 3 f1 + 7
};

TEST(FixedAttributesTest, VerticalLevelsPanelFollowsTheArrangementFlags) {
  const ArrangementCase cases[] = {
      {1, 0, 10, 4, 10, 10},  // this program
      {1, 1, 10, 5, 7, 10},
      {0, 0, 0, 4, 3, 7},
      {0, 1, 0, 5, 0, 7},
  };
  for (const ArrangementCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "f1 " << int{c.f1} << ", f2 " << int{c.f2});
    ParameterRegistry registry{EngineSettings{}};
    registry.interface_flags[1] = c.f1;
    registry.interface_flags[2] = c.f2;
    registry.update_states();
    auto& panel = dynamic_cast<PanelElement&>(*registry.find_parameter(10331));
    EXPECT_EQ(panel.layout.column_offset, c.panel_offset);
    EXPECT_EQ(panel.column_count, c.panel_columns);
    const Parameter& placeholder = *registry.find_parameter(10622);
    EXPECT_EQ(placeholder.layout.column_offset, c.placeholder_offset);
    EXPECT_EQ(placeholder.layout.height, 100);
    const Parameter& extra = *registry.find_parameter(10632);
    EXPECT_EQ(extra.layout.column_offset, c.extra_offset);
    EXPECT_EQ(extra.layout.height, 100);
    EXPECT_EQ(extra.is_visible(), c.f2 != 0);
    EXPECT_FALSE(registry.find_parameter(10631)->is_visible());  // only its reference may show
  }
}

}  // namespace
}  // namespace orvalis
