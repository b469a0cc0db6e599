// The post-AGC compressor ("Compressor" in the AGC section): one band
// processor used alone after the AGCs, with its side chain. Its release times
// are shown divided by the aggressiveness, as the band processor applies them.
#pragma once

#include "params/row_builders.h"

namespace orvalis::definitions {

using ES = EngineSettings;

// The times the aggressiveness divides are shown through this entry's value.
inline constexpr std::int32_t kPostAgcAggressiveness = 1885;

// Range and display form of the Attack Flatness row (2456): 0.5 to 5.0, shown with two decimals
// and a factor of 1, so a stored 1.5 reads 1.50. Release Flatness (2457) writes out its own scale
// because it runs up to 10.0, and Release Inertia (2493) has another one because it starts at 0.
// Widening this constant therefore moves the attack row of this table and leaves the other two
// sliders of the Gammas panel as they are. The attack row of Singleband Compressor 2 repeats the
// same numbers in its own table, so the two have to be changed separately if they are to stay
// alike.
inline constexpr FloatScale kPostAgcFlatness{0.5f, 5.0f, 32.0f, 2, 1.0f, 1.0f};
// Shared by the attack (1265) and the release hold time (1533), both stored in milliseconds from 0
// to 1000. The scale knows nothing of the aggressiveness; the rows add that themselves. The attack
// sets a display scale of 1 and reads as stored, while the hold time is shown through the inverse
// of entry 1885. With the aggressiveness at 2, a stored 100 therefore reads 100.00 ms in the
// attack row and 50.00 ms in the hold row. The release (1264) cannot use this constant: its range
// starts at 0.001 and runs to 100000.
inline constexpr FloatScale kPostAgcTimeMs{0.0f, 1000.0f, 10000.0f, 1, 3.0f, 1.0f};
// For settings kept as a fraction from 0 to 1 but read as a percentage: the last number, 100,
// multiplies the value for display, so a stored 0.25 reads 25%. Continuous Release (2716), Channel
// separation (1269) and Feedback (1531) use it, and their texts supply the percent sign through a
// doubled %%. The engine fields keep the fraction, so a default or limit added in code must be
// written as 0.25 and not as 25. Limiter distortion (2505) is also a percentage but has its own
// scale, as it is held between 0.01 and 0.2, shown as 1% to 20%.
inline constexpr FloatScale kPostAgcPercent{0.0f, 1.0f, 1.0f, 0, 1.0f, 100.0f};
inline constexpr FloatScale kPostAgcUnit{0.0f, 1.0f, 1.0f, 2, 1.0f, 1.0f};

// Item 1 is the older RMS detection and comes last; "RMS (improved)" is 4.
inline constexpr ChoiceItem kPostAgcDetectionTypes[] = {
    {0, "Peak", "Peak"},
    {4, "RMS (improved)", "RMS"},
    {1, "RMS", "RMS (compatibility mode)"},
};

// Order is layout: a row belongs to the panel opened above it. Enabled and Difference bind
// straight to the engine settings; the other values go through post_agc_band to a band field. The
// entry number identifies a row, since PACDyRi serves both 1272 and 1273, and PACB1770 both 1270
// and 1271. Decibel rows store linear values and show them against their last number: a gate level
// of 131072 against 32768 is a ratio of 4, about 12.04 dB, while a relative threshold of 2 against
// 1 is about 6.02 dB. Their lower bounds stay above 0, which has no finite decibel value.
inline constexpr EntryRow kPostAgcCompressorRows[] = {
    section("Post Agc Compressor"),
    heading(10452, 2, {"Compressor"}),
    panel(10454, "General", 1),
    value(1260, "PACEnab", "Enabled", {"Enabled|%s"}, Switch{}, engine<&ES::PACEnab>()),
    value(1261, "PACDiff", "Difference", {"Difference|%s"}, Switch{}, engine<&ES::PACDiff>()),
    panel(10506, "Quick adjust", 1),
    value(kPostAgcAggressiveness, "Si1Aggr", "Aggressiveness", {"Aggressiveness (hot)|x%.2f", "Aggressive|x%.2f"},
          FloatScale{0.1f, 10.0f, 100.0f, 2, 2.0f, 1.0f}, engine<&ES::post_agc_band, &BandSettings::aggressiveness>()),
    dual_meter(10456, 24.0f, false, false, 19),
    columns(1),
    panel(10455, "Speeds", 1),
    value(1263, "PACRat", "Ratio", {"Ratio|%.2f : 1"}, FloatScale{1.0f, 1000.0f, 10000.0f, 1, 5.0f, 1.0f},
          engine<&ES::post_agc_band, &BandSettings::ratio>()),
    value(1265, "PACDwn", "Attack (time to drop 86%% in ms)", {"Attack (time to drop 86%%)|%.2f ms", "Attack|%.2f ms"},
          kPostAgcTimeMs, engine<&ES::post_agc_band, &BandSettings::attack_ms>())
        .display_scale(1),
    value(1264, "PACUps", "Release (time to rise 10 dB in ms)",
          {"Release (time to raise 10 dB)|%.2f ms", "Release|%.2f ms"},
          FloatScale{0.001f, 100000.0f, 1000000.0f, 0, 8.0f, 1.0f},
          engine<&ES::post_agc_band, &BandSettings::release_ms>())
        .display_scale_inverse_of(kPostAgcAggressiveness),
    value(1533, "PACBrak", "Soft release start", {"Release hold time|%.2f ms", "Release hold|%.2f ms"},
          kPostAgcTimeMs, engine<&ES::post_agc_band, &BandSettings::soft_release_start>())
        .display_scale_inverse_of(kPostAgcAggressiveness),
    panel(10577, "Gammas", 1),
    value(2456, "PACAtGa", "Attack Gamma", {"Attack Flatness|%.2f", "Att Flat|%.2f", "A.Flat|%.2f"},
          kPostAgcFlatness, engine<&ES::post_agc_band, &BandSettings::attack_gamma>()),
    value(2457, "PACRlGa", "Release Gamma", {"Release Flatness|%.2f", "Rel Flat|%.2f", "R.Flat|%.2f"},
          FloatScale{0.5f, 10.0f, 32.0f, 2, 1.0f, 1.0f}, engine<&ES::post_agc_band, &BandSettings::release_gamma>()),
    value(2493, "PACUpTr", "Inertia", {"Release Inertia|%.2f", "Rel Inertia|%.2f", "R.Inertia|%.2f"},
          FloatScale{0.0f, 2.0f, 32.0f, 2, 1.0f, 1.0f}, engine<&ES::post_agc_band, &BandSettings::inertia>()),
    value(2716, "PACSpri", "Gass mode", {"Continuous Release|%.0f%%", "Cont.Rel|%.0f%%", "C.Rel|%.0f%%"},
          kPostAgcPercent, engine<&ES::post_agc_band, &BandSettings::gass_mode>()),
    // Kept for settings of older versions only: nothing reads it, nobody sees it.
    value(2733, "PACAtCo", "Attack compatibility mode",
          {"7.31 Attack compatibility|%s", "7.31 Att.Compat|%s", "7.31 Compat|%s"}, Switch{},
          engine<&ES::post_agc_band, &BandSettings::attack_compatibility>())
        .hidden().not_persisted(),
    columns(1),
    panel(10453, "Levels", 1),
    value(1262, "PACThre", "Relative threshold level",
          {"Threshold level relative to AGC|%.2f dB (x%.2f)", "Relative threshold level|%.2f dB (x%.2f)",
           "Relative threshold|%.2f dB (x%.2f)"},
          DecibelScale{{0.5f, 6.0f, 16.0f, 2, 2.0f, 1.0f}, 1.0f},
          engine<&ES::post_agc_band, &BandSettings::threshold>()),
    value(1267, "PACKnee", "Knee", {"Knee|%.1f dB"}, FloatScale{0.0f, 32.0f, 100.0f, 1, 1.0f, 1.0f},
          engine<&ES::post_agc_band, &BandSettings::knee>()),
    value(1266, "PACGat", "Gate level", {"Gate level|%4.2f dB (%.0f)", "Gate|%4.2f dB (%.0f)"},
          DecibelScale{{0.1f, 131072.0f, 524288.0f, -1, 5.0f, 1.0f}, 32768.0f},
          engine<&ES::post_agc_band, &BandSettings::gate_level>()),
    value(1268, "PACLim", "Limit level", {"Limit level|%+.2f dB (%.0f)", "Limit|%+.2f dB (%.0f)", "Limit|%+.2f dB"},
          DecibelScale{{0.1f, 2097152.0f, 33554432.0f, -3, 5.0f, 1.0f}, 32768.0f},
          engine<&ES::post_agc_band, &BandSettings::limit_level>())
        .width(50),
    value(2701, "PACLimRl", "Limiter Maximum Release (time to rise 10 dB in ms)",
          {"Limiter max release|%+.2f ms", "L.max release|%+.2f ms", "L.Rel|%+.2f ms"},
          FloatScale{0.001f, 500.0f, 1000000.0f, 0, 2.0f, 1.0f},
          engine<&ES::post_agc_band, &BandSettings::limiter_max_release_ms>())
        .width(50),
    panel(10505, "Detection", 1),
    value(1269, "PACChSe", "Channel separation", {"Channel separation|%.0f%%", "Separation|%.0f%%"},
          kPostAgcPercent, engine<&ES::post_agc_band, &BandSettings::channel_separation>()),
    choice(1532, "PACDete", "Detection type", {"Detection type|%s", "Detection|%s"}, kPostAgcDetectionTypes, 20,
           engine<&ES::post_agc_band, &BandSettings::detection_type>()),
    value(1531, "PACFB", "Feedback", {"Feedback|%.0f%%", "Feedback|%.0f%%"}, kPostAgcPercent,
          engine<&ES::post_agc_band, &BandSettings::feedback>()),
    value(1877, "PACLook", "Look-ahead time", {"Look-ahead time|%.1f ms", "Look-ahead|%.1f ms", "Ahead|%.1f ms"},
          FloatScale{0.0f, 4.0f, 100.0f, 1, 1.0f, 1.0f}, engine<&ES::post_agc_band, &BandSettings::lookahead_ms>())
        .width(50),
    value(2505, "Si1LimD", "Limiter attack distortion", {"Limiter distortion|%.0f%%", "Lim distort|%.0f%%"},
          FloatScale{0.01f, 0.2f, 1.0f, 0, 1.0f, 100.0f},
          engine<&ES::post_agc_band, &BandSettings::limiter_attack_distortion>())
        .width(50),
    columns(1),
    panel(10490, "Non-standard attack", 1),
    value(1808, "PACFAOn", "Fast Attack enabled", {"Loud burst protection|%s"}, Switch{},
          engine<&ES::post_agc_band, &BandSettings::fast_attack_on>()),
    value(1809, "PACFARat", "Fast Attack Ratio", {"Level difference|%.2f", "Level diff|%.2f", "Lvl diff|%.2f"},
          FloatScale{1.25f, 4.0f, 16.0f, 2, 2.0f, 1.0f}, engine<&ES::post_agc_band, &BandSettings::fast_attack_ratio>())
        .width(50),
    value(1854, "PACFMin", "Loud burst minimum drop band 10",
          {"Minimum drop|%4.2f dB (%.2f)", "Min drop|%4.2f dB (%.2f)", "Min drop|%4.2f"},
          DecibelScale{{1.0f, 16.0f, 64.0f, 2, 2.0f, 1.0f}, 1.0f},
          engine<&ES::post_agc_band, &BandSettings::loud_burst_min_drop>())
        .width(50),
    value(1850, "PACFAttF", "Fast Attack", {"Fast Attack|x%.2f ms"}, FloatScale{0.0f, 1000.0f, 10000.0f, 2, 3.0f, 1.0f},
          engine<&ES::post_agc_band, &BandSettings::fast_attack_ms>())
        .width(50),
    value(1851, "PACFRelF", "Fast Release speedup", {"Release speedup|x%.2f"},
          FloatScale{1.0f, 500.0f, 2000.0f, 1, 8.0f, 1.0f},
          engine<&ES::post_agc_band, &BandSettings::fast_release_speedup>())
        .width(50),
    panel(10457, "Non-standard release", 1),
    value(1272, "PACDyRi", "Dynamic release speed", {"Dynamic release|%.2f", "Dynamic release|%.2f"}, kPostAgcUnit,
          engine<&ES::post_agc_band, &BandSettings::dynamic_release_speed>())
        .width(50),
    value(1273, "PACDyRi", "Dynamic release to 0 dB", {"Dynamic release to 0 dB|%.2f", "To 0 dB|%.2f"}, kPostAgcUnit,
          engine<&ES::post_agc_band, &BandSettings::dynamic_release_to_0db>())
        .width(50),
    panel(10624, "Non-standard tweaks", 1),
    value(2613, "PACRmsBS", "RMS block size", {"RMS block size|%.1f ms"},
          FloatScale{0.1f, 40.0f, 1000.0f, 1, 1.0f, 1.0f},
          engine<&ES::post_agc_band, &BandSettings::rms_block_size>()),
    value(2614, "PACPkBV", "Peak smoothing", {"Peak smoothing|%.2f ms"}, FloatScale{0.1f, 10.0f, 100.0f, 2, 1.0f, 1.0f},
          engine<&ES::post_agc_band, &BandSettings::peak_smoothing>()),
    value(2615, "PACPkBS", "Peak bass detection", {"Bass detection|%.0f Hz", "Bass|%.0f Hz"},
          FloatScale{40.0f, 400.0f, 1.0f, 0, 1.0f, 1.0f},
          engine<&ES::post_agc_band, &BandSettings::peak_bass_detection>()),
    value(2616, "PACPkBP", "Smoothing bass power", {"Smooth Bass power|%d", "Bass pow|%d", "Pow|%d"},
          IntRange{0, 5, 10}, engine<&ES::post_agc_band, &BandSettings::smoothing_bass_power>()),

    heading(10459, 3, {"Side chain"}),
    columns(3),
    panel(10458, "Side chain", 3),
    value(1270, "PACB1770", "ITU-BS.1770 Bass", {"ITU-BS.1770 Bass|%s", "ITU1770 Bass|%s", "ITU Bass|%s"}, Switch{},
          engine<&ES::post_agc_band, &BandSettings::bs1770_bass>()),
    value(1271, "PACB1770", "ITU-BS.1770 Head", {"ITU-BS.1770 Head|%s", "ITU1770 Head|%s", "ITU Head|%s"}, Switch{},
          engine<&ES::post_agc_band, &BandSettings::bs1770_head>()),
    value(1274, "PACPeqOn", "Peq On", {"PEQ Sidechain|%s", "PEQ|%s"}, Switch{},
          engine<&ES::post_agc_band, &BandSettings::peq_on>()),
    spaced_line_break(),
    value(1275, "PACPEQ", "PEQ", {"PEQ|"}, CurveFlag{}, engine<&ES::post_agc_band, &BandSettings::peq_curve>())
        .width(300).height(400),
};

}  // namespace orvalis::definitions
