// The one walk over a table of rows. Every pass (registration, the copy passes,
// the state updates, the settings writer) visits the entries of a table
// through walk_rows(), with the loops expanded, the sections tracked and the
// same rows skipped, so that all of them meet the entries in registration
// order without repeating it.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "params/entry_row.h"

namespace orvalis {

// Which editions' rows exist; the console program has neither.
struct RowConditions {
  bool host_plugin_edition = false;
  bool sound_card_edition = false;
  bool vst_host_edition = false;
};

// One visited row: an entry, or a settings_end() marker.
struct RowVisit {
  const EntryRow& row;
  int band;                  // pass of the enclosing loop, 0 outside loops
  int label;                 // what band patterns print (loop's first label + band)
  std::string_view section;  // settings section in force
  int number() const { return row.number < 0 ? row.number : row.number + band; }
};

// True when loops are closed and not nested: tables check this at compile time.
constexpr bool rows_well_formed(std::span<const EntryRow> rows) {
  bool in_loop = false;
  for (const EntryRow& row : rows) {
    if (row.row == RowKind::loop_begin) {
      if (in_loop || row.loop_count < 0) return false;
      in_loop = true;
    } else if (row.row == RowKind::loop_end) {
      if (!in_loop) return false;
      in_loop = false;
    }
  }
  return !in_loop;
}

constexpr bool row_exists(const EntryRow& row, const RowConditions& conditions) {
  switch (row.condition) {
    case RowCondition::host_plugin_edition:
      return conditions.host_plugin_edition;
    case RowCondition::sound_card_edition:
      return conditions.sound_card_edition;
    case RowCondition::no_sound_card_edition:
      return !conditions.sound_card_edition;
    case RowCondition::vst_host_edition:
      return conditions.vst_host_edition && !conditions.host_plugin_edition;
    case RowCondition::always:
      break;
  }
  return true;
}

// Band-limited rows exist only for the labels they name.
constexpr bool row_exists_for_band(const EntryRow& row, int label) {
  if (row.band_first == 0 && row.band_last == 0) return true;
  return label >= row.band_first && label <= row.band_last;
}

template <class Visit>
void walk_rows(std::span<const EntryRow> rows, const RowConditions& conditions, Visit&& visit) {
  std::string_view section;
  const auto visit_one = [&](const EntryRow& row, int band, int label) {
    if (row.row == RowKind::section) {
      section = row.name.text;
    } else if ((row.row == RowKind::entry || row.row == RowKind::settings_end) && row_exists(row, conditions) &&
               row_exists_for_band(row, label)) {
      visit(RowVisit{row, band, label, section});
    }
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].row != RowKind::loop_begin) {
      visit_one(rows[i], 0, 0);
      continue;
    }
    const EntryRow& loop = rows[i];
    std::size_t end = i + 1;
    while (end < rows.size() && rows[end].row != RowKind::loop_end) ++end;
    const std::string_view loop_section = section;
    for (int band = 0; band < loop.loop_count; ++band) {
      section = loop_section;
      for (std::size_t j = i + 1; j < end; ++j) visit_one(rows[j], band, loop.loop_first_label + band);
    }
    i = end;
  }
}

// A visit kept for walks to come: what a RowVisit holds, by value.
struct KeptVisit {
  const EntryRow* row = nullptr;
  int band = 0;
  int label = 0;
  std::string_view section;
  RowVisit visit() const { return RowVisit{*row, band, label, section}; }
};

// Appends the visits walk_rows makes over `rows` to `visits`, settings-end
// markers left out: over the registration groups, the n-th kept visit is then
// the n-th registered entry's.
inline void keep_entry_visits(std::span<const EntryRow> rows, const RowConditions& conditions,
                              std::vector<KeptVisit>& visits) {
  walk_rows(rows, conditions, [&](const RowVisit& visit) {
    if (visit.row.row == RowKind::settings_end) return;
    visits.push_back(KeptVisit{&visit.row, visit.band, visit.label, visit.section});
  });
}

}  // namespace orvalis
