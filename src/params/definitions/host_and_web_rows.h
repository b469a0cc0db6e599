// Plug-in host work-arounds and display synchronisation, the scheduler with the
// message boxes' don't-show answers, the web interface, and the sound cards of
// the stand-alone edition.
#pragma once

#include "params/row_builders.h"

namespace orvalis::definitions {

// Builds one ordered constexpr table for four configuration groups, with the scales and choice
// list its rows need defined ahead of it. Each value row ties an entry number and a settings key
// to an EngineSettings member, which links the page, the settings and the engine. Order matters: a
// section row governs the rows after it, so the scheduler switches to the dynamic settings for two
// polling values and back again before the don't-show answers. Edition conditions decide which
// rows take part, and this lets one number appear in two wordings.
inline constexpr FloatScale kTrackGapSeconds{0.1f, 5.0f, 10.0f, 2, 1.0f, 1.0f};
// Differs from the track gap only in its minimum: a latency of 0 is valid and means no delay,
// while the gap cannot go below 0.1 seconds. The third number is the range the value is normalised
// over, not the maximum, so the largest latency, 5 of 10 seconds, lies at 0.5.
inline constexpr FloatScale kHostLatencySeconds{0.0f, 5.0f, 10.0f, 2, 1.0f, 1.0f};
// Five decimal digits: 10^5 - 1 is both the largest port and the range.
inline constexpr DecimalDigits kPortDigits{IntRange{0, 99999, 99999}, 5};

// Each item holds the engine's number, the text that is written and the text that is shown. The
// two texts agree here, but they serve different ends: rewording the last one changes only the
// page, while changing the middle one changes what is stored.
inline constexpr ChoiceItem kDisplaySyncSources[] = {
    {0, "Input", "Input"},
    {1, "Normal output", "Normal output"},
    {2, "FM output", "FM output"},
    {3, "Monitoring output", "Monitoring output"},
};

// A don't-show answer of a message box: kept in settings files, never shown.
constexpr EntryRow answer(std::int32_t number, const char* key, const char* name, const char* text,
                          EngineBinding binding) {
  // Starts as an ordinary switch row and is then marked step by step. One text is enough because
  // the row is hidden, so no shorter wordings are needed for narrow places. The binding is the
  // link to the box: entry 417 and message box 10431 both use GlobWMul. Entries 236 and 495 also
  // come through here, though no row in message_box_rows.h is bound to their members.
  return value(number, key, name, {text}, Switch{}, binding).hidden().internal().not_resettable();
}

// Both hosts keep the work-around values under the Winamp settings names; only
// the texts name the host.
inline constexpr const char* kClearOnTrackName = "Winamp bugfix - Clean buffer at start of new track";
// The two rows of entry 233 share this name, the key, the scale and the binding, and differ only
// in texts and edition condition. Keeping the name in one constant stops the two rows from
// drifting apart when one is edited.
inline constexpr const char* kTrackGapName = "Winamp bugfix - Time no data received before start of new track";

// In a text, the part before the bar is the label and the part after it the print format; further
// texts are shorter wordings of the same entry. The format must suit the value: %s for switches
// and choices, %d for the port, %.02f for seconds. In the sound card group each row except the
// section repeats the edition condition, so a row added there needs its own only_in as well.
inline constexpr EntryRow kHostAndWebRows[] = {
    section("Orvalis Configuration"),
    heading(10182, 1, {"Plug-in"}),
    panel(10049, "Host", 1),
    value(232, "GlobWinE", kClearOnTrackName,
          {"Winamp bug fix: Clean buffer at start of new track|%s", "Winamp bug fix|%s"}, Switch{},
          engine<&EngineSettings::GlobWinE>()).internal().only_in(RowCondition::host_plugin_edition),
    value(233, "GlobWinT", kTrackGapName,
          {"Winamp bug fix: Assume new track starts if no new data arrives for|%.02f sec",
           "Winamp bug fix time|%.02f sec"},
          kTrackGapSeconds, engine<&EngineSettings::GlobWinT>()).internal().only_in(RowCondition::host_plugin_edition),
    value(232, "GlobWinE", kClearOnTrackName,
          {"VST workaround: Clean buffer at start of new track|%s", "VST workaround|%s"}, Switch{},
          engine<&EngineSettings::GlobWinE>()).internal().only_in(RowCondition::vst_host_edition),
    value(233, "GlobWinT", kTrackGapName,
          {"VST workaround: Assume new track starts if no new data arrives for|%.02f sec",
           "VST workaround time|%.02f sec"},
          kTrackGapSeconds, engine<&EngineSettings::GlobWinT>()).internal().only_in(RowCondition::vst_host_edition),
    // The name carries the host qualifier in its parentheses; no edition this
    // program builds has one, so they stay empty.
    value(234, "GlobDSyT", "Display synchronization - External delay before audio is played ()",
          {"Synchronize display with audio: Plug-in host latency|%.02f sec", "Host latency|%.02f sec"},
          kHostLatencySeconds, engine<&EngineSettings::GlobDSyT>()).not_resettable().internal(),
    value(235, "GlobDSyF", "Display synchronization - Synchronize with FM output",
          {"Synchronize display with audio: FM Output|%s", "Sync display with FM output|%s"}, Switch{},
          engine<&EngineSettings::GlobDSyF>()).internal(),

    heading(10183, 1, {"Scheduler"}),
    panel(10050, "Schedule", 1),
    section("Orvalis Dynamic Settings"),
    value(2804, "GlobPolE", "Poll ORV Enabled", {"Poll ORV Enabled|%s"}, Switch{}, engine<&EngineSettings::GlobPolE>()),
    value(2805, "GlobPolF", "Poll ORV File name", {"Poll ORV File name|%s"}, TextCapacity{256},
          engine<&EngineSettings::GlobPolF>()).not_resettable(),
    section("Orvalis Configuration"),
    answer(236, "GlobDWav", "Display - Do not display wave forms", "Display - Do not display wave forms|%s",
           engine<&EngineSettings::GlobDWav>()),
    answer(495, "GlobDGho", "Display - Ghosting", "Display - Ghosting|%s", engine<&EngineSettings::GlobDGho>()),
    answer(417, "GlobWMul", "Allow multicore processing - Don't show performance warning",
           "Allow multicore processing - Don't show performance warning|%s", engine<&EngineSettings::GlobWMul>()),
    answer(496, "GlobWLoL", "Don't show Low Latency quality warning", "Don't show Low Latency quality warning|%s",
           engine<&EngineSettings::GlobWLoL>()),
    answer(498, "GlobW412", "Don't show BS412 limiting information", "Don't show BS412 limiting information|%s",
           engine<&EngineSettings::GlobW412>()),
    answer(497, "GlobWFmQ", "Don't show FM processing quality warning",
           "Don't show FM processing quality warning|%s", engine<&EngineSettings::GlobWFmQ>()),
    answer(541, "GlobWFmS", "Don't show FM synchronization warning", "Don't show FM synchronization warning|%s",
           engine<&EngineSettings::GlobWFmS>()),
    answer(1883, "GlobMBRS", "Don't ask if multiband bands must be reset when changing number of bands",
           "Don't ask if multiband bands must be reset when changing number of bands|%s",
           engine<&EngineSettings::GlobMBRS>()),
    answer(2454, "GlobNDRS", "Don't ask if Vudadud Ovevorad bands must be reset when changing number of bands",
           "Don't ask if Vudadud Ovevorad bands must be reset when changing number of bands|%s",
           engine<&EngineSettings::GlobNDRS>()),
    answer(2162, "GlobWCom", "Don't show advice to enable composite clipping for FM",
           "Don't show advice to enable composite clipping for FM|%s", engine<&EngineSettings::GlobWCom>()),
    answer(2591, "GlobWClo", "Don't show warning on close", "Don't show warning on close|%s",
           engine<&EngineSettings::GlobWClo>()),

    heading(10184, 1, {"Web interface"}),
    panel(10051, "Web", 1),
    value(524, "WebEnab", "Enable web interface", {"Enable web interface|%s"}, Switch{},
          engine<&EngineSettings::WebEnab>()).internal(),
    value(525, "WebPort", "Port", {"Port|%d"}, kPortDigits, engine<&EngineSettings::WebPort>())
        .not_resettable().internal(),
    value(10170, "WebSmall", "Small buttons", {"Small buttons|%s"}, Switch{}, engine<&EngineSettings::WebSmall>())
        .not_resettable().internal(),

    heading(10185, 1, {"Sound cards"}).only_in(RowCondition::sound_card_edition),
    panel(10299, "Display synchronization", 1).only_in(RowCondition::sound_card_edition),
    section("Soundcard - Input"),
    choice(526, "ScSync", "Synchronize display with", {"Synchronize with|%s"}, kDisplaySyncSources, 10,
           engine<&EngineSettings::ScSync>()).not_resettable().internal().only_in(RowCondition::sound_card_edition),
    panel(10440, "Restart sound cards", 1).only_in(RowCondition::sound_card_edition),
    action_button(10439, {"Restart|"}).only_in(RowCondition::sound_card_edition),
    column_break(false, true, 1).only_in(RowCondition::sound_card_edition),
};

}  // namespace orvalis::definitions
