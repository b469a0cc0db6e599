// The configuration page: its heading with the bypass, interface-language and
// user-interface boxes, then the processor and latency section.
#pragma once

#include "params/row_builders.h"

namespace orvalis::definitions {

inline constexpr ChoiceItem kOperatingModes[] = {
    {0, "Simple", "Simple"},
    {1, "Basic", "Basic"},
    {2, "Advanced", "Advanced"},
    {3, "Expert", "Expert"},
    {4, "Extreme Tweaker", "Extreme Tweaker"},
};

// Block orders: the key is the power of two of the latency in samples.
inline constexpr ChoiceItem kLatencies[] = {
    {9, "512", "512 samples"},
    {10, "1024", "1024 samples"},
    {11, "2048", "2048 samples"},
    {12, "4096", "4096 samples"},
};

// Shown as a percentage of the factor the engine holds.
inline constexpr FloatScale kQualityFactor{0.2f, 1.0f, 1.0f, 0, 1.0f, 100.0f};
inline constexpr FloatScale kRefreshFactor{0.0f, 1.0f, 1.0f, 0, 1.0f, 100.0f};

inline constexpr EntryRow kConfigurationPageRows[] = {
    section("Orvalis Configuration"),
    heading(10178, 0, {"Configuration", "Config"}),
    panel(10076, "Bypass", 1),
    value(237, "GlobByps", "Bypass Orvalis", {"Bypass processing|%s", "BYPASS|%s"}, Switch{},
          engine<&EngineSettings::GlobByps>()),
    panel(10611, "Language", 1),
    // A language name without a file is kept as the custom entry.
    language_choice(2607, "LANGUAGE", "Language", {"Language|%s"}, 256, engine<&EngineSettings::LANGUAGE>(), true)
        .not_resettable().internal(),
    action_button(10612, {"Export language file Export.orl|"}),
    column_break(false, true, 1),
    panel(10078, "User interface", 1),
    choice(1545, "MODE", "Operating mode", {"Operating mode|%s"}, kOperatingModes, 16,
           engine<&EngineSettings::MODE>()).not_resettable().internal(),
    value(2592, "GlobFull", "Full screen mode", {"Full screen mode|%s", "Full screen|%s"}, Switch{},
          engine<&EngineSettings::GlobFull>()).internal(),
    value(238, "GlobIcon", "Iconify at startup", {"Startup minimized in system tray|%s", "Startup in tray|%s"},
          Switch{}, engine<&EngineSettings::GlobIcon>()).internal(),

    heading(10181, 1, {"CPU & Latency", "CPU"}),
    panel(10077, "CPU and latency", 1),
    value(416, "GlobMCor", "Allow multicore processing (new)", {"Multicore processing|%s"}, Switch{},
          engine<&EngineSettings::GlobMCor>()).internal(),
    section("Common"),
    choice(263, "GlobLate", "Latency (samples)", {"Latency|%s"}, kLatencies, 20, engine<&EngineSettings::GlobLate>()),
    value(264, "GlobQual", "CPU usage - Quality (new style)", {"Quality (CPU load)|%3.f%%", "Quality|%3.f%%"},
          kQualityFactor, engine<&EngineSettings::GlobQual>()),
    section("Orvalis Configuration"),
    value(1, "GlobRefr", "CPU usage - Screen refresh speed",
          {"Display refresh speed (CPU load)|%3.f%%", "Display refresh|%3.f%%"}, kRefreshFactor,
          engine<&EngineSettings::GlobRefr>()),
};

}  // namespace orvalis::definitions
