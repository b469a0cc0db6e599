// The script of every settings page: the values the server fills in, then the
// widget builders and the behaviour (page_assets.h), each in a script element
// of its own after a banner.
#include <string>
#include <string_view>

#include "web/page_assets.h"
#include "web/page_escape.h"
#include "web/page_head.h"
#include "web/page_writer.h"

namespace orvalis {

void PageWriter::write_script(WebConnection& out, bool small_buttons) {
  send_comment_banner(out, "<!--    Widget generation code - override to make new skin    -->\n");
  send_text(out, "<script type=\"text/javascript\">\n");
  std::string& line = line_;
  line = "var img_base_url = '";
  append_script_string_escaped(line, skin_url_prefix_.empty() ? std::string_view("/image/") : skin_url_prefix_);
  line += "';\n";
  send_text(out, line);
  line = "var box_width = " + std::to_string(box_width_ - box_margin_) + ";\n";
  send_text(out, line);
  line = small_buttons ? "var small_buttons = 1;\n" : "var small_buttons = 0;\n";
  send_text(out, line);
  send_text(out, kWidgetBuildersScript);
  send_text(out, "</script>\n\n\n\n\n");
  send_comment_banner(out, "<!--      Remaining JavaScript code. Controls behavior.       -->\n");
  send_text(out, "<script type=\"text/javascript\">\n");
  send_text(out, kPageBehaviourScript);
  send_text(out, "</script>\n\n");
}

}  // namespace orvalis
