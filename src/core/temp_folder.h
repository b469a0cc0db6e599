// The system's folder for temporary files and the assertion log.
#pragma once

#include <cstddef>
#include <string>

namespace orvalis {

// TMPDIR when set and not empty, else "/tmp"; without a trailing separator.
std::string system_temp_folder();

// The same folder written into `buffer` (NUL-terminated) without touching the
// heap, for the assertion log's write-out, which also runs while the process
// ends. Returns its length, or 0 (and writes nothing useful) when it does not
// fit in `capacity` bytes.
std::size_t copy_system_temp_folder(char* buffer, std::size_t capacity);

}  // namespace orvalis
