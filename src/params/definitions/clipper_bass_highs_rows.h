// The Dorededi Zededod's "Bass", "Highs" and "CPU" groups: bass shape, DC
// removal and the deprecated bass protection; the de-esser with its activity
// meter and the highs gap protection; the clipping strictness and shortcuts.
#pragma once

#include "params/definitions/clipper_boost_rows.h"

namespace orvalis::definitions {

// The de-esser's activity, maxima since the last read.
inline constexpr DisplaySetup kDeesserMeter{DisplaySource::deesser_activity, 0, -1, 0.0f, 15, 0, 1, {}};

// Percentages are not all stored alike. LdBsFilt and LdBsShap have the multiplier 1 and hold the
// percentage itself, so 200 reads 200%, while LdHiDeSl and LdRefl hold a fraction that is
// multiplied by 100, so 0.5 reads 50%. The de-esser limit is in decibels relative to 87000, which
// itself reads "+0.00 dB (87000)". Entries 389 and 404 share the key LdOverLq; their numbers, long
// names and fields keep them apart, so each binding must keep the field that ends in its own
// number. Meter 10277 is defined here and shown again by number in the "Clip" panel of "BOTTOM
// 2B".
inline constexpr EntryRow kClipperBassHighsRows[] = {
    section("Common"),
    heading(10237, 3, {"Bass"}),
    panel(10063, "Bass shape", 1),
    value(441, "LdBsShSt", "Extra loudness - Bass shape - Strength", {"Bass shape: Strength|%.2f"},
          FloatScale{0.0f, 1.0f, 10.0f, 2, 1.0f, 1.0f}, clip<&CS::LdBsShSt>()),
    value(442, "LdBsShFr", "Extra loudness - Bass shape - Maximum harmonics frequency",
          {"Bass shape: Max harmonic frequency|%.0f Hz"}, FloatScale{0.0f, 500.0f, 1000.0f, 0, 1.0f, 1.0f},
          clip<&CS::LdBsShFr>()),
    panel(10129, "DC offset", 1),
    value(262, "LdBsDc", "Extra loudness - Forcibly remove DC component caused by Loudness",
          {"Forcibly remove DC caused by Dorededi Zededod (reduces quality)|%s",
           "Forcibly remove DC caused by Adv. Clipper|%s", "Remove DC|%s"},
          Switch{}, engine<&ES::LdBsDc>()),
    columns(1),
    panel(10130, "Bass protection (Deprecated)", 1),
    value(212, "LdBsPrEn", "Bass protection - Enabled", {"Bass protection|%s"}, Switch{}, engine<&ES::LdBsPrEn>()),
    value(213, "LdBsPr2S", "Bass protection - Two steps", {"Bass protection: 2 steps|%s"}, Switch{},
          engine<&ES::bass_protection, &BassProtectionSettings::LdBsPr2S>()),
    value(214, "LdBsFilt", "Bass protection - Clip level", {"Bass protection: Clip level|%.0f%%"},
          FloatScale{0.0f, 200.0f, 1000.0f, 0, 1.0f, 1.0f},
          engine<&ES::bass_protection, &BassProtectionSettings::LdBsFilt>()),
    value(215, "LdBsShap", "Bass protection - Deep bass boost", {"Bass protection: Deep bass boost|%.0f%%"},
          FloatScale{0.0f, 100.0f, 1000.0f, 0, 1.0f, 1.0f},
          engine<&ES::bass_protection, &BassProtectionSettings::LdBsShap>()),
    heading(10238, 3, {"Highs"}),
    panel(10064, "Highs de-esser", 1),
    value(419, "LdHiDees", "Extra loudness - De-esser limit", {"De-esser limit|%+.2f dB (%.0f)"},
          DecibelScale{FloatScale{1.0f, 200000.0f, 262144.0f, -2, 1.0f, 1.0f}, 87000.0f},
          engine<&ES::deesser_limit, &DeesserLimitSettings::LdHiDees>()),
    value(468, "LdHiDeSl", "Extra loudness - De-esser slope", {"De-esser slope|%.0f%%"},
          FloatScale{0.0f, 1.0f, 1.0f, 0, 1.0f, 100.0f}, engine<&ES::deesser_slope, &DeesserSlopeSettings::LdHiDeSl>()),
    display(TypeCode::level_meter, 10277, kDeesserMeter),
    columns(1),
    panel(10131, "Highs hole punch protection", 1),
    value(436, "LdGapAlw", "Extra loudness - Highs gap protection: Always",
          {"Highs gap protection: Always|%s", "Gap protection Always|%s"}, Switch{}, clip<&CS::LdGapAlw>()),
    value(437, "LdGapAHq", "Extra loudness - Highs gap protection: Always HQ",
          {"Highs gap protection: Always HQ|%s", "Gap protection Always HQ|%s"}, Switch{}, clip<&CS::LdGapAHq>()),
    value(438, "LdGapPre", "Extra loudness - Highs gap protection: Preemphasized",
          {"Highs gap protection: Preemphasized|%s", "Gap protection Preemphasized|%s"}, Switch{},
          clip<&CS::LdGapPre>()),
    value(439, "LdGapPHq", "Extra loudness - Highs gap protection: Preemphasized HQ",
          {"Highs gap protection: Preemphasized HQ|%s", "Gap protection Preemphasized HQ|%s"}, Switch{},
          clip<&CS::LdGapPHq>()),
    heading(10239, 3, {"CPU"}),
    panel(10065, "CPU", 1),
    // The engine holds the strictness as a float; the entry takes its whole part.
    value(397, "LdQual", "Extra loudness - Clipping strictness", {"Strictness (CPU)|%d", "Strictness|%d"},
          IntRange{0, 20, 50}, clip<&CS::LdQual>()),
    reference(2161),
    value(389, "LdOverLq", "Extra loudness - Take some shortcuts (CPU)",
          {"Take some shortcuts (CPU, reduces quality)|%s", "Shortcuts|%s"}, Switch{}, clip<&CS::LdOverLq389>()),
    value(404, "LdOverLq", "Extra loudness - Take oversampling shortcuts", {"Take oversampling shortcuts|%s"}, Switch{},
          clip<&CS::LdOverLq404>()),
    value(280, "LdRefl", "Extra loudness - Reflection strength", {"Stronger clipping|%.0f%%"},
          FloatScale{0.0f, 1.0f, 1.0f, 0, 1.0f, 100.0f}, clip<&CS::LdRefl>()),
};

}  // namespace orvalis::definitions
