// Checks any table of rows can be held to, whatever group it belongs to: each
// returns the problems it found as readable lines (empty: none), so a test can
// print them all at once.
#pragma once

#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "params/parameter_registry.h"
#include "params/row_walk.h"

namespace orvalis::row_invariants {

// All problem lines as one text, so a failing expectation prints every one.
inline std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

inline bool is_value_kind(TypeCode kind) {
  switch (kind) {
    case TypeCode::boolean:
    case TypeCode::floating:
    case TypeCode::decibel:
    case TypeCode::ratio:
    case TypeCode::integer:
    case TypeCode::hex_integer:
    case TypeCode::decimal_integer:
    case TypeCode::choice:
    case TypeCode::text:
    case TypeCode::curve:
      return true;
    default:
      return false;
  }
}

// A row text as the registry prints it for one visit.
inline std::string printed(const RowText& text, const RowVisit& visit) {
  const std::string pattern(text.text);
  char buffer[256];
  if (text.banded) {
    std::snprintf(buffer, sizeof buffer, pattern.c_str(), visit.label + text.label_offset);
  } else if (text.numbered) {
    std::snprintf(buffer, sizeof buffer, pattern.c_str(), static_cast<int>(text.fill_number));
  } else if (text.fill_text != nullptr) {
    std::snprintf(buffer, sizeof buffer, pattern.c_str(), text.fill_text);
  } else {
    return pattern;
  }
  return buffer;
}

inline int count_entries(std::span<const EntryRow> rows, const RowConditions& conditions = {}) {
  int count = 0;
  walk_rows(rows, conditions, [&](const RowVisit& visit) { count += visit.row.row == RowKind::entry ? 1 : 0; });
  return count;
}

// Numbers the registry maps: every entry with a number except references.
inline std::vector<int> mapped_numbers(std::span<const EntryRow> rows, const RowConditions& conditions = {}) {
  std::vector<int> numbers;
  walk_rows(rows, conditions, [&](const RowVisit& visit) {
    if (visit.row.row == RowKind::entry && visit.number() != -1 && visit.row.kind != TypeCode::reference) {
      numbers.push_back(visit.number());
    }
  });
  return numbers;
}

inline std::vector<std::string> duplicate_numbers(std::span<const EntryRow> rows,
                                                  const RowConditions& conditions = {}) {
  std::vector<std::string> problems;
  std::set<int> seen;
  for (int number : mapped_numbers(rows, conditions)) {
    if (!seen.insert(number).second) problems.push_back("number " + std::to_string(number) + " registered twice");
  }
  return problems;
}

// Every reference shows an entry of the table or one of `elsewhere` (entries
// other groups register).
inline std::vector<std::string> unresolved_references(std::span<const EntryRow> rows, const std::set<int>& elsewhere,
                                                      const RowConditions& conditions = {}) {
  const std::vector<int> numbers = mapped_numbers(rows, conditions);
  const std::set<int> known(numbers.begin(), numbers.end());
  std::vector<std::string> problems;
  walk_rows(rows, conditions, [&](const RowVisit& visit) {
    if (visit.row.row != RowKind::entry || visit.row.kind != TypeCode::reference) return;
    const int shown = visit.number();
    if (!known.contains(shown) && !elsewhere.contains(shown)) {
      problems.push_back("reference to " + std::to_string(shown) + " shows nothing");
    }
  });
  return problems;
}

// Every reference shows an entry the registry holds that is not itself a
// reference (the registry knows what every other group registered).
inline std::vector<std::string> unresolved_references(std::span<const EntryRow> rows,
                                                      const ParameterRegistry& registry) {
  std::vector<std::string> problems;
  walk_rows(rows, registry.conditions(), [&](const RowVisit& visit) {
    if (visit.row.kind != TypeCode::reference) return;
    const Parameter* shown = registry.find_parameter(visit.number());
    if (shown == nullptr || shown->type_code() == TypeCode::reference) {
      problems.push_back("reference to " + std::to_string(visit.number()) + " shows nothing");
    }
  });
  return problems;
}

// Value rows that read no engine or registry value; `allowed_literals` lists
// the numbers that start from a fixed value by design.
inline std::vector<std::string> unbound_value_rows(std::span<const EntryRow> rows,
                                                   const std::set<int>& allowed_literals) {
  std::vector<std::string> problems;
  walk_rows(rows, RowConditions{}, [&](const RowVisit& visit) {
    if (!is_value_kind(visit.row.kind) || visit.row.initial.binding.is_bound()) return;
    if (!allowed_literals.contains(visit.number())) {
      problems.push_back(std::to_string(visit.number()) + " reads no value");
    }
  });
  return problems;
}

// Engine values that two rows are bound to: each row's address is located in
// one settings block, at the band of its visit.
inline std::vector<std::string> shared_bindings(std::span<const EntryRow> rows) {
  EngineSettings settings;
  std::map<const void*, int> owner;
  std::vector<std::string> problems;
  walk_rows(rows, RowConditions{}, [&](const RowVisit& visit) {
    const EngineBinding& b = visit.row.initial.binding;
    const int index = b.index_base + visit.band;
    const void* address = nullptr;
    switch (b.type) {
      case BoundType::f32: address = b.f32(settings, index); break;
      case BoundType::i32: address = b.i32(settings, index); break;
      case BoundType::u8: address = b.u8(settings, index); break;
      case BoundType::text: address = b.text(settings, index); break;
      case BoundType::curve: address = b.curve(settings, index); break;
      default: return;
    }
    if (address == nullptr) {
      problems.push_back(std::to_string(visit.number()) + " is bound to nothing");
      return;
    }
    const auto [at, added] = owner.emplace(address, visit.number());
    if (!added) {
      problems.push_back(std::to_string(visit.number()) + " is bound to the value of " + std::to_string(at->second));
    }
  });
  return problems;
}

inline bool clears_persisted(const EntryRow& row) {
  for (int i = 0; i < row.post_count; ++i) {
    if (row.post[static_cast<std::size_t>(i)].op == PostOp::not_persisted) return true;
  }
  return false;
}

// Settings files find a value by section and settings name: two persisted
// entries with the same pair would overwrite each other. `shared` lists
// numbers allowed to share their pair (curve points that do by design).
inline std::vector<std::string> colliding_settings_names(std::span<const EntryRow> rows,
                                                         const std::set<int>& shared = {},
                                                         const RowConditions& conditions = {}) {
  std::map<std::pair<std::string, std::string>, int> owner;
  std::vector<std::string> problems;
  walk_rows(rows, conditions, [&](const RowVisit& visit) {
    const EntryRow& row = visit.row;
    if (row.row != RowKind::entry || row.name.text.empty() || clears_persisted(row)) return;
    const auto pair = std::make_pair(std::string(visit.section), printed(row.name, visit));
    const auto [at, added] = owner.emplace(pair, visit.number());
    if (!added && !shared.contains(visit.number())) {
      problems.push_back("[" + pair.first + "] \"" + pair.second + "\" used by " + std::to_string(at->second) +
                         " and " + std::to_string(visit.number()));
    }
  });
  return problems;
}

// The same pairs as the built entries hold them: flags set after adding and
// every curve point's own name count. The points of one curve may share a
// name among themselves, as their frequencies round.
inline std::vector<std::string> colliding_settings_names(std::span<const EntryRow> rows,
                                                         ParameterRegistry& registry) {
  std::map<std::string, int> owner;  // "section/name" -> number
  std::vector<std::string> problems;
  walk_rows(rows, registry.conditions(), [&](const RowVisit& visit) {
    if (visit.row.row != RowKind::entry || visit.number() == -1 || visit.row.kind == TypeCode::reference) return;
    Parameter* entry = registry.find_parameter(visit.number());
    if (entry == nullptr || !entry->persisted || !entry->has_value()) return;
    for (int j = 0; j < entry->value_count(); ++j) {
      const std::string key = std::string(entry->section()) + "/" + entry->settings_name(j);
      const auto [at, added] = owner.emplace(key, entry->number());
      if (!added && at->second != entry->number()) {
        problems.push_back(key + " used by " + std::to_string(at->second) + " and " + std::to_string(entry->number()));
      }
    }
  });
  return problems;
}

// The conversions a kind's display text is printed with, in order: 'f' a
// double, 'd' an int, 's' a text. Layout entries print their texts as they are.
inline std::string supplied_conversions(TypeCode kind) {
  switch (kind) {
    case TypeCode::boolean:
    case TypeCode::choice:
    case TypeCode::menu_button:
    case TypeCode::preset_button:
    case TypeCode::text:
      return "s";
    case TypeCode::integer:
    case TypeCode::hex_integer:
    case TypeCode::decimal_integer:
      return "d";
    case TypeCode::floating:
      return "f";
    case TypeCode::decibel:
    case TypeCode::ratio:
      return "ff";
    default:
      return "";
  }
}

// Status fields show their format as it is (the editions that draw a status
// bar fill it); nothing here ever prints it.
inline bool shown_unfilled(TypeCode kind) {
  return kind == TypeCode::status_range || kind == TypeCode::status_text || kind == TypeCode::status_number ||
         kind == TypeCode::status_flag;
}

// The conversions of a printf format as 'f', 'd', 's', or '?' for anything
// else (a length modifier, %n, %c, %p, a conversion cut off at the end).
inline std::string conversions_of(const std::string& format) {
  std::string found;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    ++i;
    if (i < format.size() && format[i] == '%') continue;
    while (i < format.size() && std::string("-+ #0").find(format[i]) != std::string::npos) ++i;
    while (i < format.size() && (std::isdigit(static_cast<unsigned char>(format[i])) != 0 || format[i] == '.')) ++i;
    if (i >= format.size()) {
      found += '?';
      break;
    }
    const char c = format[i];
    if (std::string("feEgG").find(c) != std::string::npos) {
      found += 'f';
    } else if (c == 'd' || c == 'i') {
      found += 'd';
    } else if (c == 's') {
      found += 's';
    } else {
      found += '?';
    }
  }
  return found;
}

