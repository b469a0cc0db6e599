// Configuration group: its pages of entries in registration order.
#include "params/definition_tables.h"
#include "params/definitions/bs412_rows.h"
#include "params/definitions/configuration_page_rows.h"
#include "params/definitions/definition_entry_rows.h"
#include "params/definitions/fm_transmitter_rows.h"
#include "params/definitions/host_and_web_rows.h"
#include "params/definitions/mask_composite_am_rows.h"
#include "params/definitions/rds_rows.h"
#include "params/row_concat.h"
#include "params/row_walk.h"

namespace orvalis {

namespace {

constexpr auto kRows = join_rows(definitions::kDefinitionEntryRows, definitions::kConfigurationPageRows,
                                 definitions::kHostAndWebRows, definitions::kFmTransmitterRows,
                                 definitions::kRdsRows, definitions::kBs412Rows, definitions::kMaskCompositeAmRows);

static_assert(rows_well_formed(kRows));

}  // namespace

std::span<const EntryRow> configuration_rows() { return kRows; }

}  // namespace orvalis
