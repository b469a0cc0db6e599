// The frameset page, and the index page: a tree of links to the sections in
// which the current page and its ancestors are opened as far as a small line
// budget allows.
#include "web/index_pages.h"

#include <string>
#include <string_view>

#include "params/layout_elements.h"
#include "params/parameter_registry.h"
#include "web/page_escape.h"
#include "web/page_writer.h"

namespace orvalis {

namespace {

constexpr int kIndexLineBudget = 32;

// What the index lines of one page share: the registry, the page shown and
// the text a line is formed in.
struct IndexLines {
  const ParameterRegistry& registry;
  int current_page;
  std::string& line;
};

bool is_shown_on_web(const Parameter& entry) { return entry.is_visible() && entry.listed; }

int shown_child_count(const ParameterRegistry& registry, const HeadingElement* parent) {
  if (parent == nullptr) return 0;
  int shown = 0;
  for (const HeadingElement* child = next_child_section(registry, parent->number(), parent->number());
       child != nullptr; child = next_child_section(registry, parent->number(), child->number())) {
    if (is_shown_on_web(*child)) ++shown;
  }
  return shown;
}

// One link of the index: it loads the heading's index into this frame and its
// settings into the right-hand one; the current page's line is black on a
// white bar across the frame.
void send_index_line(IndexLines& server, WebConnection& out, HeadingElement& heading) {
  const int number = heading.number();
  const bool current = number == server.current_page;
  const std::string number_text = std::to_string(number);
  std::string& line = server.line;
  line.clear();
  if (current) line += "<div style=\"background-color:#FFFFFF; width:100%;\">";
  line += "<a href=\"/left/";
  line += number_text;
  line += "\" onClick=\"parent.right.location='/right/";
  line += number_text;
  line += "'\"><font color=#";
  line += current ? "000000 style=\"background-color:#FFFFFF;\">" : "FFFFFF>";
  for (int level = 0; level < heading.level(); ++level) line += "&nbsp;&nbsp;&nbsp;";
  if (const char* text = heading.display_text(0); text != nullptr) append_html_escaped(line, text);
  for (int i = 0; i < 40; ++i) line += "&nbsp;";
  line += "</font></a>";
  line += current ? "</div>\n" : "<br/>\n";
  send_text(out, line);
}

// The line of path[position] and below it either its children (when opened)
// or the next path line; the path entry among the children is written with
// what lies below it in its place.
void write_index_entry(IndexLines& server, WebConnection& out, const IndexPath& index, int position) {
  HeadingElement* entry = index.path[static_cast<std::size_t>(position)];
  if (entry == nullptr || !is_shown_on_web(*entry)) return;
  send_index_line(server, out, *entry);
  const bool deeper_path = position > index.first_opened;
  if (index.open[static_cast<std::size_t>(position)] != 0) {
    for (HeadingElement* child = next_child_section(server.registry, entry->number(), entry->number());
         child != nullptr; child = next_child_section(server.registry, entry->number(), child->number())) {
      if (!is_shown_on_web(*child)) continue;
      if (deeper_path && child == index.path[static_cast<std::size_t>(position - 1)]) {
        write_index_entry(server, out, index, position - 1);
      } else {
        send_index_line(server, out, *child);
      }
    }
  } else if (deeper_path) {
    write_index_entry(server, out, index, position - 1);
  }
}

// A page line written beside the open tree, whatever its shown flags.
void send_page_line(IndexLines& server, WebConnection& out, int number) {
  if (HeadingElement* page = find_heading(server.registry, number); page != nullptr) {
    send_index_line(server, out, *page);
  }
}

}  // namespace

HeadingElement* find_heading(const ParameterRegistry& registry, int number) {
  Parameter* entry = registry.find_parameter(number);
  if (entry == nullptr || entry->type_code() != TypeCode::heading) return nullptr;
  return static_cast<HeadingElement*>(entry);
}

HeadingElement* find_parent_section(const ParameterRegistry& registry, int number) {
  const HeadingElement* heading = find_heading(registry, number);
  if (heading == nullptr || heading->level() <= 0) return nullptr;
  for (int i = registry.index_of(number) - 1; i >= 0; --i) {
    Parameter& entry = registry.entry(i);
    if (entry.type_code() != TypeCode::heading) continue;
    auto& candidate = static_cast<HeadingElement&>(entry);
    if (candidate.level() == heading->level() - 1) return &candidate;
  }
  return nullptr;
}

HeadingElement* next_child_section(const ParameterRegistry& registry, int parent_number, int after_number) {
  const HeadingElement* parent = find_heading(registry, parent_number);
  if (parent == nullptr) return nullptr;
  const int after = registry.index_of(after_number);
  if (after < 0 || registry.find_parameter(after_number) == nullptr) return nullptr;
  for (int i = after + 1; i < registry.size(); ++i) {
    Parameter& entry = registry.entry(i);
    if (entry.type_code() != TypeCode::heading) continue;
    auto& heading = static_cast<HeadingElement&>(entry);
    if (heading.level() == parent->level() + 1) return &heading;
    if (heading.level() <= parent->level()) return nullptr;
  }
  return nullptr;
}

IndexPath list_index_sections(const ParameterRegistry& registry, int page_number, int line_budget) {
  IndexPath index;
  for (HeadingElement* heading = find_heading(registry, page_number);
       heading != nullptr && index.count < IndexPath::kCapacity;
       heading = find_parent_section(registry, heading->number())) {
    index.path[static_cast<std::size_t>(index.count++)] = heading;
  }
  const HeadingElement* current = index.path[0];
  index.first_opened =
      current != nullptr && next_child_section(registry, current->number(), current->number()) == nullptr ? 1 : 0;
  const int first = index.first_opened;
  // The other page's line, the opened level's shown children and the path
  // lines from the first opened one up.
  int lines = 1 + shown_child_count(registry, index.path[static_cast<std::size_t>(first)]) - first + index.count;
  index.open[static_cast<std::size_t>(first)] = 1;
  for (int p = first + 1; p < index.count; ++p) {
    // The path entry among the children is already counted.
    const int more = shown_child_count(registry, index.path[static_cast<std::size_t>(p)]) - 1;
    if (more > 0) lines += more;
    if (lines <= line_budget) index.open[static_cast<std::size_t>(p)] = 1;
  }
  return index;
}

void PageWriter::write_frameset_page(WebConnection& out) {
  send_text(out, "<html>\n");
  send_text(out, "<head>\n");
  send_text(out, "<title>Orvalis web interface</title>\n");
  send_text(out, "</head>\n");
  send_text(out, "<FRAMESET ID=\"LeftSet\" cols=\"128,*\" border=\"0\" framespacing=\"0\">\n");
  send_text(out,
            "<FRAME src=\"/left/\" frameborder=\"0\" marginwidth=\"1\" marginheight=\"1\" name=\"left\" "
            "scrolling=\"no\" noresize>\n");
  send_text(out,
            "<FRAME src=\"/right/\" frameborder=\"0\" marginwidth=\"1\" marginheight=\"1\" name=\"right\" "
            "scrolling=\"auto\" noresize>\n");
  send_text(out, "</FRAMESET>\n");
  send_text(out, "<NOFRAMES><body>Please use a browser with frames support.</body></NOFRAMES>\n");
  send_text(out, "</html>\n");
}

void PageWriter::write_index_page(WebConnection& out) {
  send_text(out, "<html>\n");
  send_text(out, "<head>\n");
  send_text(out, "<title>Orvalis web interface - index</title>\n");
  send_text(out, "<style type=\"text/css\">\n");
  send_text(out, "a { text-decoration:none; }\n");
  send_text(out, "</style>\n");
  send_text(out, "</head>\n");
  send_text(out,
            "<body style=\"font-size:10pt; white-space:nowrap; color:#FFFFFF; background-color:#000000; \">\n");
  const IndexPath index = list_index_sections(registry_, page_, kIndexLineBudget);
  IndexLines lines{registry_, page_, line_};
  // A current page that names no heading has no tree to show.
  if (index.count > 0) {
    const int root = index.count - 1;
    const int root_number = index.path[static_cast<std::size_t>(root)]->number();
    // "Configuration" stays above "Processing" whichever tree is open.
    if (root_number == kProcessingPage) {
      send_page_line(lines, out, kConfigurationPage);
      send_text(out, "<font size=1><br/></font>\n");
    }
    write_index_entry(lines, out, index, root);
    if (root_number == kConfigurationPage) {
      send_text(out, "<font size=0><br/></font>\n");
      send_page_line(lines, out, kProcessingPage);
    }
  }
  send_text(out, "</body>\n");
  send_text(out, "</html>\n");
}

}  // namespace orvalis
