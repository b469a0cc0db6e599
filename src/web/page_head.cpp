// The head of every settings page: title, the style sheet in the normal or the
// small size, the page script, the optional external skin, the body tag with
// the handlers the script needs, and the spacer that fixes the page's minimum
// width.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "web/page_assets.h"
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
constexpr int kMostColumns = 8;
constexpr std::array<std::string_view, kMostColumns> kColumnNames{
    "columns_1", "columns_2", "columns_3", "columns_4", "columns_5", "columns_6", "columns_7", "columns_8"};

// The texts the style sheet's "${name}" marks stand for on one page.
class StyleValues {
 public:
  template <class... Args>
  void add(std::string_view name, const char* format, Args... args) {
    char text[32];
    const int length = std::snprintf(text, sizeof text, format, args...);
    add_text(name, std::string_view(text, length > 0 ? std::min(static_cast<std::size_t>(length), sizeof text - 1) : 0));
  }
  void add_text(std::string_view name, std::string_view text) {
    if (count_ < kCapacity) entries_[count_++] = {name, std::string(text)};
  }
  // The text of `name`; nullptr when no value has that name.
  const std::string* find(std::string_view name) const {
    for (std::size_t i = 0; i < count_; ++i) {
      if (entries_[i].name == name) return &entries_[i].text;
    }
    return nullptr;
  }

 private:
  struct Entry {
    std::string_view name;
    std::string text;
  };
  static constexpr std::size_t kCapacity = 32;
  std::array<Entry, kCapacity> entries_{};
  std::size_t count_ = 0;
};

constexpr std::string_view kMarkOpen = "${";
constexpr std::string_view kSmallOnly = "small_only";

// Sends `sheet` with every mark filled in. A line that starts with the
// small-only mark is left out for normal buttons; a mark of no known name
// stays as it is, so that a misspelt one shows in the page.
void send_filled_in(WebConnection& out, std::string_view sheet, const StyleValues& values, bool small_buttons) {
  std::size_t at = 0;
  while (at < sheet.size()) {
    const std::size_t mark = sheet.find(kMarkOpen, at);
    const std::size_t mark_end = mark == std::string_view::npos ? mark : sheet.find('}', mark);
    if (mark_end == std::string_view::npos) {
      send_text(out, sheet.substr(at));
      return;
    }
    if (mark > at) send_text(out, sheet.substr(at, mark - at));
    const std::string_view name = sheet.substr(mark + kMarkOpen.size(), mark_end - mark - kMarkOpen.size());
    at = mark_end + 1;
    if (name == kSmallOnly) {
      if (!small_buttons) {
        const std::size_t line_end = sheet.find('\n', at);
        at = line_end == std::string_view::npos ? sheet.size() : line_end + 1;
      }
    } else if (const std::string* text = values.find(name)) {
      send_text(out, *text);
    } else {
      send_text(out, sheet.substr(mark, at - mark));
    }
  }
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
  StyleValues values;
  values.add("font_size", "%2d", size.font_size);
  for (int n = 1; n <= kMostColumns; ++n) {
    values.add(kColumnNames[static_cast<std::size_t>(n - 1)], "%4d", n * w + extra);
  }
  values.add("separator_width", "%d", size.separator_width);
  values.add_text("images", images_);
  values.add("box_width", "%d", w);
  values.add("half_column_extra", "%d", extra / 2);
  values.add("box_inner_width", "%3d", w - size.box_margin);
  values.add("box_height", "%3d", size.box_height);
  values.add("text_top", "%3d", size.text_top);
  values.add("slider_top", "%3d", size.slider_top);
  values.add("bar_top", "%3d", size.bar_top);
  values.add("bar_height", "%3d", size.bar_height);
  values.add("value_text_top", "%3d", size.value_text_top);
  values.add_text("value_text_alignment", size.value_text_alignment);
  values.add("capture_height", "%3d", size.bar_top + size.bar_height);
  values.add("enum_top", "%3d", size.field_top + 1);
  values.add("field_top", "%3d", size.field_top);

  send_comment_banner(out, "<!--        CSS definitions - override to make new skin       -->\n");
  send_text(out, "<style type=\"text/css\">\n");
  send_filled_in(out, kSettingsStyleSheet, values, small_buttons);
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
