// Internal consistency checks that never stop processing.
//
// A failed check appends "Orvalis: ASSERT failed: <text>" to the file "log" in the
// system temp folder; nothing is printed and the caller carries on. The file is
// opened and closed per report so the log is complete even after an abrupt end.
// Every failure inside the report itself is swallowed.
#pragma once

#include <string>

namespace orvalis {

void report_assertion(bool condition, const char* check_text);

// Where reports go: <system temp folder>/log.
std::string assertion_log_path();

}  // namespace orvalis
