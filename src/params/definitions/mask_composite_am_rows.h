// The last groups of the configuration: the mask panel (references to the mask
// entries of the clipper and to the RF spectrum), composite clipping with the
// MPX encoder's sideband and multipath options, and AM asymmetry.
#pragma once

#include "params/row_builders.h"

namespace orvalis::definitions {

// Closes the configuration with the mask, composite clipping and AM groups in one ordered table.
// The mask group defines no values of its own and only places entries by number, so their scales
// and bindings are kept where they are registered. The composite values look like one list but
// live in three places: the main switch and drive directly in EngineSettings, the clipping options
// in extra_loudness, and the sideband and multipath options in mpx. A new option therefore needs
// the binding path of the record that holds it.
inline constexpr ChoiceItem kSidebandTypes[] = {
    {1, "Standard", "Standard"},
    {2, "Optimal", "Probably Optimal"},
    {3, "Steep Optimal", "Steep Optimal"},
    {4, "Hilbert", "Extreme (pure Hilbert) - Bad!"},
};

// Numbered from 0, whereas the sideband types start at 1, so an item's number is not its position
// in both lists. The numbers are what the engine holds and must stay as they are if items are
// reordered.
inline constexpr ChoiceItem kAsymmetryDirections[] = {
    {0, "Top", "Top"},
    {1, "Bottom", "Bottom"},
};

// dB against a linear reference of 1, so 1 shows as +0.00 dB.
inline constexpr DecibelScale kCompositeDrive{FloatScale{1.0f, 1.2f, 2.0f, 2, 1.0f, 1.0f}, 1.0f};
inline constexpr DecibelScale kDemodulatedClip{FloatScale{1.0f, 1.5f, 2.0f, 0, 1.0f, 100.0f}, 1.0f};
// Values stop at 20 but are normalised over 50, so the maximum lies at 0.4. Because the engine's
// float is truncated, 7.9 reads as 7.
inline constexpr IntRange kStrictness{0, 20, 50};
// Stored as a factor and shown as a percentage: 1.5 shows as 150%, and the limits as 100% and
// 200%.
inline constexpr FloatScale kMultipathLevel{1.0f, 2.0f, 5.0f, 0, 1.0f, 100.0f};
// Here the range equals the maximum, unlike the multipath level. A stored 1.25 shows as 125 %, and
// the setting cannot go below 100 %.
inline constexpr FloatScale kAsymmetryStrength{1.0f, 2.0f, 3.0f, 0, 1.0f, 100.0f};

// The options beside each other take half a column each.
inline constexpr int kHalfWidth = 50;

// The composite values are stored under the section named BS412, whatever their heading says, so
// that section row must stay ahead of them. The eight options from 2169 to 2155 are each 50 wide
// and follow one another, giving four pairs; adding or removing a single one shifts the partners
// of those after it.
inline constexpr EntryRow kMaskCompositeAmRows[] = {
    heading(10425, 2, {"Vorudorad", "Varno"}),
    panel(10426, "Vorudorad (requires Dorededi Zededod)", 1),
    reference(434),
    reference(435),
    reference(2164),
    panel(10608, "Vorudorad CPU usage", 1),
    reference(2589),
    reference(2588),
    reference(2590),
    column_break(false, true, 2),
    panel(10523, "RF spectrum analyzer", 2),
    reference(2168),
    column_break(false, false, 0),
    reference(10521).width(200).height(400),

    section("BS412"),
    heading(10519, 2, {"Composite Clipping", "Clipping"}),
    panel(10517, "Composite clipping (required Dorededi Zededod)", 1),
    value(2151, "COMPOS", "Use composite clipping", {"COMPOSITE CLIPPER|%s"}, Switch{},
          engine<&EngineSettings::COMPOS>()),
    value(2160, "LdValCom", "Compposite clipping - Extra loudness",
          {"Extra Composite clipper drive (Extra Composite Loudness)|%+.2f dB (%.2fx)"}, kCompositeDrive,
          engine<&EngineSettings::LdValCom>()),
    // The engine holds the strictness as a float; the entry takes it truncated.
    value(2161, "LdQualCo", "Composite clipping - Extra loudness - Clipping strictness",
          {"Composite clipping Strictness (CPU)|%d", "Composite Strictness|%d"}, kStrictness,
          engine<&EngineSettings::extra_loudness, &ClipSettings::LdQualCo>()),
    value(2169, "COMPLimP", "Composite clipper - Clip demodulated peaks",
          {"Clip demodulated peaks|%s", "Clip demod peaks|%s"}, Switch{},
          engine<&EngineSettings::extra_loudness, &ClipSettings::COMPLimP>()).width(kHalfWidth),
    value(2170, "COMPLimV", "Compposite clipping - Clip demodulated peaks at",
          {"Clip demodulated at|%+.2f dB (%.0f%%)", "Clip demod at|%+.2f dB (%.0f%%)", "Clip at|%+.2f dB (%.0f%%)"},
          kDemodulatedClip, engine<&EngineSettings::extra_loudness, &ClipSettings::COMPLimV>()).width(kHalfWidth),
    value(2152, "COMPOST", "Composite clipping - Not for low frequencies",
          {"Also composite clip low frequencies (CPU!)|%s", "Also low freqs (CPU!)|%s"}, Switch{},
          engine<&EngineSettings::extra_loudness, &ClipSettings::COMPOST>()).width(kHalfWidth),
    // A switch the engine holds as a float: on while it is not 0.
    value(2158, "COMPMpPO", "Composite clipping - Use oversampling during pre-clipping",
          {"Performance: Not for pre-clipping|%s", "Oversampled pre-clipping (CPU!)|%s",
           "Oversampled pre-clip (CPU!)|%s", "HQ Pre-clip (CPU!)|%s"},
          Switch{}, engine<&EngineSettings::extra_loudness, &ClipSettings::COMPMpPO>()).width(kHalfWidth),
    value(2153, "COMPOSSB", "Composite clipping - Single Side Band mode", {"Single Side Band (SSB)|%s", "SSB|%s"},
          Switch{}, engine<&EngineSettings::mpx, &MpxSettings::COMPOSSB>()).width(kHalfWidth),
    choice(2156, "COMPSSBT", "Composite clipper - Single sideband type", {"Type|%s"}, kSidebandTypes, 16,
           engine<&EngineSettings::mpx, &MpxSettings::COMPSSBT>()).width(kHalfWidth),
    value(2154, "COMPMpOn", "Composite clipping - Multipath clipper",
          {"Multipath clipper|%s", "Performance: Not low freqs|%s"}, Switch{},
          engine<&EngineSettings::mpx, &MpxSettings::COMPMpOn>()).width(kHalfWidth),
    value(2155, "COMPMp", "Multipath clipper - level", {"Level|%.0f%%"}, kMultipathLevel,
          engine<&EngineSettings::mpx, &MpxSettings::COMPMp>()).width(kHalfWidth),

    section("AM Transmitter"),
    heading(10525, 1, {"AM Transmitter"}),
    panel(10524, "AM asymmetry", 1),
    value(2171, "AmAsymOn", "Asymmetry Enabled",
          {"AM asymmetric limiting and clipping|%s", "AM asymmetric lim/clip|%s", "AM asymmetric|%s"}, Switch{},
          engine<&EngineSettings::AmAsymOn>()),
    choice(2172, "AmAsymDr", "Asymmetry Direction", {"Allow bigger peaks to|%s", "Bigger peaks to|%s", "To|%s"},
           kAsymmetryDirections, 2, engine<&EngineSettings::AmAsymDr>()),
    value(2173, "AmAsymSt", "Asymmetry Strength", {"Asymmetry Sttength|%.0f %%"}, kAsymmetryStrength,
          engine<&EngineSettings::AmAsymSt>()),
};

}  // namespace orvalis::definitions
