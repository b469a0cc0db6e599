// The "Singleband Compressor" section, first half: the switches, the quick
// adjustments with the compressor's meter, the speeds, their gammas and the
// levels of Singleband Compressor 2, one band processor over the whole signal.
#pragma once

#include "params/definitions/processing_layout_rows.h"
#include "params/row_builders.h"

namespace orvalis::definitions {

using BS = BandSettings;

// A value of the band record that Singleband Compressor 2 runs.
template <auto Field>
constexpr EngineBinding si2() {
  // Fixes the first step of the path, the band record in the engine settings, so that a row names
  // just the field inside it. si2<&BS::ratio>() is the same as writing
  // engine<&ES::singleband2_band, &BS::ratio>(). The rows of the second half use this helper too,
  // so pointing it at another record would move both halves of the compressor together. Enabled
  // (549) and Difference (550) do not go through it, because Si2Enab and Si2Diff are members of
  // the engine settings themselves and not of the band record.
  return engine<&ES::singleband2_band, Field>();
}

// Both channels' levels of the compressor, minima since the last read.
inline constexpr DisplaySetup kSingleband2Meter{DisplaySource::singleband2_levels, 0, 1, 24.0f, 19, 0, 0, {}};

// Release times are shown divided by this entry's value.
inline constexpr std::int32_t kSingleband2Aggressiveness = 1888;

// The second table continues this page: its Detection panel has no heading of its own, so these
// rows must come first. Entry 1888 is both a slider here and the divisor for the two release rows:
// at 4, a stored release of 1000 reads 250.00 ms, and the stored number stays 1000. Threshold,
// gate and limit are absolute levels with 32768 as 0 dB, so the lowest threshold, 520, reads about
// -35.99 dB. Density, drive and output are gains against 1; output also shows a percentage, so a
// stored 1.0 reads 0.00 dB (100%).
inline constexpr EntryRow kSingleband2Rows1[] = {
    heading(10442, 1, {"Singleband Compressor"}),
    section("Singleband Compressor 2"),
    panel(10444, "General", 1),
    value(549, "Si2Enab", "Enabled", {"Enabled|%s"}, Switch{}, engine<&ES::Si2Enab>()),
    value(550, "Si2Diff", "Difference", {"Difference|%s"}, Switch{}, engine<&ES::Si2Diff>()),
    panel(10503, "Quick adjust", 1),
    value(1887, "Si2Dens", "Density", {"Density|%+.2f dB (x%.2f)"},
          DecibelScale{FloatScale{0.5f, 10.0f, 1024.0f, 2, 2.5f, 1.0f}, 1.0f}, si2<&BS::density>()),
    value(kSingleband2Aggressiveness, "Si2Aggr", "Aggressiveness", {"Aggressiveness (hot)|x%.2f", "Aggressive|x%.2f"},
          FloatScale{0.1f, 10.0f, 100.0f, 2, 2.0f, 1.0f}, si2<&BS::aggressiveness>()),
    display(TypeCode::dual_meter, 10446, kSingleband2Meter),
    columns(1),
    panel(10445, "Speeds", 1),
    value(553, "Si2Rat", "Ratio", {"Ratio|%.2f : 1"}, FloatScale{1.0f, 1000.0f, 10000.0f, 1, 5.0f, 1.0f},
          si2<&BS::ratio>()),
    // Release times are shown as the compressor runs them, divided by the
    // aggressiveness; the attack is shown as stored.
    value(555, "Si2Dwn", "Attack (time to drop 86%% in ms)", {"Attack (time to drop 86%%)|%.2f ms", "Attack|%.2f ms"},
          FloatScale{0.0f, 1000.0f, 10000.0f, 1, 3.0f, 1.0f}, si2<&BS::attack_ms>())
        .display_scale(1),
    value(554, "Si2Ups", "Release (time to rise 10 dB in ms)",
          {"Release (time to raise 10 dB)|%.2f ms", "Release|%.2f ms"},
          FloatScale{0.001f, 100000.0f, 1000000.0f, 0, 8.0f, 1.0f}, si2<&BS::release_ms>())
        .display_scale_inverse_of(kSingleband2Aggressiveness),
    value(824, "Si2Brak", "Soft release start", {"Release hold time|%.2f ms", "Release hold|%.2f ms"},
          FloatScale{0.0f, 1000.0f, 10000.0f, 1, 3.0f, 1.0f}, si2<&BS::soft_release_start>())
        .display_scale_inverse_of(kSingleband2Aggressiveness),
    panel(10576, "Gammas", 1),
    value(2458, "Si2AtGa", "Attack Gamma", {"Attack Flatness|%.2f", "Att Flatness|%.2f", "A.Flat|%.2f"},
          FloatScale{0.5f, 5.0f, 32.0f, 2, 1.0f, 1.0f}, si2<&BS::attack_gamma>()),
    value(2459, "Si2RlGa", "Release Gamma", {"Release Flatness|%.2f", "Rel Flatness|%.2f", "R.Flat|%.2f"},
          FloatScale{0.5f, 10.0f, 32.0f, 2, 1.0f, 1.0f}, si2<&BS::release_gamma>()),
    value(2494, "Si2UpTr", "Inertia", {"Release Inertia|%.2f", "Rel Inertia|%.2f", "R.Inertia|%.2f"},
          FloatScale{0.0f, 2.0f, 32.0f, 2, 1.0f, 1.0f}, si2<&BS::inertia>()),
    value(2717, "Si2Spri", "Gass mode", {"Continuous Release|%.0f%%", "Cont.Rel|%.0f%%", "C.Rel|%.0f%%"},
          FloatScale{0.0f, 1.0f, 1.0f, 0, 1.0f, 100.0f}, si2<&BS::gass_mode>()),
    // Kept for older settings only: neither shown nor written to settings files.
    value(2734, "Si2AtCo", "Attack compatibility mode",
          {"7.31 Attack compatibility|%s", "7.31 Att.Compat|%s", "7.31 Compat|%s"}, Switch{},
          si2<&BS::attack_compatibility>())
        .hidden()
        .not_persisted(),
    columns(1),
    panel(10504, "Levels", 1),
    value(551, "Si2Amp", "Singleband Drive", {"Singleband Drive|%.2f dB (x%.2f)", "SB Drive|%.2f dB (x%.2f)"},
          DecibelScale{FloatScale{0.0f, 10.0f, 100.0f, 2, 2.0f, 1.0f}, 1.0f}, si2<&BS::drive>()),
    value(823, "Si2AmpO", "Output Level", {"Output Level|%.2f dB (%.0f%%)"},
          DecibelScale{FloatScale{0.0f, 10.0f, 100.0f, 0, 1.0f, 100.0f}, 1.0f}, si2<&BS::output_level>()),
    value(552, "Si2Thre", "Threshold level", {"Threshold level|%.2f dB (%.0f)"},
          DecibelScale{FloatScale{520.0f, 131072.0f, 524288.0f, -1, 5.0f, 1.0f}, 32768.0f}, si2<&BS::threshold>()),
    value(557, "Si2Knee", "Knee", {"Knee|%.1f dB"}, FloatScale{0.0f, 32.0f, 100.0f, 1, 1.0f, 1.0f}, si2<&BS::knee>()),
    value(556, "Si2Gat", "Gate level", {"Gate level|%4.2f dB (%.0f)", "Gate|%4.2f dB (%.0f)"},
          DecibelScale{FloatScale{0.1f, 131072.0f, 524288.0f, -1, 5.0f, 1.0f}, 32768.0f}, si2<&BS::gate_level>()),
    value(558, "Si2Lim", "Limit level", {"Limit level|%+.2f dB (%.0f)", "Limit|%+.2f dB (%.0f)", "Limit|%+.2f dB"},
          DecibelScale{FloatScale{0.1f, 2097152.0f, 33554432.0f, -3, 5.0f, 1.0f}, 32768.0f}, si2<&BS::limit_level>())
        .width(50),
    value(2702, "Si2LimRl", "Limiter Maximum Release (time to rise 10 dB in ms)",
          {"Limiter max release|%+.2f ms", "L.max release|%+.2f ms", "L.Rel|%+.2f ms"},
          FloatScale{0.001f, 500.0f, 1000000.0f, 0, 2.0f, 1.0f}, si2<&BS::limiter_max_release_ms>())
        .width(50),
};

}  // namespace orvalis::definitions
