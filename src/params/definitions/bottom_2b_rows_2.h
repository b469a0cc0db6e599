// Layout block "BOTTOM 2B", second half: the two alternative "Multiband"
// panels (classic multiband compressor or Vuviviror Evazivodiv 3, by the
// selector 10482), "BB", "PhR", the two alternative "SB" panels (classic
// single-band compressor while it is active, else Singleband Compressor 2)
// and "Clip". Both alternatives are always registered; rules only show one.
#pragma once

#include "params/definitions/bottom_2b_rows_1.h"
#include "params/row_builders.h"

namespace orvalis::definitions {

inline constexpr EntryRow kBottom2bRows2[] = {
    column_break(false, true, 10).rule(RowRule::shown_with_classic_multiband).margin_offset(),
    panel(10359, "Multiband", 10, 10223).rule(RowRule::shown_with_classic_multiband).margin_offset(),
    band_loop(10),
    block_meter(10024).rule(RowRule::shown_with_classic_multiband),
    end_loop(),
    placeholder(10617, 18.0f, false).margin_offset().height(100).rule(RowRule::shown_with_classic_multiband),

    // S columns; built with the 0 that the selector holds before anything sets it.
    column_break(false, true, 0)
        .rule(RowRule::shown_with_mb3)
        .margin_offset()
        .rule(RowRule::mb3_selector_columns),
    panel(10478, "Multiband", 0, 10461)
        .rule(RowRule::shown_with_mb3)
        .rule(RowRule::mb3_selector_columns)
        .margin_offset(),
    band_loop(9),
    block_meter(10464).rule(RowRule::shown_below_mb3_selector),
    end_loop(),
    placeholder(10618, 24.0f, false).margin_offset().height(100).rule(RowRule::shown_with_mb3),

    column_break(false, true, 1),
    panel(10357, "BB", 1, 10229),
    block_meter(10261),

    column_break(false, true, 2),
    panel(10351, "PhR", 2, 10231),
    sized_reference(10253, false).width(200),  // phase rotator's median display

    column_break(false, true, 1).margin_offset(),
    panel(10352, "SB", 1, 10233).rule(RowRule::shown_with_classic_singleband).margin_offset(),
    block_meter(10279).rule(RowRule::shown_with_classic_singleband),
    placeholder(10619, 12.0f, false).margin_offset().height(100).rule(RowRule::shown_with_classic_singleband),
    panel(10451, "SB", 1, 10442).rule(RowRule::shown_without_classic_singleband).margin_offset(),
    block_meter(10446).rule(RowRule::shown_without_classic_singleband),
    placeholder(10620, 24.0f, false).margin_offset().height(100).rule(RowRule::shown_without_classic_singleband),

    // The clip group sits one column left of the margin.
    column_break(false, true, 3).margin_offset(-1),
    panel(10353, "Clip", 3, 10236).margin_offset(-1),
    placeholder(10621, 12.0f, true).height(100).margin_offset(-1),
    block_meter(10034).width(120),  // volume boost
    block_meter(10277).width(90),   // highs de-esser
    block_meter(10276).width(90),   // distortion protection
};

}  // namespace orvalis::definitions
