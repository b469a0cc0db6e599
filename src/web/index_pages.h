// The walks of the heading tree that the index page needs. The registry keeps
// no tree: a heading's parent is the nearest heading before it one level up,
// and its children are the headings one level down that follow it up to the
// next heading of its own level or higher. Only headings take part: any other
// number has no parent, no children and no path.
//
// Server thread; the walks only read the registry.
#pragma once

#include <array>
#include <cstdint>

namespace orvalis {

class ParameterRegistry;
class HeadingElement;

// The headings from the current page up to its root, and which of them the
// index opens (lists the children of).
struct IndexPath {
  static constexpr int kCapacity = 64;
  std::array<HeadingElement*, kCapacity> path{};  // [0] the current page, [k + 1] the parent of [k]
  std::array<std::uint8_t, kCapacity> open{};
  int count = 0;
  int first_opened = 0;  // 1 when the current page has no child headings: its parent is opened
};

// The heading with this number, or null when the number names no heading.
HeadingElement* find_heading(const ParameterRegistry& registry, int number);
HeadingElement* find_parent_section(const ParameterRegistry& registry, int number);
// The first child heading of `parent_number` registered after the entry
// `after_number` (the parent itself for the first child, the previous child
// for each further one), or null.
HeadingElement* next_child_section(const ParameterRegistry& registry, int parent_number, int after_number);
// Fills the path from `page_number` to its root and opens the current
// heading's level, then each ancestor in turn while the whole index stays
// within `line_budget` lines.
IndexPath list_index_sections(const ParameterRegistry& registry, int page_number, int line_budget);

}  // namespace orvalis
