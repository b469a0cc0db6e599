// The settings page: the boxes of one section of the registry (the entries
// after the section's heading, up to the next heading), arranged by the
// section's panels and column breaks into collapsible containers and column
// groups inside one filter container. Every box a page writes is flagged, so
// that change replies report exactly the parameters some page has shown.
//
// Each piece goes out as soon as it is formed; the stop flag is polled between
// entries, and a page cut short by it is left without its closing tags.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "params/layout_elements.h"
#include "params/parameter_registry.h"
#include "records/engine_settings.h"
#include "web/page_writer.h"
#include "web/shown_entries.h"
#include "web/widget_code.h"

namespace orvalis {

namespace {

// Formats a line of numbers (never texts) into `line` and sends it.
[[gnu::format(printf, 3, 4)]] void send_settings_line(WebConnection& out, std::string& line, const char* format, ...) {
  char text[160];
  std::va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  line.assign(text, length > 0 ? std::min(static_cast<std::size_t>(length), sizeof text - 1) : 0);
  send_text(out, line);
}

bool is_settings_widget(TypeCode code) {
  switch (static_cast<int>(code)) {
    case 1: case 2: case 3: case 4: case 6: case 7: case 8: case 9: case 10: case 16:
    case 18: case 19: case 21: case 23: case 24: case 25: case 27: case 28: case 31: case 32:
      return true;
    default:
      return false;
  }
}

bool is_settings_shown(const Parameter& entry) { return entry.is_visible() && entry.listed; }

}  // namespace

PageWriter::PageWriter(ParameterRegistry& registry, EngineSettings& settings, ShownEntries& shown,
                       const std::atomic<bool>& stop, std::int32_t page, std::string_view skin_url_prefix)
    : registry_(registry),
      settings_(settings),
      shown_(shown),
      stop_(stop),
      page_(page),
      skin_url_prefix_(skin_url_prefix) {}

void PageWriter::open_filter_container(WebConnection& out) {
  filter_open_ = true;
  send_text(out, "<div class=\"filter-container\">");
  send_text(out, "<div class=\"filter-content\">");
}

void PageWriter::close_filter_container(WebConnection& out) {
  if (!filter_open_) return;
  filter_open_ = false;
  send_text(out, "</div></div>\n");
}

void PageWriter::close_column(WebConnection& out) {
  if (!column_open_) return;
  column_open_ = false;
  send_text(out, "</div>\n");
  send_text(out, "<div class=\"column-horizontal-separator\">&nbsp;</div>\n");
}

void PageWriter::close_panel(WebConnection& out) {
  if (!panel_open_) return;
  panel_open_ = false;
  send_text(out, "</div>\n");
  send_text(out, "<div class=\"hr-empty-space-below\"></div>\n");
}

void PageWriter::write_shown_widget(WebConnection& out, Parameter& entry) {
  write_widget_code(out, entry, false, -1, widget_);
  shown_.flag(entry.number());
}

void PageWriter::write_panel_heading(WebConnection& out, bool collapsible, int number, const char* title,
                                     int column_count, Parameter& panel) {
  panel_open_ = true;
  // The title may live in the registry's shared display text, which the
  // panel's widget code formats again: keep a copy.
  std::array<char, kTextSize> title_copy{};
  const std::string_view title_text =
      title != nullptr ? std::string_view(title).substr(0, kTextSize - 1) : std::string_view();
  title_text.copy(title_copy.data(), title_text.size());
  std::string_view shown_title(title_copy.data(), title_text.size());

  std::string& line = line_;
  if (collapsible) {
    send_settings_line(out, line, "<div id=\"hr-closed-%d\" class=\"hr-container-closed\">", number);
    send_text(out, "<div class=\"hr-top\"></div>");
    write_shown_widget(out, panel);
    send_text(out, "</div>\n");
    send_settings_line(out, line, "<div id=\"hr-open-%d\" class=\"hr-container-open-%d-cols\">", number, column_count);
    send_text(out, "<div class=\"hr-top\">");
    send_settings_line(out, line, "<div class=\"hr-heading\" onclick=\"clck_openclose(%d);\">&nbsp;", number);
    if (!shown_title.empty() && shown_title.back() == '|') shown_title.remove_suffix(1);
    line.clear();
    append_widget_escaped(line, shown_title);
    if (!line.empty()) send_text(out, line);
    send_text(out, "</div></div>\n");
  } else {
    send_settings_line(out, line, "<div id=\"hr-open-%d\" class=\"hr-separatorcontainer\">", number);
    send_text(out, "<div class=\"hr-separatortop\"></div>");
    send_text(out, "<div class=\"hr-separatorheading\">&nbsp;");
    line.clear();
    append_widget_escaped(line, shown_title);
    if (!line.empty()) send_text(out, line);
    send_text(out, "</div>\n");
  }
  send_text(out, "<div class=\"filter-subcontainer\"></div>\n");
}

void PageWriter::write_settings_page(WebConnection& out) {
  if (stop_.load()) return;
  registry_.sync_from_engine(settings_);
  if (stop_.load()) return;
  write_settings_head(out, settings_.WebSmall != 0);
  write_settings_body(out);
}

void PageWriter::write_settings_body(WebConnection& out) {
  if (stop_.load()) return;
  column_open_ = false;
  panel_open_ = false;
  filter_open_ = false;

  // A page is the section of a heading; any other number has no walk.
  int start = registry_.size();
  int page_level = 0;
  if (const int at = registry_.index_of(page_); at >= 0 && at < registry_.size()) {
    if (const auto* heading = dynamic_cast<const HeadingElement*>(&registry_.entry(at))) {
      page_level = heading->level();
      start = at + 1;
    }
  }

  open_filter_container(out);
  bool skip = false;
  bool last_entry = false;
  bool no_group_yet = true;
  std::string& line = line_;
  for (int at = start; at < registry_.size() && !last_entry; ++at) {
    if (stop_.load()) return;
    Parameter* entry = &registry_.entry(at);
    // Hidden headings end or cut the section as much as shown ones.
    if (const auto* heading = dynamic_cast<const HeadingElement*>(entry)) {
      if (heading->level() > page_level) {
        skip = true;
      } else {
        last_entry = true;
      }
    }
    if (is_settings_shown(*entry) && entry->type_code() == TypeCode::reference) {
      entry = registry_.find_parameter(entry->number());
    }
    if (entry != nullptr && is_settings_shown(*entry) && !skip) {
      const TypeCode code = entry->type_code();
      if (is_settings_widget(code)) {
        write_shown_widget(out, *entry);
      } else if (code == TypeCode::panel) {
        auto& panel = static_cast<PanelElement&>(*entry);
        if (no_group_yet) {
          send_settings_line(out, line, "<div class=\"column-%d-cols\">", 1);
          column_open_ = true;
          no_group_yet = false;
        }
        close_panel(out);
        write_panel_heading(out, panel.collapsible, panel.number(), panel.display_text(0), panel.column_count, panel);
      } else if (code == TypeCode::column_break) {
        const auto& column_break = static_cast<const ColumnBreakElement&>(*entry);
        if (column_break.column_start()) {
          if (!no_group_yet) {
            close_panel(out);
            close_column(out);
          }
          send_settings_line(out, line, "<div class=\"column-%d-cols\">", column_break.column_count());
          column_open_ = true;
          no_group_yet = false;
        } else if (column_break.line_break()) {
          send_text(out, "<div class=\"br-jumptonewline\"></div>");
        } else {
          send_text(out, "<div class=\"br-jumptonewline-emptyspace\"></div>");
        }
      }
    }
    if (stop_.load()) return;
  }
  close_panel(out);
  close_column(out);
  close_filter_container(out);
  send_text(out, "</BODY>\n");
  send_text(out, "</HTML>\n");
}

}  // namespace orvalis
