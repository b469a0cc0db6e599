// Window and display state, start-up layout, recent files, the active preset,
// the start of all settings and the dual-processing switch: the entries that
// lead the configuration group.
#pragma once

#include "params/row_builders.h"

namespace orvalis::definitions {

using ES = EngineSettings;

// Negative values are allowed because a window on a monitor to the left of or above the main one
// has negative coordinates. The third figure equals the span, 32768 - (-32768) = 65536, so keep it
// in step with the limits.
inline constexpr IntRange kWindowCoordinate{-32768, 32768, 65536};
// Starts at 0, unlike the coordinates, so the span equals the upper limit. Its two rows are bound
// through registry_value and not to an engine field.
inline constexpr IntRange kPageNumber{0, 32768, 32768};

inline constexpr DisplaySetup kMainWaveforms{DisplaySource::main_waveforms};

// Inside band_loop the texts are templates: index 7 turns "PresF%03d" into PresF007. The label
// writes %%s so that the index pass leaves a plain %s for the file name; a single % there would be
// consumed too early. HACK_Dua is not marked not_resettable, unlike the value rows ahead of the
// marker.
inline constexpr EntryRow kDefinitionEntryRows[] = {
    section("Orvalis Configuration"),
    value(265, "GlobWPX", "Main Window position X", {"Main Window position X|%d"}, kWindowCoordinate,
          engine<&ES::GlobWPX>()).hidden().internal().not_resettable(),
    value(266, "GlobWPY", "Main Window position Y", {"Main Window position Y|%d"}, kWindowCoordinate,
          engine<&ES::GlobWPY>()).hidden().internal().not_resettable(),
    value(267, "GlobWPWi", "Main Window width", {"Main Window width|%d"}, kWindowCoordinate,
          engine<&ES::GlobWPWi>()).hidden().internal().not_resettable(),
    value(268, "GlobWPHi", "Main Window height", {"Main Window height|%d"}, kWindowCoordinate,
          engine<&ES::GlobWPHi>()).hidden().internal().not_resettable(),
    value(269, "GlobWPMx", "Main Window Maximized", {"Main Window Maximized|%s"}, Switch{},
          engine<&ES::GlobWPMx>()).hidden().internal().not_resettable(),
    waveform(2612, "ScWvIn", "Main waveform displays interval time", {""}, kMainWaveforms, 0.0125f)
        .height(100).hidden().rule(RowRule::waveform_enable_from_interval),

    value(527, "WindTop", "Startup window top", {"Startup window top|%d"}, kPageNumber,
          registry_value(RegistryValue::active_page)).hidden().internal().not_resettable(),
    value(528, "WindBot", "Startup window bottom", {"Startup window bottom|%d"}, kPageNumber,
          registry_value(RegistryValue::active_bottom_block)).hidden().internal().not_resettable(),

    section("Presets"),
    band_loop(20),
    value(2812, banded("PresF%03d"), banded("Recent file %d"), {banded("Recent file %d|%%s")}, TextCapacity{255},
          engine<&ES::PresF>()).hidden().internal().not_resettable(),
    end_loop(),
    value(532, "PresAct", "Preset active", {"Preset active|%d"}, IntRange{0, 65536, 65536},
          engine<&ES::PresAct>()).hidden().internal().not_resettable(),

    marker(10382, "---ALLSETTINGS START---"),
    section("Orvalis Configuration"),
    value(530, "HACK_Dua", "HACK: LowLatencyDualProcessingHack", {"LowLatencyDualProcessingHack|%s"}, Switch{},
          engine<&ES::HACK_Dua>()).hidden().internal(),
};

}  // namespace orvalis::definitions
