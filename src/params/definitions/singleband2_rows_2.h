// The "Singleband Compressor" section, second half: detection, the
// non-standard attack, release and detector tweaks, and the side chain with
// its weighting switches and equaliser curve.
#pragma once

#include "params/definitions/natural_dynamics_rows_2.h"
#include "params/definitions/singleband2_rows_1.h"

namespace orvalis::definitions {

// Repeats the section but opens no page before its first panel, so Detection lands on the page
// begun by the first table; the side chain then gets its own heading. Detection type takes its
// items from the natural dynamics rows, so an edit to that list reaches this compressor too. Two
// keys occur twice, Si2DyRi (562, 563) and Si2B1770 (560, 561); entry number and bound field tell
// those rows apart. Limiter distortion is a stored fraction, 0.05 reading 5%, while the minimum
// drop is a ratio from 1 to 16, shown as 0 to about 24.08 dB.
inline constexpr EntryRow kSingleband2Rows2[] = {
    section("Singleband Compressor 2"),
    panel(10443, "Detection", 1),
    value(559, "Si2ChSe", "Channel separation", {"Channel separation|%.0f%%", "Separation|%.0f%%"},
          FloatScale{0.0f, 1.0f, 1.0f, 0, 1.0f, 100.0f}, si2<&BS::channel_separation>()),
    // Stored by the first text of an item, shown by the second.
    choice(822, "Si2Dete", "Detection type", {"Detection type|%s", "Detection|%s"}, kNdDetectionItems, 20,
           si2<&BS::detection_type>()),
    value(821, "Si2FB", "Feedback", {"Feedback|%.0f%%", "Feedback|%.0f%%"},
          FloatScale{0.0f, 1.0f, 1.0f, 0, 1.0f, 100.0f}, si2<&BS::feedback>()),
    value(1878, "Si2Look", "Look-ahead time", {"Look-ahead time|%.1f ms", "Look-ahead|%.1f ms", "Ahead|%.1f ms"},
          FloatScale{0.0f, 4.0f, 100.0f, 1, 1.0f, 1.0f}, si2<&BS::lookahead_ms>())
        .width(50),
    value(2506, "Si2LimD", "Limiter attack distortion", {"Limiter distortion|%.0f%%", "Lim distort|%.0f%%"},
          FloatScale{0.01f, 0.2f, 1.0f, 0, 1.0f, 100.0f}, si2<&BS::limiter_attack_distortion>())
        .width(50),
    columns(1),
    panel(10489, "Non-standard attack", 1),
    value(1806, "Si2FAOn", "Fast Attack enabled", {"Loud burst protection|%s"}, Switch{}, si2<&BS::fast_attack_on>()),
    value(1807, "Si2FARat", "Fast Attack Ratio", {"Level difference|%.2f", "Level diff|%.2f", "Lvl diff|%.2f"},
          FloatScale{1.25f, 4.0f, 16.0f, 2, 2.0f, 1.0f}, si2<&BS::fast_attack_ratio>())
        .width(50),
    value(1855, "Si2FMin", "Loud burst minimum drop band 10",
          {"Minimum drop|%4.2f dB (%.2f)", "Min drop|%4.2f dB (%.2f)", "Min drop|%4.2f"},
          DecibelScale{FloatScale{1.0f, 16.0f, 64.0f, 2, 2.0f, 1.0f}, 1.0f}, si2<&BS::loud_burst_min_drop>())
        .width(50),
    value(1852, "Si2FAttF", "Fast Attack", {"Fast Attack|%.2f ms"}, FloatScale{0.0f, 1000.0f, 10000.0f, 2, 3.0f, 1.0f},
          si2<&BS::fast_attack_ms>())
        .width(50),
    value(1853, "Si2FRelF", "Fast Release speedup", {"Release speedup|x%.2f"},
          FloatScale{1.0f, 500.0f, 2000.0f, 1, 8.0f, 1.0f}, si2<&BS::fast_release_speedup>())
        .width(50),
    panel(10448, "Non-standard release", 1),
    value(562, "Si2DyRi", "Dynamic release speed", {"Dynamic release|%.2f", "Dynamic release|%.2f"},
          FloatScale{0.0f, 1.0f, 1.0f, 2, 1.0f, 1.0f}, si2<&BS::dynamic_release_speed>())
        .width(50),
    value(563, "Si2DyRi", "Dynamic release to 0 dB", {"Dynamic release to 0 dB|%.2f", "To 0 dB|%.2f"},
          FloatScale{0.0f, 1.0f, 1.0f, 2, 1.0f, 1.0f}, si2<&BS::dynamic_release_to_0db>())
        .width(50),
    panel(10623, "Non-standard tweaks", 1),
    value(2617, "Si2RmsBS", "RMS block size", {"RMS block size|%.1f ms"},
          FloatScale{0.1f, 40.0f, 1000.0f, 1, 1.0f, 1.0f}, si2<&BS::rms_block_size>()),
    value(2618, "Si2PkBV", "Peak smoothing", {"Peak smoothing|%.2f ms"}, FloatScale{0.1f, 10.0f, 100.0f, 2, 1.0f, 1.0f},
          si2<&BS::peak_smoothing>()),
    value(2619, "Si2PkBS", "Peak bass detection", {"Bass detection|%.0f Hz", "Bass|%.0f Hz"},
          FloatScale{40.0f, 400.0f, 1.0f, 0, 1.0f, 1.0f}, si2<&BS::peak_bass_detection>()),
    value(2620, "Si2PkBP", "Smoothing bass power", {"Smooth Bass power|%d", "Bass pow|%d", "Pow|%d"},
          IntRange{0, 5, 10}, si2<&BS::smoothing_bass_power>()),
    heading(10450, 2, {"Side chain"}),
    columns(3),
    panel(10449, "Side chain", 3),
    value(560, "Si2B1770", "ITU-BS.1770 Bass", {"ITU-BS.1770 Bass|%s", "ITU1770 Bass|%s", "ITU Bass|%s"}, Switch{},
          si2<&BS::bs1770_bass>()),
    value(561, "Si2B1770", "ITU-BS.1770 Head", {"ITU-BS.1770 Head|%s", "ITU1770 Head|%s", "ITU Head|%s"}, Switch{},
          si2<&BS::bs1770_head>()),
    value(564, "Si2PeqOn", "Peq On", {"PEQ Sidechain|%s", "PEQ|%s"}, Switch{}, si2<&BS::peq_on>()),
    value(565, "Si2PEQ", "PEQ", {"PEQ|"}, CurveFlag{}, si2<&BS::peq_curve>()).width(300).height(400),
};

}  // namespace orvalis::definitions
