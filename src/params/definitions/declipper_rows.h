// The Declipper group: the switch and peak meter, the input description, the
// restoration and detection limits, the veils, and the large curve displays of
// both channels.
#pragma once

#include "params/definitions/processing_layout_rows.h"
#include "params/row_builders.h"

namespace orvalis::definitions {

// Lays out the declipper's pages as a constant table of rows, built with small helpers declared
// ahead of it. Most value rows reach their storage through declipper<>, which steps into the
// declipper member of the engine settings, so a row names just the inner field; the enable switch
// is bound directly on the engine settings instead. Curve rows come from curve_view, which wraps
// the DisplaySetup made by declipper_view and can name a master row whose change state they
// repeat. Row order matters, since heading, panel and columns rows govern what comes after them.
template <auto Field>
constexpr EngineBinding declipper() {
  // The two member pointers form a path: the first picks the settings block, the second the field
  // inside it, so declipper<&DS::DcQual>() leads to declipper and then DcQual. Because Field is a
  // template argument, a misspelled member fails to compile instead of binding to nothing.
  return engine<&ES::declipper, Field>();
}

using DS = DeclipperSettings;

// Curve display views of one channel of the declipper's capture (kind):
// input = restored output, input, restored-sample mask; detilted = restored
// output, detilted input, mask, upper and lower veil; output = restored output
// twice and the mask.
inline constexpr std::int32_t kInputView = 0;
inline constexpr std::int32_t kDetiltedView = 1;
inline constexpr std::int32_t kOutputView = 2;
// The channel is kept apart from the view number, so each view can be paired with either side:
// kRight with kDetiltedView gives the detilted curves of the right channel.
inline constexpr std::int32_t kLeft = 0;
inline constexpr std::int32_t kRight = 1;

// One curve display over the capture; the two options are only carried.
constexpr DisplaySetup declipper_view(std::int32_t channel, std::int32_t view, int first_option,
                                      int second_option) {
  // Only the source and the channel are given here; the other members keep the defaults of
  // DisplaySetup, and the assignments below replace three of them.
  DisplaySetup setup{DisplaySource::declipper_curves, channel};
  setup.kind = view;
  // The cast keeps the low eight bits, so an option of 256 would turn into 0. The table passes 0
  // or 1: here 1 for the detilted views and 0 for the input and output views.
  setup.flag_a = static_cast<std::uint8_t>(first_option);
  // Output views pass 1 here. Input and detilted views pass 1 on the two horizontal pages, but 0
  // on the "Display (L+R)" page and in the small veil display 10404.
  setup.flag_b = static_cast<std::uint8_t>(second_option);
  return setup;
}

// A master_number of -1, the default, leaves the display without a master. On the left horizontal
// page 10392 has none, while 10393 and 10394 name 10392. On the "Display (L+R)" page the
// right-channel views also name the left view 10395, so renumbering that one row means changing
// each curve_view and reference that mentions it.
constexpr EntryRow curve_view(std::int32_t number, std::int32_t channel, std::int32_t view, int first_option,
                              int second_option, std::int32_t master_number = -1) {
  // The row is returned by value, which lets the table chain width and height onto the call while
  // still building everything as a constant.
  return display(TypeCode::curve_display, number, declipper_view(channel, view, first_option, second_option),
                 master_number);
}

// Left and right peak histories, maxima held since the last read; five series.
inline constexpr DisplaySetup kDeclipperPeakMeter{DisplaySource::declipper_peaks, 0, 1, 0.0f, 5, 1, 1, {}};

// Keys start at 1, so 0 matches no item. The description of row 372 speaks of "type 4", which is
// the "Both" item here; renumbering the keys would break that link and change the meaning of
// values already stored.
inline constexpr ChoiceItem kDeclipIfItems[] = {
    {1, "1", "Short term"},
    {2, "2", "Long term"},
    {3, "3", "Either"},
    {4, "4", "Both"},
};

// Relative levels shown in percent without decimals.
inline constexpr FloatScale kRelativePercent{0.0f, 1.0f, 1.0f, 0, 1.0f, 100.0f};
// Tilt is held in half turns and multiplied by 180 for display: -0.5 reads -90.0 deg, 0.5 reads
// 90.0 deg and 2.0 reads 360.0 deg. The default, lowest and highest tilt share this scale so that
// they can be compared directly. Row 375 has its own scale starting at 0, because the largest
// adjustment per measurement is a size without direction.
inline constexpr FloatScale kTiltDegrees{-0.5f, 0.5f, 2.0f, 1, 1.0f, 180.0f};
// Rows with this scale need a label with two number formats, decibels first and the percentage in
// brackets second, because both are shown for one stored level. It has the same 0 to 1 limits as
// kRelativePercent, so a stored 0.5 shows 50% in the brackets.
inline constexpr DecibelScale kRelativeDecibels{{0.0f, 1.0f, 1.0f, 0, 1.0f, 100.0f}, 1.0f};
// The display factor is 1, so the stored number is already in dB/ms: 20 reads 20.00. Row 384 has
// the same limits of 0 and 64 but its own scale, since it holds a time in milliseconds and has a
// different middle figure.
inline constexpr FloatScale kVeilSpeed{0.0f, 20.0f, 64.0f, 2, 1.0f, 1.0f};

// Displays are tied together by number and not by position, which is why a reference or a master
// may point to a row further down. A reference carries its own size: 10395 is registered at 900 by
// 648 but appears at 100 by 275 on the input page. On the horizontal pages three views of width
// 300 add up to the 900 that a single view takes on the "Display (L+R)" page. In the detection
// panel the definite, probable and possible limits are relative levels, while DcNotBel is an
// absolute sample level up to 32768, so the two kinds of number cannot be exchanged.
inline constexpr EntryRow kDeclipperRows[] = {
    heading(10194, 1, {"Declipper"}),
    section("Declipper"),
    panel(10149, "General", 1),
    value(351, "DcEnable", "Enabled", {"Enabled|%s"}, Switch{}, engine<&ES::DcEnable>()),
    display(TypeCode::dual_meter, 10262, kDeclipperPeakMeter),

    heading(10197, 2, {"Input"}),
    panel(10151, "Input Type", 1),
    value(356, "DcAnalog", "Analog input", {"Analog input|%s"}, Switch{}, declipper<&DS::DcAnalog>()),
    panel(10152, "Input MP3", 1),
    value(1546, "DcMp3", "MP3 input", {"Compressed (MP3 etc.) input|%s"}, Switch{}, declipper<&DS::DcMp3>()),
    value(353, "DcMp3Smp", "MP3 number of samples", {"MP3 dirty area|%d samples"}, IntRange{0, 100, 100},
          declipper<&DS::DcMp3Smp>()).width(50),
    value(352, "DcMp3Mar", "MP3 margin", {"MP3 ignore samples near clipping if above|%+.2f dB (%.0f%%)"},
          kRelativeDecibels, declipper<&DS::DcMp3Mar>()).width(50),
    panel(10150, "Input Tilt", 1),
    value(367, "DcTiltOn", "Tilt level detection enabled", {"Tilt detection|%s"}, Switch{},
          declipper<&DS::DcTiltOn>()),
    value(363, "DcChkTil", "Only declip if tilt can be determined",
          {"Stop declipping if tilt not detectable|%s", "No declipping if no tilt|%s"}, Switch{},
          declipper<&DS::DcChkTil>()),
    value(366, "DcTilDef", "Tilt default level", {"Default tilt|%.1f deg"}, kTiltDegrees,
          declipper<&DS::DcTilDef>()),
    value(368, "DcTilMin", "Tilt minimum level", {"Lowest tilt|%.1f deg"}, kTiltDegrees,
          declipper<&DS::DcTilMin>()),
    value(369, "DcTilMax", "Tilt maximum level", {"Highest tilt|%.1f deg"}, kTiltDegrees,
          declipper<&DS::DcTilMax>()),
    value(375, "DcTilMov", "Tilt maximum adjustment per measurement",
          {"Max tilt adjustment per measurement|%.1f deg"}, FloatScale{0.0f, 1.0f, 1.0f, 1, 1.0f, 180.0f},
          declipper<&DS::DcTilMov>()),
    columns(1),
    panel(10407, "Input and detilted", 1),
    // The large left views of "Display (L+R)", registered further down.
    reference(10395).width(100).height(275),
    reference(10396).width(100).height(275),

    heading(10199, 2, {"Restoration"}),
    panel(10155, "CPU usage", 1),
    value(354, "DcQual", "Quality", {"Quality / Precision (increases CPU load)|%3.1f", "Quality|%3.1f"},
          FloatScale{1.0f, 40.0f, 100.0f, 1, 1.0f, 0.1f}, declipper<&DS::DcQual>()),
    value(355, "DcStepRd", "Reduction precision",
          {"Step size reduction (higher = better hiss restoration; increases CPU load)|%3.f%%",
           "Hiss IMD restoration quality (very high CPU load near 100%%)|%3.f%%",
           "Hiss IMD restoration quality (greatly increases CPU load)|%3.f%%"},
          FloatScale{0.0f, 0.99f, 1.0f, 0, 1.0f, 100.0f}, declipper<&DS::DcStepRd>()),
    value(358, "DcMaxDis", "Maximum expected distortion level",
          {"Max. input distortion (increases CPU load)|%5.2f%%", "Max distortion|%5.2f%%"},
          FloatScale{0.01f, 0.25f, 1.0f, 2, 1.0f, 100.0f}, declipper<&DS::DcMaxDis>()),
    columns(1),
    panel(10153, "Peak restoration", 1),
    value(365, "DcForHi", "Do not allow restored peaks to be lower than clipped signal",
          {"Force restored samples to be higher than original|%s", "Force higher|%s"}, Switch{},
          declipper<&DS::DcForHi>()),
    value(357, "DcMaxPk", "Maximum restored peak", {"Maximum restored peak level|%3.f%%", "Max peak|%3.f%%"},
          FloatScale{1.0f, 10.0f, 25.0f, 0, 1.0f, 100.0f}, declipper<&DS::DcMaxPk>()),
    panel(10154, "Output", 1),
    // Repeats the change state of the large left input view, registered later.
    curve_view(10405, kLeft, kOutputView, 0, 1, 10395).width(100).height(300),

    heading(10200, 2, {"Detection"}),
    columns(2),
    panel(10156, "Clipping detection", 2),
    value(386, "DcIncStr", "Do not reconstruct if reconstructed signal resembles original - threshold",
          {"Stop declipping if peaks did not increase above|%3.f%%", "Peaks must increase above|%3.f%%"},
          FloatScale{0.0f, 3.0f, 32.0f, 0, 1.0f, 100.0f}, declipper<&DS::DcIncStr>()),
    value(387, "DcIncTxt", "Do not reconstruct if reconstructed signal resembles original - texture threshold",
          {"Stop declipping if texture did not increase above|%3.f%%", "Texture must increase above|%3.f%%"},
          FloatScale{0.0f, 2.0f, 32.0f, 0, 1.0f, 100.0f}, declipper<&DS::DcIncTxt>()),
    line_break(),
    value(359, "DcMarDef", "Definitely clipped if below (relative)",
          {"Sample definitely clipped if above|%3.f%%", "Definitely clipped|%3.f%%"}, kRelativePercent,
          declipper<&DS::DcMarDef>()).width(120),
    line_break(),
    value(360, "DcMarLik", "Probably clipped if below (relative)",
          {"Sample probably clipped if above|%3.f%%", "Probably clipped above|%3.f%%"}, kRelativePercent,
          declipper<&DS::DcMarLik>()).width(120),
    value(376, "DcDynLik", "Dynamically increase probably clipped level",
          {"Dynamically increase probably clipped level|%s"}, Switch{}, declipper<&DS::DcDynLik>()).width(80),
    line_break(),
    value(361, "DcMarMay", "Maybe clipped if below (relative)",
          {"Sample possibly clipped if above|%3.f%%", "Possibly clipped above|%3.f%%"}, kRelativePercent,
          declipper<&DS::DcMarMay>()).width(120),
    value(377, "DcDynMay", "Dynamically increase maybe clipped level",
          {"Dynamically increase possibly clipped level|%s"}, Switch{}, declipper<&DS::DcDynMay>()).width(80),
    line_break(),
    value(362, "DcNotBel", "Not clipped if below (absolute)",
          {"Sample not clipped if below|%.0f", "Never clipped below|%.0f"},
          FloatScale{0.0f, 32768.0f, 32768.0f, 0, 1.0f, 1.0f}, declipper<&DS::DcNotBel>()),
    value(364, "DcStrMar", "Clipping straight line margin",
          {"Maximum deviation from straight line|%3.f%%", "Straight line|%3.f%%"}, kRelativePercent,
          declipper<&DS::DcStrMar>()),
    line_break(),
    value(381, "DcShoMOn", "Clipped if below short term margin Enabled",
          {"Sample not clipped if surrounding higher peaks|%s", "No higher peaks|%s"}, Switch{},
          declipper<&DS::DcShoMOn>()),
    value(380, "DcShoMar", "Clipped if below short term margin",
          {"Maximum surrounding higher peaks size|%3.f%%", "Higher peaks margin|%3.f%%"}, kRelativePercent,
          declipper<&DS::DcShoMar>()),
    line_break(),
    value(373, "DcLMIgnL", "Amount of peak samples to remove - long term",
          {"Peak level measurement: Long term: Ignore loudest|%4.2f%%", "Ignore loudest (long)|%4.2f%%"},
          FloatScale{0.0f, 1.0f, 1.0f, 2, 1.0f, 1.0f}, declipper<&DS::DcLMIgnL>()),
    value(374, "DcLMIgnS", "Amount of peak samples to remove - short term",
          {"Peak level measurement: Short term: Ignore loudest|%4.2f%%", "Ignore loudest (short)|%4.2f%%"},
          FloatScale{0.0f, 1.0f, 1.0f, 2, 1.0f, 1.0f}, declipper<&DS::DcLMIgnS>()),
    line_break(),
    choice(371, "DcIfType", "Declip if (type)", {"Declip if|%s"}, kDeclipIfItems, 10, declipper<&DS::DcIfType>()),
    value(372, "DcIfMar", "Declip if type 4 long term margin",
          {"Long term vs short term margin|%+.2f dB (%.0f%%)"}, kRelativeDecibels, declipper<&DS::DcIfMar>()),
    line_break(),
    value(370, "DcChkSym", "Only declip if clipping histogram spike is symmetrical",
          {"Only detect clipping if noise above and below line is symmetrical|%s",
           "Only detect symmetrical histogram clipping|%s"},
          Switch{}, declipper<&DS::DcChkSym>()),

    heading(10201, 2, {"Veil"}),
    panel(10157, "Veil", 1),
    value(382, "DcVeiNDw", "Veil normal down speed (dB/ms)", {"Veil base elasticity|%.2f (dB/ms)"}, kVeilSpeed,
          declipper<&DS::DcVeiNDw>()),
    value(383, "DcVeiSDw", "Veil after spike down speed (dB/ms)", {"Veil spike elasticity|%.2f (dB/ms)"},
          kVeilSpeed, declipper<&DS::DcVeiSDw>()),
    value(384, "DcVeiS2N", "Veil speed drop time reduction time after spike (ms)",
          {"Veil spike to normal time|%.2f ms"}, FloatScale{0.0f, 10.0f, 64.0f, 2, 1.0f, 1.0f},
          declipper<&DS::DcVeiS2N>()),
    value(385, "DcVeiMar", "Veil margin", {"Clipped if distance to veil is below|%+.2f dB (%.0f%%)"},
          kRelativeDecibels, declipper<&DS::DcVeiMar>()),
    columns(1),
    panel(10163, "Display (Left)", 1),
    // Repeats the change state of the left input view of "Display (L, hor)".
    curve_view(10404, kLeft, kDetiltedView, 1, 0, 10392).width(100).height(450),

    heading(10202, 2, {"Display (L, hor)"}),
    columns(9),
    panel(10159, "Display (Left)", 9),
    curve_view(10392, kLeft, kInputView, 0, 1).width(300).height(1200),
    curve_view(10393, kLeft, kDetiltedView, 1, 1, 10392).width(300).height(1200),
    curve_view(10394, kLeft, kOutputView, 0, 1, 10392).width(300).height(1200),

    heading(10204, 3, {"Display (R, hor)"}),
    columns(9),
    panel(10161, "Display (Right)", 9),
    curve_view(10398, kRight, kInputView, 0, 1).width(300).height(1200),
    curve_view(10399, kRight, kDetiltedView, 1, 1, 10398).width(300).height(1200),
    curve_view(10400, kRight, kOutputView, 0, 1, 10398).width(300).height(1200),

    heading(10203, 3, {"Display (L+R)"}),
    columns(9),
    panel(10160, "Display (Left)", 9),
    curve_view(10395, kLeft, kInputView, 0, 0).width(900).height(648),
    curve_view(10396, kLeft, kDetiltedView, 1, 0, 10395).width(900).height(648),
    curve_view(10397, kLeft, kOutputView, 0, 1, 10395).width(900).height(1200),
    columns(9),
    panel(10162, "Display (Right)", 9),
    curve_view(10401, kRight, kInputView, 0, 0, 10395).width(900).height(648),
    curve_view(10402, kRight, kDetiltedView, 1, 0, 10395).width(900).height(648),
    curve_view(10403, kRight, kOutputView, 0, 1, 10395).width(900).height(1200),
};

}  // namespace orvalis::definitions
