// The BS412 group of the FM transmitter section: the MPX-power limiter's switch
// and settings, with three meters of its output. The compressor speeds and the
// peak removal keep their settings names in the single-band compressor's
// section, where settings files have always had them.
#pragma once

#include "params/row_builders.h"

namespace orvalis::definitions {

using B412 = Bs412Settings;

inline constexpr FloatScale kInputAmplification{0.0f, 2.0f, 10.0f, 2, 1.0f, 1.0f};
inline constexpr FloatScale kTargetDb{-3.0f, 7.0f, 20.0f, 2, 1.0f, 1.0f};
inline constexpr FloatScale kDeviationKhz{37.5f, 75.0f, 100.0f, 1, 1.0f, 1.0f};
inline constexpr FloatScale kThresholdDb{-5.0f, 5.0f, 20.0f, 2, 1.0f, 1.0f};
// The speeds are coefficients; the multipliers show them in dB/s per 6 dB.
inline constexpr FloatScale kAttackSpeed{0.0f, 1.0f, 1.0f, -1, 20.0f, 381735.0f};
inline constexpr FloatScale kDecaySpeed{0.0f, 1.0f, 1.0f, 1, 10.0f, 37279.5625f};
inline constexpr FloatScale kPeakRemoval{0.0f, 5.0f, 10.0f, 0, 1.0f, 100.0f};
inline constexpr FloatScale kDropShape{1.0f, 5.0f, 10.0f, 2, 1.0f, 1.0f};
inline constexpr FloatScale kBlend{0.0f, 1.0f, 1.0f, 2, 1.0f, 1.0f};
inline constexpr FloatScale kHeadroomDb{0.0f, 0.5f, 1.0f, 2, 1.0f, 1.0f};

// MPX meters over the chain's limiter: flag_a the power display, flag_b the
// limiter flag that announces new data (1 the peak meter's, 0 the power
// meter's); kind and range carry the drawing values 300 and 9.0.
inline constexpr DisplaySetup kMpxPeakMeter{DisplaySource::bs412_limiter, 0, -1, 9.0f, 300, 0, 1, {}};
inline constexpr DisplaySetup kMpxPowerMeter{DisplaySource::bs412_limiter, 0, -1, 9.0f, 300, 1, 0, {}};

inline constexpr EntryRow kBs412Rows[] = {
    section("BS412"),
    heading(10249, 2, {"BS412"}),
    panel(10115, "General", 1),
    value(422, "B412On", "Enabled", {"Enabled|%s"}, Switch{}, engine<&EngineSettings::B412On>()),
    panel(10116, "Input signal strength", 1),
    value(424, "B412Amp", "Input amplification", {"Input amplification|%.2f", "Input amp|%.2f"}, kInputAmplification,
          engine<&EngineSettings::bs412, &B412::B412Amp>()),
    panel(10270, "MPX output peak levels", 1),
    display(10255, TypeCode::mpx_meter, kMpxPeakMeter).height(200),
    column_break(false, true, 1),
    panel(10117, "Target level", 1),
    value(425, "B412Tar", "Target maximum level (dB)", {"Target maximum level (60 s)|%+.2f dB", "Target|%+.2f dB"},
          kTargetDb, engine<&EngineSettings::bs412, &B412::B412Tar>()),
    value(454, "B412Dev", "Max MPX deviation", {"Max MPX deviation|%.1f kHz", "MPX dev|%.1f kHz"}, kDeviationKhz,
          engine<&EngineSettings::bs412, &B412::B412Dev>()),
    panel(10271, "MPX output power", 1),
    display(10256, TypeCode::mpx_meter, kMpxPowerMeter).height(250),

    heading(10250, 3, {"Details"}),
    column_break(false, true, 1),
    panel(10118, "Compressor", 1),
    value(426, "B412Dyn", "Allowed dynamics (dB)", {"Dynamics|%+.2f dB"}, kThresholdDb,
          engine<&EngineSettings::bs412, &B412::B412Dyn>()),
    section("Singleband Compressor"),
    value(450, "412Up", "BS412 Attack speed", {"BS412 Compressor upspeed|%7.5f dB/sec/6 dB"}, kAttackSpeed,
          engine<&EngineSettings::bs412, &B412::B412Up>()),
    value(451, "412Down", "BS412 Decay speed", {"BS412 Compressor downspeed|%7.5f dB/sec/6 dB"}, kDecaySpeed,
          engine<&EngineSettings::bs412, &B412::B412Down>()),
    value(452, "412RPA", "BS412 Remove remaining peaks above",
          {"BS412 Remove remaining peaks above|%3.f%%", "Remove above|%3.f%%"}, kPeakRemoval,
          engine<&EngineSettings::bs412, &B412::B412RPA>()),
    section("BS412"),
    panel(10272, "MPX output power", 1),
    display(10257, TypeCode::mpx_meter, kMpxPowerMeter).height(250),
    column_break(false, true, 1),
    panel(10119, "Slow response limiter", 1),
    value(430, "B412Dow", "Volume dropping shape (power)", {"Volume drop speed|^%.2f"}, kDropShape,
          engine<&EngineSettings::bs412, &B412::B412Dow>()),
    value(427, "B412DeE", "De-esser threshold (dB)", {"De-esser threshold|%+.2f dB"}, kThresholdDb,
          engine<&EngineSettings::bs412, &B412::B412DeE>()),
    value(428, "B412DeB", "De-basser threshold (dB)", {"De-basser threshold|%+.2f dB"}, kThresholdDb,
          engine<&EngineSettings::bs412, &B412::B412DeB>()),
    value(429, "B412DeBP", "De-basser pumping vs. bass reduction",
          {"De-basser pumping vs. bass reduction|%.2f", "Bass/Pump|%.2f"}, kBlend,
          engine<&EngineSettings::bs412, &B412::B412DeBP>()),
    panel(10120, "Headroom", 1),
    value(453, "B412Head", "Headroom", {"Headroom|-%.2f dB"}, kHeadroomDb,
          engine<&EngineSettings::bs412, &B412::B412Head>()),
};

}  // namespace orvalis::definitions
