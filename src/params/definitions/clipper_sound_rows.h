// The Dorededi Zededod's "Sound" group: open sound, the artistic distortion
// effects and controlled distortion with its threshold curve, whose scale
// follows the base level.
#pragma once

#include "params/definitions/clipper_boost_rows.h"

namespace orvalis::definitions {

// Describes the clipper's sound settings as one constant table that is read from top to bottom. A
// section, heading, panel or columns row sets the place for the rows after it, so moving a value
// row can also move it to another panel. Value rows tie a number and a settings key to one field
// through clip<>, and the label text after the bar is a printf-style format. The last figure of a
// FloatScale multiplies the value for display: a stored Dirty Bass of 0.5 reads 50%. Rows 411 and
// 2518 share the key LdDisHi, so their numbers and bound fields tell them apart.
inline constexpr EntryRow kClipperSoundRows[] = {
    section("Common"),
    heading(10242, 3, {"Sound"}),
    panel(10068, "Open sound", 1),
    value(465, "LdAirSho", "Extra loudness - Airy highs multiplier - short", {"Airy Highs short|%.2f"},
          FloatScale{0.0f, 5.0f, 10.0f, 2, 1.0f, 1.0f}, clip<&CS::LdAirSho>()),
    value(466, "LdAirLon", "Extra loudness - Airy highs multiplier - long", {"Airy Highs long|%.2f"},
          FloatScale{0.0f, 5.0f, 10.0f, 2, 1.0f, 1.0f}, clip<&CS::LdAirLon>()),
    value(467, "LdAirSen", "Extra loudness - Airy highs detection - tone sensitivity",
          {"Airy Highs tone sensitivity|%.2f"}, FloatScale{0.0f, 5.0f, 10.0f, 2, 1.0f, 1.0f}, clip<&CS::LdAirSen>()),
    value(445, "LdTimeSh", "Extra loudness - Time spread - Short", {"Time spread Short|%.0f%%"},
          FloatScale{0.0f, 0.5f, 1.0f, 0, 1.0f, 100.0f}, clip<&CS::LdTimeSh>()),
    value(446, "LdTimeMi", "Extra loudness - Time spread - Medium", {"Time spread Medium|%.0f%%"},
          FloatScale{0.0f, 0.5f, 1.0f, 0, 1.0f, 100.0f}, clip<&CS::LdTimeMi>()),
    columns(1),
    panel(10066, "Artistic effects", 1),
    value(312, "LdDisBs", "Extra loudness - Dirty Bass", {"Dirty Bass|%.0f%%"},
          FloatScale{0.0f, 5.0f, 10.0f, 0, 1.0f, 100.0f}, clip<&CS::LdDisBs>()),
    value(292, "LdDisMi", "Extra loudness - Allow more distortion", {"Dirty Mids|%.0f%%"},
          FloatScale{0.0f, 2.5f, 5.0f, 0, 1.0f, 100.0f}, clip<&CS::LdDisMi>()),
    value(411, "LdDisHi", "Extra loudness - Allow more distortion - highs", {"Dirty Highs|%.0f%%"},
          FloatScale{0.0f, 1.0f, 5.0f, 0, 1.0f, 100.0f}, clip<&CS::LdDisHi411>()),
    value(548, "LdDisPr", "Extra loudness - Allow more distortion - tone protection", {"Protect tones|%s"}, Switch{},
          clip<&CS::LdDisPr>()),
    value(2518, "LdDisHi", "Extra loudness - Allow more distortion - only for loud highs", {"Only for loud highs|%s"},
          Switch{}, clip<&CS::LdDisHi2518>()),
    columns(2),
    panel(10606, "Controlled Distortion", 2),
    value(2584, "LdDisCo", "Extra loudness - Controlled Distortion Enabled", {"Enable|%s"}, Switch{},
          clip<&CS::LdDisCo>()),
    value(2585, "LdDisCB", "Extra loudness - Controlled Distortion - Base", {"Base level|%+.2f dB (%.0f%%)"},
          DecibelScale{FloatScale{0.0f, 2.0f, 10.0f, 0, 1.0f, 100.0f}, 0.0f}, clip<&CS::LdDisCB>()),
    value(2586, "LdDisCS", "Extra loudness - Controlled Distortion - IMD sensitivity", {"IMD sensitivity|%.1f"},
          FloatScale{0.0f, 30.0f, 100.0f, 1, 1.0f, 1.0f}, clip<&CS::LdDisCS>()),
    value(2587, "LdDisCT", "Extra loudness - Controlled Distortion - IMD threshold", {"IMD threshold|%.2f"},
          FloatScale{1.0f, 5.0f, 10.0f, 2, 1.0f, 1.0f}, clip<&CS::LdDisCT>()),
    // Its scale is not a setting: it follows the base level 2585 registered above.
    value(2520, "ClPEQ", "PER", {"PER|"}, CurveFlag{true}, clip<&CS::ClPEQ>())
        .width(200)
        .height(400)
        .rule(RowRule::curve_scale_from_distortion_base),
};

}  // namespace orvalis::definitions