// True when `format` asks at most for the conversions `supplied` lists, each
// of the type supplied at its place.
inline bool format_asks_at_most(const std::string& format, const std::string& supplied) {
  const std::string asked = conversions_of(format);
  return asked.size() <= supplied.size() && supplied.compare(0, asked.size(), asked) == 0;
}

// Every display variant asks at most for what its kind supplies, each
// conversion of the type supplied at its place.
inline std::vector<std::string> mismatched_formats(std::span<const EntryRow> rows,
                                                   const RowConditions& conditions = {}) {
  std::vector<std::string> problems;
  walk_rows(rows, conditions, [&](const RowVisit& visit) {
    const EntryRow& row = visit.row;
    if (row.row != RowKind::entry || shown_unfilled(row.kind)) return;
    const std::string supplied = supplied_conversions(row.kind);
    for (int i = 0; i < row.texts.count; ++i) {
      const std::string text = printed(row.texts.variants[static_cast<std::size_t>(i)], visit);
      const std::size_t bar = text.find('|');
      // Layout entries show their whole text; value entries the part after the bar.
      const std::string format = supplied.empty() ? text : (bar == std::string::npos ? "" : text.substr(bar + 1));
      if (!format_asks_at_most(format, supplied)) {
        problems.push_back(std::to_string(visit.number()) + " \"" + text + "\" asks for \"" + conversions_of(format) +
                           "\", its kind supplies \"" + supplied + "\"");
      }
    }
  });
  return problems;
}

}  // namespace orvalis::row_invariants
