// The Dorededi Zededod's mask pass for FM: its switch, output level and
// overshoot allowance (also shown under the FM transmitter settings) and the
// switches that trade CPU against quality. The last settings of the program.
#pragma once

#include "params/definitions/clipper_boost_rows.h"

namespace orvalis::definitions {

inline constexpr EntryRow kClipperMaskRows[] = {
    section("Common"),
    heading(10243, 3, {"Vorudorad FM", "Vorudorad", "Varno FM"}),
    panel(10069, "Vorudorad (same as under FM Transmitter)", 1),
    value(434, "LdVarno", "Extra loudness - Vorudorad enabled",
          {"ITU-R SM.1268 (Vorudorad, Netherlands only)|%s", "ITU-R SM.1268 (Vorudorad)|%s", "Vorudorad|%s"}, Switch{},
          engine<&ES::LdVarno>()),
    value(435, "LdVarnLv", "Extra loudness - Vorudorad output level (if no MPX output)",
          {"Vorudorad output level (if no MPX output)|%.1f%%"}, FloatScale{0.0f, 1.0f, 1.0f, 1, 1.0f, 100.0f},
          engine<&ES::LdVarnLv>()),
    value(2164, "VarnLoos", "Extra loudness - Vorudorad - Allow some overshoots",
          {"Allow small overshoots (improves audio)|%.2f dB", "Allow small overshoots|%.2f dB"},
          DecibelScale{FloatScale{1.0f, 2.0f, 10.0f, 2, 1.0f, 1.0f}, 1.0f}, clip<&CS::VarnLoos>()),
    panel(10607, "Vorudorad CPU usage", 1),
    value(2589, "LdVarnSF", "Extra loudness - Vorudorad - CPU - faster smoothing", {"Faster smoothing|%s"}, Switch{},
          clip<&CS::LdVarnSF>()),
    value(2588, "LdVarnSm", "Extra loudness - Vorudorad - CPU - skip smoothing", {"Skip smoothing|%s"}, Switch{},
          clip<&CS::LdVarnSm>()),
    value(2590, "LdVarnAQ", "Extra loudness - Vorudorad - CPU - audio quality", {"Audio quality|%d"},
          IntRange{0, 2, 10}, clip<&CS::LdVarnAQ>()),
};

}  // namespace orvalis::definitions
