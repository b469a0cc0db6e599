// The "Phase rotation" section: the rotator's switch and placement, the four
// values that shape the rotation with a drawing of its effect, the look-around
// the rotator uses at low latency, then "Phase Shaping" with the phase
// equaliser's switch and delay curve.
#pragma once

#include "params/definitions/processing_layout_rows.h"
#include "params/row_builders.h"

namespace orvalis::definitions {

using PR = PhaseRotatorSettings;
using LL = LowLatencySettings;

template <auto Field>
constexpr EngineBinding phase_rotator() {
  return engine<&ES::phase_rotator, Field>();
}

template <auto Field>
constexpr EngineBinding low_latency() {
  return engine<&ES::low_latency, Field>();
}

inline constexpr FloatScale kRotatorHz{0.0f, 5000.0f, 44100.0f, 0, 1.0f, 1.0f};

inline constexpr EntryRow kPhaseRotationRows[] = {
    heading(10231, 1, {"Phase rotation"}),
    section("Phase Rotator"),
    panel(10108, "General", 1),
    value(257, "PrEnable", "Enabled", {"Enabled|%s"}, Switch{}, engine<&ES::PrEnable>()),
    value(2455, "PrEarly", "As early as possible", {"At start of processing|%s", "At start|%s"}, Switch{},
          engine<&ES::PrEarly>()),
    columns(1),
    panel(10109, "Behavior", 1),
    value(258, "PrFrq", "Start frequency", {"Start frequency|%4.f Hz"}, kRotatorHz, phase_rotator<&PR::PrFrq>()),
    value(259, "PrSpd", "Start speed", {"Initial speed|%4.f Hz"}, kRotatorHz, phase_rotator<&PR::PrSpd>()),
    value(260, "PrRot", "Number of rotations", {"Rotations|%.2f"}, FloatScale{0.0f, 8.0f, 20.0f, 2, 1.0f, 1.0f},
          phase_rotator<&PR::PrRot>()),
    value(261, "PrSmoot", "Smoothness", {"Smooth|%5.1f%%"}, FloatScale{0.9f, 1.0f, 1.0f, 1, 1.0f, 100.0f},
          phase_rotator<&PR::PrSmoot>()),
    panel(10266, "Effect", 1),
    display(TypeCode::phase_rotator_display, 10253, DisplaySetup{DisplaySource::phase_rotator}),
    columns(1),
    panel(10110, "Low latency", 1),
    value(332, "MbIBack", "Low latency look back samples", {"Low Latency Look back|%d samples"},
          IntRange{0, 400, 1000}, low_latency<&LL::MbIBack>()),
    value(333, "MbIAhead", "Low latency look ahead samples",
          {"Low Latency Look ahead (increases latency)|%d samples", "Low Latency Look ahead (adds latency)|%d samples",
           "Low Latency Look ahead|%d samples"},
          IntRange{0, 100, 1000}, low_latency<&LL::MbIAhead>()),

    heading(10507, 2, {"Phase Shaping"}),
    section("Phase Equalizer"),
    columns(3),
    panel(10508, "Phase Delay Equalizer", 3),
    value(1894, "PhEqOn", "Enabled", {"Enabled|%s"}, Switch{}, engine<&ES::PhEqOn>()),
    spaced_line_break(),
    // Takes over the scale the engine's curve holds; its flag is not read.
    value(1895, "PhEqPeq", "PEQ", {"PEQ|"}, CurveFlag{false}, engine<&ES::PhEqPeq>()).width(300).height(400),
};

}  // namespace orvalis::definitions
