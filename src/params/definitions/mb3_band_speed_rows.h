// Vuviviror Evazivodiv 3 per band: "Speeds" (centre frequency, ratio and the
// three time constants) and "Levels". Band rows are written band by band;
// each shows the band's meter and monitor switch again, and the "Levels" rows
// (like every later band group) start with the band's frequency.
#pragma once

#include "params/definitions/mb3_page_rows.h"
#include "params/definitions/processing_layout_rows.h"
#include "params/row_builders.h"

namespace orvalis::definitions {

// The band's frequency (registered in "Speeds"), placed at the head of a row.
constexpr EntryRow mb3_frequency_head() { return reference(833).row_break(false).column_offset(54).width(0); }

// The band's meter and monitor switch at the end of a row.
inline constexpr EntryRow kMb3MeterTail = reference(10464).shown().width(100);
inline constexpr EntryRow kMb3MonitorTail = reference(1535).shown().column_offset(74).width(0);

// Levels in 16-bit sample units, shown in dB against full scale.
constexpr DecibelScale mb3_level(float min, float max, float range, int decimals) {
  return DecibelScale{{min, max, range, decimals, 5.0f, 1.0f}, 32768.0f};
}

inline constexpr EntryRow kMb3BandSpeedRows[] = {
    heading(10493, 2, {"Speeds"}),
    section("Vuviviror Evazivodiv 3"),
    columns(5).column_offset(128),
    panel(10463, "Speeds", 5).column_offset(128),
    band_loop(kMb3Bands),
    // The slider's curve runs the other way round (negative exponent).
    value(833, banded("Mb3Frq%02d"), banded("Center frequency band %d"), {"Frequency|%.0f Hz", "Freq|%.0f Hz"},
          FloatScale{0.0f, 24000.0f, 44100.0f, 0, -3.0f, 1.0f}, mb3<&MB::centre_frequency>())
        .shown().row_break(false).column_offset(54).width(0),
    value(903, "Si2Rat", banded("Ratio band %d"), {"Ratio|%.2f : 1", "Ratio|%.2f:1", "Rat|%.2f"},
          FloatScale{1.0f, 1000.0f, 10000.0f, 1, 5.0f, 1.0f}, mb3_band<&BS::ratio>()).shown(),
    // Times are shown as they act: times the global multipliers, release and
    // hold also divided by the aggressiveness.
    value(913, "Si2Dwn", banded("Attack (time to drop 86%% in ms) band %d"),
          {"Attack (time to drop 86%%)|%.2f ms", "Attack|%.2f ms", "Att|%.2f"},
          FloatScale{0.0f, 1000.0f, 10000.0f, 1, 3.0f, 1.0f}, mb3_band<&BS::attack_ms>())
        .shown().rule(RowRule::mb3_band_attack_display),
    value(923, "Si2Ups", banded("Release (time to rise 10 dB in ms) band %d"),
          {"Release (time to raise 10 dB)|%.2f ms", "Release|%.2f ms", "Rel|%.2f"},
          FloatScale{0.001f, 100000.0f, 1000000.0f, 0, 8.0f, 1.0f}, mb3_band<&BS::release_ms>())
        .shown().rule(RowRule::mb3_band_release_display),
    value(933, "Si2Brak", banded("Soft release start band %d"),
          {"Release hold time|%.2f ms", "Release hold|%.2f ms", "Hold|%.2f"},
          FloatScale{0.0f, 1000.0f, 10000.0f, 1, 3.0f, 1.0f}, mb3_band<&BS::soft_release_start>())
        .shown().rule(RowRule::mb3_band_hold_display),
    kMb3MeterTail,
    kMb3MonitorTail,
    spaced_line_break().shown(),
    end_loop(),

    heading(10487, 2, {"Levels"}),
    columns(7).column_offset(128),
    panel(10488, "Levels", 7).column_offset(128),
    band_loop(kMb3Bands),
    mb3_frequency_head(),
    value(893, "Mb3Thre", banded("Threshold level band %d"), {"Threshold level|%.2f dB (%.0f)", "Thres|%.2f"},
          mb3_level(520.0f, 131072.0f, 524288.0f, -1), mb3_band<&BS::threshold>()).shown(),
    value(943, "Si2Knee", banded("Knee band %d"), {"Knee|%.1f dB", "Knee|%.1f"},
          FloatScale{0.0f, 32.0f, 100.0f, 1, 1.0f, 1.0f}, mb3_band<&BS::knee>()).shown(),
    value(953, "Mb3Gat", banded("Gate level band %d"),
          {"Gate level|%4.2f dB (%.0f)", "Gate|%4.2f dB (%.0f)", "Gate|%4.2f"},
          mb3_level(0.1f, 131072.0f, 524288.0f, -1), mb3_band<&BS::gate_level>()).shown(),
    value(963, "Mb3Lim", banded("Limit level band %d"), {"Limit|%+.2f dB (%.0f)", "Limit|%+.2f dB"},
          mb3_level(8192.0f, 2097152.0f, 33554432.0f, -3), mb3_band<&BS::limit_level>()).shown(),
    value(2703, "Mb3LimRl", banded("Limiter Maximum Release (time to rise 10 dB in ms) band %d"),
          {"Limiter max release|%+.2f ms", "L. max release|%+.2f ms", "L.Rel|%+.2f ms"},
          FloatScale{0.001f, 500.0f, 1000000.0f, 0, 2.0f, 1.0f}, mb3_band<&BS::limiter_max_release_ms>()),
    value(863, "Mb3AmpO", banded("Output Level band %d"), {"Band mix|%.2f dB (%.0f%%)", "Mix|%.2f"},
          DecibelScale{{0.0f, 10.0f, 100.0f, 0, 1.0f, 100.0f}, 1.0f}, mb3_band<&BS::output_level>()).shown(),
    kMb3MeterTail,
    kMb3MonitorTail,
    spaced_line_break().shown(),
    end_loop(),
};

}  // namespace orvalis::definitions
