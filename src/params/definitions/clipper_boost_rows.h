// The Dorededi Zededod sub-section, opening group: its switch and drive with
// the meter of its output-to-input power, oversampled limiting, and the
// composite clipper's settings shown again from the "BS412" section.
#pragma once

#include "params/definitions/processing_layout_rows.h"
#include "params/row_builders.h"

namespace orvalis::definitions {

using CS = ClipSettings;

// A value of the Dorededi Zededod's record.
template <auto Field>
constexpr EngineBinding clip() {
  return engine<&ES::extra_loudness, Field>();
}

// The engine keeps the drive as the factor minus 1; the entry shows the factor.
inline constexpr Transform kDriveFactor{TransformKind::offset, 1.0f};

// Output over input power of the left and right channel, minima since the last read.
inline constexpr DisplaySetup kClipperPowerMeter{DisplaySource::clipper_power_ratio, 0, 1, 12.0f, 13, 0, 0, {}};

inline constexpr EntryRow kClipperBoostRows[] = {
    heading(10236, 2, {"Dorededi Zededod", "Clipper", "Clipper"}),
    section("Common"),
    panel(10125, "Volume boost", 1),
    value(539, "LdEnab", "Extra loudness - Enabled", {"Dorededi Zededod|%s"}, Switch{}, engine<&ES::LdEnab>()),
    value(8, "LdVal", "Extra loudness", {"Clipper drive (Loudness)|%+.2f dB (%.2fx)"},
          DecibelScale{FloatScale{0.25f, 4.0f, 4.0f, 2, 1.0f, 1.0f}, 1.0f}, engine<&ES::LdVal>().with(kDriveFactor)),
    display(TypeCode::dual_meter, 10034, kClipperPowerMeter),
    columns(1),
    panel(10127, "Oversample limiters and clippers", 1),
    value(349, "OvEnab", "Oversample limiters", {"Oversampled limiting and clipping|%s"}, Switch{},
          engine<&ES::OvEnab>()),
    panel(10518, "Composite clipping (FM)", 1),
    reference(2151),
    reference(2160),
    reference(2161),
    reference(2169),
    reference(2170),
    reference(2152),
    reference(2158),
    reference(2153),
    reference(2156),
    reference(2154),
    reference(2155),
};

}  // namespace orvalis::definitions
