// The "Stereo" section (azimuth, stereo boost, stereo image, fake stereo) and
// the "Equalizer" section: the last pages of the first processing group.
#pragma once

#include "params/row_builders.h"

namespace orvalis::definitions {

using ES = EngineSettings;

// The stereo image angles are fractions of 180 degrees.
inline constexpr FloatScale kStereoAmplifier{0.0f, 8.0f, 25.0f, 0, 1.0f, 100.0f};
inline constexpr FloatScale kStereoFraction{0.0f, 1.0f, 1.0f, 0, 1.0f, 100.0f};

// The azimuth display watches the chain's first stereo image stage.
inline constexpr DisplaySetup kFirstStereoImage{DisplaySource::stereo_image, 0};

// The first page shows the azimuth display and three meters by reference; they are defined further
// down under the same numbers (10254, 10273 to 10275), so both places must change together. Entry
// 228 is also referenced from the processing page. StImPhas is the key of both 19 and 23, and
// StBoMxIn of both 229 and 230, so their fields carry the entry number to stay distinct. The
// Stereo Boost values live in several records: the switch in the engine settings, the reverb
// protection in its own block, and the remaining four in the multiband compressor's settings.
inline constexpr EntryRow kStereoEqualizerRows[] = {
    section("Stereo"),
    heading(10218, 1, {"Stereo"}),
    // Switched by the pages' own switches; still kept in settings files.
    value(14, "StEnable", "Enabled", {"Enabled|%s"}, Switch{}, engine<&ES::StEnable>()).not_visible(),
    panel(10267, "AZIMUTH", 1),
    reference(10254),
    columns(1),
    panel(10268, "Stereo Boost", 1),
    reference(10273),
    panel(10269, "Stereo Image", 1),
    reference(10274),
    reference(10275),

    heading(10219, 2, {"AZIMUTH"}),
    panel(10145, "AZIMUTH", 1),
    value(225, "StAzimEn", "Stereo AZIMUTH Enabled", {"Azimuth correction enabled|%s"}, Switch{},
          engine<&ES::StAzimEn>()),
    value(17, "StAzLim", "AZIMUTH limit", {"AZIMUTH limit|%.0f µm"}, FloatScale{0.0f, 100.0f, 1000.0f, 0, 1.0f, 1.0f},
          engine<&ES::stereo_image_a, &StereoImageSettings::StAzLim>()),
    value(18, "StAzSpd", "AZIMUTH change speed", {"AZIMUTH change speed|%.2f µm/s"},
          FloatScale{0.0f, 2.0f, 10.0f, 2, 1.0f, 1.0f}, engine<&ES::stereo_image_a, &StereoImageSettings::StAzSpd>()),
    display_element(10254, TypeCode::azimuth_display, kFirstStereoImage),

    heading(10221, 2, {"Stereo Boost", "St Boost"}),
    panel(10147, "Stereo Boost", 1),
    value(227, "StBoosEn", "Stereo Boost Enabled", {"Stereo Boost enabled|%s"}, Switch{}, engine<&ES::StBoosEn>()),
    value(242, "StBoRevb", "Stereo Boost Excessive Reverb Protection Enabled", {"Protect against excessive reverb|%s"},
          Switch{}, engine<&ES::stereo_boost_reverb, &StereoBoostReverbSettings::StBoRevb>()),
    value(231, "StBoAbov", "Stereo Boost - Never reduce below original level", {"Never reduce below original level|%s"},
          Switch{}, engine<&ES::multiband_compressor, &MultibandCompressorSettings::StBoAbov>()),
    value(228, "StBoStr", "Stereo Boost strength", {"Stereo Boost strength|%.2f"},
          FloatScale{0.0f, 20.0f, 100.0f, 2, 1.0f, 1.0f},
          engine<&ES::multiband_compressor, &MultibandCompressorSettings::StBoStr>()),
    value(229, "StBoMxIn", "Stereo Boost maximum amplification",
          {"Stereo Boost maximum amplification|%.2fx", "Max ampl.|%.2fx"},
          FloatScale{0.0f, 10.0f, 100.0f, 2, 1.0f, 1.0f},
          engine<&ES::multiband_compressor, &MultibandCompressorSettings::StBoMxIn229>()),
    value(230, "StBoMxIn", "Stereo Boost multiplier", {"Stereo multiplier|%.2fx", "Stereo mult|%.2fx"},
          FloatScale{0.0f, 1.0f, 10.0f, 2, 1.0f, 1.0f},
          engine<&ES::multiband_compressor, &MultibandCompressorSettings::StBoMxIn230>()),
    level_meter(10273, 0.0f, true, true, 7),

    heading(10222, 2, {"Stereo Image", "St Image"}),
    columns(2),
    panel(10148, "Stereo Image", 2),
    value(226, "StImagEn", "Stereo Image Enabled", {"Stereo Image enabled|%s"}, Switch{}, engine<&ES::StImagEn>()),
    value(15, "StImDiff", "Stereo Image Difference", {"Stereo Image Difference|%s"}, Switch{},
          engine<&ES::StImDiff>()),
    spaced_line_break(),
    value(16, "StImCBas", "Center bass", {"Center bass|%s"}, Switch{},
          engine<&ES::stereo_image_a, &StereoImageSettings::StImCBas>()),
    value(23, "StImPhas", "Extra phase shift", {"Phase shift|%+4.f deg"},
          FloatScale{-1.0f, 1.0f, 2.0f, 0, 1.0f, 180.0f},
          engine<&ES::stereo_image_a, &StereoImageSettings::StImPhas23>()),
    spaced_line_break(),
    value(19, "StImPhas", "Image phase amplifier", {"Image phase amplifier|%4.f%%", "Phase|%4.f%%"}, kStereoAmplifier,
          engine<&ES::stereo_image_a, &StereoImageSettings::StImPhas19>()),
    level_meter(10274, 0.0f, true, true, 8),
    spaced_line_break(),
    value(22, "StImWidt", "Image width amplifier", {"Image width amplifier|%4.f%%", "Width|%4.f%%"}, kStereoAmplifier,
          engine<&ES::stereo_image_a, &StereoImageSettings::StImWidt>()),
    level_meter(10275, 0.0f, true, true, 8),
    spaced_line_break(),
    value(21, "StImMxPh", "Image phase amplifier maximum separation strength (new)",
          {"Image phase amplifier maximum separation strength|%4.f%%", "Max separ|%4.f%%"}, kStereoFraction,
          engine<&ES::stereo_image_a, &StereoImageSettings::StImMxPh>()),
    value(20, "StImLim", "Image phase amplifier maximum angle (new)",
          {"Image phase amplifier maximum angle|%+4.f deg", "Max angle|%4.f deg"},
          FloatScale{0.0f, 1.0f, 1.0f, 0, 1.0f, 180.0f}, engine<&ES::stereo_image_a, &StereoImageSettings::StImLim>()),
    spaced_line_break(),
    value(24, "StImStSt", "Mono or stereo only", {"Mono or stereo only|%+3.f%%"},
          FloatScale{-1.0f, 1.0f, 2.0f, 0, 1.0f, 100.0f},
          engine<&ES::stereo_image_a, &StereoImageSettings::StImStSt>()),

    section("Channel Delay"),
    heading(10220, 2, {"Fake Stereo", "Fake"}),
    panel(10146, "Fake Stereo", 1),
    value(543, "StAzFake", "Fake Stereo Enabled", {"Fake Stereo enabled|%s"}, Switch{}, engine<&ES::StAzFake>()),
    // The entry holds the number the delay stage reads (as seconds); it is shown unscaled.
    value(97, "StAzChan", "Left Delay", {"Channel delay (left)|%.3f msec"},
          FloatScale{-0.1f, 0.1f, 10.0f, 3, 1.0f, 1.0f},
          engine<&ES::channel_delay, &ChannelDelaySettings::StAzChan>()),

    section("Equalizer"),
    heading(10480, 1, {"Equalizer"}),
    columns(3),
    panel(10481, "Equalizer", 3),
    value(1003, "EqOn", "Enabled", {"Enabled|%s"}, Switch{}, engine<&ES::EqOn>()),
    spaced_line_break(),
    value(1004, "EqPeq", "PEQ", {"PEQ|"}, CurveFlag{false}, engine<&ES::EqPeq>()).width(300).height(400),
};

}  // namespace orvalis::definitions
