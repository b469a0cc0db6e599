#include "core/assertion_log.h"

#include <cstdio>

#include "core/temp_folder.h"

namespace orvalis {

std::string assertion_log_path() { return system_temp_folder() + "/log"; }

void report_assertion(bool condition, const char* check_text) {
  if (condition) return;
  std::FILE* log = std::fopen(assertion_log_path().c_str(), "a");
  if (!log) return;
  std::fprintf(log, "Orvalis: ASSERT failed: %s\n", check_text);
  std::fclose(log);
}

}  // namespace orvalis
