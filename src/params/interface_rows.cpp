// Interface elements of the windowed and web editions: button bar, layout
// blocks, status bar and message boxes. They follow the settings range, so no
// settings file covers them.
#include "params/definition_tables.h"
#include "params/definitions/bottom_1_rows.h"
#include "params/definitions/bottom_1b_rows.h"
#include "params/definitions/bottom_2_rows.h"
#include "params/definitions/bottom_2b_rows_1.h"
#include "params/definitions/bottom_2b_rows_2.h"
#include "params/definitions/button_bar_rows.h"
#include "params/definitions/message_box_rows.h"
#include "params/definitions/status_bar_rows.h"
#include "params/row_concat.h"
#include "params/row_walk.h"

namespace orvalis {

namespace {

// One line per page of entries, in registration order.
constexpr auto kRows = join_rows(
    definitions::kButtonBarRows,
    definitions::kBottom1Rows,
    definitions::kBottom1bRows,
    definitions::kBottom2Rows,
    definitions::kBottom2bRows1,
    definitions::kBottom2bRows2,
    definitions::kStatusBarRows,
    definitions::kMessageBoxRows);

static_assert(rows_well_formed(kRows));

}  // namespace

std::span<const EntryRow> interface_rows() { return kRows; }

}  // namespace orvalis
