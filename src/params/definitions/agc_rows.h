// The "AGC" section: overview panels, general behaviour, the AGC bands and
// their links, the side chain, the separate bass and highs AGCs ("Power Bass",
// "Power Highs") and the older low-band AGC. The post-AGC compressor follows in
// the same section (post_agc_compressor_rows.h).
#pragma once

#include "params/row_builders.h"

namespace orvalis::definitions {

using ES = EngineSettings;

// The AGC core's speeds are per-block coefficients far below one; the
// multipliers show them in dB per second per 6 dB.
inline constexpr FloatScale kAgcAttackSpeed{0.0f, 1.0f, 1.0f, -1, 20.0f, 381735.0f};
// The same coefficient reads about ten times faster on the attack scale than here: 0.0001 shows as
// 3.72796 with this multiplier and as 38.17350 with the attack one, so the two scales can't be
// swapped. The older bass AGC's decay row (343) uses this scale too, but its label prints the
// number without a unit. A change here therefore alters the decay readout of both AGCs.
inline constexpr FloatScale kAgcDecaySpeed{0.0f, 1.0f, 1.0f, 1, 10.0f, 37279.5625f};
// The engine side holds a plain fraction and only the text is in percent, so 0.25 reads as 25%.
// The range ends at 1, which suits rows where 100% is the ceiling: startup level, channel
// separation and the relative volumes of the highs and very highs. A row that has to go past 100%
// needs another scale, as the "Max raise 2" row (270) shows with its own range up to 10, or 1000%.
inline constexpr FloatScale kAgcPercent{0.0f, 1.0f, 1.0f, 0, 1.0f, 100.0f};
// Same percent display as kAgcPercent, but the range runs to 5, so 1.5 reads as 150% and the top
// as 500%, which still fits the three digits of "%3.f". The peak removal rows of both AGCs need
// this room because their level is relative to the maximum volume and may lie above it. The bass
// lock row (291) shares the scale, so a new limit here reaches that row as well.
inline constexpr FloatScale kAgcPercentTo500{0.0f, 5.0f, 10.0f, 0, 1.0f, 100.0f};
// Shared by the release rows of Power Bass (2754) and Power Highs (2753), so both keep the same
// limits. The multiplier is 1: a stored 2.5 is shown as 2.5, with no percent or dB conversion. The
// range starts at 1 rather than 0, unlike the speed and percent scales above.
inline constexpr FloatScale kAgcBoostRelease{1.0f, 100.0f, 100.0f, 1, 3.0f, 1.0f};
// Steepness in dB per octave, shown as stored. At 12, each doubling or halving of the frequency
// along the slope changes the level by 12 dB, about a factor of four in amplitude. The range
// starts at 3, so it doesn't include a flat slope of 0. The bass row (2730) and the highs row
// (2752) share it, and a change to the limits applies to both.
inline constexpr FloatScale kAgcSlope{3.0f, 24.0f, 100.0f, 1, 1.0f, 1.0f};

// Each item pairs the number for AgBLat with a long and a short label. The first three are sizes
// that double from 512 to 2048. The last is a mode: 16384 stands for "Follow latency" and is never
// shown to the user as a number. Keep that number distinct from the real sizes, because a size
// added with the same value could not be told apart from the mode.
inline constexpr ChoiceItem kAgcBlockSizes[] = {
    {512, "512", "512"},
    {1024, "1024", "1024"},
    {2048, "2048", "2048"},
    {16384, "Follow latency", "Follow latency"},
};

// The band grid registers grid rows b = 0 .. 3; rows 1 and 3 hold the speeds
// of band slot 1 (bands 1 and 2) and slot 2 (band 3). Keys and settings names
// print b, the labels the bands the slot serves.
constexpr int agc_band_slot(int b) { return b == 1 ? 1 : 2; }
// Tests b the same way as agc_band_slot, and the two must change together, or a label would name
// bands that its slot does not serve. Anything but 1 counts as slot 2, so b = 0 or 2 would quietly
// give "3"; the table passes just 1 and 3. The result is a string literal, so the pointer stays
// valid for the whole run.
constexpr const char* agc_slot_bands(int b) { return b == 1 ? "1+2" : "3"; }

// The entry number and engine index come from the slot, while key and name come from b. For b = 1
// this gives entry 29, key "AgUp_B01", labels for bands "1+2" and index 1; for b = 3 it gives
// entry 30, key "AgUp_B03", labels for band "3" and index 2. No "AgUp_B02" arises, so don't
// renumber the keys to match the slots. The doubled %% leaves a single % after printing, which
// keeps the value's own format in the label for later.
constexpr EntryRow agc_attack_speed(int b) {
  return value(28 + agc_band_slot(b), printed("AgUp_B%02d", b), printed("Attack speed - Band %d", b),
               {printed("Band %s upspeed|%%7.5f dB/sec/6 dB", agc_slot_bands(b)),
                printed("Up%s|%%5.7f dB/sec/6 dB", agc_slot_bands(b))},
               kAgcAttackSpeed, engine<&ES::agc, &AgcSettings::AgUp_B>().indexed_from(agc_band_slot(b)));
}

// Built like the attack row, with numbers that follow on directly: b = 1 gives entry 31 and
// "AgDn_B01", b = 3 gives entry 32 and "AgDn_B03". The attack rows take 29 and 30, so there is no
// spare number between the two pairs. A third slot would make the attack formula yield 28 + 3 =
// 31, which is already the first decay row.
constexpr EntryRow agc_decay_speed(int b) {
  return value(30 + agc_band_slot(b), printed("AgDn_B%02d", b), printed("Decay speed - Band %d", b),
               {printed("Band %s downspeed|%%7.5f dB/sec/6 dB", agc_slot_bands(b)),
                printed("Down%s|%%7.5f dB/sec/6 dB", agc_slot_bands(b))},
               kAgcDecaySpeed, engine<&ES::agc, &AgcSettings::AgDn_B>().indexed_from(agc_band_slot(b)));
}

// Row order is both registration order and layout, so moving a row changes more than its place on
// screen. Each reference here comes after the row that defines its number; 2745, for example, is
// one difference switch shown for both Power Bass and Power Highs. In the band grid, three empty
// elements stand in for attack, decay and peak removal, so that meters without controls line up
// with the others. "Band 2" in the name of AgRmPA2 means slot 2, the row of band 3. Names such as
// "Enabled" recur under the second section, so a name alone doesn't identify an entry.
inline constexpr EntryRow kAgcRows[] = {
    section("Pre Compressor"),
    heading(10212, 1, {"AGC"}),
    panel(10134, "Main", 1),
    value(25, "AgEnable", "Enabled", {"Enabled|%s"}, Switch{}, engine<&ES::AgEnable>()),
    // Difference listening is offered but never kept: it starts off and stays
    // out of settings files.
    value(26, "AgDiff", "Difference", {"Difference|%s"}, Switch{}, literal(0)).not_visible().not_persisted(),
    value(27, "AgTarget", "Maximum volume - Band 1",
          {"AGC Target output level|%+4.2f dB (%6.f)", "AGC Target|%+4.2f dB", "Target|%+4.2f dB"},
          DecibelScale{{1000.0f, 150000.0f, 327680.0f, -1, 2.0f, 1.0f}, 87100.0f},
          engine<&ES::agc, &AgcSettings::AgTarget>()),
    panel(10613, "Matrix", 1),
    value(2608, "AgMatrix", "Matrix mode", {"Matrix mode (L+R / L-R)|%s"}, Switch{},
          engine<&ES::agc, &AgcSettings::AgMatrix>()),
    value(2609, "AgMatSte", "Matrix mode stereo reduction", {"Reduce stereo|%.0f%%"},
          FloatScale{0.0f, 1.0f, 1.0f, -1, 1.0f, 100.0f}, engine<&ES::agc, &AgcSettings::AgMatSte>()),
    value(2610, "AgMatStM", "Matrix mode L+R to L-R channel mix", {"L+R to L-R channel mix|%.0f%%"},
          FloatScale{0.0f, 1.0f, 1.0f, -1, 1.0f, 100.0f}, engine<&ES::agc, &AgcSettings::AgMatStM>())
        .width(60),
    value(2611, "AgMatSMx", "Matrix mode channel max instead of channel mix",
          {"Max instead of Mix|%s", "Max not Mix|%s", "Max|%s"}, Switch{},
          engine<&ES::agc, &AgcSettings::AgMatSMx>()).width(40),
    columns(1),
    panel(10058, "Current levels", 1),
    dual_meter(10635, 0.0f, false, false, 9),
    dual_meter(10641, 0.0f, false, false, 9),
    dual_meter(10035, 36.0f, false, false, 9),
    dual_meter(10036, 36.0f, false, false, 9),
    dual_meter(10037, 36.0f, false, false, 9),
    level_meter(10038, 0.0f, false, true, 10),

    heading(10213, 2, {"General"}),
    panel(10059, "Gate", 1),
    value(330, "AgGateBf", "Gating based on volume before Pre Amp",
          {"Gating based on volume before Pre Amp|%s", "Gating Before Pre Amp|%s"}, Switch{},
          engine<&ES::agc, &AgcSettings::AgGateBf>()),
    value(274, "AgGate", "Gating level", {"Gating level|%+5.2f dB (%7.f)", "Gate|%5.2f dB"},
          DecibelScale{{0.0f, 1000000.0f, 1000000.0f, -2, 2.0f, 1.0f}, 87100.0f},
          engine<&ES::agc, &AgcSettings::AgGate>()),
    panel(10060, "Spikes", 1),
    value(432, "AgJmpTr", "Level jump protection threshold",
          {"Sudden volume jump protection: Threshold|%5.2f dB (%4.2f)", "Jump threshold|%5.2f dB"},
          DecibelScale{{0.0f, 5.0f, 10.0f, 2, 1.0f, 1.0f}, 0.0f}, engine<&ES::agc, &AgcSettings::AgJmpTr>()),
    value(433, "AgJmpSt", "Level jump protection threshold width",
          {"Sudden volume jump protection: Slope size|%5.2f dB (%4.2f)", "Jump slope|%5.2f dB"},
          DecibelScale{{0.0f, 2.5f, 10.0f, 2, 1.0f, 1.0f}, 0.0f}, engine<&ES::agc, &AgcSettings::AgJmpSt>()),
    panel(10135, "Behavior", 1),
    value(444, "AgLoudVo", "Allow louder female voices",
          {"Allow louder female voices|%4.2f dB (%4.2f)", "Loud voices|%4.2f dB"},
          DecibelScale{{0.0f, 0.3f, 1.0f, 2, 1.0f, 1.0f}, 0.0f}, engine<&ES::agc, &AgcSettings::AgLoudVo>()),
    columns(1),
    panel(10136, "ITU-BS.1770", 1),
    value(276, "Ag1770Hd", "Use ITU-BS.1770 Head", {"ITU-BS.1770 Head correction|%s", "ITU1770 Head|%s"},
          Switch{}, engine<&ES::agc, &AgcSettings::Ag1770Hd>()),
    value(337, "Ag1770Bs", "Use ITU-BS.1770 Bass", {"ITU-BS.1770 Bass correction|%s", "ITU1770 Bass|%s"},
          Switch{}, engine<&ES::agc, &AgcSettings::Ag1770Bs>()),
    panel(10137, "BS412", 1),
    value(431, "AgBS412", "Prepare for BS412",
          {"Prepare for BS412 if BS412 limiter enabled|%s", "Prepare for BS412|%s"}, Switch{},
          engine<&ES::agc, &AgcSettings::AgBS412>()),
    panel(10138, "Misc", 1),
    value(350, "AgStart", "Startup input level", {"Startup input level|%+3.f%%", "Start lvl|%3.f%%"},
          kAgcPercent, engine<&ES::agc, &AgcSettings::AgStart>()),
    value(338, "AgUpPush", "Minimum attack speed near top",
          {"Up push strength near minimum reduction|x%3.1f", "Up push|x%3.1f"},
          FloatScale{0.0f, 10.0f, 1.0f, 1, 1.0f, 1.0f}, engine<&ES::agc, &AgcSettings::AgUpPush>()),

    heading(10214, 2, {"Bands"}),
    columns(5),
    panel(10139, "Bands", 1),
    value(254, "AgBands", "Number of AGC bands", {"Bands|%d"}, IntRange{1, 3, 10},
          engine<&ES::agc, &AgcSettings::AgBands>()),
    line_break(),
    panel(10140, "Bands", 5),
    // Grid row b = 0: the input and output meters.
    empty_element(), empty_element(), empty_element(),
    reference(10641).width(50),
    reference(10635).width(50),
    line_break(),
    // b = 1: band slot 1 (bands 1 and 2).
    agc_attack_speed(1),
    agc_decay_speed(1),
    value(256, "AgRmPA1", "Remove remaining peaks above (relative to maximum volume)",
          {"Remove remaining peaks above|%3.f%%", "Remove above|%3.f%%"}, kAgcPercentTo500,
          engine<&ES::agc, &AgcSettings::AgRmPA1>()),
    reference(10035),
    line_break(),
    // b = 2: only the meter of band 2.
    empty_element(), empty_element(), empty_element(),
    reference(10036),
    line_break(),
    // b = 3: band slot 2 (band 3).
    agc_attack_speed(3),
    agc_decay_speed(3),
    value(378, "AgRmPA2", "Remove remaining peaks above (relative to maximum volume) - band 2",
          {"Remove remaining peaks above|%3.f%%", "Remove above|%3.f%%"}, kAgcPercentTo500,
          engine<&ES::agc, &AgcSettings::AgRmPA2>()),
    reference(10037),
    line_break(),
    empty_element(), empty_element(), empty_element(),
    reference(10038),
    panel(10610, "Compatibility & behavior", 2),
    value(2593, "AgImpRel", "Improved Release", {"Improved Release|%s"}, Switch{},
          engine<&ES::agc, &AgcSettings::AgImpRel>()),
    choice(2594, "AgBLat", "AGC block size", {"Block size|%s"}, kAgcBlockSizes, 20,
           engine<&ES::agc, &AgcSettings::AgBLat>()),

    heading(10215, 2, {"Band links"}),
    panel(10061, "Stereo", 1),
    value(277, "AgChSep", "Channel separation", {"Channel separation|%+3.f%%", "Separation|%3.f%%"},
          kAgcPercent, engine<&ES::agc, &AgcSettings::AgChSep>()),
    value(339, "AgRmPMo", "Remove remaining peaks in mono",
          {"Combine remove remaining peaks channels|%s", "Remove peaks mono|%s"}, Switch{},
          engine<&ES::agc, &AgcSettings::AgRmPMo>()),
    panel(10062, "Band links", 1),
    value(255, "AgRelHi", "Relative expected volume of highs",
          {"Raise band 2 output level above band 1 if its volume drops below|%3.f%%", "Raise 2|%3.f%%"},
          kAgcPercent, engine<&ES::agc, &AgcSettings::AgRelHi>()),
    value(270, "AgRelMHi", "Relative maximum volume of highs",
          {"But never raise band 2 more than this above band 1|%4.f%%", "Max raise 2|%4.f%%"},
          FloatScale{0.0f, 10.0f, 100.0f, 0, 1.0f, 100.0f}, engine<&ES::agc, &AgcSettings::AgRelMHi>()),
    value(291, "AgBasLcS", "Lock bass to band 2 strength",
          {"Keep band 1 at band 2 level if it stays less than this above band 2|%3.f%%", "Lock 2 to 1 below|%3.f%%"},
          kAgcPercentTo500, engine<&ES::agc, &AgcSettings::AgBasLcS>()),
    value(271, "AgReVHi", "Relative maximum volume of very highs",
          {"Reduce band 3 further if its volume gets above|%3.f%%", "Reduce 3 above|%3.f%%"}, kAgcPercent,
          engine<&ES::agc, &AgcSettings::AgReVHi>()),

    heading(10479, 2, {"Side chain"}),
    columns(3),
    panel(10486, "Side chain", 3),
    value(1547, "AgPeqOn", "Peq On", {"PEQ Sidechain|%s", "PEQ|%s"}, Switch{},
          engine<&ES::agc, &AgcSettings::sidechain, &CurveFilterSettings::custom_curve_on>()),
    reference(276),
    reference(337),
    spaced_line_break(),
    value(1548, "AgPEQ", "PEQ", {"PEQ|"}, CurveFlag{},
          engine<&ES::agc, &AgcSettings::sidechain, &CurveFilterSettings::custom_curve>())
        .width(300).height(400),

    heading(10633, 2, {"Power Bass"}),
    columns(1),
    panel(10634, "Power Bass", 1),
    value(2728, "AgSepBOn", "New style bass AGC", {"Power Bass|%s", "Bass|%s"}, Switch{},
          engine<&ES::agc, &AgcSettings::AgSepBOn>()),
    value(2745, "AgSepBDf", "New style bass AGC - Difference", {"Difference|%s", "Diff|%s"}, Switch{},
          engine<&ES::agc, &AgcSettings::AgSepBDf>()),
    value(2747, "AgSepOff", "New style bass AGC - extra bass offset",
          {"Ignore lowest|%.1f dB (%.0f%%)", "Ignore|%.1f dB"},
          DecibelScale{{0.0f, 1.0f, 10.0f, 0, 1.0f, 100.0f}, 0.0f},
          engine<&ES::agc, &AgcSettings::AgSepOff>()),
    value(2731, "AgSepBXL", "New style bass AGC - maximum extra bass",
          {"Maximum extra bass|%.1f dB (x%.1f)", "Maximum bass|%.1f dB"},
          DecibelScale{{1.0f, 8.0f, 100.0f, 1, 1.0f, 1.0f}, 1.0f},
          engine<&ES::agc, &AgcSettings::AgSepBXL>()),
    value(2729, "AgSepBFr", "New style bass AGC - bass frequency", {"Bass frequency|%.0f Hz"},
          FloatScale{20.0f, 200.0f, 1000.0f, 0, 1.0f, 1.0f}, engine<&ES::agc, &AgcSettings::AgSepBFr>()),
    value(2730, "AgSepBFS", "New style bass AGC - bass slope",
          {"Slope (steepness)|%3.1f dB/oct", "Steepness|%3.1f dB/oct"}, kAgcSlope,
          engine<&ES::agc, &AgcSettings::AgSepBFS>()),
    value(2754, "AgSepBIR", "New style bass AGC - increase release speed", {"Boost release|%.1f"},
          kAgcBoostRelease, engine<&ES::agc, &AgcSettings::AgSepBIR>()),
    // Offered for a side chain the bass AGC does not have yet: never kept.
    value(2732, "AgSepBAg", "New style bass AGC - Ignore side chain", {"Ignore side chain|%s", "No side chain|%s"},
          Switch{}, literal(0)).not_visible().not_persisted(),
    columns(1),
    panel(10640, "Power Highs", 1),
    value(2748, "AHSepHOn", "New style highs AGC", {"Power Highs|%s", "Highs|%s"}, Switch{},
          engine<&ES::agc, &AgcSettings::AHSepHOn>()),
    reference(2745),
    value(2749, "AHSepOff", "New style highs AGC - extra highs offset",
          {"Ignore lowest|%.1f dB (%.0f%%)", "Ignore|%.1f dB"},
          DecibelScale{{0.0f, 3.0f, 10.0f, 0, 1.0f, 100.0f}, 0.0f},
          engine<&ES::agc, &AgcSettings::AHSepOff>()),
    value(2750, "AHSepHXL", "New style highs AGC - maximum extra highs",
          {"Maximum extra highs|%.1f dB (x%.1f)", "Maximum highs|%.1f dB"},
          DecibelScale{{1.0f, 8.0f, 100.0f, 1, 1.0f, 1.0f}, 1.0f},
          engine<&ES::agc, &AgcSettings::AHSepHXL>()),
    value(2751, "AHSepHFr", "New style highs AGC - highs frequency", {"Highs frequency|%.0f Hz"},
          FloatScale{1000.0f, 20000.0f, 1000.0f, 0, 1.0f, 1.0f},
          engine<&ES::agc, &AgcSettings::AHSepHFr>()),
    value(2752, "AHSepHFS", "New style highs AGC - highs slope",
          {"Slope (steepness)|%3.1f dB/oct", "Steepness|%3.1f dB/oct"}, kAgcSlope,
          engine<&ES::agc, &AgcSettings::AHSepHFS>()),
    value(2753, "AgSepHIR", "New style highs AGC - increase release speed", {"Boost release|%.1f"},
          kAgcBoostRelease, engine<&ES::agc, &AgcSettings::AgSepHIR>()),

    section("Pre Compressor Bass"),
    heading(10217, 2, {"Bass AGC (Old)"}),
    panel(10141, "General", 1),
    value(340, "AbEnab", "Enabled", {"Enabled|%s"}, Switch{}, engine<&ES::AbEnab>()),
    panel(10142, "Target level", 1),
    value(341, "AbRelMax", "Maximum relative volume", {"Target output level|%+4.2f dB (%.2fx)", "Target|%+4.2f dB"},
          DecibelScale{{0.0f, 2.0f, 10.0f, 2, 1.0f, 1.0f}, 1.0f},
          engine<&ES::bass_agc, &LowBandAgcSettings::AbRelMax>()),
    dual_meter(10278, 36.0f, false, false, 9),
    columns(1),
    panel(10143, "Compression", 1),
    value(342, "AbUp", "Attack speed", {"Upspeed|%7.5f"}, kAgcAttackSpeed,
          engine<&ES::bass_agc, &LowBandAgcSettings::AbUp>()),
    value(343, "AbDn", "Decay speed", {"Downspeed|%7.5f"}, kAgcDecaySpeed,
          engine<&ES::bass_agc, &LowBandAgcSettings::AbDn>()),
    value(344, "AbRmPA", "Remove remaining peaks above (relative to maximum volume)",
          {"Remove remaining peaks above|%3.f%%", "Remove above|%3.f%%"}, kAgcPercentTo500,
          engine<&ES::bass_agc, &LowBandAgcSettings::AbRmPA>()),
};

}  // namespace orvalis::definitions
