// Processing groups. Part 2 ends the settings: the entries before
// settings_end() are what settings files cover; the markers close the audio,
// FM and whole-settings scopes.
#include "params/definition_tables.h"
#include "params/definitions/agc_rows.h"
#include "params/definitions/declipper_rows.h"
#include "params/definitions/natural_dynamics_rows_1.h"
#include "params/definitions/natural_dynamics_rows_2.h"
#include "params/definitions/noise_removal_rows.h"
#include "params/definitions/processing_level_rows.h"
#include "params/definitions/post_agc_compressor_rows.h"
#include "params/definitions/stereo_equalizer_rows.h"
#include "params/row_builders.h"
#include "params/row_concat.h"
#include "params/row_walk.h"

namespace orvalis {

namespace {

// Part 1 of the processing group: one line per page of entries, in
// registration order.
constexpr auto kPart1Rows = join_rows(
    definitions::kProcessingLevelRows,
    definitions::kDeclipperRows,
    definitions::kNoiseRemovalRows,
    definitions::kNaturalDynamicsRows1,
    definitions::kNaturalDynamicsRows2,
    definitions::kAgcRows,
    definitions::kPostAgcCompressorRows,
    definitions::kStereoEqualizerRows);

static_assert(rows_well_formed(kPart1Rows));

constexpr EntryRow kPart2Rows[] = {
    settings_end(),
    marker(10379, "---AUDIO END---"),
    marker(10381, "---AUDIO/FM END---"),
    marker(10383, "---ALLSETTINGS END---"),
};

static_assert(rows_well_formed(kPart2Rows));

}  // namespace

std::span<const EntryRow> processing_part1_rows() { return kPart1Rows; }

std::span<const EntryRow> processing_part2_rows() { return kPart2Rows; }

}  // namespace orvalis
