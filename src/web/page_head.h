// What the head of a settings page and its script share. The head, style
// sheet and script themselves are PageWriter::write_settings_head, write_css
// and write_script.
#pragma once

#include <string_view>

#include "web/web_connection.h"

namespace orvalis {

// A comment of five lines of 66 bytes each: a dashed line, a blank comment
// line, `middle_line` (66 bytes, line feed included), a blank comment line and
// a dashed line.
void send_comment_banner(WebConnection& out, std::string_view middle_line);

}  // namespace orvalis
