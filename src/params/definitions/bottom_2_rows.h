// Layout blocks "BOTTOM 2" (empty) and "BOTTOM 2A": one "Input & Output" panel
// with its own input and output bar meters over the same histories as the
// bridge's, the five input and output displays and a closing gap.
#pragma once

#include "params/definitions/bottom_1_rows.h"
#include "params/definitions/bottom_1b_rows.h"
#include "params/row_builders.h"

namespace orvalis::definitions {

inline constexpr int kBottom2aColumns = 14;

inline constexpr EntryRow kBottom2Rows[] = {
    heading(10341, 0, {"BOTTOM 2"}).hidden(),
    heading(10347, 0, {"BOTTOM 2A"}).hidden(),
    column_break(false, true, kBottom2aColumns),
    panel(10329, "Input & Output", kBottom2aColumns, 10193),
    bar_meter(display(10300, TypeCode::dual_meter, kInputMeter), kBottom2aColumns).overload_mode(kInputOverload),
    bar_meter(display(10319, TypeCode::dual_meter, kOutputMeter), kBottom2aColumns).overload_mode(kOutputOverload),
    column_break(false, false, 0),
    reference(kMainWaveformDisplay),
    reference(10327),
    reference(10252),
    reference(10251),
    reference(10256),
    gap(10349).width(200).height(60),
};

}  // namespace orvalis::definitions
