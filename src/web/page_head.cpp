// The head of every settings page: title, the style sheet in the normal or the
// small size, the page script, the optional external skin, the body tag with
// the handlers the script needs, and the spacer that fixes the page's minimum
// width.
#include <cstdio>
#include <string>
#include <string_view>

#include "web/page_escape.h"
#include "web/page_head.h"
#include "web/page_writer.h"

namespace orvalis {

namespace {

// The sizes of the two style-sheet variants.
struct StyleSizes {
  int box_width;
  int box_margin;
  int font_size;
  int column_extra;  // added to n box widths for a column of n boxes
  int separator_width;
  int box_height;
  int text_top;
  int slider_top;
  int bar_top;
  int bar_height;
  int value_text_top;
  const char* value_text_alignment;
  int field_top;
};

constexpr StyleSizes kNormalSizes{150, 0, 11, 10, 10, 54, 8, 18, 8, 22, 30, "center", 23};
constexpr StyleSizes kSmallSizes{128, 2, 10, 4, 5, 38, 3, 3, 2, 28, 18, "right", 12};
constexpr int kSmallTitleTextTop = 6;
constexpr int kCaptureTop = 4;
constexpr int kMostColumns = 8;

// Formats one line into `line` (replacing it) and sends it.
template <class... Args>
void send_head_line(WebConnection& out, std::string& line, const char* format, Args... args) {
  const int length = std::snprintf(nullptr, 0, format, args...);
  line.resize(static_cast<std::size_t>(length) + 1);
  std::snprintf(line.data(), line.size(), format, args...);
  line.resize(static_cast<std::size_t>(length));
  send_text(out, line);
}

}  // namespace

void send_comment_banner(WebConnection& out, std::string_view middle_line) {
  constexpr std::string_view dashed = "<!-- -------------------------------------------------------- -->\n";
  constexpr std::string_view blank = "<!--                                                          -->\n";
  send_text(out, dashed);
  send_text(out, blank);
  send_text(out, middle_line);
  send_text(out, blank);
  send_text(out, dashed);
}

void PageWriter::write_css(WebConnection& out, bool small_buttons) {
  const StyleSizes& size = small_buttons ? kSmallSizes : kNormalSizes;
  box_width_ = size.box_width;
  box_margin_ = size.box_margin;
  const int w = size.box_width;
  const int extra = size.column_extra;

  // The image prefix goes into url() escaped; the built-in one needs none.
  images_.clear();
  if (skin_url_prefix_.empty()) {
    images_ = "/image/";
  } else {
    append_css_url_escaped(images_, skin_url_prefix_);
  }
  const char* images = images_.c_str();
  std::string& line = line_;

  send_comment_banner(out, "<!--        CSS definitions - override to make new skin       -->\n");
  send_text(out, "<style type=\"text/css\">\n");
  send_text(out, "    body                        { font-family: Arial, Helvetica, sans-serif; }\n");
  send_text(out, "    table                       { border: 0px; table-layout: fixed; }\n");
  send_text(out, "    td                          { padding: 0px; text-align: left; vertical-align: top; }\n");
  send_text(out, "    th                          { padding: 0px; text-align: left; vertical-align: top; font-size: 15px; }\n");
  send_text(out, "    tr                          { vertical-align: top; }\n");
  send_text(out, "    td.test                     { background-color: #E0E0E0; }\n");
  send_head_line(out, line,
                 "    div.enabled  { position:relative; width:100%%; height:100%%; color: #FFFFFF; "
                 "text-overflow:ellipsis;white-space:nowrap; font-size: %2dpx;}\n",
                 size.font_size);
  send_head_line(out, line,
                 "    div.disabled { position:relative; width:100%%; height:100%%; color: #808080; "
                 "text-overflow:ellipsis;white-space:nowrap; font-size: %2dpx;}\n",
                 size.font_size);
  send_text(out, "    div.newline                 { position: relative; clear: left; }\n");
  send_text(out, "    div.br-jumptonewline-emptyspace { position: relative; clear: left; height: 8px; }\n");
  send_text(out, "    div.br-jumptonewline        { position: relative; clear: left; }\n");
  for (int n = 1; n <= kMostColumns; ++n) {
    send_head_line(out, line, "    div.column-%d-cols {width:%4dpx; float: left;}\n", n, n * w + extra);
  }
  send_head_line(out, line, "    div.column-horizontal-separator {float: left; width: %dpx;}\n", size.separator_width);
  for (int n = 1; n <= kMostColumns; ++n) {
    send_head_line(out, line,
                   "    div.hr-container-open-%d-cols { position: relative; float:left; width:%4dpx; "
                   "background-image: url(%sweb__bg_container.png);}\n",
                   n, n * w + extra, images);
  }
  send_text(out, "    div.hr-container-closed     { float: left; position: absolute; visibility: hidden; }\n");
  send_text(out, "    div.hr-top                  { position: relative; clear: left; height: 20px; z-index: 1; }\n");
  send_head_line(out, line,
                 "    div.hr-heading              { position: absolute; width: 100%%; height: 19px; "
                 "text-align: center; font-size: 13px; font-weight: 1000; color: #000000; "
                 "background-image: url(%sweb__bg_containerHeader.png); }\n",
                 images);
  send_head_line(out, line,
                 "    div.hr-separatorcontainer   { position: relative; float: left; width: 100%%; "
                 "background-image: url(%sweb__bg_container.png); }\n",
                 images);
  send_text(out, "    div.hr-separatortop         { position: relative; clear: left; height: 0px; }\n");
  send_head_line(out, line,
                 "    div.hr-separatorheading     { position: relative; width: %dpx; height: 13px; "
                 "text-align: left; font-size: 11px; font-weight: 500; color: #FFFFFF; z-index: 1; }\n",
                 w);
  send_text(out, "    div.hr-empty-space-below    { position: relative; width: 100%; height: 10px; float: left; }\n");
  send_head_line(out, line,
                 "    div.filter-subcontainer     { position: absolute; width:100%%; height: 100%%; z-index: 0; "
                 "left: -%dpx; top: 5px; }\n",
                 extra / 2);
  send_text(out, "    div.filter-container        { position: relative; float: left; background-image: url(");
  send_text(out, images);
  send_text(out, "web__bg_small.png); padding-left: 3px; width: 100%;}\n");
  send_text(out, "    div.filter-content          { position: relative; float: left; top: 3px; }\n");
  // A box and its content element each stack their own layers: the box's
  // picture (z-index -10) and the click image of a button or panel opener
  // (z-index -1) then stay inside them, painted over the panels' backgrounds
  // and hit before the content element, instead of sinking below both.
  send_head_line(out, line,
                 "    div.box                     { position: relative; left: 5px; top:  0px; width:%3dpx; "
                 "height:%3dpx; float: left; z-index: 0;}\n",
                 w - size.box_margin, size.box_height);
  send_text(out, "    div.box-background          { position: absolute; left: 0px; top: 0px; width: 100%; height: 100%; }\n");
  send_text(out,
            "    img.box-background-image    { position: absolute; left: 0px; top: 0px; width: 100%; height: 100%; "
            "z-index: -10; }\n");
  send_head_line(out, line,
                 "    div.box-text                { position: absolute; left: 5%%; top:%3dpx; width: 90%%; "
                 "overflow: hidden; text-align: center; }\n",
                 size.text_top);
  send_text(out,
            "    div.content                 { position: absolute; left: 0px; top: 0px; width: 100%; height: 100%; "
            "z-index: 0; }\n");
  send_text(out, "    div.content-checkbox        { position: absolute; left: 0px; top: 0px; width: 100%; height: 100%; }\n");
  send_text(out,
            "    img.content-checkbox-gui    { position: absolute; left: 0px; top: 0px; width: 100%; height: 100%; "
            "z-index: -1; }\n");
  send_head_line(out, line, "    div.content-slider          { position: absolute; left: 0px; top:%3dpx; width: 100%%; }\n",
                 size.slider_top);
  send_text(out, "    div.content-slider-gui      { position: absolute; left: 5%; top: 0px; width: 90%; }\n");
  send_head_line(out, line,
                 "    img.content-slider-gui-back { position: absolute; left: 0px; top:%3dpx; width: 100%%; "
                 "height:%3dpx; z-index: 2; }\n",
                 size.bar_top, size.bar_height);
  send_head_line(out, line,
                 "    img.content-slider-gui-bar  { position: absolute; left: 0px; top:%3dpx; height:%3dpx; "
                 "z-index: 3; }\n",
                 size.bar_top, size.bar_height);
  send_head_line(out, line,
                 "    div.content-slider-value-text { position: absolute; left: 0px; top:%3dpx; width: 93%%; "
                 "overflow: hidden; text-align: %s; z-index: 4; }\n",
                 size.value_text_top, size.value_text_alignment);
  if (small_buttons) {
    send_head_line(out, line,
                   "    div.content-slider-title-text { position: absolute; left: 5%%; top:%3dpx; width: 90%%; "
                   "overflow: hidden; text-align: left; z-index: 4; }\n",
                   kSmallTitleTextTop);
  }
  send_head_line(out, line,
                 "    img.content-slider-capture  { position: absolute; left: 0px; top:%3dpx; width: 100%%; "
                 "height:%3dpx; z-index: 5; }\n",
                 kCaptureTop, size.bar_top + size.bar_height);
  const struct {
    const char* box;
    const char* control;
    int top;
  } fields[] = {
      {"div.content-enum  ", "select.content-enum-gui", size.field_top + 1},
      {"div.content-string", "input.content-string-gui", size.field_top},
      {"div.content-hex   ", "input.content-hex-gui   ", size.field_top},
      {"div.content-dec   ", "input.content-dec-gui   ", size.field_top},
  };
  for (const auto& field : fields) {
    send_head_line(out, line,
                   "    %s          { position: absolute; left: 0px; top:%3dpx; width: 100%%; text-align: center; }\n",
                   field.box, field.top);
    send_head_line(out, line, "    %s     { width: 90%%; }\n", field.control);
  }
  send_text(out, "</style>\n\n\n\n\n");
}

void PageWriter::write_settings_head(WebConnection& out, bool small_buttons) {
  send_text(out, "<HTML>\n");
  send_text(out, "<HEAD>\n");
  send_text(out, "<TITLE>Orvalis settings overview</TITLE>\n");
  write_css(out, small_buttons);
  write_script(out, small_buttons);
  if (!skin_url_prefix_.empty()) {
    std::string& line = line_;
    line = "<script type=\"text/javascript\" src=\"";
    append_html_escaped(line, skin_url_prefix_);
    line += "skin.js\"></script>\n";
    send_text(out, line);
    line = "<link rel=\"stylesheet\" type=\"text/css\" href=\"";
    append_html_escaped(line, skin_url_prefix_);
    line += "skin.css\" />\n";
    send_text(out, line);
  }
  send_text(out, "</HEAD>\n");
  send_text(out,
            "<BODY bgcolor=#000000 ontouchmove=\"if (block_slide) {event.preventDefault(); return false;}\" "
            "onmouseup=\"mouse_up();\" onresize=\"slider_place_all();\" oncontextmenu=\"return false;\">\n");
  send_text(out,
            "<img border=1 src=\"/image/web__s.gif\" width=776 height=1><BR> <!-- demand minimum width 7x54*2 + 20 -->\n");
  send_text(out, "\n");
  send_comment_banner(out, "<!--                    Generated code                        -->\n");
}

}  // namespace orvalis
