#include "core/run_seed.h"

#include <cstdlib>
#include <ctime>

namespace orvalis {

RunSeed parse_run_seed(const char* text, std::uint32_t clock_seconds) {
  RunSeed seed;
  seed.value = clock_seconds;
  if (text == nullptr) return seed;
  // Digits only: a sign, blanks or a hexadecimal prefix would be read by
  // strtoull as something other than what was written.
  std::uint64_t value = 0;
  bool digits = *text != '\0';
  for (const char* c = text; *c != '\0' && digits; ++c) {
    if (*c < '0' || *c > '9') {
      digits = false;
    } else {
      value = value * 10 + static_cast<std::uint64_t>(*c - '0');
      if (value > 0xFFFFFFFFull) digits = false;
    }
  }
  if (!digits) {
    seed.valid = false;
    return seed;
  }
  seed.from_environment = true;
  seed.value = static_cast<std::uint32_t>(value);
  return seed;
}

const RunSeed& run_seed() {
  // A seeded run reads no clock, not even here.
  static const RunSeed seed = [] {
    const char* const text = std::getenv(kRandomSeedVariable);
    return parse_run_seed(text, text != nullptr ? 0u : static_cast<std::uint32_t>(std::time(nullptr)));
  }();
  return seed;
}

}  // namespace orvalis
