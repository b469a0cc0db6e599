// Invariant checks over a table of registry rows, for any page or group. Each
// returns what breaks the invariant (empty when it holds), so a failing test
// names the offending numbers or texts.
//
// The checks that need the built entries (flags set after adding, printed
// texts, curve point names) take the registry the rows were registered into
// and find each entry by its number.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "params/parameter_registry.h"
#include "params/row_walk.h"

namespace orvalis::row_checks {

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

// Entries the rows register (loops expanded, absent editions skipped).
inline int entry_count(std::span<const EntryRow> rows, const RowConditions& conditions = {}) {
  int count = 0;
  walk_rows(rows, conditions, [&](const RowVisit& visit) { count += visit.row.row == RowKind::entry ? 1 : 0; });
  return count;
}

// Numbers that two numbered entries carry (references and -1 do not count).
inline std::vector<int> duplicate_numbers(std::span<const EntryRow> rows, const RowConditions& conditions = {}) {
  std::map<int, int> seen;
  walk_rows(rows, conditions, [&](const RowVisit& visit) {
    if (visit.row.row == RowKind::entry && visit.number() != -1 && visit.row.kind != TypeCode::reference) {
      ++seen[visit.number()];
    }
  });
  std::vector<int> twice;
  for (const auto& [number, count] : seen) {
    if (count > 1) twice.push_back(number);
  }
  return twice;
}

// References whose shown number the registry cannot find, or finds as a reference.
inline std::vector<int> unresolved_references(std::span<const EntryRow> rows, const ParameterRegistry& registry) {
  std::vector<int> unresolved;
  walk_rows(rows, registry.conditions(), [&](const RowVisit& visit) {
    if (visit.row.kind != TypeCode::reference) return;
    const Parameter* shown = registry.find_parameter(visit.number());
    if (shown == nullptr || shown->type_code() == TypeCode::reference) unresolved.push_back(visit.number());
  });
  return unresolved;
}

// Value rows that read no engine or registry value (allowed: `allowed_literals`).
inline std::vector<int> unbound_value_rows(std::span<const EntryRow> rows, const std::set<int>& allowed_literals) {
  std::vector<int> unbound;
  walk_rows(rows, RowConditions{}, [&](const RowVisit& visit) {
    if (!is_value_kind(visit.row.kind) || visit.row.initial.binding.is_bound()) return;
    if (allowed_literals.count(visit.number()) == 0) unbound.push_back(visit.number());
  });
  return unbound;
}

// Engine values that two rows are bound to (each row's address located in one
// settings block, at the band of its visit).
inline std::vector<int> shared_bindings(std::span<const EntryRow> rows) {
  EngineSettings settings;
  std::map<const void*, int> owner;
  std::vector<int> shared;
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
      shared.push_back(visit.number());  // a binding that locates nothing is as wrong
      return;
    }
    if (!owner.emplace(address, visit.number()).second) shared.push_back(visit.number());
  });
  return shared;
}

// (section, settings name) pairs that two persisted values share; the points
// of one curve may share a name among themselves, as their frequencies round.
inline std::vector<std::string> duplicate_settings_names(std::span<const EntryRow> rows,
                                                         ParameterRegistry& registry) {
  std::map<std::string, int> owner;  // "section/name" -> number
  std::vector<std::string> duplicates;
  walk_rows(rows, registry.conditions(), [&](const RowVisit& visit) {
    if (visit.row.row != RowKind::entry || visit.number() == -1 || visit.row.kind == TypeCode::reference) return;
    Parameter* entry = registry.find_parameter(visit.number());
    if (entry == nullptr || !entry->persisted || !entry->has_value()) return;
    for (int j = 0; j < entry->value_count(); ++j) {
      const std::string key = std::string(entry->section()) + "/" + entry->settings_name(j);
      const auto [at, inserted] = owner.emplace(key, entry->number());
      if (!inserted && at->second != entry->number()) duplicates.push_back(key);
    }
  });
  return duplicates;
}

enum class Arg { integer, floating, text };

// The arguments a value kind formats its display variants with.
inline std::vector<Arg> supplied_arguments(TypeCode kind) {
  switch (kind) {
    case TypeCode::boolean:
    case TypeCode::choice:
    case TypeCode::text:
      return {Arg::text};
    case TypeCode::integer:
    case TypeCode::hex_integer:
    case TypeCode::decimal_integer:
      return {Arg::integer};
    case TypeCode::floating:
      return {Arg::floating};
    case TypeCode::decibel:
    case TypeCode::ratio:
      return {Arg::floating, Arg::floating};
    default:
      return {};
  }
}

// The conversions of a printf format in order; false when one of them is not
// a plain integer, floating or text conversion (length modifiers, '*', '%n').
inline bool conversions(const std::string& format, std::vector<Arg>& out) {
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    ++i;
    if (i < format.size() && format[i] == '%') continue;
    while (i < format.size() && std::string("-+ #0").find(format[i]) != std::string::npos) ++i;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
    if (i < format.size() && format[i] == '.') {
      ++i;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
    }
    if (i >= format.size()) return false;
    const char c = format[i];
    if (std::string("di").find(c) != std::string::npos) {
      out.push_back(Arg::integer);
    } else if (std::string("fFeEgG").find(c) != std::string::npos) {
      out.push_back(Arg::floating);
    } else if (c == 's') {
      out.push_back(Arg::text);
    } else {
      return false;
    }
  }
  return true;
}

// True when `format` needs at most the arguments given, each of its type.
inline bool format_fits_arguments(const std::string& format, const std::vector<Arg>& supplied) {
  std::vector<Arg> needed;
  if (!conversions(format, needed) || needed.size() > supplied.size()) return false;
  for (std::size_t i = 0; i < needed.size(); ++i) {
    if (needed[i] != supplied[i]) return false;
  }
  return true;
}

// Display variants of value entries that ask for more or other arguments than
// their kind supplies ("number: variant").
inline std::vector<std::string> misfit_display_formats(std::span<const EntryRow> rows,
                                                       const ParameterRegistry& registry) {
  std::vector<std::string> misfits;
  walk_rows(rows, registry.conditions(), [&](const RowVisit& visit) {
    if (!is_value_kind(visit.row.kind) || visit.number() == -1) return;
    const Parameter* entry = registry.find_parameter(visit.number());
    if (entry == nullptr) return;
    const std::vector<Arg> supplied = supplied_arguments(entry->type_code());
    for (int i = 0; i < entry->variant_count(); ++i) {
      const std::string variant(entry->variant(i));
      if (!format_fits_arguments(variant, supplied)) {
        misfits.push_back(std::to_string(entry->number()) + ": " + variant);
      }
    }
  });
  return misfits;
}

}  // namespace orvalis::row_checks
