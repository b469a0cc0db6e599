// Layout block "BOTTOM 2B", first half: its heading and the "DC", "Noise
// gate", "Vudadud Ovevorad", "AGC" and "Stereo" panels, each linked to the
// processing section it summarises and showing that section's meters. Column
// offsets follow margin A of the arrangement switches.
#pragma once

#include "params/row_builders.h"

namespace orvalis::definitions {

// The FM hiss filter's history, minima since the last read, 12 dB shown.
inline constexpr DisplaySetup kFmHissMeter{DisplaySource::fm_hiss_filter, 0, -1, 12.0f, 6, 0, 0, {}};

// Most meters of this block are sized references with both layout flags.
constexpr EntryRow block_meter(std::int32_t shown_number) { return sized_reference(shown_number, true); }

inline constexpr EntryRow kBottom2bRows1[] = {
    heading(10348, 0, {"BOTTOM 2B"}).hidden(),

    panel(10358, "DC", 1, 10194),
    block_meter(10262),

    column_break(false, true, 7).margin_offset(),
    panel(10328, "Noise gate", 7, 10206).margin_offset(),
    band_loop(7),
    block_meter(10333).height(85),
    end_loop(),
    placeholder(10614, 18.0f, false).margin_offset().height(85),
    column_break(false, false, 0),
    display(10323, TypeCode::level_meter, kFmHissMeter).margin_offset().width(700).height(15).layout_flag_b(),

    // As many columns as Vudadud Ovevorad bands are shown (n).
    column_break(false, true, 10).rule(RowRule::nd_band_columns),
    panel(10596, "Vudadud Ovevorad", 10, 10555).rule(RowRule::nd_band_columns),
    band_loop(9),
    block_meter(2184).rule(RowRule::shown_below_nd_band_count),
    end_loop(),

    column_break(false, true, 6).double_margin_offset(2),
    panel(10356, "AGC", 6, 10212).double_margin_offset(1),
    block_meter(10635).height(85),
    block_meter(10641).height(85),
    placeholder(10615, 36.0f, true).height(85).margin_offset(1),
    block_meter(10035).height(85),
    block_meter(10036).height(85),
    block_meter(10037).height(85),
    block_meter(10456).height(85),  // post-AGC compressor
    placeholder(10616, 24.0f, false).margin_offset().height(85),
    column_break(false, false, 0),
    // The AGC's level meter: plain but with layout flag b.
    reference(10038, false, true).width(500).double_margin_offset(1).height(15),

    column_break(false, true, 3),
    panel(10360, "Stereo", 3, 10218),
    sized_reference(10254, false).width(300).height(35),  // azimuth display
    column_break(false, false, 0),
    block_meter(10273).height(65),  // stereo boost
    block_meter(10274).height(65),  // stereo image
    block_meter(10275).height(65),
};

}  // namespace orvalis::definitions
