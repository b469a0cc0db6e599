// The "Noise removal" group: the FFT noise gate with its seven band levels and
// meters, and the FM hiss filter.
#pragma once

#include "params/definitions/processing_layout_rows.h"
#include "params/row_builders.h"

namespace orvalis::definitions {

// Builds the table of settings rows for two noise reducers, a gate with one total level and a
// level for each band, and a hiss filter with its display. Each row binds an id, a key and its
// texts to an engine member. The gate's values and all the switches are bound directly in ES,
// while the hiss filter's tuning values sit one level deeper and go through a helper. This
// constant sets how many times the gate's band loop repeats its level and meter.
inline constexpr int kNoiseGateBands = 7;

// Levels in percent of full scale: 1 is shown as 0 dB against 100.
inline constexpr DecibelScale kNoiseLevelScale{{0.0f, 10.0f, 100.0f, 2, 4.0f, 1.0f}, 100.0f};

// The band's pair of level histories, minima held since the last read.
inline constexpr DisplaySetup kNoiseGateBandMeter{
    DisplaySource::noise_gate_bands, 0, -1, 18.0f, 6, 0, 0, {}, true};

// Field must be a member of FmHissSettings. The filter's own switches, FmHiEnab and FmHiDiff, are
// members of ES, so their rows call engine directly instead.
template <auto Field>
constexpr EngineBinding fm_hiss() {
  return engine<&ES::fm_hiss, Field>();
}

using FH = FmHissSettings;

inline constexpr EntryRow kNoiseRemovalRows[] = {
    heading(10206, 1, {"Noise removal"}),
    section("Noise Gate"),
    panel(10082, "Noise gate", 1),
    value(11, "NoisEnab", "Enabled", {"Enabled|%s"}, Switch{}, engine<&ES::NoisEnab>()),
    value(12, "NoisDiff", "Difference", {"Difference|%s"}, Switch{}, engine<&ES::NoisDiff>()),
    panel(10083, "Total noise level", 1),
    value(13, "NoisLevl", "Noise level", {"Total noise level|%+.2f dB (%.2f%%)"}, kNoiseLevelScale,
          engine<&ES::NoisLevl>()),
    columns(1),
    panel(10084, "Noise gate level per band", 1),
    // Slot 0 of the engine's levels belongs to no band.
    band_loop(kNoiseGateBands),
    value(218, banded("NoisLvl%d"), banded("Relative noise gate level - Band %d"),
          {banded("Band {%d} noise level|%%+.2f dB (%%.2f%%%%)")}, kNoiseLevelScale,
          engine<&ES::NoisLvl>().indexed_from(1)).width(50),
    display(TypeCode::dual_meter, 10333, kNoiseGateBandMeter).width(50),
    end_loop(),
    columns(1),

    section("FM Hiss"),
    panel(10085, "FM Hiss", 1),
    value(313, "FmHiEnab", "Enabled", {"Enabled|%s"}, Switch{}, engine<&ES::FmHiEnab>()),
    value(314, "FmHiDiff", "Difference", {"Difference|%s"}, Switch{}, engine<&ES::FmHiDiff>()),
    display(TypeCode::fm_hiss_display, 10322, DisplaySetup{DisplaySource::fm_hiss_filter}).height(100),
    panel(10086, "Settings", 1),
    value(315, "FmHiMed", "FM median pos",
          {"FM median pos: Ordered histogram position that determines noise level|%.0f%%", "Median pos|%.0f%%"},
          FloatScale{0.0f, 100.0f, 1000.0f, 0, 1.0f, 1.0f}, fm_hiss<&FH::FmHiMed>()),
    value(316, "FmHiMMul", "FM measure max multiplier",
          {"Multiply median at most with|%.2fx", "Median multiplier|%.2fx"},
          FloatScale{0.0f, 5.0f, 10.0f, 2, 1.0f, 1.0f}, fm_hiss<&FH::FmHiMMul>()),
    value(317, "FmHiRed", "FM reduce",
          {"Reduction strength of estimated FM hiss level|%.0f%%", "Reduction strength|%.0f%%"},
          FloatScale{0.0f, 300.0f, 1000.0f, 0, 1.0f, 1.0f}, fm_hiss<&FH::FmHiRed>()),
    value(318, "FmHiHist", "FM delay", {"History size (Response speed)|%.1f sec", "History|%.1f sec"},
          FloatScale{0.0f, 10.0f, 60.0f, 1, 1.0f, 1.0f}, fm_hiss<&FH::FmHiHist>()),
    value(319, "FmHiHiMe", "FM delay median",
          {"Rough/smooth: Median position in ordered history histogram|%.0f%%", "History median|%.0f%%"},
          FloatScale{0.0f, 100.0f, 100.0f, 0, 1.0f, 1.0f}, fm_hiss<&FH::FmHiHiMe>()),
};

}  // namespace orvalis::definitions
