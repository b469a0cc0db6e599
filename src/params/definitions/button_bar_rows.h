// Block "BUTTONS", the top button bar of the windowed editions: the RESET,
// LOAD, SAVE and PRESET buttons, the ABOUT, HELP and (hidden) Download
// buttons, and the processing bypass switch shown once more.
#pragma once

#include <span>

#include "params/row_builders.h"

namespace orvalis::definitions {

// The fixed rows of the ABOUT, HELP and Download buttons. The buttons point at
// them but list none (a span of length 0), so each shows its label with an
// empty value; the editions with windows fill the lists themselves.
inline constexpr ChoiceItem kAboutItem[] = {{0, "0", "About"}};
inline constexpr ChoiceItem kHelpItem[] = {{0, "0", "Help"}};
inline constexpr ChoiceItem kDownloadItem[] = {{0, "0", "Download"}};

inline constexpr EntryRow kButtonBarRows[] = {
    heading(10361, 0, {"BUTTONS"}).hidden(),
    column_break(false, true, 5),
    panel(10362, "", 5),
    menu_button(10371, "Reset", {"RESET|%s"}).width(85),
    menu_button(10372, "Load", {"LOAD|%s"}).width(85),
    menu_button(10373, "Save", {"SAVE|%s"}).width(85),
    preset_button(10374, "Preset", {"PRESET|%s"}).width(245),
    column_break(false, true, 2),
    panel(10363, "", 2),
    menu_button(10375, "About", {"ABOUT|%s"}, std::span<const ChoiceItem>(kAboutItem, 0)).width(100),
    menu_button(10376, "Help", {"HELP|%s", "?|%s"}, std::span<const ChoiceItem>(kHelpItem, 0)).width(100),
    menu_button(10422, "Download", {"Download|%s", "?|%s"}, std::span<const ChoiceItem>(kDownloadItem, 0))
        .not_visible(),
    column_break(false, true, 1),
    panel(10364, "", 1),
    reference(237),  // GlobByps, the processing bypass switch
};

}  // namespace orvalis::definitions
