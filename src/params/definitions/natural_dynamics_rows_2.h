// The "Vudadud Ovevorad" group, second half: "Smoothing", the band centre
// frequencies and crossover slopes with the graph of the bands, "Detection" and
// "Non-standard tweaks".
#pragma once

#include "params/definitions/natural_dynamics_rows_1.h"
#include "params/definitions/processing_layout_rows.h"
#include "params/row_builders.h"

namespace orvalis::definitions {

// Written by their text, shown by their second text: the item stored as "RMS"
// is the older detector, shown as such.
inline constexpr ChoiceItem kNdDetectionItems[] = {
    {0, "Peak", "Peak"},
    {4, "RMS (improved)", "RMS"},
    {1, "RMS", "RMS (compatibility mode)"},
};

inline constexpr FloatScale kSlopeScale{6.0f, 64.0f, 256.0f, 0, 1.0f, 1.0f};

inline constexpr EntryRow kNaturalDynamicsRows2[] = {
    heading(10572, 2, {"Smoothing"}),
    section("Vudadud Ovevorad 2"),
    columns(3).column_offset(54),
    panel(10575, "Filter smoothing", 3).column_offset(54),
    band_loop(kNdBands),
    band_column_head(),
    value(2364, "XpSmL", banded("Smooth time Left (dB/ms) - band %d"), {"Smooth rise|x%.2f dB/ms"},
          FloatScale{0.05f, 4.0f, 10.0f, 2, 1.25f, 1.0f}, nd_band<&BS::smooth_time_left>()),
    value(2374, "XpSmR", banded("Smooth time Right (dB/ms) - band %d"), {"Smooth fall|x%.2f dB/ms"},
          FloatScale{0.01f, 1.0f, 10.0f, 2, 1.5f, 1.0f}, nd_band<&BS::smooth_time_right>()),
    reference(2184).width(65),
    reference(2194).not_persisted().width(35),
    spaced_line_break(),
    end_loop(),

    heading(10563, 2, {"Bands"}),
    columns(4),
    panel(10564, "Bands", 4),
    band_loop(kNdBands),
    // The slider's curve runs the other way round (negative exponent).
    value(2204, banded("Mb3Frq%02d"), banded("Center frequency band %d"), {"Frequency|%.0f Hz", "Freq|%.0f Hz"},
          FloatScale{0.0f, 24000.0f, 44100.0f, 0, -3.0f, 1.0f}, nd<&MB::centre_frequency>()).width(120),
    // Band 1 has no band below it, band 9 none above it: an empty place keeps
    // the columns aligned. The slopes name the neighbouring band they lead to.
    empty_element().width(90).only_bands(1, 1),
    value(2214, "Mb3Steep", banded("Steepness left band %d"),
          {banded("Slope from {%d}|%%.0f dB/oct", -1), banded("From {%d}|%%.0f dB/oct", -1)}, kSlopeScale,
          nd<&MB::slope_left>()).width(90).only_bands(2, kNdBands),
    value(2224, "Mb3Steep", banded("Steepness right band %d"),
          {banded("Slope to {%d}|%%.0f dB/oct", 1), banded("To {%d}|%%.0f dB/oct", 1)}, kSlopeScale,
          nd<&MB::slope_right>()).width(90).only_bands(1, kNdBands - 1),
    empty_element().width(90).only_bands(kNdBands, kNdBands),
    reference(2194).width(100),
    spaced_line_break(),
    end_loop(),
    columns(3),
    panel(10565, "Graph", 4),
    display(TypeCode::graph, 10566, DisplaySetup{DisplaySource::multiband_nd}).width(400).height(450),

    heading(10567, 2, {"Detection"}),
    columns(5).column_offset(54),
    panel(10568, "Level detection", 5).column_offset(54),
    band_loop(kNdBands),
    band_column_head(),
    value(2234, "NDChSe", banded("Channel separation band %d"),
          {"Channel separation|%.0f%%", "Separation|%.0f%%", "Ch sep|%.0f%%"}, kNdPercent,
          nd_band<&BS::channel_separation>()),
    choice(2244, "NDDete", banded("Detection type band %d"), {"Detection type|%s", "Detection|%s", "Det|%s"},
           kNdDetectionItems, 20, nd_band<&BS::detection_type>()),
    value(2254, "NDLook", banded("Look-ahead time band %d"),
          {"Look-ahead time|%.1f ms", "Look-ahead|%.1f ms", "Ahead|%.1f ms"},
          FloatScale{0.0f, 4.0f, 100.0f, 1, 1.0f, 1.0f}, nd_band<&BS::lookahead_ms>()),
    reference(2184).width(100),
    reference(2194).width(100),
    spaced_line_break(),
    end_loop(),

    heading(10628, 2, {"Non-standard tweaks"}),
    columns(6).column_offset(54),
    panel(10627, "Non-standard tweaks", 6).column_offset(54),
    band_loop(kNdBands),
    band_column_head(),
    value(2621, "NDRmsBS", banded("RMS block size band %d"), {"RMS block size|%.1f ms"},
          FloatScale{0.1f, 40.0f, 1000.0f, 1, 1.0f, 1.0f}, nd_band<&BS::rms_block_size>()),
    value(2631, "NDPkBV", banded("Peak smoothing ms band %d"), {"Base smoothing|%.2f ms"},
          FloatScale{0.1f, 10.0f, 100.0f, 2, 1.0f, 1.0f}, nd_band<&BS::peak_smoothing>()),
    // Normalised over 1, not over its 400 Hz maximum.
    value(2641, "NDPkBS", banded("Peak bass detection band %d"), {"Bass detection|%.0f Hz", "Bass|%.0f Hz"},
          FloatScale{40.0f, 400.0f, 1.0f, 0, 1.0f, 1.0f}, nd_band<&BS::peak_bass_detection>()),
    value(2651, "NDPkBP", banded("Smoothing bass power band %d"), {"Smooth Bass power|%d", "Bass pow|%d", "Pow|%d"},
          IntRange{0, 5, 10}, nd_band<&BS::smoothing_bass_power>()),
    reference(2184).width(100),
    reference(2194).width(100),
    spaced_line_break(),
    end_loop(),
};

}  // namespace orvalis::definitions
