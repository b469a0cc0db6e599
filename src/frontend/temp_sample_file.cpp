/*
 * Keeps samples in a file that lives only as long as its stream: create() opens it and drops its
 * directory entry, close() ends both.
 */
#include "frontend/temp_sample_file.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/temp_folder.h"
#include "core/printable_text.h"

namespace orvalis {

TempSampleFile::~TempSampleFile() { close(); }

bool TempSampleFile::create(std::FILE* console, bool quiet) {
  close();
  std::string pattern = system_temp_folder() + "/_orvalis_XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  // mkstemp replaces the six X in place, so it needs a writable, null-terminated copy.
  name.push_back('\0');
  const int descriptor = mkstemp(name.data());
  std::FILE* stream = descriptor >= 0 ? fdopen(descriptor, "w+b") : nullptr;
  if (stream == nullptr) {
    // When fdopen fails no stream owns the descriptor, so it is closed here.
    if (descriptor >= 0) {
      ::close(descriptor);
      unlink(name.data());
    }
    std::fputs("Cannot create temporary file - sorry!\n", console);
    return false;
  }
  // The open stream keeps the data; without a directory entry nothing is left
  // behind however the program ends.
  unlink(name.data());
  stream_ = stream;
  name_ = name.data();
  if (!quiet) std::fprintf(console, "R128: Using temporary file %s\n\n", printable_text(name_).c_str());
  return true;
}

bool TempSampleFile::close() {
  if (stream_ == nullptr) return true;
  // Read before fclose, after which the stream may no longer be touched.
  const bool no_error = !std::ferror(stream_);
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  return closed && no_error;
}

}  // namespace orvalis
