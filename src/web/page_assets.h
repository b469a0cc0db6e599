// The settings pages' script and style sheet, kept as files of their own in
// assets/ (widget_builders.js, page_behaviour.js, settings_style.css) and
// compiled in as they stand by the build (page_assets.cpp.in).
//
// The widget builders draw the boxes and controls: the widget code calls them,
// the page writes what they return, and the change reply carries the same
// calls for the browser to evaluate again. They read three values the page
// writes before them: img_base_url, box_width and small_buttons. The
// behaviour queues the user's changes, posts them as command paths, applies
// the change records and drives the sliders by mouse, right-button stepping
// and touch. Both insert the texts they are given as they stand: the server
// hands them over already escaped for HTML.
//
// The style sheet holds "${name}" where a size or the image address of the
// page goes (PageWriter::write_css fills them in); a line that starts with
// "${small_only}" is written for small buttons only.
#pragma once

#include <string_view>

namespace orvalis {

extern const std::string_view kWidgetBuildersScript;
extern const std::string_view kPageBehaviourScript;
extern const std::string_view kSettingsStyleSheet;

}  // namespace orvalis
