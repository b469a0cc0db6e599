// Block "STATUS BAR": one panel with the five status fields of the windowed
// editions, each showing its format until an edition fills it.
#pragma once

#include "params/row_builders.h"

namespace orvalis::definitions {

inline constexpr EntryRow kStatusBarRows[] = {
    heading(10408, 0, {"STATUS BAR"}).hidden(),
    column_break(false, true, 5),
    panel(10417, "", 2),
    status_field(10421, TypeCode::status_number, "%d").width(30),
    status_field(10419, TypeCode::status_range, "%d-%d Hz").width(35),
    status_field(10420, TypeCode::status_text, "%s").width(35),
    status_field(10424, TypeCode::status_flag, "NO").width(30),
    status_field(10423, TypeCode::status_flag, "FM").width(30),
};

}  // namespace orvalis::definitions
