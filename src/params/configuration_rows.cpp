// Configuration group: its pages of entries in registration order.
#include "params/definition_tables.h"
#include "params/definitions/definition_entry_rows.h"
#include "params/row_concat.h"
#include "params/row_walk.h"

namespace orvalis {

namespace {

constexpr auto kRows = join_rows(definitions::kDefinitionEntryRows);

static_assert(rows_well_formed(kRows));

}  // namespace

std::span<const EntryRow> configuration_rows() { return kRows; }

}  // namespace orvalis
