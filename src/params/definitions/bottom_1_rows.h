// Layout blocks "BOTTOM 1" (empty) and "BOTTOM 1A", the meter bridge: one
// "Levels" panel with the input and output meters, then the meters of the
// processing blocks in chain order. Entry 10482 selects which multiband
// compressor's band meters the bridge shows.
#pragma once

#include "params/row_builders.h"

namespace orvalis::definitions {

// The input and output meters: left and right level histories, maxima since
// the last read, 30 dB shown.
inline constexpr DisplaySetup kInputMeter{DisplaySource::input_levels, 0, 1, -30.0f, 4, 0, 1, {'I', 'N', ' '}};
inline constexpr DisplaySetup kOutputMeter{DisplaySource::output_levels, 0, 1, -30.0f, 4, 0, 1, {'O', 'U', 'T'}};

// Overload indicators: an input lights at full scale, an output by how far it
// passes full scale.
inline constexpr int kInputOverload = 1;
inline constexpr int kOutputOverload = 2;

// A bar meter spans its panel: 100 per column, flat, with layout extra 36.
constexpr EntryRow bar_meter(EntryRow meter, int panel_columns) {
  return meter.height(0).layout_extra(36).width(100 * panel_columns);
}

inline constexpr int kBridgeColumns = 15;

// Every reference on the bridge is sized and 60 high.
constexpr EntryRow bridge_meter(std::int32_t shown_number) { return sized_reference(shown_number, true).height(60); }

inline constexpr EntryRow kBottom1Rows[] = {
    heading(10340, 0, {"BOTTOM 1"}).hidden(),
    heading(10343, 0, {"BOTTOM 1A"}).hidden(),
    section("Common"),
    value(10482, "", "", {""}, IntRange{0, 0, 0}, literal(0)).with_section().not_persisted(),
    column_break(false, true, kBridgeColumns),
    panel(10330, "Levels", kBridgeColumns, 10193),
    bar_meter(display(10301, TypeCode::dual_meter, kInputMeter), kBridgeColumns).overload_mode(kInputOverload),
    bar_meter(display(10320, TypeCode::dual_meter, kOutputMeter), kBridgeColumns).overload_mode(kOutputOverload),
    column_break(false, false, 0),
    bridge_meter(10262),  // declipper
    // Vudadud Ovevorad bands: all nine registered, the first n shown.
    band_loop(9),
    bridge_meter(2184).rule(RowRule::shown_below_nd_band_count),
    end_loop(),
    bridge_meter(10635),  // AGC
    bridge_meter(10641),
    bridge_meter(10035),
    bridge_meter(10036),
    bridge_meter(10037),
    bridge_meter(10273),  // stereo boost
    // Classic multiband bands 1 to 10, shown while the selector is 0.
    band_loop(10),
    bridge_meter(10024).rule(RowRule::shown_with_classic_multiband),
    end_loop(),
    // Vuviviror Evazivodiv 3 bands: all nine registered, the first S shown.
    band_loop(9),
    bridge_meter(10464).rule(RowRule::shown_below_mb3_selector),
    end_loop(),
    bridge_meter(10034),  // Dorededi Zededod volume boost
    gap(10350).width(200).height(60),
};

}  // namespace orvalis::definitions
