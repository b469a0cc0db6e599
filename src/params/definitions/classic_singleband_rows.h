// The "Classic Singleband" sub-section: the deprecated single-band compressor
// in its peak and RMS styles, with the meter of its amplification.
#pragma once

#include "params/definitions/processing_layout_rows.h"
#include "params/row_builders.h"

namespace orvalis::definitions {

// Binds the "Normal style" values to their own record. SiUpSp and SiDownSp use the same scales as
// the RMS style's speeds but are stored apart from them, so changing one style leaves the other as
// it was.
template <auto Field>
constexpr EngineBinding peak_style() {
  return engine<&ES::singleband_peak, Field>();
}

// Counterpart of peak_style for the RMS style's target level, speeds and peak removal. The switch
// SiAgc that turns this style on is in neither record but directly in the engine settings.
template <auto Field>
constexpr EngineBinding rms_style() {
  return engine<&ES::singleband_rms, Field>();
}

// The amplification of the left and right channel, minima since the last read.
inline constexpr DisplaySetup kClassicSinglebandMeter{
    DisplaySource::classic_singleband_gain, 0, 1, 12.0f, 11, 0, 0, {}};

inline constexpr EntryRow kClassicSinglebandRows[] = {
    heading(10233, 2, {"Classic Singleband"}),
    section("Singleband Compressor"),
    panel(10111, "General (DEPRECATED)", 1),
    value(281, "SiEnab", "Enabled", {"Enabled (DEPRECATED!)|%s"}, Switch{}, engine<&ES::SiEnab>()),
    value(282, "SiDiff", "Difference", {"Difference|%s"}, Switch{}, engine<&ES::SiDiff>()),
    panel(10112, "Style", 1),
    value(287, "SiAgc", "AGC RMS style Enabled", {"RMS style|%s"}, Switch{}, engine<&ES::SiAgc>()),
    panel(10280, "Amplification", 1),
    display(TypeCode::dual_meter, 10279, kClassicSinglebandMeter),
    columns(1),
    panel(10113, "Normal style settings", 1),
    value(283, "SiMaxVol", "Maximum volume", {"Maximum volume|%.2f"}, FloatScale{0.0f, 10.0f, 20.0f, 2, 1.0f, 1.0f},
          peak_style<&SinglebandCompressorSettings::SiMaxVol>()),
    value(284, "SiUpSp", "Attack speed", {"upspeed|%7.5f dB/sec/6 dB"},
          FloatScale{0.0f, 1.0f, 1.0f, -1, 20.0f, 381735.0f}, peak_style<&SinglebandCompressorSettings::SiUpSp>()),
    value(285, "SiDownSp", "Decay speed", {"downspeed|%7.5f dB/sec/6 dB"},
          FloatScale{0.0f, 1.0f, 1.0f, 1, 10.0f, 37279.5625f}, peak_style<&SinglebandCompressorSettings::SiDownSp>()),
    value(286, "SiCoLi", "Above Top Limiter", {"Compress/Limit|%4.2f", "C/L|%4.2f"},
          FloatScale{0.0f, 1.0f, 1.0f, 2, 1.0f, 1.0f}, peak_style<&SinglebandCompressorSettings::SiCoLi>()),
    columns(1),
    panel(10114, "AGC style settings", 1),
    value(288, "SiAgMaxV", "AGC RMS style Target RMS level", {"RMS style target level|%.2f dB (%.0f)"},
          DecibelScale{FloatScale{0.0f, 100000.0f, 200000.0f, 0, 2.0f, 1.0f}, 87100.0f},
          rms_style<&SinglebandAgcSettings::SiAgMaxV>()),
    value(447, "SiAgUpSp", "AGC RMS style Attack speed", {"RMS style upspeed|%7.5f dB/sec/6 dB"},
          FloatScale{0.0f, 1.0f, 1.0f, -1, 20.0f, 381735.0f}, rms_style<&SinglebandAgcSettings::SiAgUpSp>()),
    value(448, "SiAgDnSp", "AGC RMS style Decay speed", {"RMS style downspeed|%7.5f dB/sec/6 dB"},
          FloatScale{0.0f, 1.0f, 1.0f, 1, 10.0f, 37279.5625f}, rms_style<&SinglebandAgcSettings::SiAgDnSp>()),
    value(289, "SiRmPA1", "AGC RMS style Remove remaining peaks above",
          {"RMS style remove remaining peaks above|%3.f%%", "Remove above|%3.f%%"},
          FloatScale{0.0f, 5.0f, 10.0f, 0, 1.0f, 100.0f}, rms_style<&SinglebandAgcSettings::SiRmPA1>()),
};

}  // namespace orvalis::definitions
