// The system's folder for temporary files and the assertion log.
#pragma once

#include <string>

namespace orvalis {

// TMPDIR when set and not empty, else "/tmp"; without a trailing separator.
std::string system_temp_folder();

}  // namespace orvalis
