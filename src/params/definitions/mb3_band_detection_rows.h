// Vuviviror Evazivodiv 3 per band, last groups: "Detection" (channel
// separation, detector, feedback, look-ahead, limiter attack distortion) and
// "Non-standard tweaks" (RMS block, peak smoothing and the bass detector).
#pragma once

#include "params/definitions/mb3_band_speed_rows.h"
#include "params/definitions/processing_layout_rows.h"
#include "params/row_builders.h"

namespace orvalis::definitions {

// Written by their text, shown by their second text: the item stored as "RMS"
// is the older detector, shown as such.
inline constexpr ChoiceItem kMb3DetectionItems[] = {
    {0, "Peak", "Peak"},
    {4, "RMS (improved)", "RMS"},
    {1, "RMS", "RMS (compatibility mode)"},
};

// The frequency at the head of a detection row keeps its own width.
constexpr EntryRow mb3_detection_head() { return reference(833).row_break(false).column_offset(54); }

inline constexpr EntryRow kMb3BandDetectionRows[] = {
    heading(10484, 2, {"Detection"}),
    section("Vuviviror Evazivodiv 3"),
    columns(7).column_offset(54),
    panel(10485, "Level detection", 7).column_offset(54),
    band_loop(kMb3Bands),
    mb3_detection_head(),
    value(853, "Mb3ChSe", banded("Channel separation band %d"),
          {"Channel separation|%.0f%%", "Separation|%.0f%%", "Ch sep|%.0f%%"}, kMb3Percent,
          mb3_band<&BS::channel_separation>()),
    choice(873, "Mb3Dete", banded("Detection type band %d"), {"Detection type|%s", "Detection|%s", "Det|%s"},
           kMb3DetectionItems, 20, mb3_band<&BS::detection_type>()),
    value(883, "Mb3FB", banded("Feedback band %d"), {"Feedback|%.0f%%", "FB|%.0f%%"}, kMb3Percent,
          mb3_band<&BS::feedback>()),
    value(1867, "Mb3Look", banded("Look-ahead time band %d"),
          {"Look-ahead time|%.1f ms", "Look-ahead|%.1f ms", "Ahead|%.1f ms"},
          FloatScale{0.0f, 4.0f, 100.0f, 1, 1.0f, 1.0f}, mb3_band<&BS::lookahead_ms>()),
    value(2507, "Mb3LimD", banded("Limiter attack distortion band %d"),
          {"Limiter distortion|%.0f%%", "Lim distort|%.0f%%"}, FloatScale{0.01f, 0.2f, 1.0f, 0, 1.0f, 100.0f},
          mb3_band<&BS::limiter_attack_distortion>()),
    reference(10464).width(100),
    reference(1535).width(100),
    spaced_line_break(),
    end_loop(),

    heading(10626, 2, {"Non-standard tweaks"}),
    columns(6).column_offset(54),
    panel(10625, "Non-standard tweaks", 6).column_offset(54),
    band_loop(kMb3Bands),
    mb3_detection_head(),
    value(2661, "MB3RmsBS", banded("RMS block size band %d"), {"RMS block size|%.1f ms"},
          FloatScale{0.1f, 40.0f, 1000.0f, 1, 1.0f, 1.0f}, mb3_band<&BS::rms_block_size>()),
    value(2671, "MB3PkBV", banded("Peak smoothing band %d"), {"Peak smoothing|%.2f ms"},
          FloatScale{0.1f, 10.0f, 100.0f, 2, 1.0f, 1.0f}, mb3_band<&BS::peak_smoothing>()),
    // Normalised over 1, not over its 400 Hz maximum.
    value(2681, "MB3PkBS", banded("Peak bass detection band %d"), {"Bass detection|%.0f Hz", "Bass|%.0f Hz"},
          FloatScale{40.0f, 400.0f, 1.0f, 0, 1.0f, 1.0f}, mb3_band<&BS::peak_bass_detection>()),
    value(2691, "MB3PkBP", banded("Smoothing bass power band %d"), {"Smooth Bass power|%d", "Bass pow|%d", "Pow|%d"},
          IntRange{0, 5, 10}, mb3_band<&BS::smoothing_bass_power>()),
    reference(10464).width(100),
    reference(1535).width(100),
    spaced_line_break(),
    end_loop(),
};

}  // namespace orvalis::definitions
