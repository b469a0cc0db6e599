// Internal consistency checks that never stop processing.
//
// A failed check appends "Orvalis: ASSERT failed: <text>" to the file "log" in the
// system temp folder; nothing is printed and the caller carries on. The file is
// opened and closed per report so the log is complete even after an abrupt end.
// Every failure inside the report itself is swallowed.
//
// report_assertion() may be called from the block thread: it formats into a
// fixed buffer on the stack (a text longer than about 1,000 characters is cut
// short), allocates nothing and takes no lock; the only waiting is the open,
// write and close of the log. It does not follow a symbolic link in place of
// the log (the report is dropped instead), so a link planted in a shared temp
// folder cannot redirect it into another file.
#pragma once

#include <string>

namespace orvalis {

void report_assertion(bool condition, const char* check_text);

// Where reports go: <system temp folder>/log.
std::string assertion_log_path();

}  // namespace orvalis
