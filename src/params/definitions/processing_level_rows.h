// The processing page: its overview panels (references to entries registered
// elsewhere), the marker that opens the audio settings, and the input and
// output levels.
#pragma once

#include "params/definitions/processing_layout_rows.h"
#include "params/row_builders.h"

namespace orvalis::definitions {

// Levels are linear gains shown in dB against 1 and in percent.
inline constexpr DecibelScale kPreAmplifierScale{{0.0f, 40.0f, 100.0f, 1, 1.0f, 100.0f}, 1.0f};
// Built with the open maximum; the limit rule narrows the slider to 0 dB.
inline constexpr DecibelScale kPostAmplifierScale{{0.0f, 10.0f, 100.0f, 1, 1.0f, 100.0f}, 1.0f};

inline constexpr EntryRow kProcessingLevelRows[] = {
    heading(10177, 0, {"Processing"}),
    columns(2),
    panel(10081, "Levels", 2),
    reference(6).width(80),
    reference(7).width(80),
    reference(540).width(40),
    panel(10368, "Quick sound adjustments", 2),
    reference(1890),
    reference(1891),
    reference(228),
    reference(8),
    panel(10355, "RDS", 2),
    reference(121).width(50),
    reference(10260).width(150),
    marker(10378, "---AUDIO START---"),

    // The levels live on the overview panel; their own page stays out of sight.
    heading(10193, 1, {"Levels"}).hidden(),
    section("Common"),
    panel(10079, "Input level", 1),
    value(6, "MainPreA", "Pre amplifier", {"Pre amplifier|%+.2f dB (%.1f%%)"}, kPreAmplifierScale,
          engine<&ES::MainPreA>()),
    panel(10080, "Output level", 1),
    value(7, "MainPosA", "Post amplifier", {"Post amplifier|%+.2f dB (%.1f%%)"}, kPostAmplifierScale,
          engine<&ES::MainPosA>()),
    value(540, "MainPosL", "Post amplifier - Limit at 0 dB",
          {"Limit Post Amplifier at 0 dB|%s", "Limit at 0 dB|%s", "Limit|%s"}, Switch{}, engine<&ES::MainPosL>())
        .rule(RowRule::post_amplifier_limit),
};

}  // namespace orvalis::definitions
