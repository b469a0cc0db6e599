// The "Bandpass" section: the output filter's switch, its high-pass (cut-off,
// phase-linear mode, order of the recursive form, the two post-filter
// switches) and its low-pass (cut-off, and whether it runs before the
// processing). The low-pass comes after the high-pass block.
#pragma once

#include "params/definitions/processing_layout_rows.h"
#include "params/row_builders.h"

namespace orvalis::definitions {

inline constexpr ChoiceItem kHighpassLinearityItems[] = {
    {0, "Auto", "Automatic selection - phase linear if it does not cause artifacts"},
    {1, "Yes", "Always phase linear - causes artifacts at lower latency values"},
    {2, "No", "Never phase linear"},
};

// Only even orders exist; any other engine order selects nothing.
inline constexpr ChoiceItem kHighpassOrderItems[] = {
    {2, "2", "2"},
    {4, "4", "4"},
    {6, "6", "6"},
    {8, "8", "8"},
};

inline constexpr EntryRow kOutputBandpassRows[] = {
    heading(10228, 1, {"Bandpass"}),
    section("Output Filter"),
    panel(10101, "General", 1),
    value(98, "BpEnable", "Enabled", {"Enabled|%s"}, Switch{}, engine<&ES::BpEnable>()),
    columns(1),
    panel(10102, "Highpass", 1),
    value(100, "BpHigFrq", "Highpass filter", {"Highpass frequency|%.0f Hz", "Highpass|%.0f Hz"},
          FloatScale{0.0f, 150.0f, 3840000.0f, 0, 1.0f, 1.0f},
          engine<&ES::output_filter, &FftFilterSettings::highpass_hz>()),
    choice(243, "BpPlMode", "Highpass filter linearity", {"Phase linear highpass filter|%s", "HPF phase linear|%s"},
           kHighpassLinearityItems, 5, engine<&ES::BpPlMode>()),
    choice(379, "BpPlOrd", "Non-phase-linear highpass filter order",
           {"Highpass filter order (non-phase linear)|%s", "Highpass order (non-phase linear)|%s",
            "HPF order (non-phase linear)|%s"},
           kHighpassOrderItems, 20, engine<&ES::highpass_order, &HighpassOrderSettings::BpPlOrd>()),
    // One key, two settings: the names keep them apart in files.
    value(407, "BpPost", "Highpass post filter", {"Post filter to avoid DC offset|%s"}, Switch{},
          engine<&ES::BpPost407>()),
    value(408, "BpPost", "Highpass post filter - avoid artifacts", {"Reduce post filter artifacts|%s"}, Switch{},
          engine<&ES::BpPost408>()),
    columns(1),
    panel(10103, "Lowpass", 1),
    value(99, "BpLowFrq", "Lowpass filter", {"Lowpass frequency|%.0f Hz", "Lowpass|%.0f Hz"},
          FloatScale{0.0f, 24000.0f, 3840000.0f, 0, 1.0f, 1.0f},
          engine<&ES::output_filter, &FftFilterSettings::lowpass_hz>()),
    value(1884, "BbLowPre", "Lowpass filter before processing",
          {"Filter before processing (never below 16 kHz)|%s", "Filter before processing|%s", "Before processing|%s"},
          Switch{}, engine<&ES::BbLowPre>()),
};

}  // namespace orvalis::definitions
