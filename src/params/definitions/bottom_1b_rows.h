// Layout blocks "BOTTOM 1B", "BOTTOM 1BHOR" and "BOTTOM 1BVER": the same five
// input and output displays under three arrangements of the levels panel.
// "BOTTOM 1B" defines the two output waveform displays that follow the main
// waveform display's time scale; every later 10327 and 10252 is a reference.
#pragma once

#include "params/definitions/bottom_1_rows.h"
#include "params/row_builders.h"

namespace orvalis::definitions {

inline constexpr DisplaySetup kOutputWaveChannel0{DisplaySource::output_wave, 0};
inline constexpr DisplaySetup kOutputWaveDecimated{DisplaySource::output_wave_decimated, 0};
// Output RMS history, maxima since the last read, 18 dB shown.
inline constexpr DisplaySetup kOutputRmsMeter{DisplaySource::output_rms, 0, -1, 18.0f, 21, 1, 1, {}};

inline constexpr int kMainWaveformDisplay = 2612;
// Own time scale, never used while the main display is the master.
inline constexpr float kFollowerInterval = 0.025f;
inline constexpr int kWideColumns = 36;

constexpr EntryRow output_waveform(std::int32_t number, DisplaySetup setup) {
  return waveform(number, {}, {}, {""}, setup, kFollowerInterval, kMainWaveformDisplay)
      .with_section()
      .not_persisted()
      .height(100)
      .rule(RowRule::waveform_enable_from_interval);
}

inline constexpr EntryRow kBottom1bRows[] = {
    heading(10344, 0, {"BOTTOM 1B"}).hidden(),
    section("Common"),
    column_break(false, true, kWideColumns),
    panel(10324, "Input & Output", kWideColumns),
    reference(kMainWaveformDisplay),
    output_waveform(10327, kOutputWaveChannel0),
    output_waveform(10252, kOutputWaveDecimated),
    reference(10251),  // linked waveform display
    reference(10256),  // MPX meter

    heading(10345, 0, {"BOTTOM 1BHOR"}).hidden(),
    column_break(false, true, kWideColumns),
    panel(10332, "Levels", kWideColumns, 10193),
    bar_meter(reference(10301), kWideColumns),
    bar_meter(reference(10320), kWideColumns),
    panel(10325, "Input & Output", kWideColumns),
    reference(kMainWaveformDisplay),
    reference(10327),
    reference(10252),
    reference(10251),
    reference(10256),

    // The vertical form's offsets and counts follow the arrangement switches.
    heading(10346, 0, {"BOTTOM 1BVER"}).hidden(),
    column_break(false, true, 4).rule(RowRule::vertical_levels_group),
    panel(10331, "Levels", 4, 10193).rule(RowRule::vertical_levels_panel),
    sized_reference(10301, false).height(100).width(200),
    sized_reference(10320, false).height(100).width(200),
    placeholder(10622, 30.0f, false).height(100).rule(RowRule::vertical_levels_placeholder),
    // The third meter itself never shows; its reference does with the extra meter.
    display(10631, TypeCode::level_meter, kOutputRmsMeter).not_visible(),
    sized_reference(10631, false).height(100).rule(RowRule::shown_with_extra_meter),
    placeholder(10632, -18.0f, false).rule(RowRule::extra_meter_placeholder).height(100),
    column_break(false, true, kWideColumns),
    panel(10326, "Input & Output", kWideColumns),
    reference(kMainWaveformDisplay),
    reference(10327),
    reference(10252),
    reference(10251),
    reference(10256),
};

}  // namespace orvalis::definitions
