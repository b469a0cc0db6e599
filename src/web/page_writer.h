// The pages of the web interface, written for one request: the frameset, the
// index of sections and the settings page with its head, style sheet and
// script. A writer is made per request; it carries the little state one page
// needs from one piece to the next (which containers are open, the box sizes
// the style sheet chose), and nothing from one page to the next. What lasts
// across requests (the current page, the parameters shown) is the server's.
//
// Every piece of a page goes out as soon as it is formed. Server thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "web/web_connection.h"
#include "web/widget_code.h"

namespace orvalis {

class Parameter;
class ParameterRegistry;
class ShownEntries;
struct EngineSettings;

class PageWriter {
 public:
  static constexpr int kProcessingPage = 10177;     // the "Processing" page heading
  static constexpr int kConfigurationPage = 10178;  // the "Configuration" page heading

  // `settings`: the server's copy of the engine's settings (the engine's own
  // are the block thread's while blocks run). `page`: the heading whose
  // section the settings page shows and the index opens. `stop`: when set, a
  // settings page ends between two entries, without its closing tags.
  // `skin_url_prefix`: when not empty, the settings pages take their images
  // from that address and load its "skin.js" and "skin.css".
  PageWriter(ParameterRegistry& registry, EngineSettings& settings, ShownEntries& shown,
             const std::atomic<bool>& stop, std::int32_t page, std::string_view skin_url_prefix);

  void write_frameset_page(WebConnection& out);
  void write_index_page(WebConnection& out);
  // Takes the settings into the registry first, then writes head and body.
  void write_settings_page(WebConnection& out);

  // Head, style sheet and script of a settings page (page_head.cpp,
  // page_script.cpp). The style sheet chooses the box sizes, which the script
  // that follows it reads, so the head writes the style sheet first.
  void write_settings_head(WebConnection& out, bool small_buttons);
  void write_css(WebConnection& out, bool small_buttons);
  void write_script(WebConnection& out, bool small_buttons);
  std::int32_t box_width() const { return box_width_; }
  std::int32_t box_margin() const { return box_margin_; }

  // The settings page after its head (settings_page.cpp): the boxes of the
  // page's section, their containers and the page's closing tags. The
  // registry holds the engine's values already.
  void write_settings_body(WebConnection& out);

 private:
  // Containers of a settings page and a panel's heading block. Each close
  // writes its closing tags only while its container is open.
  void open_filter_container(WebConnection& out);
  void close_filter_container(WebConnection& out);
  void close_column(WebConnection& out);
  void close_panel(WebConnection& out);
  // Leaves the panel open for its boxes; `title` is the panel's display text.
  void write_panel_heading(WebConnection& out, bool collapsible, int number, const char* title, int column_count,
                           Parameter& panel);
  // The widget of `entry`, flagged as shown.
  void write_shown_widget(WebConnection& out, Parameter& entry);

  ParameterRegistry& registry_;
  EngineSettings& settings_;
  ShownEntries& shown_;
  const std::atomic<bool>& stop_;
  std::int32_t page_;
  std::string_view skin_url_prefix_;

  bool column_open_ = false;
  bool panel_open_ = false;
  bool filter_open_ = false;
  std::int32_t box_width_ = 150;
  std::int32_t box_margin_ = 0;

  // Scratch texts, used strictly one after another.
  std::string line_;
  std::string images_;
  WidgetScratch widget_;
};

}  // namespace orvalis
