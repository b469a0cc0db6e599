// Processing groups. Part 2 ends the settings: the entries before
// settings_end() are what settings files cover; the markers close the audio,
// FM and whole-settings scopes.
#include "params/definition_tables.h"
#include "params/row_builders.h"
#include "params/row_walk.h"

namespace orvalis {

namespace {

constexpr EntryRow kPart2Rows[] = {
    settings_end(),
    marker(10379, "---AUDIO END---"),
    marker(10381, "---AUDIO/FM END---"),
    marker(10383, "---ALLSETTINGS END---"),
};

static_assert(rows_well_formed(kPart2Rows));

}  // namespace

std::span<const EntryRow> processing_part1_rows() { return {}; }

std::span<const EntryRow> processing_part2_rows() { return kPart2Rows; }

}  // namespace orvalis
