// The "Multiband Compressor" section opens with Vuviviror Evazivodiv 3: its
// switch, quick adjustments, levels, global time multipliers, band count and
// coupling, flat response, the median display controls and an overview row per
// band (meter and monitor switch). All nine band rows exist whatever the band
// count; which of them are enabled is decided by the state updates.
#pragma once

#include "params/definitions/processing_layout_rows.h"
#include "params/row_builders.h"

namespace orvalis::definitions {

inline constexpr int kMb3Bands = MultibandSettings::kBands;

using MB = MultibandSettings;
using BS = BandSettings;

// A value of the Vuviviror Evazivodiv 3 record; per-band arrays are indexed by
// the loop's band.
template <auto Field>
constexpr EngineBinding mb3() {
  return engine<&ES::mb3, Field>();
}

// A value of band b's record.
template <auto Field>
constexpr EngineBinding mb3_band() {
  return engine<&ES::mb3, &MB::bands, Field>();
}

// Band b's pair of level histories over 24 dB, minima since the last read.
inline constexpr DisplaySetup kMb3BandMeter{DisplaySource::multiband_mb3, 0, -1, 24.0f, 19, 0, 0, {}, true};

inline constexpr FloatScale kMb3Percent{0.0f, 1.0f, 1.0f, 0, 1.0f, 100.0f};
inline constexpr FloatScale kMb3Multiplier{0.1f, 10.0f, 100.0f, 2, 2.0f, 1.0f};

inline constexpr EntryRow kMb3PageRows[] = {
    heading(10461, 1, {"Multiband Compressor"}),
    section("Vuviviror Evazivodiv 3"),
    panel(10462, "Main", 1),
    value(828, "Mb3Enab", "Enabled", {"Enabled|%s"}, Switch{}, engine<&ES::Mb3Enab>()),
    panel(10502, "Quick adjust", 1),
    value(1890, "Mb3Dens", "Density", {"Density|%+.2f dB (x%.2f)"},
          DecibelScale{{0.5f, 10.0f, 1024.0f, 2, 2.5f, 1.0f}, 1.0f}, mb3<&MB::density>()),
    value(1891, "Mb3Aggr", "Aggressiveness", {"Aggressiveness (hot)|x%.2f", "Aggressive|x%.2f"}, kMb3Multiplier,
          mb3<&MB::aggressiveness>()),
    columns(1),
    panel(10495, "Main levels", 1),
    value(830, "Mb3Drive", "Drive", {"Drive|%+.2f dB (x%.2f)"},
          DecibelScale{{1.0f, 100.0f, 1024.0f, 2, 2.5f, 1.0f}, 1.0f}, mb3<&MB::drive>()),
    value(831, "Mb3Amp", "Output level", {"Output level|%+.2f dB (%.0f%%)"},
          DecibelScale{{0.02f, 1.0f, 32.0f, 0, 1.0f, 100.0f}, 1.0f}, mb3<&MB::output_level>()),
    // The multipliers show the times in force: release and hold are divided by
    // the aggressiveness (1891, registered above).
    value(1804, "Mb3AttM", "Attack multiplier",
          {"Attack Times multiplier|x%.2f", "Attack Times|x%.2f", "Att Times|x%.2f"}, kMb3Multiplier,
          mb3<&MB::attack_multiplier>()).display_scale(1),
    value(1805, "Mb3RelM", "Release multiplier",
          {"Release Times multiplier|x%.2f", "Release Times|x%.2f", "Rel Times|x%.2f"}, kMb3Multiplier,
          mb3<&MB::release_multiplier>()).rule(RowRule::mb3_release_display),
    value(1882, "Mb3ReHM", "Release Hold multiplier",
          {"Release hold Times multiplier|x%.2f", "Rel Hold Times|x%.2f", "Hold Times|x%.2f"}, kMb3Multiplier,
          mb3<&MB::release_hold_multiplier>()).rule(RowRule::mb3_release_display),
    columns(1),
    panel(10497, "Bands", 1),
    value(829, "Mb3Bands", "Number of bands", {"Bands|%d"}, IntRange{1, 9, 32}, mb3<&MB::band_count>())
        .layout_mode(1),
    panel(10494, "Band coupling", 1),
    value(1879, "Mb3Coup", "Band coupling", {"Band coupling|%.0f%%", "Coupling|%.0f%%", "Couple|%.0f%%"},
          kMb3Percent, mb3<&MB::coupling>()),
    value(1880, "Mb3LoLo", "Band coupling - First band freedom", {"Low Freedom|%.0f%%", "Lo Free|%.0f%%"},
          kMb3Percent, mb3<&MB::first_band_freedom>()),
    value(1881, "Mb3LoHi", "Band coupling - Last band freedom", {"High Freedom|%.0f%%", "Hi Free|%.0f%%"},
          kMb3Percent, mb3<&MB::last_band_freedom>()),
    panel(10496, "Flat frequency response", 1),
    // The older measure of the amount in use, kept so that old settings files
    // still read; the engine never sees it, so it starts from the amount in use
    // and is not bound.
    value(1866, "Mb3Flat", "Flat frequency response",
          {"Flat frequency response|%.0f%%", "Flat freq response|%.0f%%", "Flat freq|%.0f%%"}, kMb3Percent,
          derived_from(mb3<&MB::flat_response>(), InitialDerivation::legacy_flat_response)).not_visible(),
    value(2480, "Mb3Flat", "Flat frequency response new",
          {"Flat frequency response|%.0f%%", "Flat freq response|%.0f%%", "Flat freq|%.0f%%"}, kMb3Percent,
          mb3<&MB::flat_response>()),
    panel(10498, "Median display", 1),
    action_button(10499, {"Reset median calculation|", "Reset calculation|", "Reset|"}).width(55),
    value(1893, "Mb3HiMed", "Hide median", {"Hide median display|%s", "Hide|%s"}, Switch{},
          mb3<&MB::hide_median>()).width(45),
    columns(1),
    // Holds a place in the layout; nothing reads or stores it.
    value(10483, "", "", {""}, IntRange{0, 0, 0}, literal(0)).not_persisted(),
    panel(10500, "Overview", 1),
    band_loop(kMb3Bands),
    display(TypeCode::dual_meter, 10464, kMb3BandMeter).shown().width(65),
    // Monitoring is a listening aid, not a setting.
    value(1535, "MbMonito", "Monitor", {"Monitor|%s", "Mon|%s"}, Switch{}, mb3<&MB::monitor>())
        .not_persisted().shown().width(35),
    spaced_line_break().shown(),
    end_loop(),
};

}  // namespace orvalis::definitions
