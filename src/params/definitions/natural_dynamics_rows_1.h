// The "Vudadud Ovevorad" group, first half: the switches and group values, the
// band overview, and the "Strength", "Initial boost" and "Punch filter" band
// columns. Keys repeat across values and bands; numbers tell them apart.
#pragma once

#include "params/definitions/processing_layout_rows.h"
#include "params/row_builders.h"

namespace orvalis::definitions {

// Builds, at compile time, a table that ties each setting of a multiband dynamics stage to its
// engine member, texts, value range and place in the layout. The rows reach the engine's settings
// through two binding helpers, one for members of the whole stage and one for members of a single
// band's block. Per-band rows are written once between band_loop and end_loop. Later columns reuse
// rows by id: the meter 2184 and monitor switch 2194 come from the first loop here, the centre
// frequency 2204 from kNaturalDynamicsRows2. That second table also uses the helpers and constants
// below, so changing one affects both.
inline constexpr int kNdBands = MultibandSettings::kBands;

using MB = MultibandSettings;
using BS = BandSettings;

// A value of the Vudadud Ovevorad record.
template <auto Field>
constexpr EngineBinding nd() {
  // The member pointers go from the outside in: nd<&MB::coupling>() becomes engine<&ES::nd,
  // &MB::coupling>(). Field must therefore belong to the multiband settings. Some per-band values,
  // such as the monitor switch and the centre frequency, are members of MB itself and not of a
  // band's block, so they use this helper even inside a band loop.
  return engine<&ES::nd, Field>();
}

// A value of band b's settings block (the loop's band picks the block).
template <auto Field>
constexpr EngineBinding nd_band() {
  // No band number is passed here, so the binding is complete only between band_loop and end_loop,
  // where every use of it stands. Field must be a member of BS: nd_band<&BS::follow_speed>() names
  // one member, and the loop supplies which element of MB::bands it is taken from.
  return engine<&ES::nd, &MB::bands, Field>();
}

// Band b's pair of level histories, maxima held since the last read.
inline constexpr DisplaySetup kNdBandMeter{DisplaySource::multiband_nd, 0, -1, 0.0f, 20, 0, 1, {}, true};

// The engine holds a fraction from 0 to 1, and only the shown number is multiplied by the last
// value, 100: a stored 0.25 reads "25%". Rows using this scale need a percent format such as
// "%.0f%%", where the doubled sign prints one percent character.
inline constexpr FloatScale kNdPercent{0.0f, 1.0f, 1.0f, 0, 1.0f, 100.0f};

// Every band column opens with the band's centre frequency (registered in
// "Bands") and closes with its meter and monitor switch.
constexpr EntryRow band_column_head() { return reference(2204).width(0).column_offset(54).row_break(false); }

// The order of entries is the layout: a heading, columns or panel call governs the rows after it,
// and each band_loop needs its end_loop. The loops run over the fixed kNdBands, not over the band
// count chosen in row 2178. Where a row lists several texts, they run from long to short, with the
// label before the bar and the value format after it. A sign in the format is text only: a
// Subtract value stored as 1.5 reads "-1.50", so the stored number stays positive. Maximum boost
// stores a factor, so 4.0 reads "400%".
inline constexpr EntryRow kNaturalDynamicsRows1[] = {
    heading(10555, 1, {"Vudadud Ovevorad", "Nat. Dynamics", "Dynamics"}),
    section("Vudadud Ovevorad 2"),
    panel(10556, "Main", 1),
    value(2176, "Mb3Enab", "Enabled", {"Enabled|%s"}, Switch{}, engine<&ES::Mb3Enab2176>())
        .rule(RowRule::column_mode_switch_width),
    value(2177, "Mb3Enab", "Difference", {"Difference|%s"}, Switch{}, engine<&ES::Mb3Enab2177>())
        .rule(RowRule::column_mode_switch_width),
    value(2517, "XpMultTt", "Global multiplier", {"Effect strength|x%.2f", "Strength|x%.2f"},
          FloatScale{0.0f, 4.0f, 10.0f, 2, 2.0f, 1.0f}, nd<&MB::global_multiplier>()),
    panel(10557, "Bands", 1),
    value(2178, "Mb3Bands", "Number of bands", {"Bands|%d"}, IntRange{1, 9, 32}, nd<&MB::band_count>())
        .layout_mode(2),
    panel(10558, "Band coupling", 1),
    value(2179, "Mb3Coup", "Band coupling", {"Band coupling|%.0f%%", "Coupling|%.0f%%", "Couple|%.0f%%"},
          kNdPercent, nd<&MB::coupling>()),
    value(2180, "Mb3LoLo", "Band coupling - First band freedom", {"Low Freedom|%.0f%%", "Lo Free|%.0f%%"},
          kNdPercent, nd<&MB::first_band_freedom>()).width(50),
    value(2181, "Mb3LoHi", "Band coupling - Last band freedom", {"High Freedom|%.0f%%", "Hi Free|%.0f%%"},
          kNdPercent, nd<&MB::last_band_freedom>()).width(50),
    panel(10559, "Flat frequency response", 1),
    value(2182, "Mb3Flat", "Flat frequency response",
          {"Flat frequency response|%.0f%%", "Flat freq response|%.0f%%", "Flat freq|%.0f%%"}, kNdPercent,
          nd<&MB::flat_response>()),
    // Holds a place in the layout; nothing reads or stores it.
    value(10569, "", "", {""}, IntRange{0, 0, 0}, literal(0)).not_persisted(),
    columns(1),
    panel(10600, "Overview", 1),
    band_loop(kNdBands),
    display(TypeCode::dual_meter, 2184, kNdBandMeter).width(65),
    // Monitoring is a listening aid, not a setting.
    value(2194, "MbMonito", "Monitor", {"Monitor|%s", "Mon|%s"}, Switch{}, nd<&MB::monitor>())
        .not_persisted().width(35),
    end_loop(),

    heading(10570, 2, {"Strength"}),
    columns(2).column_offset(54).rule(RowRule::column_mode_columns),
    panel(10573, "Strength", 2).column_offset(54).rule(RowRule::column_mode_columns),
    band_loop(kNdBands),
    band_column_head(),
    value(2264, "XpMult", banded("Multiplier - band %d"), {"Effect strength|x%.2f", "Strength|x%.2f"},
          FloatScale{0.25f, 4.0f, 100.0f, 2, 2.0f, 1.0f}, nd_band<&BS::nd_multiplier>()),
    value(2274, "XpDetct", banded("Dynamics Detection - band %d"), {"Dynamics Detection|%.2f"},
          FloatScale{-0.25f, 0.25f, 2.0f, 2, 1.0f, 1.0f}, nd_band<&BS::dynamics_detection>()),
    reference(2184).width(65),
    reference(2194).not_persisted().width(35),
    spaced_line_break(),
    end_loop(),

    heading(10598, 2, {"Initial boost"}),
    columns(5).column_offset(54),
    panel(10599, "Initial detection - Boosts sounds above average level", 5).column_offset(54),
    band_loop(kNdBands),
    band_column_head(),
    value(2434, "XpFoll", banded("Follow speed - band %d"), {"Follow speed|%.6f"},
          FloatScale{0.000001f, 0.0001f, 1.0f, 6, 3.0f, 1.0f}, nd_band<&BS::follow_speed>()),
    value(2404, "XpSmR", banded("New method Multiply - band %d"), {"Multiply|x%.2f"},
          FloatScale{0.25f, 4.0f, 10.0f, 2, 1.25f, 1.0f}, nd_band<&BS::new_method_multiply>()),
    value(2414, "XpSmR", banded("New method Subtract - band %d"), {"Subtract|-%.2f"},
          FloatScale{0.0f, 4.0f, 10.0f, 2, 2.0f, 1.0f}, nd_band<&BS::new_method_subtract>()),
    value(2424, "XpSmR", banded("New method Max - band %d"), {"Maximum boost|%.0f%%"},
          FloatScale{0.0f, 4.0f, 10.0f, 0, 1.0f, 100.0f}, nd_band<&BS::new_method_max>()),
    reference(2184).width(65),
    reference(2194).not_persisted().width(35),
    spaced_line_break(),
    end_loop(),

    heading(10571, 2, {"Punch filter"}),
    columns(7).column_offset(54),
    panel(10574, "Punch filter - Removes non-punch boosts from Initial boost", 7).column_offset(54),
    band_loop(kNdBands),
    band_column_head(),
    value(2314, "Si2Diff", banded("Use Punch detection - band %d"), {"Filter Punch|%s", "Punch|%s"}, Switch{},
          nd_band<&BS::use_punch_detection>()),
    value(2324, "XpRsLMul", banded("Punch Multiplier - band %d"), {"Multiply|x%.2f"},
          FloatScale{0.5f, 2.0f, 10.0f, 2, 1.0f, 1.0f}, nd_band<&BS::punch_multiplier>()),
    value(2334, "XpRsLMul", banded("Punch Subtract - band %d"), {"Subtract|-%.2f"},
          FloatScale{0.0f, 2.0f, 10.0f, 2, 2.0f, 1.0f}, nd_band<&BS::punch_subtract>()),
    value(2344, "XpRsLMul", banded("Punch rise time - band %d"), {"Rise Time|%.4f s (%.0fHz)"}, RatioScale{},
          nd_band<&BS::punch_rise_time>()),
    value(2354, "XpRsLMul", banded("Punch spread time multiplier - band %d"), {"Spread Time|x%.1f s"},
          FloatScale{1.0f, 5.0f, 10.0f, 1, 1.0f, 1.0f}, nd_band<&BS::punch_spread_time_multiplier>()),
    value(2444, "XpRsLMul", banded("Punch big spike removal - band %d"),
          {"Reduce for jump above|%.1f dB (x%.1f)", "Reduce above|%.1f dB (x%.1f)"},
          DecibelScale{{1.0f, 10.0f, 100.0f, 1, 1.0f, 1.0f}, 1.0f}, nd_band<&BS::punch_big_spike_removal>()),
    reference(2184).width(65),
    reference(2194).not_persisted().width(35),
    spaced_line_break(),
    end_loop(),
};

}  // namespace orvalis::definitions
