/*
 * Rethrows the exception being handled so that its type, tested most derived first, picks the
 * console line.
 */
#include "frontend/failure_report.h"

#include <exception>
#include <new>

namespace orvalis {

int report_run_failure(std::FILE* console) noexcept {
  try {
    // With no exception being handled, this calls std::terminate.
    throw;
  } catch (const std::bad_alloc&) {
    std::fputs("Error: Out of memory\n", console);
  } catch (const std::exception& failure) {
    std::fprintf(console, "Error: %s\n", failure.what());
  } catch (...) {
    std::fputs("Error: The run ended on an unexpected failure\n", console);
  }
  return 1;
}

}  // namespace orvalis
