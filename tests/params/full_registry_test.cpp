// The complete registry as the program builds it: how many entries the four
// registration groups make together and where the settings end.
#include <gtest/gtest.h>

#include <memory>

#include "params/parameter_registry.h"
#include "records/engine_settings.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// Each group counted page by page off its entry lists, in the console
// edition (each page's own test holds its figure):
constexpr int kConfigurationEntries = 31 + 17 + 24 + 28 + 45 + 30 + 32;
constexpr int kProcessingPart1Entries = 21 + 92 + 33 + 259 + 249 + 118 + 55 + 54;
constexpr int kProcessingPart2Settings =
    56 + 168 + 219 + 159 + 105 + 14 + 18 + 22 + 29 + 28 + 20 + 19 + 20 + 30 + 22 + 21 + 9;
constexpr int kClosingMarkers = 3;
constexpr int kInterfaceElements = 15 + 45 + 35 + 13 + 45 + 44 + 8 + 11;

TEST(FullRegistry, HoldsEveryGroupAndEndsTheSettingsBeforeTheClosingMarkers) {
  auto settings = std::make_unique<EngineSettings>();
  ParameterRegistry registry(*settings);
  const int settings_entries = kConfigurationEntries + kProcessingPart1Entries + kProcessingPart2Settings;
  EXPECT_EQ(registry.size(), settings_entries + kClosingMarkers + kInterfaceElements);
  EXPECT_EQ(registry.settings_range().first, 0);
  EXPECT_EQ(registry.settings_range().count, settings_entries);
  // The settings start with the first entry and end right before the marker
  // that closes the audio settings; the whole-settings scope opens inside the
  // configuration group.
  EXPECT_EQ(registry.index_of(10379), settings_entries);
  EXPECT_LT(registry.index_of(10382), kConfigurationEntries);
  EXPECT_EQ(registry.index_of(10383), settings_entries + kClosingMarkers - 1);
}

}  // namespace
}  // namespace orvalis
