// The FM transmitter section: the marker that opens the audio and FM settings,
// the composite output switch, pre-emphasis, the RF spectrum view, stereo and
// RDS levels, the composite limiter drive, MPX oversampling and the displays
// of the output signal.
#pragma once

#include "params/row_builders.h"

namespace orvalis::definitions {

inline constexpr ChoiceItem kPreemphasisTimes[] = {
    {0, "50", "50 µs"},
    {1, "75", "75 µs"},
};

inline constexpr ChoiceItem kMpxOversampling[] = {
    {0, "Never", "Never oversample (Non-compliant FM)"},
    {1, "Follow main Quality setting", "Depending on main Quality setting (Non-compliant FM)"},
    {2, "Always", "Always use oversampling"},
};

inline constexpr FloatScale kPilotPercent{0.0f, 18.0f, 100.0f, 2, 1.0f, 1.0f};
inline constexpr FloatScale kRdsPercent{0.0f, 9.0f, 100.0f, 2, 1.0f, 1.0f};
inline constexpr FloatScale kOverdriveFactor{1.0f, 1.2f, 10.0f, 0, 1.0f, 100.0f};

// Drawing values are stored as given: the peak meter reports the smallest value
// since its last read (flag_b 0) in meter kind 13.
inline constexpr DisplaySetup kOutputPeakMeter{DisplaySource::output_peak_history, 0, -1, 0.0f, 13, 0, 0, {}};
inline constexpr DisplaySetup kOutputWave{DisplaySource::output_wave};
inline constexpr DisplaySetup kRfSpectrum{DisplaySource::rf_spectrum};
inline constexpr DisplaySetup kRdsOutput{DisplaySource::rds_encoder};

// A negative time scale counts samples: a fixed window of 8192.
inline constexpr float kOutputWindowSamples = -8192.0f;

constexpr EntryRow linked_waveform(std::int32_t number, DisplaySetup setup, float interval) {
  EntryRow row = waveform(number, {}, {}, {""}, setup, interval);
  row.kind = TypeCode::linked_waveform_display;
  return row;
}

inline constexpr EntryRow kFmTransmitterRows[] = {
    marker(10380, "---AUDIO/FM START---"),
    section("FM Transmitter"),
    heading(10245, 1, {"FM Transmitter"}),
    panel(10056, "General", 1),
    value(109, "FmEnab", "Enabled", {"Enabled|%s"}, Switch{}, engine<&EngineSettings::FmEnab>()),
    panel(10070, "Pre-emp", 1),
    value(110, "FmPreOn", "Pre-emphasize", {"Pre-emphasis|%s"}, Switch{}, engine<&EngineSettings::FmPreOn>()),
    value(112, "FmPreOut", "Output is pre-emphasized", {"Pre-emphasize output|%s"}, Switch{},
          engine<&EngineSettings::FmPreOut>()),
    choice(111, "FmPreTm", "Pre-emphasis time", {"Pre-emphasis time|%s"}, kPreemphasisTimes, 1,
           engine<&EngineSettings::preemphasis, &CurveFilterSettings::emphasis_choice>()),
    panel(10522, "RF spectrum analyzer", 1),
    // Kept in settings files and translated, but shown only through its
    // reference on the mask panel.
    value(2168, "VwRf", "View RF output", {"Calculate RF spectrum (CPU!)|%s"}, Switch{},
          engine<&EngineSettings::VwRf>()).not_visible(),
    display(10521, TypeCode::rf_spectrum, kRfSpectrum).height(150),
    column_break(false, true, 1),
    panel(10071, "Stereo", 1),
    value(113, "FmEncSte", "Stereo encoder enabled", {"Encode Stereo|%s"}, Switch{},
          engine<&EngineSettings::FmEncSte>()),
    value(115, "FmPilVol", "Pilot signal volume", {"Pilot volume|%.2f%%"}, kPilotPercent,
          engine<&EngineSettings::FmPilVol>()),
    panel(10073, "RDS", 1),
    value(114, "FmEncRds", "RDS encoder enabled", {"Encode RDS|%s"}, Switch{}, engine<&EngineSettings::FmEncRds>()),
    value(116, "FmRdsVol", "RDS signal volume", {"RDS volume|%.2f%%"}, kRdsPercent,
          engine<&EngineSettings::FmRdsVol>()),
    panel(10075, "Drive", 1),
    value(159, "FmOverdr", "FM overdrive volume", {"FM composite limiter overdrive|%.0f%%"}, kOverdriveFactor,
          engine<&EngineSettings::FmOverdr>()),
    display(10391, TypeCode::level_meter, kOutputPeakMeter),
    choice(161, "FmMpxOv", "MPX Oversampling mode", {"MPX Oversampling mode|%s", "MPX Oversampling|%s"},
           kMpxOversampling, 10, engine<&EngineSettings::FmMpxOv>()),
    column_break(false, true, 1),
    panel(10264, "Output signal", 1),
    // The linked display is built not persisted: its window is fixed.
    linked_waveform(10251, kOutputWave, kOutputWindowSamples).not_persisted().height(100),
    waveform(10321, "ScFmTilt", "Tilt correction - waveform display", {""}, kOutputWave, 0.1f)
        .not_persisted().height(150),
    display(10260, TypeCode::output_scope, kRdsOutput),
    // The BS412 output power meter, registered with the BS412 entries.
    reference(10256).height(100),
};

}  // namespace orvalis::definitions
