// The Dorededi Zededod's "Distortion protection" group: the advanced bass
// protection with strict and dynamic deep-bass clipping and delayed clipping,
// the bass sensitivities, constant-tone protection and the highs' share.
#pragma once

#include "params/definitions/clipper_boost_rows.h"

namespace orvalis::definitions {

// The dynamic deep-bass clipping level of the left and right channel, minima
// since the last read; no dB range.
inline constexpr DisplaySetup kDeepBassMeter{DisplaySource::deep_bass_level, 0, 1, 0.0f, 14, 0, 0, {}};

// Three rows share the key LdBsClSt: 409 and 410 are whole-number strictness settings, 311 is a
// level. They differ in number, long name and field, and each field name ends in its entry number,
// so a mixed-up binding would make one setting change another. Neighbouring percentages also
// differ in storage: LdSmooSt holds the percentage itself, so 5 reads 5.00%, while LdHiDiAl holds
// a fraction, so 0.25 reads 25.00%. The clip levels are relative to 1.0, which reads "+0.00 dB
// (100%)". Meter 10276 sits between the two deep-bass levels and is shown again by number in
// "BOTTOM 2B".
inline constexpr EntryRow kClipperProtectionRows[] = {
    section("Common"),
    heading(10241, 3, {"Distortion protection"}),
    columns(2),
    panel(10067, "Protect", 2),
    value(420, "LdBsEnab", "Extra loudness - Advanced Bass Protection", {"Advanced Bass Distortion Protection|%s"},
          Switch{}, clip<&CS::LdBsEnab>()),
    value(409, "LdBsClSt", "Extra loudness - Bass protection - Bass clipping strictness",
          {"Bass clipping strictness|%d"}, IntRange{0, 10, 20}, clip<&CS::LdBsClSt409>()),
    // The engine holds both frequencies and the smoothing width as floats; the
    // integer entries take their whole parts.
    value(395, "LdBsClF1", "Extra loudness - New Bass Protection - Strict clipping frequency 1",
          {"Very low bass - Clipping from 0 Hz upto|%d Hz", "Bass clip from 0 upto|%d Hz"}, IntRange{0, 400, 1000},
          clip<&CS::LdBsClF1>()),
    value(396, "LdBsClF2", "Extra loudness - New Bass Protection - Strict clipping frequency 2",
          {"Very low bass - Drop to no clipping at|%d Hz", "No clipping above|%d Hz"}, IntRange{0, 400, 1000},
          clip<&CS::LdBsClF2>()),
    value(311, "LdBsClSt",
          "Extra loudness - New Bass Protection - Strict clipping - Never dynamically raise bass level above",
          {"Always clip deep bass below|%+.2f dB (%.0f%%)"},
          DecibelScale{FloatScale{0.0f, 1.0f, 2.0f, 0, 1.0f, 100.0f}, 1.0f}, clip<&CS::LdBsClSt311>())
        .width(75),
    display(TypeCode::dual_meter, 10276, kDeepBassMeter).width(50),
    value(294, "LdBsClDy", "Extra loudness - New Bass Protection - Clip very deep bass at",
          {"Dynamically reduce deep bass to|%+.2f dB (%.0f%%)"},
          DecibelScale{FloatScale{0.0f, 1.0f, 1.0f, 0, 1.0f, 100.0f}, 1.0f}, clip<&CS::LdBsClDy>())
        .width(75),
    value(545, "LdBsDely", "Extra loudness - New Bass Protection - Delay clipping",
          {"Delay clipping|%.3f sec", "Delay|%.3f s"}, FloatScale{0.0f, 0.2f, 1.0f, 3, 1.0f, 1.0f},
          clip<&CS::LdBsDely>())
        .width(50),
    value(546, "LdBsDeMx", "Extra loudness - New Bass Protection - Delay clipping - Fallback clipping level",
          {"Clipping level during delay|%+.2f dB (%.0f%%)", "Delay clip level|%+.2f dB (%.0f%%)"},
          DecibelScale{FloatScale{0.0f, 2.0f, 10.0f, 0, 1.0f, 100.0f}, 1.0f}, clip<&CS::LdBsDeMx>())
        .width(50),
    value(826, "LdBsDeSt", "Extra loudness - New Bass Protection - Delay clipping - Relative sensitivity",
          {"Relative sensitivity|%.0f%%", "Rel. Sensitivity|%.0f%%", "Rel. Sens.|%.0f%%"},
          FloatScale{0.0f, 1.0f, 1.0f, 0, 1.0f, 100.0f}, clip<&CS::LdBsDeSt>())
        .width(50),
    value(547, "LdBsDeRs", "Extra loudness - New Bass Protection - Delay clipping - Response speed",
          {"Response speed|%.1f Hz", "Response spd|%.1f Hz"}, FloatScale{1.0f, 25.0f, 100.0f, 1, 1.0f, 1.0f},
          clip<&CS::LdBsDeRs>())
        .width(50),
    value(394, "LdSensMi", "Extra loudness - Non constant sound vibrations - Sensitivity (new)",
          {"Reduce bass for mids|%.2fx"}, FloatScale{0.0f, 5.0f, 20.0f, 2, 1.0f, 1.0f}, clip<&CS::LdSensMi>()),
    value(449, "LdSensHi", "Extra loudness - Non constant sound vibrations - Relative highs sensitivity (new)",
          {"Reduce bass for highs|%.2fx"}, FloatScale{0.0f, 5.0f, 20.0f, 2, 1.0f, 1.0f}, clip<&CS::LdSensHi>()),
    value(398, "LdSmooW", "Bass protection - Smoothe mid frequencies",
          {"Constant tone distortion protection: Smoothe mid frequencies|%d", "Smoothe mid frequencies|%d"},
          IntRange{0, 10, 20}, clip<&CS::LdSmooW>()),
    value(399, "LdSmooSt", "Bass protection - Smoothe peak detection steepness",
          {"Constant tone distortion protection: Peak detection steepness|%.2f%%", "Peak detection steepness|%.2f%%"},
          FloatScale{0.0f, 5.0f, 10.0f, 2, 1.0f, 1.0f}, clip<&CS::LdSmooSt>()),
    value(400, "LdHiDiAl", "Bass protection - Allowed highs distortion", {"Allowed highs distortion|%.2f%%"},
          FloatScale{0.0f, 0.25f, 5.0f, 2, 1.0f, 100.0f}, clip<&CS::LdHiDiAl>()),
    value(410, "LdBsClSt", "Extra loudness - Highs vs bass protection - strictness",
          {"Allowed highs distortion clipping strictness|%d"}, IntRange{0, 10, 10}, clip<&CS::LdBsClSt410>()),
    value(443, "LdHiPrio", "Extra loudness - Highs priority", {"Highs priority|%.2f dB (%.1f%%)"},
          DecibelScale{FloatScale{0.0f, 1.0f, 1.0f, 1, 1.0f, 100.0f}, 0.0f}, clip<&CS::LdHiPrio>()),
    value(440, "LdAsymBs", "Extra loudness - Reduce asymmetric bass", {"Reduce asymmetric bass|%s"}, Switch{},
          clip<&CS::LdAsymBs>()),
};

}  // namespace orvalis::definitions
