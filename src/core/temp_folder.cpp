#include "core/temp_folder.h"

#include <cstdlib>

namespace orvalis {

std::string system_temp_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string folder = (tmpdir && *tmpdir) ? tmpdir : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace orvalis
