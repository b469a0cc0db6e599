// Vuviviror Evazivodiv 3 per band: "Behavior" (attack and release shape,
// inertia, continuous release), "Burst protection" (the loud-burst fast
// attack) and "Bands" (each band's edge slopes towards its neighbours, then
// the band response graph).
#pragma once

#include "params/definitions/mb3_band_speed_rows.h"
#include "params/definitions/processing_layout_rows.h"
#include "params/row_builders.h"

namespace orvalis::definitions {

inline constexpr FloatScale kMb3SlopeScale{6.0f, 64.0f, 256.0f, 0, 1.0f, 1.0f};

inline constexpr EntryRow kMb3BandBehaviourRows[] = {
    heading(10636, 2, {"Behavior"}),
    section("Vuviviror Evazivodiv 3"),
    columns(5).column_offset(128),
    panel(10637, "Behavior", 5).column_offset(128),
    band_loop(kMb3Bands),
    mb3_frequency_head(),
    value(2460, "MbAtGa", banded("Attack Gamma band %d"), {"Attack Flatness|%.2f", "Att Flat|%.2f", "A.Flat|%.2f"},
          FloatScale{0.5f, 5.0f, 32.0f, 2, 1.0f, 1.0f}, mb3_band<&BS::attack_gamma>()),
    value(2470, "MbRlGa", banded("Release Gamma band %d"),
          {"Release Flatness|%.2f", "Rel Flat|%.2f", "R.Flat|%.2f"}, FloatScale{0.5f, 10.0f, 32.0f, 2, 1.0f, 1.0f},
          mb3_band<&BS::release_gamma>()),
    value(2495, "Si2UpTr", banded("Inertia band %d"), {"Release Inertia|%.2f", "Rel Inertia|%.2f", "R.Inertia|%.2f"},
          FloatScale{0.0f, 2.0f, 32.0f, 2, 1.0f, 1.0f}, mb3_band<&BS::inertia>()),
    value(2718, "MB3Spri", banded("Gass mode band %d"),
          {"Continuous Release|%.0f%%", "Cont.Rel|%.0f%%", "C.Rel|%.0f%%"}, kMb3Percent,
          mb3_band<&BS::gass_mode>()),
    // Kept for older settings only: never shown, never written to a file.
    value(2735, "MB3AtCo", banded("Attack compatibility mode band %d"),
          {"7.31 Attack compatibility|%s", "7.31 Att.Compat|%s", "7.31 Compat|%s"}, Switch{},
          mb3_band<&BS::attack_compatibility>()).hidden().not_persisted(),
    kMb3MeterTail,
    kMb3MonitorTail,
    spaced_line_break().shown(),
    end_loop(),

    heading(10492, 2, {"Burst protection"}),
    columns(6).column_offset(128),
    panel(10491, "Burst protection", 6).column_offset(128),
    band_loop(kMb3Bands),
    // Unlike the other band groups, the frequency keeps its own width here.
    reference(833).row_break(false).column_offset(54),
    value(1810, "Mb3FAOn", banded("Fast Attack enabled band %d"), {"Loud burst protection|%s"}, Switch{},
          mb3_band<&BS::fast_attack_on>()),
    value(1820, "Mb3FARat", banded("Fast Attack Ratio band %d"),
          {"Loud burst level difference|%.2f : 1", "Level difference|%.2f:1"},
          FloatScale{1.1f, 8.0f, 16.0f, 2, 1.5f, 1.0f}, mb3_band<&BS::fast_attack_ratio>()),
    value(1830, "Mb3FAttF", banded("Fast Attack band %d"), {"Fast Attack|%.2f ms"},
          FloatScale{0.0f, 1000.0f, 10000.0f, 2, 3.0f, 1.0f}, mb3_band<&BS::fast_attack_ms>()).shown(),
    value(1840, "Mb3FRelF", banded("Fast Release speedup band %d"), {"Release speedup|x%.2f"},
          FloatScale{1.0f, 500.0f, 2000.0f, 1, 8.0f, 1.0f}, mb3_band<&BS::fast_release_speedup>()).shown(),
    value(1856, "Mb3FMin", banded("Loud burst minimum drop band %d"),
          {"Minimum drop|%4.2f dB (%.2f)", "Min drop|%4.2f dB (%.2f)", "Min drop|%4.2f dB"},
          DecibelScale{{1.0f, 16.0f, 64.0f, 2, 2.0f, 1.0f}, 1.0f}, mb3_band<&BS::loud_burst_min_drop>()).shown(),
    kMb3MeterTail,
    kMb3MonitorTail,
    spaced_line_break().shown(),
    end_loop(),

    heading(10474, 2, {"Bands"}),
    columns(4),
    panel(10475, "Bands", 4),
    band_loop(kMb3Bands),
    reference(833).row_break(true).width(120),
    // Band 1 has no band below it, band 9 none above it: an empty place keeps
    // the columns aligned. The slopes name the neighbouring band they lead to.
    empty_element().width(90).only_bands(1, 1),
    value(983, "Mb3Steep", banded("Steepness left band %d"),
          {banded("Slope from {%d}|%%.0f dB/oct", -1), banded("From {%d}|%%.0f dB/oct", -1)}, kMb3SlopeScale,
          mb3<&MB::slope_left>()).width(90).only_bands(2, kMb3Bands),
    value(993, "Mb3Steep", banded("Steepness right band %d"),
          {banded("Slope to {%d}|%%.0f dB/oct", 1), banded("To {%d}|%%.0f dB/oct", 1)}, kMb3SlopeScale,
          mb3<&MB::slope_right>()).width(90).only_bands(1, kMb3Bands - 1),
    empty_element().width(90).only_bands(kMb3Bands, kMb3Bands),
    reference(1535).width(100),
    spaced_line_break(),
    end_loop(),
    // The graph's panel keeps four columns although its column group has three.
    columns(3),
    panel(10476, "Graph", 4),
    display(TypeCode::graph, 10477, DisplaySetup{DisplaySource::multiband_mb3}).width(400).height(450),
};

}  // namespace orvalis::definitions
