// The "Bass Boost" section: the switch and difference switch, the strength
// with a meter of the bass amplification, the corner frequencies of the
// stage's input and output low-passes, and how the bass peaks are clipped.
// Strength and clip level are factors shown in percent.
#pragma once

#include "params/definitions/processing_layout_rows.h"
#include "params/row_builders.h"

namespace orvalis::definitions {

using BB = BassBoostSettings;

template <auto Field>
constexpr EngineBinding bass_boost() {
  return engine<&ES::bass_boost, Field>();
}

// The two amplification histories, maxima since the last read; unscaled.
inline constexpr DisplaySetup kBassBoostMeter{DisplaySource::bass_boost_levels, 0, -1, 0.0f, 12, 1, 1, {}};

inline constexpr FloatScale kBassCornerHz{0.0f, 1000.0f, 44100.0f, 0, 1.0f, 1.0f};

inline constexpr EntryRow kBassBoostRows[] = {
    heading(10229, 1, {"Bass Boost"}),
    section("Bass Boost"),
    panel(10104, "General", 1),
    value(244, "BbEnable", "Enabled", {"Enabled|%s"}, Switch{}, engine<&ES::BbEnable>()),
    value(245, "BbDiff", "Difference", {"Difference|%s"}, Switch{}, bass_boost<&BB::BbDiff>()),
    panel(10105, "Strength", 1),
    value(529, "BbStren", "Strength", {"Strength|%3.f%%"}, FloatScale{0.0f, 3.0f, 10.0f, 0, 1.0f, 100.0f},
          bass_boost<&BB::BbStren>()),
    panel(10263, "Bass amplification", 1),
    display(TypeCode::dual_meter, 10261, kBassBoostMeter),
    columns(1),
    panel(10106, "Frequencies", 1),
    value(247, "BbFrq1", "Start lowpass frequency of input filter", {"Maximum boost from 0 upto|%4.f Hz"},
          kBassCornerHz, bass_boost<&BB::BbFrq1>()),
    value(248, "BbFrq2", "End lowpass frequency of input filter", {"Then dropping to no boost at|%4.f Hz"},
          kBassCornerHz, bass_boost<&BB::BbFrq2>()),
    value(249, "BbHFrq1", "Start lowpass frequency of output filter", {"Allow harmonics from 0 upto|%4.f Hz"},
          kBassCornerHz, bass_boost<&BB::BbHFrq1>()),
    value(250, "BbHFrq2", "End lowpass frequency of output filter", {"Then drop to no harmonics at|%4.f Hz"},
          kBassCornerHz, bass_boost<&BB::BbHFrq2>()),
    panel(10107, "Behavior", 1),
    // The switch that says what the clip level is relative to comes first.
    value(252, "BbClpRel", "Clip level is relative to estimated maximum level",
          {"Relative to automatically detected peak level|%s", "Relative|%s"}, Switch{},
          bass_boost<&BB::BbClpRel>()),
    value(251, "BbClp", "Clip level", {"Maximum bass peak level|%3.f%%"},
          FloatScale{0.0f, 2.5f, 10.0f, 0, 1.0f, 100.0f}, bass_boost<&BB::BbClp>()),
    value(253, "BbPreLou", "Preserve louder peaks",
          {"Preserve louder peaks if needed to preserve bass volume|%s", "Preserve louder|%s"}, Switch{},
          bass_boost<&BB::BbPreLou>()),
};

}  // namespace orvalis::definitions
